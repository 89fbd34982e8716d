#pragma once

// What a plain terminal tab runs: the login shell in a folder.

#include <string>
#include <vector>

namespace terminal::application {

struct PlainTerminalCommand {
    std::string program;
    std::vector<std::string> args;
    std::string directory;
};

// The folder itself, or the home folder when it is empty.
std::string FolderOrHome(const std::string& folder);

// The login shell in `folder` (a project's folder; the home folder when empty).
PlainTerminalCommand PlainTerminalFor(const std::string& folder);

}  // namespace terminal::application
