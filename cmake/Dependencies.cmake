# Third-party libraries, found once for every target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview stc core base)
# wx-config hands flags as a list; keep them on an interface target so only GUI code sees them.
add_library(brisquel_wx INTERFACE)
target_include_directories(brisquel_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(brisquel_wx INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(brisquel_wx INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(brisquel_wx INTERFACE ${wxWidgets_LIBRARIES})

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(PANGO REQUIRED IMPORTED_TARGET pangoft2 fontconfig)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.0)
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.0)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm>=0.3)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(AVAHI IMPORTED_TARGET avahi-client)

find_package(Boost 1.81 REQUIRED COMPONENTS json system url)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_path(PICOJSON_INCLUDE_DIR picojson.h PATH_SUFFIXES picojson REQUIRED)
add_library(brisquel_picojson INTERFACE)
target_include_directories(brisquel_picojson SYSTEM INTERFACE "${PICOJSON_INCLUDE_DIR}")
