#pragma once

#include <string>
#include <utility>
#include <vector>

namespace devicetest {

struct Run {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs argv with `input` on standard input and `env` added to (or replacing
// entries of) this process's environment; waits at most `timeoutSeconds`.
Run RunProgram(const std::vector<std::string>& argv, const std::string& input,
               const std::vector<std::pair<std::string, std::string>>& env = {}, int timeoutSeconds = 60);

// Writes an executable script.
void WriteScript(const std::string& path, const std::string& text);

}  // namespace devicetest
