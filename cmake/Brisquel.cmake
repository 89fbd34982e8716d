# Helpers that keep each feature folder's CMakeLists.txt to a line or two.
#
#   brisquel_library(<name> [GUI] SOURCES ... [DEPS ...])
#       One static library per feature layer, e.g. projects_model, ui, platform.
#       GUI marks a library that may use wxWidgets/GTK; only ui and platform do.
#   brisquel_program(<name> SOURCES ... [DEPS ...])
#       A deliverable program in the bin folder.
#   brisquel_web_extension(<name> SOURCES ... [DEPS ...])
#       A module WebKit loads into a web process, in the web-extensions
#       folder beside the resources.
#   brisquel_test(<name> [GUI] [TIMEOUT <seconds>] SOURCES ... [DEPS ...])
#       A GoogleTest binary registered with CTest, stopped after TIMEOUT
#       seconds (600 by default). GUI tests each run on an X display of their
#       own (scripts/with-test-display.sh), so they may run side by side.
#   brisquel_sanitized_test(<name> SOURCES ... CHECKED ... [DEPS ...])
#       A headless test whose code under test (CHECKED) builds with
#       AddressSanitizer and UndefinedBehaviorSanitizer; the tests (SOURCES)
#       build plainly, which halves the build. The first report fails it.

# Our own code builds with warnings as errors. Third-party headers come in
# through SYSTEM include folders (imported targets and brisquel_wx), so their
# warnings never reach these flags. Unused parameters stay allowed: event
# handlers, overrides and the empty flows of views not built yet name
# parameters they do not read.
set(BRISQUEL_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

function(brisquel_library name)
  cmake_parse_arguments(A "GUI" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${BRISQUEL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  if(A_GUI)
    target_link_libraries(${name} PUBLIC brisquel_wx)
  endif()
endfunction()

function(brisquel_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${BRISQUEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
  add_dependencies(${name} brisquel_resources)
  set_property(GLOBAL APPEND PROPERTY BRISQUEL_PROGRAMS ${name})
endfunction()

function(brisquel_web_extension name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${BRISQUEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  # Only WebKit's entry point is seen from outside.
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${BRISQUEL_BIN_DIR}/web-extensions"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  set_property(GLOBAL APPEND PROPERTY BRISQUEL_PROGRAMS ${name})
endfunction()

# Sets `out` to whether `target` links wxWidgets, directly or through the
# libraries it links. Targets not defined yet count as not linking it.
function(_brisquel_links_wx out target)
  set(${out} FALSE PARENT_SCOPE)
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" target "${target}")
  if(target STREQUAL "brisquel_wx")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  if(NOT TARGET "${target}")
    return()
  endif()
  get_target_property(_links "${target}" INTERFACE_LINK_LIBRARIES)
  if(NOT _links)
    return()
  endif()
  foreach(_link IN LISTS _links)
    _brisquel_links_wx(_found "${_link}")
    if(_found)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(brisquel_test name)
  cmake_parse_arguments(A "GUI" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
  target_compile_options(${name} PRIVATE ${BRISQUEL_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    BRISQUEL_BIN_DIR="${BRISQUEL_BIN_DIR}"
    BRISQUEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(A_GUI)
    target_link_libraries(${name} PRIVATE ${A_DEPS} brisquel_gui_test_main GTest::gmock Threads::Threads)
  else()
    # A headless suite that links wx still turns its assertions into failures.
    set(_main brisquel_test_main)
    foreach(_dep IN LISTS A_DEPS)
      _brisquel_links_wx(_wx "${_dep}")
      if(_wx)
        set(_main brisquel_test_main_wx)
      endif()
    endforeach()
    target_link_libraries(${name} PRIVATE ${A_DEPS} ${_main} GTest::gmock Threads::Threads)
  endif()
  # Programs the tests start (session host, helpers) must exist first.
  add_dependencies(${name} brisquel_programs)
  if(A_GUI)
    add_test(NAME ${name} COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/with-test-display.sh" $<TARGET_FILE:${name}>
      --gtest_color=no)
    set_tests_properties(${name} PROPERTIES LABELS gui)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "BRISQUEL_BIN_DIR=${BRISQUEL_BIN_DIR}")
endfunction()

function(brisquel_sanitized_test name)
  cmake_parse_arguments(A "" "" "SOURCES;CHECKED;DEPS" ${ARGN})
  brisquel_test(${name} SOURCES ${A_SOURCES} ${A_CHECKED} DEPS ${A_DEPS})
  set(_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  set_source_files_properties(${A_CHECKED} TARGET_DIRECTORY ${name} PROPERTIES COMPILE_OPTIONS "${_sanitize}")
  target_link_options(${name} PRIVATE ${_sanitize})
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=abort_on_error=1:detect_stack_use_after_return=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# Every deliverable program; tests depend on this so they can start them.
add_custom_target(brisquel_programs)
