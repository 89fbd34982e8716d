#pragma once

#include <string>

namespace environment_helper {

// Each mode throws std::exception with a user message on failure; main
// prints it and exits 1.
int RunIsolateMode(const std::string& output_path);
int RunSupervisor(const std::string& script_path);
// Run mode records stop signals from its first moment, before the signals the
// caller left blocked are let through: a stop that comes while the run is
// being prepared still ends in its cleanup.
void CatchStopSignals();

// PORT as a whole base-10 integer; throws when it is not a number.
int ParsePort(const char* text);

}  // namespace environment_helper
