#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shared::core {

struct ProcessOptions {
    // Folder the child starts in; empty keeps the caller's.
    std::string working_dir;
    // Written to the child's standard input, which is then closed. Without
    // it the child reads /dev/null.
    std::optional<std::string> input;
    // Variables set (or replaced) in the child's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Output beyond this many bytes per stream is read and dropped.
    std::size_t max_output = 16 * 1024 * 1024;
};

struct ProcessResult {
    bool launched = false;   // false: the program could not be started
    int exit_code = -1;      // exit status; -1 when it did not exit normally
    int signal = 0;          // the signal that ended it, if any
    std::string output;      // standard output, as written
    std::string error;       // standard error, as written
    std::string launch_error;  // why it could not be started

    bool Succeeded() const { return launched && exit_code == 0; }
};

// Runs a program with an argument vector (argv[0] looked up in PATH when it
// has no '/'), no shell involved, and blocks until it exits while collecting
// its output. No event loop runs meanwhile. The child gets the default
// SIGPIPE, a clear signal mask and the user's original umask.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Looks a program up like execvp would; empty when not found.
std::string FindProgramInPath(const std::string& name);

}  // namespace shared::core
