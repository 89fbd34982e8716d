#pragma once

#include <string>

namespace environment_helper {

// Each mode throws std::exception with a user message on failure; main
// prints it and exits 1.
int RunIsolateMode(const std::string& output_path);
int RunSupervisor(const std::string& script_path);

// PORT as a whole base-10 integer; throws when it is not a number.
int ParsePort(const char* text);

}  // namespace environment_helper
