// A session whose window goes away, or stops it, while its client is still
// starting: the real session host under the application's own launcher,
// behind a Python script that takes its time first, as on a loaded machine.

#include "terminal/application/pty_session.h"
#include "terminal/application/session_socket.h"

#include "support/host_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using terminal::application::ProbeSession;
using terminal::application::ProcessLaunchSpec;
using terminal::application::PtySession;
using terminal::application::SessionState;

// A Python string literal of `text`, which has no single quote or backslash.
std::string Python(const std::string& text) { return "'" + text + "'"; }

bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class SessionStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::BecomeSubreaper(); }
    void SetUp() override { ASSERT_EQ(::mkdir((dir_ / "s").c_str(), 0700), 0); }
    void TearDown() override {
        testsupport::EndDaemons({socket_});
        testsupport::ReapFinished();
    }

    // Starts, as a pane starts an agent's session, the session host for a
    // command that marks that it ran, once Python has run `first` (Python,
    // unlike a shell, keeps the signals it was started with held).
    bool Start(PtySession& session, const std::string& first) {
        const std::string host = testsupport::SessionHostPath();
        const std::string command = "touch \"" + ran_ + "\"; exec sleep 60";
        ProcessLaunchSpec spec;
        spec.program = "/usr/bin/python3";
        spec.arguments = {"-c", "import os, signal, time\n" + first + "\nos.execv(" + Python(host) + ", [" +
                                    Python(host) + ", 'start', " + Python(socket_) + ", '/bin/sh', '-c', " +
                                    Python(command) + "])"};
        spec.rawTerminal = true;
        spec.holdHangUp = true;
        session.SetOnExit([](int code, void* user) { static_cast<std::atomic<int>*>(user)->store(code); }, &code_);
        return session.Start(spec, 24, 80, 8, 16, nullptr);
    }
    bool Ran() const { return std::filesystem::exists(ran_); }

    testsupport::TempDir dir_;
    const std::string socket_ = (dir_ / "s" / "agent.sock").string();
    const std::string ran_ = (dir_ / "ran").string();
    std::atomic<int> code_{-1};
};

// The window closed a moment after the launch: its client is let go with
// the terminal hung up, and the session still starts and runs on.
TEST_F(SessionStart, AWindowThatGoesWhileTheSessionStartsLeavesItRunning) {
    PtySession session;
    ASSERT_TRUE(Start(session, "time.sleep(0.5)"));
    session.Release();
    EXPECT_FALSE(session.IsRunning());
    EXPECT_TRUE(Within(10s, [&] { return Ran() && ProbeSession(socket_).state == SessionState::Running; }))
        << "ran: " << Ran() << ", state " << static_cast<int>(ProbeSession(socket_).state);
}

// The agent stopped before its session existed: no session is made and its
// command never runs, whether the stop reached the client before the host
// ran or while it was making the session.
TEST_F(SessionStart, AStopWhileTheSessionStartsMakesNone) {
    struct Case {
        const char* name;
        const char* first;  // Python's statements before the host
        bool stop;          // the launcher's own stop, else the signal alone
        int code;           // the client's
    };
    const Case cases[] = {
        // Its hang-up waits, its termination ends Python.
        {"the window stops the agent", "time.sleep(0.5)", true, 128 + SIGTERM},
        {"an end signal sent before the host runs", "os.kill(os.getpid(), signal.SIGHUP); time.sleep(0.3)", false,
         128 + SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(ran_);
        code_ = -1;
        PtySession session;
        ASSERT_TRUE(Start(session, c.first));
        if (c.stop) session.Stop();
        ASSERT_TRUE(Within(10s, [&] { return code_.load() >= 0; })) << "the client did not end";
        EXPECT_EQ(code_.load(), c.code);
        // Time for a daemon to have come, had one been made.
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(Ran());
        EXPECT_EQ(ProbeSession(socket_).state, SessionState::Gone);
        EXPECT_FALSE(std::filesystem::exists(socket_));
    }
}

}  // namespace
