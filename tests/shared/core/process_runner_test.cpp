#include <gtest/gtest.h>

#include <csignal>

#include "shared/core/process_runner.h"
#include "support/temp_dir.h"

namespace shared::core {
namespace {

TEST(RunProcess, ArgumentsReachTheProgramUnchanged) {
    const std::vector<std::string> tricky = {"two words", "quote\"d", "it's", "$HOME", "back\\slash", "", "*"};
    std::vector<std::string> argv = {"printf", "[%s]"};
    argv.insert(argv.end(), tricky.begin(), tricky.end());
    auto result = RunProcess(argv);
    ASSERT_TRUE(result.Succeeded()) << result.launch_error << result.error;
    EXPECT_EQ(result.output, "[two words][quote\"d][it's][$HOME][back\\slash][][*]");
}

TEST(RunProcess, ReportsExitCodeErrorOutputAndSignals) {
    auto failed = RunProcess({"sh", "-c", "echo out; echo oops >&2; exit 3"});
    EXPECT_TRUE(failed.launched);
    EXPECT_EQ(failed.exit_code, 3);
    EXPECT_EQ(failed.output, "out\n");
    EXPECT_EQ(failed.error, "oops\n");
    EXPECT_FALSE(failed.Succeeded());

    auto killed = RunProcess({"sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.launched);
    EXPECT_EQ(killed.exit_code, -1);
    EXPECT_EQ(killed.signal, SIGTERM);
}

TEST(RunProcess, MissingProgramIsNotLaunched) {
    for (const char* program : {"brisquel-no-such-program", "/nonexistent/tool"}) {
        auto result = RunProcess({program, "x"});
        EXPECT_FALSE(result.launched) << program;
        EXPECT_FALSE(result.launch_error.empty());
        EXPECT_FALSE(result.Succeeded());
    }
    testsupport::TempDir dir;
    ProcessOptions options;
    options.working_dir = (dir / "gone").string();
    auto bad_dir = RunProcess({"true"}, options);
    EXPECT_FALSE(bad_dir.launched);
}

TEST(RunProcess, InputWorkingFolderAndEnvironment) {
    testsupport::TempDir dir;
    ProcessOptions options;
    options.working_dir = dir.str();
    options.input = std::string("line one\nline two\n");
    options.environment = {{"BRISQUEL_TEST_VALUE", "a b"}, {"PATH", "/usr/bin:/bin"}};
    auto result = RunProcess({"sh", "-c", "pwd; echo \"$BRISQUEL_TEST_VALUE\"; cat"}, options);
    ASSERT_TRUE(result.Succeeded()) << result.error;
    EXPECT_EQ(result.output, dir.str() + "\na b\nline one\nline two\n");
    // Without input the child reads an empty standard input.
    EXPECT_EQ(RunProcess({"cat"}).output, "");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto result = RunProcess({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    ASSERT_TRUE(result.Succeeded());
    EXPECT_EQ(result.output.size(), 300000u);
    EXPECT_EQ(result.error.size(), 300000u);
    ProcessOptions capped;
    capped.max_output = 1000;
    auto limited = RunProcess({"head", "-c", "300000", "/dev/zero"}, capped);
    EXPECT_TRUE(limited.Succeeded());
    EXPECT_EQ(limited.output.size(), 1000u);
}

TEST(RunProcess, ChildGetsDefaultSigpipe) {
    // The test process ignores SIGPIPE; the child must not inherit that.
    auto result = RunProcess({"grep", "SigIgn", "/proc/self/status"});
    ASSERT_TRUE(result.Succeeded()) << result.error;
    EXPECT_EQ(result.output, "SigIgn:\t0000000000000000\n");
}

}  // namespace
}  // namespace shared::core
