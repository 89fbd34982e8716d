// The end of a test run (scripts/end-test-run.sh, run by scripts/test.sh
// however the run ends): what a suite stopped at its time limit left
// running and lying around goes, and nothing of anyone else's.

#include "support/host_run.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TestRunEnd, EndsWhatTheRunLeftAndRemovesItsFiles) {
    ASSERT_TRUE(testsupport::BecomeSubreaper());
    const testsupport::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const fs::path run = root / "run", sessions = root / "s", ports = root / "brisquel-test-ports-x";
    fs::create_directory(run);
    testsupport::WriteFile(run / "home" / "state.db", "x");
    testsupport::WriteFile(run / "made", sessions.string() + "\n" + ports.string() + "\n");
    // A session daemon of the run whose attach client was killed with its
    // suite, with a file of its agent beside its socket.
    const std::string socket = (sessions / "sock").string();
    testsupport::HostRun client(
        {"start", socket, "/bin/sh", "-c", "touch \"$0.agents\"; echo started; exec sleep 600", socket},
        {"/usr/bin/env", "TMPDIR=" + run.string()});
    ASSERT_TRUE(client.WaitFor("started", 60s)) << client.Output();
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);
    client.Kill(SIGKILL);
    // A port lock another run holds, and one left by the stopped suite.
    const testsupport::PortBlock held(1, ports);
    ASSERT_GT(held.First(), 0);
    testsupport::WriteFile(ports / "19990", "");

    const std::string script = (testsupport::SourceDir() / "scripts" / "end-test-run.sh").string();
    ASSERT_EQ(std::system(("bash '" + script + "' '" + run.string() + "'").c_str()), 0);

    EXPECT_TRUE(testsupport::ReapWithin(daemon, 30s));
    EXPECT_FALSE(fs::exists(run));
    EXPECT_FALSE(fs::exists(fs::symlink_status(sessions))) << "the sessions folder holds its socket";
    EXPECT_FALSE(fs::exists(ports / "19990"));
    EXPECT_TRUE(fs::exists(ports / std::to_string(held.First())));
}

}  // namespace
