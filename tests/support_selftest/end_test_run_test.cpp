// The end of a test run (scripts/end-test-run.sh, run by scripts/test.sh
// however the run ends): what a suite stopped at its time limit left
// running and lying around goes, and nothing of anyone else's.

#include "support/host_run.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TestRunEnd, EndsWhatTheRunLeftAndRemovesItsFiles) {
    ASSERT_TRUE(testsupport::BecomeSubreaper());
    const testsupport::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const fs::path run = root / "run", sessions = root / "s", ports = root / "brisquel-test-ports-x";
    fs::create_directory(run);
    // The mark scripts/test.sh leaves in the folder it makes for a run.
    testsupport::WriteFile(run / ".brisquel-test-run", run.string());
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

// A session daemon of the run that ended while the run went on (here a test
// killed it) leaves its socket and its agent's files where nothing marks
// them as the run's any more. The test command's watch noted the socket
// while the daemon ran, and the end removes both; the sockets of daemons of
// anyone else, running or ended, stay.
TEST(TestRunEnd, RemovesTheSocketsOfTheRunsDaemonsThatEndedOnTheWay) {
    ASSERT_TRUE(testsupport::BecomeSubreaper());
    const testsupport::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const fs::path run = root / "run", other = root / "other", sessions = root / "s";
    fs::create_directory(run);
    fs::create_directory(other);
    testsupport::WriteFile(run / ".brisquel-test-run", run.string());
    const std::string script = (testsupport::SourceDir() / "scripts" / "end-test-run.sh").string();
    // The watch, as scripts/test.sh starts it for a run.
    const pid_t watch = ::fork();
    ASSERT_GE(watch, 0);
    if (watch == 0) {
        ::execl("/bin/bash", "bash", script.c_str(), "--watch", run.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string ours = (sessions / "ours").string(), theirs = (sessions / "theirs").string(),
                      theirsEnded = (sessions / "theirs-ended").string();
    // Whatever fails below, neither the watch nor a session is left running.
    struct EndAll {
        pid_t watch;
        std::vector<std::string> sockets;
        ~EndAll() {
            if (watch > 0) {
                ::kill(watch, SIGKILL);
                testsupport::ReapWithin(watch, 2s);
            }
            testsupport::EndDaemons(sockets);
        }
    } endAll{watch, {ours, theirs, theirsEnded}};
    const auto startDaemon = [&](const std::string& socket, const fs::path& tmpdir) {
        auto client = std::make_unique<testsupport::HostRun>(
            std::vector<std::string>{"start", socket, "/bin/sh", "-c",
                                     "touch \"$0.agents\"; echo started; exec sleep 600", socket},
            std::vector<std::string>{"/usr/bin/env", "TMPDIR=" + tmpdir.string()});
        EXPECT_TRUE(client->WaitFor("started", 60s)) << client->Output();
        return client;
    };
    // Another run's daemons: one that runs on, one that ended.
    auto theirClient = startDaemon(theirs, other);
    auto theirEndedClient = startDaemon(theirsEnded, other);
    const pid_t theirDaemon = testsupport::DaemonPid(theirs), theirEndedDaemon = testsupport::DaemonPid(theirsEnded);
    ASSERT_GT(theirDaemon, 0);
    ASSERT_GT(theirEndedDaemon, 0);
    // The run's daemon, killed once the watch has seen it.
    auto ourClient = startDaemon(ours, run);
    const pid_t ourDaemon = testsupport::DaemonPid(ours);
    ASSERT_GT(ourDaemon, 0);
    const auto noted = [&] {
        return testsupport::ReadFile(run / "session-sockets").find(ours + "\n") != std::string::npos;
    };
    for (int i = 0; i < 1000 && !noted(); ++i) ::usleep(10000);
    ASSERT_TRUE(noted()) << "the watch never noted the run's daemon";
    for (const pid_t daemon : {ourDaemon, theirEndedDaemon}) {
        ::kill(daemon, SIGKILL);
        ASSERT_TRUE(testsupport::ReapWithin(daemon, 10s));
    }
    ourClient->Kill(SIGKILL);
    theirEndedClient->Kill(SIGKILL);
    ASSERT_TRUE(fs::exists(fs::symlink_status(ours)));
    ASSERT_TRUE(fs::exists(ours + ".agents"));

    ASSERT_EQ(std::system(("bash '" + script + "' '" + run.string() + "'").c_str()), 0);

    if (testsupport::ReapWithin(watch, 10s))
        endAll.watch = -1;
    else
        ADD_FAILURE() << "the watch outlived the run";
    EXPECT_FALSE(fs::exists(run));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ours)));
    EXPECT_FALSE(fs::exists(ours + ".agents"));
    EXPECT_EQ(testsupport::DaemonPid(theirs), theirDaemon) << "another run's session was ended";
    for (const std::string& socket : {theirs, theirsEnded}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(socket))) << socket;
        EXPECT_TRUE(fs::exists(socket + ".agents")) << socket;
    }
}

// Given any folder that is not a run folder the test command made and
// marked, the script ends nothing and removes nothing: a process whose
// TMPDIR is that folder runs on, and the folder keeps its files.
TEST(TestRunEnd, RefusesEveryFolderTheTestCommandDidNotMarkAsARun) {
    ASSERT_TRUE(testsupport::BecomeSubreaper());
    const testsupport::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const fs::path marked = root / "marked";
    fs::create_directory(marked);
    testsupport::WriteFile(marked / ".brisquel-test-run", marked.string());
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    } const cases[] = {
        {"no mark", [](const fs::path&) {}},
        {"a mark naming another folder",
         [&](const fs::path& folder) { testsupport::WriteFile(folder / ".brisquel-test-run", marked.string()); }},
        {"a mark that is a link to a run's mark",
         [&](const fs::path& folder) {
             fs::create_symlink(marked / ".brisquel-test-run", folder / ".brisquel-test-run");
         }},
        {"a folder where the mark should be",
         [](const fs::path& folder) { fs::create_directory(folder / ".brisquel-test-run"); }},
    };
    const std::string script = (testsupport::SourceDir() / "scripts" / "end-test-run.sh").string();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = root / ("folder" + std::to_string(++n));
        fs::create_directory(folder);
        testsupport::WriteFile(folder / "kept", "x");
        c.make(folder);
        const std::string tmpdir = "TMPDIR=" + folder.string();
        const pid_t sleeper = ::fork();
        ASSERT_GE(sleeper, 0);
        if (sleeper == 0) {
            ::execle("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr),
                     std::array<char*, 2>{const_cast<char*>(tmpdir.c_str()), nullptr}.data());
            ::_exit(127);
        }
        // Until it runs as itself, with its own environment.
        const auto ownEnvironment = [&] {
            return testsupport::ReadFile("/proc/" + std::to_string(sleeper) + "/environ") == tmpdir + '\0';
        };
        for (int i = 0; i < 500 && !ownEnvironment(); ++i) ::usleep(10000);
        ASSERT_TRUE(ownEnvironment());

        const int status = std::system(("bash '" + script + "' '" + folder.string() + "' 2>/dev/null").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
        EXPECT_EQ(::waitpid(sleeper, nullptr, WNOHANG), 0) << "a process of that folder was ended";
        EXPECT_TRUE(fs::exists(folder / "kept"));
        ::kill(sleeper, SIGKILL);
        ::waitpid(sleeper, nullptr, 0);
    }
}

}  // namespace
