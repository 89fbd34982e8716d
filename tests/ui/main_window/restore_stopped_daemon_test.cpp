// A session whose daemon does not answer (stopped, swapped out): restoring
// it, losing its tab's client or closing its tab, the window keeps turning
// while it waits, and what it shows follows what becomes of the session once
// the daemon answers, or is gone.
#include "support/gui/window_fixture.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"

#include <wx/timer.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using projects::model::ProjectRepository;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class RestoreStoppedDaemon : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // A turn of the event loop every 5 ms, unless something holds it up.
        // A gap counts what the window's thread did or waited for, not the
        // time it stood ready while a busy machine ran other work.
        ticker_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            const auto now = Clock::now();
            const std::chrono::nanoseconds waitedForACpu = WaitedForACpu();
            // From a moment after the restored session's client runs (making
            // its tab's web view, drawing the new tab and starting its client
            // are costs of their own, paid whatever the daemon does) for as
            // long as the window waits for the daemon.
            if (measuring_) {
                const auto gap = (now - lastTick_) - (waitedForACpu - lastWaitedForACpu_);
                longest_ = std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(gap));
            } else if (clientRan_) {
                measuring_ = now - *clientRan_ >= kTabSettles;
                if (measuring_) measuredFrom_ = now;
            } else if (watched_ && watched_->Tabs() && watched_->Tabs()->TabCount() > 0 &&
                       watched_->Tabs()->TerminalAt(0)->IsRunning()) {
                clientRan_ = now;
            }
            lastTick_ = now;
            lastWaitedForACpu_ = waitedForACpu;
        });
        ticker_.Start(5);
    }
    void TearDown() override {
        ticker_.Stop();
        WindowFixture::TearDown();
    }

    // The window opening again on agent "Builder", whose session ran on
    // without a window and whose daemon is stopped: shown at once, the
    // session attached while it is idle. No pane when none came.
    struct Restored {
        pid_t daemon = -1;
        ui::MainFrame* frame = nullptr;
        projects::model::TreeNode* agent = nullptr;
        ui::TerminalPane* pane = nullptr;
    };
    Restored ReopenOnAStoppedSession() {
        StandInTool("echo agent-up; exec cat\n");
        SaveConfiguredAgent("Builder");
        Restored restored;
        ui::MainFrame* first = OpenWindow();
        ui::TerminalPane* launched = first->LaunchAgent(FindAgent(first, "Builder"));
        if (!launched ||
            !PumpUntil([&] { return launched->TailLines(200).find("agent-up") != std::string::npos; }, 20s))
            return restored;
        restored.daemon = testsupport::DaemonPid(launched->session_socket);
        first->Destroy();  // the session goes on without its window
        PumpEvents(200ms);
        if (restored.daemon <= 0 || ::kill(restored.daemon, SIGSTOP) != 0) return restored;

        restored.frame =
            new ui::MainFrame(std::make_unique<ProjectRepository>(db_),
                              agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                               (testsupport::BinDir() / "resources").string()});
        watched_ = restored.frame;
        restored.frame->Show();
        PumpUntil(
            [&] {
                restored.agent = FindAgent(restored.frame, "Builder");
                restored.pane = restored.agent ? restored.frame->PaneForAgent(restored.agent) : nullptr;
                return restored.pane != nullptr;
            },
            30s);
        return restored;
    }

    // How long this thread has stood ready to run without a CPU (the
    // kernel's scheduler statistics); zero where the kernel keeps none.
    static std::chrono::nanoseconds WaitedForACpu() {
        std::ifstream stats("/proc/thread-self/schedstat");
        long long running = 0, waiting = 0;
        if (!(stats >> running >> waiting)) return std::chrono::nanoseconds(0);
        return std::chrono::nanoseconds(waiting);
    }

    wxTimer ticker_;
    ui::MainFrame* watched_ = nullptr;
    std::chrono::nanoseconds lastWaitedForACpu_ = WaitedForACpu();
    // Waits, the daemon still stopped, until the window has waited for it
    // for `span` past the new tab's own start.
    bool WaitedForTheDaemon(std::chrono::milliseconds span) {
        return PumpUntil([&] { return measuring_ && Clock::now() - measuredFrom_ >= span; }, 20s);
    }

    // What a turn of the event loop may take while the window waits for a
    // daemon. Asking the daemon on the GUI thread would hold it up for the
    // probe's whole wait (2 s); the window's own work takes some 25 ms, more
    // on a loaded machine where it also waits on the X server and the web
    // process, whose own waits for a processor are not taken off (104 ms in
    // a full test run, 423 ms beside a second run on two processors).
    static constexpr auto kLongestTurn = 1000ms;

    // How long a new tab's own start goes on after its client runs.
    static constexpr auto kTabSettles = 250ms;
    std::optional<Clock::time_point> clientRan_;
    Clock::time_point measuredFrom_;
    bool measuring_ = false;
    Clock::time_point lastTick_ = Clock::now();
    std::chrono::milliseconds longest_{0};
};

