#pragma once

#include <string>
#include <vector>

namespace projects::application {

// The one way workspaces and environments run git: `git -C <folder> <args...>`
// as an argument vector through shared::core::RunProcess (no shell, a blocking
// wait without any event loop, never a credential prompt).

// Returns git's standard output and error combined. Throws that output (or
// "Git command failed.") when git does not exit with status 0.
std::string RunGit(const std::string& folder, const std::vector<std::string>& arguments);

// Returns git's standard output alone, without its final line end. Throws
// git's standard error (or "Git could not be launched." / "Git command
// failed." when it printed nothing) on a non-zero exit.
std::string RunGitForOutput(const std::string& folder, const std::vector<std::string>& arguments);

}  // namespace projects::application
