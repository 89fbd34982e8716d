# Copies resources/ and the needed web package files into DEST_DIR.
# Runs at build time; copies only what changed.
file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}/resources" "${SOURCE_DIR}/resources/*")
foreach(_f IN LISTS _files)
  if(_f STREQUAL "CMakeLists.txt")
    continue()
  endif()
  get_filename_component(_d "${DEST_DIR}/${_f}" DIRECTORY)
  file(MAKE_DIRECTORY "${_d}")
  file(COPY_FILE "${SOURCE_DIR}/resources/${_f}" "${DEST_DIR}/${_f}" ONLY_IF_DIFFERENT)
endforeach()

# Copies pairs of <source> <destination under DEST_DIR>; sources are taken
# relative to `prefix`. A missing source is a warning, not a failure.
function(copy_pairs prefix what)
  set(_pairs ${ARGN})
  list(LENGTH _pairs _n)
  math(EXPR _last "${_n} - 1")
  foreach(_i RANGE 0 ${_last} 2)
    math(EXPR _j "${_i} + 1")
    list(GET _pairs ${_i} _src)
    list(GET _pairs ${_j} _dst)
    if(EXISTS "${prefix}${_src}")
      get_filename_component(_d "${DEST_DIR}/${_dst}" DIRECTORY)
      file(MAKE_DIRECTORY "${_d}")
      file(COPY_FILE "${prefix}${_src}" "${DEST_DIR}/${_dst}" ONLY_IF_DIFFERENT)
    else()
      message(WARNING "${what} missing: ${_src} (run scripts/install-deps.sh)")
    endif()
  endforeach()
endfunction()

set(_nm "${SOURCE_DIR}/web/node_modules")
# Pairs of <file under node_modules> <destination under resources>.
set(_web_files
  "@xterm/xterm/lib/xterm.js" "terminal/vendor/xterm.js"
  "@xterm/xterm/css/xterm.css" "terminal/vendor/xterm.css"
  "@xterm/addon-fit/lib/addon-fit.js" "terminal/vendor/addon-fit.js"
  "@xterm/addon-web-links/lib/addon-web-links.js" "terminal/vendor/addon-web-links.js"
  "@xterm/addon-unicode11/lib/addon-unicode11.js" "terminal/vendor/addon-unicode11.js"
  "@phosphor-icons/web/src/regular/Phosphor.ttf" "fonts/Phosphor.ttf"
  "@phosphor-icons/web/src/regular/Phosphor.ttf" "Phosphor.ttf"
  "@expo-google-fonts/instrument-sans/400Regular/InstrumentSans_400Regular.ttf" "fonts/instrument-sans/InstrumentSans.ttf"
  "@expo-google-fonts/instrument-sans/500Medium/InstrumentSans_500Medium.ttf" "fonts/instrument-sans/InstrumentSans-Medium.ttf"
  "@expo-google-fonts/instrument-sans/600SemiBold/InstrumentSans_600SemiBold.ttf" "fonts/instrument-sans/InstrumentSans-SemiBold.ttf"
  "@expo-google-fonts/instrument-sans/700Bold/InstrumentSans_700Bold.ttf" "fonts/instrument-sans/InstrumentSans-Bold.ttf"
  "@expo-google-fonts/google-sans/400Regular/GoogleSans_400Regular.ttf" "fonts/google-sans/GoogleSans.ttf"
  "@expo-google-fonts/google-sans-code/400Regular/GoogleSansCode_400Regular.ttf" "fonts/google-sans-code/GoogleSansCode.ttf"
  "@lobehub/icons-static-svg/icons/openai.svg" "providers/openai.svg"
  "@lobehub/icons-static-svg/icons/anthropic.svg" "providers/anthropic.svg"
  "@lobehub/icons-static-svg/icons/deepseek.svg" "providers/deepseek.svg"
  "@lobehub/icons-static-svg/icons/minimax.svg" "providers/minimax.svg"
  "@lobehub/icons-static-svg/icons/gemini.svg" "providers/gemini.svg"
  "@lobehub/icons-static-svg/icons/opencode.svg" "providers/opencode.svg"
  "@lobehub/icons-static-svg/icons/copilot.svg" "providers/copilot.svg"
  "@lobehub/icons-static-svg/icons/meta.svg" "providers/meta.svg"
)
copy_pairs("${_nm}/" "web package file" ${_web_files})

# Files that Debian packages provide (fonts-jetbrains-mono, wx3.2-i18n).
set(_system_files
  "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf" "fonts/jetbrains-mono/JetBrainsMono-Regular.ttf"
  "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf" "fonts/jetbrains-mono/JetBrainsMono-Medium.ttf"
  "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf" "fonts/jetbrains-mono/JetBrainsMono-Bold.ttf"
  "/usr/share/locale/es/LC_MESSAGES/wxstd-3.2.mo" "locales/es/LC_MESSAGES/wxstd-3.2.mo"
)
copy_pairs("" "package file" ${_system_files})
