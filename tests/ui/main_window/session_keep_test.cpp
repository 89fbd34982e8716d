// An agent runs once and stays attached: a flood slows it down instead of
// costing its window the session, a window that closes and opens again
// attaches the same session with its last lines, a dead web process gives
// the tab a new view of the same session, and a session another client
// holds is shown, launched, stopped and deleted as such.

#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "support/host_run.h"
#include "support/gui/gui_test.h"
#include "support/gui/tree_rows.h"
#include "terminal/application/session_socket.h"
#include "terminal/model/screen.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"
#include "ui/terminal_web_view/web_view_test_support.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "support/gui/window_fixture.h"

namespace {

using namespace std::chrono_literals;
using projects::model::ProjectRepository;
using terminal::application::SessionState;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

// Every text of a dialog's static texts, one per line.
std::string DialogText(wxDialog* dialog) {
    std::string text;
    for (wxStaticText* label : testsupport::gui::FindWindowsOfType<wxStaticText>(dialog))
        text += label->GetLabel().utf8_string() + "\n";
    return text;
}

// The web content processes this test process started (WebKit forks them),
// once each is past its start.
std::vector<pid_t> WebProcesses() { return testsupport::webview::StartedWebProcesses(); }

class SessionKeep : public testsupport::WindowFixture {
protected:
    std::vector<ProjectRepository::OpenSession> Rows() const { return ProjectRepository(db_).LoadOpenSessions(); }

    static SessionState State(const std::string& socket) { return terminal::application::ProbeSession(socket).state; }

    // Quits the window as File > Quit does: every session stays with its
    // host and its clients go, as when the program is killed.
    static void Quit(ui::MainFrame* frame) {
        frame->GetMenuBar()->GetMenu(0)->SendEvent(wxID_EXIT);
        ASSERT_TRUE(PumpUntil([&] { return wxTopLevelWindows.Find(frame) == nullptr; }, 10s));
    }

    static std::string PageText(ui::TerminalPane* pane, const char* function) {
        return testsupport::webview::EvaluateInPage(pane->WebView()->GetWebView(),
                                                    wxString::Format("brisquel.%s()", function), 20000);
    }
};

TEST_F(SessionKeep, ASessionAnotherClientHoldsIsShownNeverStartedTwiceAndStopsWhenAsked) {
    SaveConfiguredAgent("Builder");
    StandInTool("echo agent-up; while read -r line; do echo \"got:$line\"; done\n");
    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* running = frame->LaunchAgent(agent);
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return running->TailLines(200).find("agent-up") != std::string::npos; }, 20s));
    const std::string socket = running->session_socket;
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);
    Quit(frame);

    // A client run by hand holds the session while the window opens again.
    testsupport::HostRun holder({"attach", socket});
    ASSERT_TRUE(holder.WaitFor("agent-up", 10s));
    frame = OpenWindow();
    agent = FindAgent(frame, "Builder");
    ui::TerminalPane* held = frame->PaneForAgent(agent);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return held->SessionHeldElsewhere(); }, 10s));
    const wxString text = "This agent is open in another terminal, which holds its session.";
    wxWindow* notice = testsupport::gui::FindWindowByName(text, frame);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->IsShownOnScreen());
    EXPECT_TRUE(frame->GetSidebar()->tree->IsRunning(agent)) << "its daemon runs";
    PumpEvents(300ms);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "session_open_elsewhere.png");

    // Starting it again starts nothing: the same session, shown as held.
    frame->GetSidebar()->tree->on_launch(agent);
    ui::TerminalPane* again = frame->PaneForAgent(agent);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->session_socket, socket);
    ASSERT_TRUE(PumpUntil([&] { return again->SessionHeldElsewhere(); }, 10s));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].socket_path, socket);
    EXPECT_EQ(testsupport::DaemonPid(socket), daemon);
    ASSERT_TRUE(holder.Exited() == false);

    // The stop says where it is open and stops it there.
    std::string asked;
    {
        testsupport::gui::ModalAnswerer answer([&](wxDialog* dialog) {
            asked = DialogText(dialog);
            return wxID_YES;
        });
        frame->GetSidebar()->tree->on_stop(agent);
        EXPECT_EQ(answer.Count(), 1);
    }
    EXPECT_NE(asked.find("It is open in another terminal, where it will be stopped too."), std::string::npos) << asked;
    EXPECT_TRUE(testsupport::ReapWithin(daemon, 10s));
    EXPECT_GE(holder.Wait(5s), 0) << "the other client saw its session end";
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(frame->PaneForAgent(agent), nullptr);
    EXPECT_FALSE(frame->GetSidebar()->tree->IsRunning(agent));
    EXPECT_NE(std::find(published_.begin(), published_.end(), "Agent stopped: Stopped \"Builder\"."), published_.end());
}

