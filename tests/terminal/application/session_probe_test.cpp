// Telling a session whose command still runs from one whose command ended,
// from one that serves another client, against the real session host.

#include "terminal/application/session_socket.h"

#include "shared/core/process_runner.h"
#include "support/temp_dir.h"

#include "terminal/domain/session_frame.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
