// Telling a session whose command still runs from one whose command ended,
// from one that serves another client, against the real session host.

#include "terminal/application/session_socket.h"

#include "shared/core/process_runner.h"
#include "support/host_run.h"
#include "support/temp_dir.h"

#include "terminal/domain/session_frame.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>

namespace {

using terminal::application::ProbeSession;
using terminal::application::SessionState;

class SessionProbe : public ::testing::Test {
protected:
    // Starts a daemon for `command`; its attach client ends at once (no input).
    std::string Start(const std::string& name, const std::vector<std::string>& command) {
        const std::string socket = (dir_ / name).string();
        std::vector<std::string> argv{(testsupport::BinDir() / "brisquel_session_host").string(), "start", socket};
        argv.insert(argv.end(), command.begin(), command.end());
        shared::core::RunProcess(argv);
        started_.push_back(socket);
        return socket;
    }
    ~SessionProbe() override {
        for (const std::string& socket : started_) terminal::application::SendStopFrame(socket);
    }
    testsupport::TempDir dir_;
    std::vector<std::string> started_;
};

TEST_F(SessionProbe, RunningEndedHeldAndMissingSessions) {
    const std::string running = Start("running.sock", {"sleep", "30"});
    const std::string ended = Start("ended.sock", {"sh", "-c", "echo DONE; exit 3"});
    // The ended command has had time to end (the daemon stays behind).
    terminal::application::SessionProbe endedState;
    for (int i = 0; i < 50 && endedState.state != SessionState::Ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        endedState = ProbeSession(ended);
    }
    EXPECT_EQ(endedState.state, SessionState::Ended);
    EXPECT_EQ(endedState.exitCode, 3);
    EXPECT_EQ(ProbeSession(running).state, SessionState::Running);
    // Asking twice changes nothing: the probe is not a stop request and types nothing.
    EXPECT_EQ(ProbeSession(running).state, SessionState::Running);
    EXPECT_EQ(ProbeSession((dir_ / "none.sock").string()).state, SessionState::Gone);

    // Another client holds the running session: the daemon answers and
    // refuses us, which is not the end of its command.
    const int holder = terminal::application::ConnectSession(running);
    ASSERT_GE(holder, 0);
    const std::string hello = terminal::domain::EncodeFrame(terminal::domain::kFrameInput, {});
    ASSERT_EQ(::send(holder, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ProbeSession(running).state, SessionState::HeldElsewhere);
    ::close(holder);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ProbeSession(running).state, SessionState::Running);
}

// A daemon that is stopped (or swapped out) takes no connection and answers
// nothing. Nothing the window does with its socket waits for it: asking says
// Running (it still holds its session), unanswered, within the bound asked
// for, also once its queue of new connections is full; a stop request waits
// for nobody, and one that found room is taken once the daemon goes on.
TEST_F(SessionProbe, AStoppedDaemonIsNeverWaitedFor) {
    using terminal::application::kProbeWithinFrameMs;
    testsupport::BecomeSubreaper();
    const std::string socket = Start("stopped.sock", {"sleep", "30"});
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    // What the window does, on a thread of its own: a wait for the daemon
    // fails the test instead of holding it up.
    auto windowAsks = [&](terminal::application::SessionProbe& probe, bool& removed) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread([&, done] {
            probe = ProbeSession(socket, kProbeWithinFrameMs);
            terminal::application::SendStopFrame(socket);
            removed = terminal::application::RemoveDeadSession(socket);
            done->set_value();
        }).detach();
        if (finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
        ::kill(daemon, SIGCONT);  // lets the waiting calls go
        finished.wait();
        return false;
    };

    terminal::application::SessionProbe probe;
    bool removed = true;
    ASSERT_TRUE(windowAsks(probe, removed)) << "the window waited for a stopped daemon";
    EXPECT_EQ(probe.state, SessionState::Running);
    EXPECT_FALSE(probe.answered);
    EXPECT_FALSE(removed);

    // Its queue of new connections full of callers it never takes.
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        ASSERT_TRUE(terminal::application::MakeSessionAddress(socket, address));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_LT(queued.size(), 64u) << "the queue never filled";
    probe = {};
    removed = true;
    ASSERT_TRUE(windowAsks(probe, removed)) << "the window waited for a stopped daemon with a full queue";
    EXPECT_EQ(probe.state, SessionState::Running);
    EXPECT_FALSE(probe.answered);
    EXPECT_FALSE(removed);
    for (const int fd : queued) ::close(fd);

    // Going on, it answers; the first stop request (it had found room) ends it.
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    EXPECT_TRUE(testsupport::ReapWithin(daemon, std::chrono::seconds(10)));
    EXPECT_EQ(ProbeSession(socket).state, SessionState::Gone);
}

}  // namespace