// Also when the daemon is too slow to answer at that moment (a busy
// machine; here it is stopped while the question shows): the tab already
// knows where its session is held.
TEST_F(SessionKeep, DeletingAnAgentAnotherClientHoldsSaysSoAndStopsItsSession) {
    for (const bool slowDaemon : {false, true}) {
        SCOPED_TRACE(slowDaemon ? "a daemon that does not answer in time" : "a daemon that answers");
        SaveConfiguredAgent("Builder");
        StandInTool("echo agent-up; exec sleep 600\n");
        ui::MainFrame* frame = OpenWindow();
        ui::TerminalPane* running = frame->LaunchAgent(FindAgent(frame, "Builder"));
        ASSERT_NE(running, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return running->TailLines(200).find("agent-up") != std::string::npos; }, 20s));
        const std::string socket = running->session_socket;
        const pid_t daemon = testsupport::DaemonPid(socket);
        Quit(frame);
        testsupport::HostRun holder({"attach", socket});
        ASSERT_TRUE(holder.WaitFor("agent-up", 10s));

        frame = OpenWindow();
        projects::model::TreeNode* agent = FindAgent(frame, "Builder");
        ASSERT_TRUE(PumpUntil([&] { return frame->PaneForAgent(agent)->SessionHeldElsewhere(); }, 10s));
        if (slowDaemon) ::kill(daemon, SIGSTOP);
        std::string asked;
        {
            testsupport::gui::ModalAnswerer answer([&](wxDialog* dialog) {
                asked = DialogText(dialog);
                if (slowDaemon) ::kill(daemon, SIGCONT);
                return wxID_OK;
            });
            ASSERT_TRUE(frame->DeleteAgent(agent));
        }
        if (slowDaemon) ::kill(daemon, SIGCONT);
        EXPECT_NE(asked.find("It is open in another terminal, where it will be stopped too."), std::string::npos)
            << asked;
        EXPECT_TRUE(testsupport::ReapWithin(daemon, 10s)) << "the session ran on without its agent";
        EXPECT_TRUE(Rows().empty());
        frame->Destroy();
        PumpEvents(200ms);
    }
}

