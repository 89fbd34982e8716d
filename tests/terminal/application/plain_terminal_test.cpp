/*
 * Checks that a plain terminal runs zsh as a login shell in the given folder, and that an empty
 * folder falls back to the directory in HOME.
 */
#include "terminal/application/plain_terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(PlainTerminal, LoginShellInTheProjectFolderElseHome) {
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(terminal::application::PlainTerminalFor("/srv/p").directory, "/srv/p");
    const terminal::application::PlainTerminalCommand none = terminal::application::PlainTerminalFor("");
    EXPECT_EQ(none.directory, home);
    EXPECT_EQ(none.args, std::vector<std::string>{"-l"});
    EXPECT_EQ(none.program, "/bin/zsh");
}

}  // namespace
