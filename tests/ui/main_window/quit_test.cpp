// Quitting with Ctrl+Q (focus outside the terminals) and with File > Quit:
// the window goes through its close handler and agent sessions stay with
// their host, saved for the next start.
#include "support/gui/window_fixture.h"

#include "projects/model/project_repository.h"
#include "support/host_run.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"

#include <signal.h>

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpUntil;

class QuitTest : public testsupport::WindowFixture {
protected:
    // Launches the saved agent "Builder" and returns its session socket.
    std::string LaunchBuilder(ui::MainFrame* frame) {
        projects::model::TreeNode* agent = FindAgent(frame, "Builder");
        if (!agent) return {};
        frame->GetSidebar()->Tree()->on_launch(agent);
        ui::TerminalPane* pane = frame->PaneForAgent(agent);
        if (!pane || !PumpUntil([&] { return testsupport::DaemonPid(pane->session_socket) > 0; }, 20s)) return {};
        return pane->session_socket;
    }

    static bool Gone(ui::MainFrame* frame) { return wxTopLevelWindows.Find(frame) == nullptr; }
};

TEST_F(QuitTest, QuitKeepsAgentSessionsRunning) {
    StandInTool("exec sleep 60\n");
    SaveConfiguredAgent("Builder");
    projects::model::ProjectRepository repository(db_);

    // Ctrl+Q as the keyboard sends it, with the tree focused.
    ui::MainFrame* frame = OpenWindow();
    const std::string first = LaunchBuilder(frame);
    ASSERT_FALSE(first.empty());
    // The new terminal takes the keyboard once its page is ready: only then
    // can the focus go elsewhere for good.
    ui::TerminalPane* pane = frame->PaneForAgent(FindAgent(frame, "Builder"));
    ASSERT_TRUE(pane && PumpUntil([&] { return pane->WebView()->IsReady(); }, 20s));
    frame->Raise();
    ASSERT_EQ(std::system("xdotool search --name '^Brisquel$' windowfocus --sync >/dev/null 2>&1"), 0);
    frame->GetSidebar()->Tree()->SetFocus();
    testsupport::gui::PumpEvents(200ms);
    ASSERT_EQ(std::system("xdotool key ctrl+q"), 0);
    ASSERT_TRUE(PumpUntil([&] { return Gone(frame); }, 5s));
    EXPECT_GT(testsupport::DaemonPid(first), 0) << "the session ended with the window";
    EXPECT_EQ(repository.LoadOpenSessions().size(), 1u);

    // File > Quit: the restored session stays too.
    frame = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return frame->PaneForAgent(FindAgent(frame, "Builder")) != nullptr; }, 10s));
    // What the menu bar sends when the item is chosen.
    frame->GetMenuBar()->GetMenu(0)->SendEvent(wxID_EXIT);
    ASSERT_TRUE(PumpUntil([&] { return Gone(frame); }, 5s));
    EXPECT_GT(testsupport::DaemonPid(first), 0);
    EXPECT_EQ(repository.LoadOpenSessions().size(), 1u);
}

}  // namespace