// An agent that ended starts afresh at its next launch, also when the daemon
// of its ended session is too slow to answer at that moment (a busy
// machine; here it is stopped): its tab heard the command end, from the
// exit code or from the daemon itself, and the launch does not take the
// slow daemon for a running agent to attach again.
TEST_F(SessionKeep, AnAgentThatEndedStartsAfreshWhileItsOldDaemonIsSlowToAnswer) {
    SaveConfiguredAgent("Builder");
    // The agent ends with the code typed into it.
    StandInTool("echo agent-up; read -r code; exit \"$code\"\n");
    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::ModernTree* tree = frame->GetSidebar()->tree;
    // The launch button, as the user presses it; the agent's new terminal.
    auto launch = [&]() -> ui::TerminalPane* {
        EXPECT_TRUE(testsupport::gui::PressLaunchButton(tree, "Builder"));
        ui::TerminalPane* pane = frame->PaneForAgent(agent);
        if (pane && !PumpUntil([&] { return pane->TailLines(200).find("agent-up") != std::string::npos; }, 20s))
            ADD_FAILURE() << pane->TailLines(200);
        return pane;
    };
    ui::TerminalPane* pane = launch();
    ASSERT_NE(pane, nullptr);
    // 0 ends the session's client with its daemon's word; any other code
    // is asked of the daemon before the tab reports it.
    for (const char* code : {"0", "3"}) {
        SCOPED_TRACE(std::string("the agent ended with ") + code);
        const std::string socket = pane->session_socket;
        const pid_t daemon = testsupport::DaemonPid(socket);
        ASSERT_GT(daemon, 0);
        ASSERT_TRUE(pane->Write(std::string(code) + "\r"));
        ASSERT_TRUE(PumpUntil([&] { return !tree->IsRunning(agent); }, 20s));
        ASSERT_EQ(State(socket), SessionState::Ended);

        ::kill(daemon, SIGSTOP);
        pane = launch();
        ::kill(daemon, SIGCONT);
        ASSERT_NE(pane, nullptr);
        EXPECT_NE(pane->session_socket, socket) << "the ended session was attached again";
        EXPECT_TRUE(tree->IsRunning(agent));
        // The ended session was told to go, and goes once it runs again.
        EXPECT_TRUE(testsupport::ReapWithin(daemon, 10s)) << "the ended session stayed";
        ASSERT_EQ(Rows().size(), 1u);
        EXPECT_EQ(Rows()[0].socket_path, pane->session_socket);
    }
    ASSERT_TRUE(pane->Write("0\r"));
    ASSERT_TRUE(PumpUntil([&] { return !tree->IsRunning(agent); }, 20s));
}

// An agent printing as fast as it can for a minute: its window keeps its one
// client the whole time (the agent waits for it), and after the window goes
// and comes back the same session shows the agent's last lines exactly.
TEST_F(SessionKeep, AFloodingAgentStaysAttachedAndComesBackWithItsLastLines) {
    SaveConfiguredAgent("Flood");
    StandInTool(
        "timeout 60 yes flood-line; seq 1 40 | sed 's/^/last-/'; echo flood-over; "
        "while read -r line; do echo \"got:$line\"; done\n");
    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* agent = FindAgent(frame, "Flood");
    ui::TerminalPane* pane = frame->LaunchAgent(agent);
    ASSERT_NE(pane, nullptr);
    const std::string socket = pane->session_socket;
    ASSERT_TRUE(PumpUntil([&] { return testsupport::DaemonPid(socket) > 0; }, 20s));
    const pid_t daemon = testsupport::DaemonPid(socket);

    std::string expected;
    for (int i = 1; i <= 40; ++i) expected += "last-" + std::to_string(i) + "\n";
    expected += "flood-over";
    bool everLost = false;
    auto lastLines = [&](ui::TerminalPane* p) {
        const std::string tail = p->TailLines(60);
        const std::size_t at = tail.find("last-1\n");
        return at == std::string::npos ? std::string() : tail.substr(at, expected.size());
    };
    // Asked once a second, the daemon says its client is attached: ours.
    auto lastCheck = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (std::chrono::steady_clock::now() - lastCheck > 1s) {
                lastCheck = std::chrono::steady_clock::now();
                if (State(socket) != SessionState::HeldElsewhere || pane->ReattachCount() > 0 ||
                    pane->SessionHeldElsewhere() || !pane->IsRunning() || !frame->GetSidebar()->tree->IsRunning(agent))
                    everLost = true;
            }
            return lastLines(pane) == expected;
        },
        150s))
        << pane->TailLines(10);
    EXPECT_FALSE(everLost) << "the window's client lost the session during the flood";
    EXPECT_EQ(pane->ReattachCount(), 0);
    EXPECT_NE(pane->TailLines(60).find("flood-"), std::string::npos);
    EXPECT_TRUE(published_.empty());

    Quit(frame);
    frame = OpenWindow();
    agent = FindAgent(frame, "Flood");
    pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->session_socket, socket);
    ASSERT_TRUE(PumpUntil([&] { return !pane->replaying && lastLines(pane) == expected; }, 60s)) << pane->TailLines(10);
    EXPECT_EQ(State(socket), SessionState::HeldElsewhere) << "attached again";
    EXPECT_EQ(testsupport::DaemonPid(socket), daemon);
    ASSERT_TRUE(pane->Write("ping\r"));
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(5).find("got:ping") != std::string::npos; }, 30s));
    EXPECT_EQ(Rows().size(), 1u);
}

