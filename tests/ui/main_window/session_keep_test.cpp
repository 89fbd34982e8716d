// A live agent outlives every window that shows it: a second window on the
// same home shows it as open elsewhere and closes its tab without harm, and
// a flooding agent whose slow client the session host detaches is attached
// again as often as it takes, never reported as ended.

#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/host_run.h"
#include "support/gui/gui_test.h"
#include "terminal/application/session_socket.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "support/gui/window_fixture.h"

namespace {

using namespace std::chrono_literals;
using agents::domain::Agent;
using agents::domain::Provider;
using projects::model::ProjectRepository;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class SessionKeep : public testsupport::WindowFixture {
protected:
    std::vector<ProjectRepository::OpenSession> Rows() const { return ProjectRepository(db_).LoadOpenSessions(); }

    // The session's command answers (its daemon lives and runs it).
    static bool Live(const std::string& socket) {
        return terminal::application::ProbeSession(socket).state != terminal::application::SessionState::Gone;
    }
};

TEST_F(SessionKeep, SecondWindowShowsTheAgentOpenElsewhereAndClosesItsTabWithoutHarm) {
    SaveConfiguredAgent("Builder");
    StandInTool("echo agent-up; while read -r line; do echo \"got:$line\"; done\n");
    ui::MainFrame* first = OpenWindow();
    projects::model::TreeNode* agent = FindAgent(first, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* running = first->LaunchAgent(agent);
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return running->TailLines(200).find("agent-up") != std::string::npos; }, 20s));
    const std::string socket = running->session_socket;

    // The second window restores the saved session, which the first serves.
    ui::MainFrame* second = OpenWindow();
    projects::model::TreeNode* mirror = FindAgent(second, "Builder");
    ASSERT_NE(mirror, nullptr);
    ui::TerminalPane* held = second->PaneForAgent(mirror);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return held->SessionHeldElsewhere(); }, 10s));
    const wxString text = "This agent is open in another Brisquel window.";
    wxWindow* notice = testsupport::gui::FindWindowByName(text, second);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->IsShownOnScreen());
    EXPECT_EQ(testsupport::gui::FindWindowByName("Session ended with error 1. Check the output, then retry.", second),
              nullptr);
    second->Raise();
    PumpEvents(300ms);
    testsupport::gui::SaveScreenshot(second, testsupport::gui::ScreenshotDir() / "session_open_elsewhere.png");

    // Closing that tab asks nothing and stops nothing; the session stays saved.
    {
        testsupport::gui::ModalAnswerer answer([](wxDialog*) { return wxID_YES; });
        ASSERT_EQ(second->Tabs()->TabCount(), 1u);
        second->Tabs()->CloseTab(0);
        EXPECT_EQ(answer.Count(), 0);
    }
    EXPECT_EQ(second->Tabs()->TabCount(), 0u);
    PumpEvents(200ms);
    EXPECT_TRUE(Live(socket));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].socket_path, socket);

    // The first window still runs the agent.
    ASSERT_TRUE(running->IsRunning());
    ASSERT_TRUE(running->Write("ping\r"));
    EXPECT_TRUE(PumpUntil([&] { return running->TailLines(200).find("got:ping") != std::string::npos; }, 10s));
    EXPECT_TRUE(first->GetSidebar()->tree->IsRunning(agent));
}

// Output far faster than the renderer draws makes the session host detach
// the window's client again and again; each time the pane attaches again.
TEST_F(SessionKeep, FloodingAgentIsAttachedAgainAsOftenAsItTakesAndStopsOnlyWhenAsked) {
    SaveConfiguredAgent("Flood");
    StandInTool("exec yes flood-line\n");
    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* agent = FindAgent(frame, "Flood");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = frame->LaunchAgent(agent);
    ASSERT_NE(pane, nullptr);
    const std::string socket = pane->session_socket;

    bool everStopped = false;
    const int wanted = ui::TerminalPane::kMaxReattaches + 2;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (frame->PaneForAgent(agent) == pane && pane->ReattachCount() > 0 &&
                !frame->GetSidebar()->tree->IsRunning(agent))
                everStopped = true;
            return pane->ReattachCount() >= wanted;
        },
        120s))
        << "re-attaches: " << pane->ReattachCount();
    EXPECT_FALSE(everStopped) << "the agent was marked stopped while it ran";
    EXPECT_TRUE(frame->GetSidebar()->tree->IsRunning(agent));
    EXPECT_FALSE(pane->SessionHeldElsewhere());
    wxWindow* recovery = testsupport::gui::FindWindowByName("Terminal recovery status", pane);
    EXPECT_TRUE(recovery == nullptr || !recovery->IsShownOnScreen());
    EXPECT_TRUE(published_.empty());

    // Closing asks; keeping it running keeps everything.
    {
        testsupport::gui::ModalAnswerer answer([](wxDialog*) { return wxID_NO; });
        frame->Tabs()->CloseTab(0);
        EXPECT_EQ(answer.Count(), 1);
    }
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
    EXPECT_TRUE(Live(socket));
    // Only a confirmed stop ends it.
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);
    {
        testsupport::gui::ModalAnswerer answer([](wxDialog*) { return wxID_YES; });
        frame->Tabs()->CloseTab(0);
        EXPECT_EQ(answer.Count(), 1);
    }
    EXPECT_TRUE(testsupport::ReapWithin(daemon, 10s));
    EXPECT_TRUE(Rows().empty());
}

// A burst big enough for several detaches ends with the agent still running
// and its tab showing the burst's last lines.
TEST_F(SessionKeep, BurstOfSixtyFourMebibytesEndsWithTheAgentRunningAndItsLastLinesShown) {
    SaveConfiguredAgent("Burst");
    StandInTool(
        "head -c 67108864 /dev/zero | tr '\\0' 'b' | fold -w 120; echo burst-last-line; "
        "while read -r line; do echo \"got:$line\"; done\n");
    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* agent = FindAgent(frame, "Burst");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = frame->LaunchAgent(agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(5).find("burst-last-line") != std::string::npos; }, 240s))
        << "re-attaches: " << pane->ReattachCount();
    EXPECT_GE(pane->ReattachCount(), 1) << "the burst was small enough to pass without a detach";
    EXPECT_TRUE(frame->GetSidebar()->tree->IsRunning(agent));
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_TRUE(published_.empty());
    ASSERT_TRUE(pane->Write("still-here\r"));
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(5).find("got:still-here") != std::string::npos; }, 30s));
    PumpEvents(300ms);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "session_after_burst.png");
}

}  // namespace
