/*
 * Builds the command for a plain terminal tab without starting it: /bin/zsh or a fallback shell,
 * the argument "-l", and the given folder or the user's home.
 */
#include "terminal/application/plain_terminal.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace terminal::application {
namespace {

std::string HomeFolder() {
    // An unset or empty HOME falls through to the user's password database entry, and a missing
    // entry to "/".
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// The shell the command names; the user's login shell where it is missing.
std::string LoginShell() {
    if (::access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_shell && *entry->pw_shell) return entry->pw_shell;
    return "/bin/sh";
}

}  // namespace

std::string FolderOrHome(const std::string& folder) { return folder.empty() ? HomeFolder() : folder; }

PlainTerminalCommand PlainTerminalFor(const std::string& folder) {
    return PlainTerminalCommand{LoginShell(), {"-l"}, FolderOrHome(folder)};
}

}  // namespace terminal::application
