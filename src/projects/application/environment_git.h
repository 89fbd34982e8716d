#pragma once

#include <string>
#include <vector>

namespace projects::application {

// Runs "git -C <repository> <arguments...>" as an argument vector, waits for
// it on the calling thread and returns its combined output. Throws the output
// (or "Git command failed.") when git does not exit with status 0.
std::string RunGit(const std::string& repository, const std::vector<std::string>& arguments);

}  // namespace projects::application
