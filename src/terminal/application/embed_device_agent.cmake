# Writes OUTPUT, a C++ file that defines DeviceAgentSource() with the bytes of INPUT.
file(READ "${INPUT}" _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from resources/devices/device_agent.py at build time.\n"
"#include \"terminal/application/device_control.h\"\n"
"namespace terminal::application {\n"
"namespace { const char kAgent[] = {${_bytes}}; }\n"
"std::string const& DeviceAgentSource() {\n"
"    static const std::string source(kAgent, sizeof kAgent);\n"
"    return source;\n"
"}\n"
"}  // namespace terminal::application\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