TEST_F(RestoreStoppedDaemon, TheWindowKeepsTurningAndTheRowSaysRunningOnceTheDaemonGoesOn) {
    const Restored restored = ReopenOnAStoppedSession();
    ASSERT_NE(restored.pane, nullptr);
    auto [daemon, frame, agent, pane] = restored;
    // A while with the daemon still stopped: the window answers, the row
    // does not claim what nobody said.
    ASSERT_TRUE(WaitedForTheDaemon(300ms)) << "the restored tab never got its client";
    EXPECT_TRUE(frame->RestoringSessions()) << "no answer can have come";
    EXPECT_FALSE(frame->GetSidebar()->Tree()->IsRunning(agent));
    EXPECT_LT(longest_, kLongestTurn) << "the longest gap between two turns of the event loop, less the time it waited for a CPU";

    // Once the daemon goes on, the page draws what it replays: work of its
    // own, not a wait.
    ::kill(daemon, SIGCONT);
    EXPECT_TRUE(PumpUntil([&] { return !frame->RestoringSessions(); }, 30s));
    EXPECT_TRUE(PumpUntil([&] { return frame->GetSidebar()->Tree()->IsRunning(agent); }, 10s));
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("agent-up") != std::string::npos; }, 20s))
        << pane->TailLines(200);
    ASSERT_TRUE(pane->Write("still-here\r"));
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("still-here") != std::string::npos; }, 30s));
    EXPECT_EQ(testsupport::DaemonPid(pane->session_socket), daemon);
}

TEST_F(RestoreStoppedDaemon, TheRowNeverSaysRunningWhenTheStoppedDaemonIsGone) {
    const Restored restored = ReopenOnAStoppedSession();
    ASSERT_NE(restored.pane, nullptr);
    auto [daemon, frame, agent, pane] = restored;
    ASSERT_TRUE(WaitedForTheDaemon(300ms)) << "the restored tab never got its client";
    EXPECT_LT(longest_, kLongestTurn) << "the longest gap between two turns of the event loop, less the time it waited for a CPU";
    EXPECT_FALSE(frame->GetSidebar()->Tree()->IsRunning(agent));
    ::kill(daemon, SIGKILL);
    EXPECT_TRUE(testsupport::ReapWithin(daemon, 5s));
    EXPECT_TRUE(PumpUntil([&] { return !frame->RestoringSessions() && !pane->IsRunning(); }, 30s));
    PumpEvents(500ms);
    EXPECT_FALSE(frame->GetSidebar()->Tree()->IsRunning(agent));
    // Nothing is left to restore, and nothing of the killed daemon is left
    // in the sessions folder.
    EXPECT_TRUE(PumpUntil([&] { return ProjectRepository(db_).LoadOpenSessions().empty(); }, 10s));
    EXPECT_FALSE(std::filesystem::exists(pane->session_socket)) << pane->session_socket;
    EXPECT_FALSE(std::filesystem::exists(pane->session_socket + ".agents"));
}

// The tab's client of a session goes (here: killed) while the daemon is
// stopped: the tab does not wait for the daemon's answer, and attaches the
// same session again once the daemon goes on and says it still runs.
TEST_F(RestoreStoppedDaemon, ALostClientOfAStoppedSessionAttachesAgainOnceItsDaemonAnswers) {
    StandInTool("echo agent-up; exec cat\n");
    SaveConfiguredAgent("Builder");
    ui::MainFrame* frame = OpenWindow();
    watched_ = frame;
    ui::TerminalPane* pane = frame->LaunchAgent(FindAgent(frame, "Builder"));
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("agent-up") != std::string::npos; }, 20s));
    const pid_t daemon = testsupport::DaemonPid(pane->session_socket);
    ASSERT_GT(daemon, 0);
    // The tab's client; the daemon is a child of this (subreaping) process too.
    std::vector<pid_t> clients = testsupport::ChildrenNamed("brisquel_sessio");
    std::erase(clients, daemon);
    ASSERT_EQ(clients.size(), 1u);
    ::kill(daemon, SIGSTOP);
    // The window's turns count from here: the lost client and the wait.
    longest_ = 0ms;
    ::kill(clients[0], SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsRunning(); }, 10s));
    PumpEvents(500ms);
    EXPECT_EQ(pane->ReattachCount(), 0) << "attached again before the daemon said anything";
    EXPECT_LT(longest_, kLongestTurn) << "the longest gap between two turns of the event loop, less the time it waited for a CPU";

    ::kill(daemon, SIGCONT);
    EXPECT_TRUE(PumpUntil([&] { return pane->ReattachCount() == 1 && pane->IsRunning(); }, 20s));
    ASSERT_TRUE(pane->Write("after\r"));
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("after") != std::string::npos; }, 30s));
    EXPECT_TRUE(frame->GetSidebar()->Tree()->IsRunning(FindAgent(frame, "Builder")));
}

// The tab of an ended agent is closed while its daemon is stopped: closing
// does not wait for the daemon, the saved session goes at once (the tab
// heard from the daemon that its command had ended), and the daemon, told
// to go, goes once it runs again.
TEST_F(RestoreStoppedDaemon, ClosingATabWhoseDaemonIsStoppedForgetsTheEndedSessionAndItsDaemonGoesOnceItRuns) {
    StandInTool("echo agent-up; exit 3\n");
    SaveConfiguredAgent("Builder");
    ui::MainFrame* frame = OpenWindow();
    watched_ = frame;
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ui::TerminalPane* pane = frame->LaunchAgent(agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsRunning() && !frame->GetSidebar()->Tree()->IsRunning(agent); }, 20s));
    const std::string socket = pane->session_socket;
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0) << "an ended session's daemon stays for later attaches";
    ::kill(daemon, SIGSTOP);

    longest_ = 0ms;
    frame->Tabs()->DeletePage(0);
    PumpEvents(500ms);
    EXPECT_LT(longest_, kLongestTurn) << "the longest gap between two turns of the event loop, less the time it waited for a CPU";
    EXPECT_TRUE(ProjectRepository(db_).LoadOpenSessions().empty()) << "an ended session was kept";

    ::kill(daemon, SIGCONT);
    EXPECT_TRUE(testsupport::ReapWithin(daemon, 10s)) << "the ended session's daemon was not stopped";
}

}  // namespace
