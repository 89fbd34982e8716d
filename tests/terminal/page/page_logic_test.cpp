#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// The page script's checks live in page_logic.js; Node runs them against the
// page source and reports each case.
TEST(TerminalPageTest, PageLogicPassesInNode) {
    const std::string source = BRISQUEL_SOURCE_DIR;
    const std::string dir = source + "/tests/terminal/page";
    const std::string page = source + "/resources/terminal/terminal.js";
    const std::string command = "node '" + dir + "/page_logic.js' '" + page + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("ok   replay markers"), std::string::npos) << output;
}

}  // namespace
