#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace shared::core {

// Start-up of every program: LC_CTYPE from the user's locale when it is UTF-8,
// otherwise "C.UTF-8"; LC_NUMERIC stays "C". Remembers the umask the program
// was started with (see OriginalUmask).
void InitProgramLocale();

// The umask in force when the program started (recorded by
// InitProgramLocale or the first call here).
mode_t OriginalUmask();

// Call in a forked child before exec: SIGPIPE back to default, signal mask
// cleared, and the user's original umask restored.
void PrepareChildForExec();

// The null-terminated pointer vector execve and execvp take (an argument list
// or an environment). The strings must outlive every use of it.
std::vector<char*> ExecVector(std::vector<std::string>& strings);

}  // namespace shared::core