// A burst far larger than what the page draws at once ends with the agent
// running, its client never lost, and its last lines shown.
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
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(5).find("burst-last-line") != std::string::npos; }, 240s));
    EXPECT_EQ(pane->ReattachCount(), 0) << "the window's client was dropped";
    EXPECT_TRUE(frame->GetSidebar()->tree->IsRunning(agent));
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_TRUE(published_.empty());
    ASSERT_TRUE(pane->Write("still-here\r"));
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(5).find("got:still-here") != std::string::npos; }, 30s));
    PumpEvents(300ms);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "session_after_burst.png");
}

// The terminals' web process dies: the tab makes a new view and attaches the
// same session, by itself; when new views keep dying it says so, the agent
// stays marked running, and Restart attaches that same session.
TEST_F(SessionKeep, ADeadWebProcessGivesTheTabANewViewOfTheSameSession) {
    SaveConfiguredAgent("Builder");
    StandInTool("echo agent-up; while read -r line; do echo \"got:$line\"; done\n");
    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ui::TerminalPane* pane = frame->LaunchAgent(agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("agent-up") != std::string::npos; }, 20s));
    const std::string socket = pane->session_socket;
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_TRUE(pane->Write("before\r"));
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("got:before") != std::string::npos; }, 30s))
        << pane->TailLines(200);

    const std::vector<pid_t> web = WebProcesses();
    ASSERT_FALSE(web.empty());
    for (pid_t pid : web) ::kill(pid, SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return pane->RendererRecoveries() > 0 && pane->WebView()->IsReady(); }, 30s));
    // The new page shows the session's output again, and takes input.
    EXPECT_TRUE(PumpUntil([&] { return PageText(pane, "bufferText").find("got:before") != std::string::npos; }, 20s));
    ASSERT_TRUE(PumpUntil([&] { return pane->Write("after\r"); }, 10s));
    EXPECT_TRUE(PumpUntil([&] { return PageText(pane, "bufferText").find("got:after") != std::string::npos; }, 20s));
    EXPECT_EQ(frame->PaneForAgent(agent), pane);
    EXPECT_EQ(testsupport::DaemonPid(socket), daemon);
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_TRUE(frame->GetSidebar()->tree->IsRunning(agent));
    EXPECT_FALSE(frame->Sessions().HasExited(pane));
    EXPECT_TRUE(published_.empty());

    // New views die as they come: the tab gives up and says so; the agent
    // runs on.
    const wxString unavailable = "Terminal unavailable: Terminal renderer exited. Use Restart terminal to try again.";
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (pid_t pid : WebProcesses()) ::kill(pid, SIGKILL);
            wxWindow* notice = testsupport::gui::FindWindowByName(unavailable, pane);
            return notice && notice->IsShown();
        },
        60s));
    EXPECT_FALSE(pane->SessionHeldElsewhere());
    PumpEvents(500ms);
    EXPECT_EQ(testsupport::DaemonPid(socket), daemon);
    EXPECT_TRUE(frame->GetSidebar()->tree->IsRunning(agent));
    EXPECT_TRUE(published_.empty());

    // Restart, clicked in the tab bar: the same session, attached in a new
    // tab, with no question (no process of this window runs).
    wxWindow* restart = testsupport::gui::FindWindowByName("Restart terminal", frame->Tabs());
    ASSERT_NE(restart, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return restart->IsEnabled(); }, 5s));
    {
        testsupport::gui::ModalAnswerer answer([](wxDialog*) { return wxID_NO; });
        testsupport::gui::Click(restart);
        EXPECT_EQ(answer.Count(), 0);
    }
    wxWeakRef<ui::TerminalPane> old(pane);
    ASSERT_TRUE(PumpUntil([&] { return !old && frame->PaneForAgent(agent); }, 10s));
    ui::TerminalPane* restarted = frame->PaneForAgent(agent);
    EXPECT_EQ(restarted->session_socket, socket);
    ASSERT_TRUE(PumpUntil([&] { return restarted->TailLines(200).find("got:after") != std::string::npos; }, 30s));
    ASSERT_TRUE(PumpUntil([&] { return restarted->Write("third\r"); }, 10s));
    EXPECT_TRUE(PumpUntil([&] { return restarted->TailLines(200).find("got:third") != std::string::npos; }, 30s));
    EXPECT_EQ(testsupport::DaemonPid(socket), daemon);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].socket_path, socket);
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
}

