#pragma once

#include <string>
#include <vector>

namespace projects::application {

// Runs `git -C <folder> <arguments...>` as an argument vector (no shell, no
// re-splitting) and waits for it without running any event loop. Returns
// git's standard output with the final line end removed. Throws
// std::runtime_error with git's standard error on a non-zero exit, or
// "Git could not be launched." / "Git command failed." when git printed
// nothing.
std::string RunGit(const std::string& folder, const std::vector<std::string>& arguments);

}  // namespace projects::application
