/*
 * Starts real child processes and checks what they were given and what came back. RunProcess waits
 * for its child and returns the output with the way it ended, while StartProcess returns a pid
 * that the test has to wait for itself. Signal state is read from /proc/self/status inside the
 * child, so these checks need Linux.
 */
#include "shared/core/process_runner.h"

#include "support/leftover_signals.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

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
    // printf repeats its format for each argument, so the bars show where each one ended.
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.out, "a b|$HOME|it's|");
}

TEST(ProcessRunner, MergesStandardErrorInOrder) {
    ProcessOptions options;
    options.merge_stderr = true;
    ProcessResult result = RunProcess({"sh", "-c", "echo one; echo two >&2; echo three"}, options);
    // The order can only be relied on when both streams go into the same pipe; two pipes would
    // lose it.
    EXPECT_EQ(result.out, "one\ntwo\nthree\n");
    EXPECT_EQ(result.err, "");
}

TEST(ProcessRunner, WorkingFolderEnvironmentAndInput) {
    testsupport::TempDir dir;
    ProcessOptions options;
    options.cwd = dir.str();
    // HOME is already set in most environments, so this also shows that an entry here replaces an
    // inherited value.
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
    // The mask is hexadecimal, with signal n at bit n - 1, so SIGPIPE is 0x1000.
    unsigned long long ignored = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (13 - 1)), 0u) << line;  // SIGPIPE is 13
    // 300000 bytes are more than a pipe holds by default (64 KiB), so the child can finish only if
    // its output is read while it runs. The 1 is the line break after the SigIgn line.
    EXPECT_EQ(result.out.size(), line.size() + 1 + 300000);
}

TEST(ProcessRunner, ReportsLaunchFailuresAndSignals) {
    // A program that never started must not look like one that ran and failed. The three cases are
    // a name that is not found, a file without execute permission and a missing working folder.
    EXPECT_EQ(RunProcess({"brisquel-no-such-program"}).outcome, ProcessResult::Outcome::LaunchFailed);
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "not-executable", "#!/bin/sh\n");
    EXPECT_EQ(RunProcess({(dir / "not-executable").string()}).outcome, ProcessResult::Outcome::LaunchFailed);
    ProcessOptions options;
    options.cwd = (dir / "missing").string();
    EXPECT_EQ(RunProcess({"true"}, options).outcome, ProcessResult::Outcome::LaunchFailed);

    // $$ is the shell's own pid, so the direct child itself dies of SIGTERM, which is 15.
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
    // The background sleep holds the write end of the pipe for 5 seconds. Waiting for end of file
    // would take that long, so staying under 3 shows that the child's exit ends the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_TRUE(result.Succeeded());
    EXPECT_TRUE(result.out.ends_with("done\n")) << result.out;
    // The first output line is the pid of the sleep; stoi stops at the line break. Killing it
    // keeps it from outliving the test.
    kill(std::stoi(result.out), SIGKILL);
}

}  // namespace

namespace {

TEST(ProcessRunner, StartedProcessRunsOnItsOwnWithTheSameHygiene) {
    testsupport::TempDir dir;
    const std::string out = (dir / "out").string();
    // With sh -c the first argument after the script becomes $0, so the path reaches the script
    // without being quoted into it.
    const pid_t pid =
        shared::core::StartProcess({"sh", "-c", "grep SigIgn /proc/self/status > \"$0\"; cat >> \"$0\"; exit 4", out});
    ASSERT_GT(pid, 0);
    int status = 0;
    // Getting the pid back shows that the process is a direct child and that nothing else has
    // reaped it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    const std::string line = testsupport::ReadFile(out);  // nothing read: input is /dev/null
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16) & (1ull << (13 - 1)), 0u) << line;

    EXPECT_EQ(shared::core::StartProcess({"brisquel-no-such-program"}), -1);
    testsupport::WriteFile(dir / "not-executable", "#!/bin/sh\n");
    EXPECT_EQ(shared::core::StartProcess({(dir / "not-executable").string()}), -1);
    // This file exists and is executable, so the failure comes only from exec itself when the
    // interpreter is missing. The -1 shows that such a late error still reaches the caller.
    testsupport::WriteFile(dir / "bad-interpreter", "#!/no/such/shell\n");
    std::filesystem::permissions(dir / "bad-interpreter", std::filesystem::perms::owner_all);
    EXPECT_EQ(shared::core::StartProcess({(dir / "bad-interpreter").string()}), -1);
}

// Whatever this program ignores, catches or blocks (its own SIGPIPE, the
// stop signals whoever started it left ignored, a handler, a mask), what it
// starts begins as a terminal would start it: every signal at its default,
// none blocked.
TEST(ProcessRunner, ChildrenStartWithEverySignalAtItsDefault) {
    testsupport::TempDir dir;
    testsupport::IgnoredStopSignals stops;
    // A handler cannot survive exec and falls back to the default, whereas ignored signals and the
    // blocked mask are inherited. Those two have to be reset for the child explicitly.
    struct sigaction caught {
    }, previous{};
    caught.sa_handler = [](int) {};
    sigemptyset(&caught.sa_mask);
    ::sigaction(SIGUSR1, &caught, &previous);
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &mask);

    // grep reads its own status, and no shell stands between that could change the signals first.
    const std::vector<std::string> report = {"grep", "-E", "^Sig(Ign|Blk):", "/proc/self/status"};
    struct Case {
        const char* name;
        std::string status;
    };
    std::vector<Case> cases;
    cases.push_back({"RunProcess", RunProcess(report).out});
    const int out = ::open((dir / "started").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    shared::core::StartOptions options;
    options.output = out;
    const pid_t started = shared::core::StartProcess(report, options);
    ::close(out);
    // Waiting makes sure that grep has finished writing before the file is read. The check matters
    // because a pid of -1 would make waitpid wait for any child.
    if (started > 0) ::waitpid(started, nullptr, 0);
    cases.push_back({"StartProcess", testsupport::ReadFile(dir / "started")});

    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGUSR1, &previous, nullptr);
    // Both reports were taken while the handler and mask were in force; these are put back before
    // the checks, so later tests start without them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testsupport::IgnoredSignals(c.status), 0u) << c.status;
        EXPECT_EQ(testsupport::BlockedSignals(c.status), 0u) << c.status;
    }
}

}  // namespace
