#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace shared::core {

// Start-up of every program: LC_CTYPE from the user's locale when it is UTF-8,
// otherwise "C.UTF-8"; LC_NUMERIC stays "C". Remembers the umask the program
// was started with (see OriginalUmask).
void InitProgramLocale();

// The umask in force when the program started (recorded by
// InitProgramLocale or the first call here).
mode_t OriginalUmask();

// Start-up of every program: the signal set-up it relies on, whatever its
// parent left behind. SIGCHLD gets its default action (an ignored SIGCHLD
// makes the kernel reap children at once, so their end can never be waited
// for), SIGPIPE is ignored (a closed pipe or socket shows as a failed write)
// and no signal stays blocked but those of `held`, which stay blocked without
// a moment in between (one already pending waits). Call before any thread or
// child starts.
void InitProgramSignals(const sigset_t* held = nullptr);

// What a child keeps of this program's umask.
enum class ChildUmask {
    Original,  // the umask the user started the program with
    Kept,      // the program's own (a helper whose files and commands stay private)
};

// The one way a child is made ready for exec, whoever forks it: every signal
// back to its default action and none blocked, so that a command starts as
// it would from a terminal whatever this program, or whoever started it,
// ignored or caught (`prog &` from a script ignores SIGINT and SIGQUIT,
// nohup SIGHUP: Ctrl+C would do nothing in every command started so). Only
// async-signal-safe calls: call it between fork and exec.
void PrepareChildForExec(ChildUmask umask = ChildUmask::Original);

// Sets `name` to `value` for this program alone, unless the environment
// already has a value for it (then that choice stays the user's, and is
// passed on as any other). Call before any thread starts. The terminals and
// login shells the program starts do not inherit what was set here (see
// IsOwnEnvironmentEntry).
void SetOwnEnvironmentVariable(const char* name, const char* value);

// Whether `entry` ("NAME=value") is one SetOwnEnvironmentVariable set.
bool IsOwnEnvironmentEntry(std::string_view entry);

// The null-terminated pointer vector execve and execvp take (an argument list
// or an environment). The strings must outlive every use of it.
std::vector<char*> ExecVector(std::vector<std::string>& strings);

}  // namespace shared::core
