#include "shared/core/process_runner.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

using shared::core::ProcessOptions;
using shared::core::ProcessResult;
using shared::core::RunProcess;

namespace {

TEST(ProcessRunner, CapturesOutputsAndStatusWithoutAShell) {
    ProcessResult result = RunProcess({"sh", "-c", "printf 'out;'; printf 'err;' >&2; exit 7"});
    EXPECT_EQ(result.outcome, ProcessResult::Outcome::Exited);
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.out, "out;");
    EXPECT_EQ(result.err, "err;");

    // Arguments are passed as they are: nothing is re-split or expanded.
    result = RunProcess({"printf", "%s|", "a b", "$HOME", "it's"});
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.out, "a b|$HOME|it's|");
}

TEST(ProcessRunner, MergesStandardErrorInOrder) {
    ProcessOptions options;
    options.merge_stderr = true;
    ProcessResult result = RunProcess({"sh", "-c", "echo one; echo two >&2; echo three"}, options);
    EXPECT_EQ(result.out, "one\ntwo\nthree\n");
    EXPECT_EQ(result.err, "");
}

TEST(ProcessRunner, WorkingFolderEnvironmentAndInput) {
    testsupport::TempDir dir;
    ProcessOptions options;
    options.cwd = dir.str();
    options.env = {{"BRISQUEL_RUNNER_TEST", "value with spaces"}, {"HOME", "/elsewhere"}};
    ProcessResult result =
        RunProcess({"sh", "-c", "pwd; echo \"$BRISQUEL_RUNNER_TEST\"; echo \"$HOME\"; cat; echo end"}, options);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.out, dir.str() + "\nvalue with spaces\n/elsewhere\nend\n");  // stdin is /dev/null
}

TEST(ProcessRunner, ChildGetsDefaultSigpipeAndLargeOutputIsDrained) {
    // The test process ignores SIGPIPE; the child must not inherit that.
    ProcessResult result = RunProcess({"sh", "-c", "grep SigIgn /proc/self/status; head -c 300000 /dev/zero"});
    ASSERT_TRUE(result.Succeeded());
    std::string line = result.out.substr(0, result.out.find('\n'));
    unsigned long long ignored = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (13 - 1)), 0u) << line;  // SIGPIPE is 13
    EXPECT_EQ(result.out.size(), line.size() + 1 + 300000);
}

TEST(ProcessRunner, ReportsLaunchFailuresAndSignals) {
    EXPECT_EQ(RunProcess({"brisquel-no-such-program"}).outcome, ProcessResult::Outcome::LaunchFailed);
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "not-executable", "#!/bin/sh\n");
    EXPECT_EQ(RunProcess({(dir / "not-executable").string()}).outcome, ProcessResult::Outcome::LaunchFailed);
    ProcessOptions options;
    options.cwd = (dir / "missing").string();
    EXPECT_EQ(RunProcess({"true"}, options).outcome, ProcessResult::Outcome::LaunchFailed);

    ProcessResult killed = RunProcess({"sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(killed.outcome, ProcessResult::Outcome::Signalled);
    EXPECT_EQ(killed.signal, 15);
    EXPECT_FALSE(killed.Succeeded());
}

}  // namespace

namespace {

TEST(ProcessRunner, ALingeringGrandchildDoesNotHoldTheWait) {
    // The child leaves a background process that keeps its output open.
    auto start = std::chrono::steady_clock::now();
    ProcessResult result = RunProcess({"sh", "-c", "sleep 5 & echo $!; echo done"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_TRUE(result.Succeeded());
    EXPECT_TRUE(result.out.ends_with("done\n")) << result.out;
    kill(std::stoi(result.out), SIGKILL);
}

}  // namespace
