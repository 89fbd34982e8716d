#pragma once

#include <string>
#include <vector>

namespace projects::application {

// Runs `git -C <folder> <arguments...>` through shared::core::RunProcess (an
// argument vector, no shell, a blocking wait without any event loop) and
// returns git's standard output alone, with the final line end removed.
// Throws std::runtime_error with git's standard error on a non-zero exit, or
// "Git could not be launched." / "Git command failed." when git printed
// nothing. (RunGit of the environments returns standard output and error
// combined; workspaces read git's answers from standard output only.)
std::string RunGitForOutput(const std::string& folder, const std::vector<std::string>& arguments);

}  // namespace projects::application
