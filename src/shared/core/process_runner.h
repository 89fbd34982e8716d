#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace shared::core {

// What a child started by RunProcess reads on standard input.
enum class ChildInput { Inherit, DevNull };

struct ProcessOptions {
    // Working folder of the child; empty keeps the caller's.
    std::string cwd;
    // Variables added to (or replacing those of) the caller's environment.
    std::vector<std::pair<std::string, std::string>> env;
    ChildInput input = ChildInput::DevNull;
    // Standard error goes into the same capture as standard output, in the
    // order the child wrote it.
    bool merge_stderr = false;
};

struct ProcessResult {
    enum class Outcome {
        Exited,          // the child ran and exited; see exit_code
        Signalled,       // the child was ended by a signal; see signal
        CaptureFailed,   // no file to capture the output in
        LaunchFailed,    // fork failed or the program could not be executed
        WaitFailed,      // waiting for the child failed
    };
    Outcome outcome = Outcome::LaunchFailed;
    int exit_code = -1;
    int signal = 0;
    std::string out;  // standard output (and standard error when merged)
    std::string err;  // standard error when not merged
    std::string error;  // what went wrong for the last three outcomes

    bool Succeeded() const { return outcome == Outcome::Exited && exit_code == 0; }
};

// This process's environment ("NAME=value" entries) with `additions` added
// or replacing the entries of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& additions);

// Runs `argv` (argv[0] looked up on PATH unless it holds a '/') as a child,
// captures its output and waits for it on the calling thread, without any
// event dispatch. The child gets SIGPIPE back to default, an empty signal
// mask and the user's original umask. No shell is involved.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Where a child started by StartProcess reads and writes, and its group.
struct StartOptions {
    int input = -1;   // its standard input; /dev/null when -1
    int output = -1;  // its standard output; the caller's when -1
    int errors = -1;  // its standard error; the caller's when -1
    // The child leads a process group of its own (one kill reaches all it
    // starts), in place from the moment StartProcess returns.
    bool own_group = false;
};

// Starts `argv` like RunProcess, but returns once the program runs. Its pid,
// for the caller to reap, or -1 when it could not be started (not found,
// fork or exec failed).
pid_t StartProcess(const std::vector<std::string>& argv, const StartOptions& options = {});

}  // namespace shared::core