// A tab restored behind another one draws its session's replay at the width
// of the tab area, not at the width of a view that was never shown.
TEST_F(SessionKeep, ABackgroundTabRestoredKeepsEveryLineAtTheTabAreaWidth) {
    SaveConfiguredAgent("Front");
    SaveConfiguredAgent("Back");
    StandInTool(
        "seq -w 1 1800 | sed 's/^/line-/; s/$/ abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz/'; "
        "echo long-output-done; exec sleep 600\n");
    ui::MainFrame* frame = OpenWindow();
    for (const char* name : {"Front", "Back"}) {
        ui::TerminalPane* pane = frame->LaunchAgent(FindAgent(frame, name));
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(5).find("long-output-done") != std::string::npos; }, 30s));
    }
    Quit(frame);

    frame = OpenWindow();
    ui::TerminalPane* front = frame->Tabs()->GetCurrentTerminal();
    ASSERT_NE(front, nullptr);
    ui::TerminalPane* back = nullptr;
    for (std::size_t i = 0; i < frame->Tabs()->TabCount(); ++i)
        if (frame->Tabs()->TerminalAt(i) != front) back = frame->Tabs()->TerminalAt(i);
    ASSERT_NE(back, nullptr);
    ASSERT_FALSE(back->IsShownOnScreen());
    ASSERT_TRUE(PumpUntil(
        [&] { return !back->replaying && back->TailLines(5).find("long-output-done") != std::string::npos; }, 60s));
    ASSERT_TRUE(PumpUntil([&] { return !front->replaying && front->WebView()->IsReady(); }, 60s));
    PumpEvents(300ms);
    // Its grid is as wide as the one in front (the page of a hidden view
    // cannot measure its scroll bar: one column more).
    auto columns = [&](ui::TerminalPane* pane) { return std::atoi(PageText(pane, "gridSize").c_str()); };
    const std::string frontGrid = PageText(front, "gridSize");
    const int frontColumns = columns(front);
    ASSERT_GT(frontColumns, 40);
    EXPECT_NEAR(columns(back), frontColumns, 1) << "the hidden tab's grid is not the tab area's";
    EXPECT_EQ(back->GetScreen()->Cols(), columns(back)) << "the session's terminal has another width";
    ASSERT_FALSE(back->IsShownOnScreen());
    const std::string text = PageText(back, "bufferText");
    int found = 0;
    char line[32];
    for (int i = 1; i <= 1800; ++i) {
        std::snprintf(line, sizeof line, "line-%04d abc", i);
        found += text.find(line) != std::string::npos;
    }
    EXPECT_EQ(found, 1800) << "lines of the replay lost to a narrow grid";

    // Shown, it keeps the same grid and every line.
    frame->Tabs()->SetSelection(static_cast<std::size_t>(frame->Tabs()->TabOf(back)));
    PumpEvents(500ms);
    EXPECT_EQ(PageText(back, "gridSize"), frontGrid);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "session_background_tab_shown.png");
}

}  // namespace
