// Telling a session whose command still runs from one whose command ended,
// against the real session host.

#include "terminal/application/session_socket.h"

#include "shared/core/process_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using terminal::application::SessionCommandRunning;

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

TEST_F(SessionProbe, RunningEndedAndMissingSessions) {
    const std::string running = Start("running.sock", {"sleep", "30"});
    const std::string ended = Start("ended.sock", {"sh", "-c", "echo DONE; exit 3"});
    // The ended command has had time to end (the daemon stays behind).
    std::optional<bool> endedState;
    for (int i = 0; i < 50 && endedState != std::optional<bool>(false); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        endedState = SessionCommandRunning(ended);
    }
    EXPECT_EQ(endedState, std::optional<bool>(false));
    EXPECT_EQ(SessionCommandRunning(running), std::optional<bool>(true));
    // Asking twice changes nothing: the probe is not a stop request and types nothing.
    EXPECT_EQ(SessionCommandRunning(running), std::optional<bool>(true));
    EXPECT_EQ(SessionCommandRunning((dir_ / "none.sock").string()), std::nullopt);
}

}  // namespace
