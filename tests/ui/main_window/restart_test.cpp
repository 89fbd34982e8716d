// A window start with agents running: their sessions are attached again
// behind whatever the user does meanwhile. Keys typed into a terminal opened
// at once all reach it and the shown tab stays; the tab shown before is
// shown again; no agent sees its size change on the way.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "running_agent_window.h"
#include "support/cpu_load.h"
#include "terminal/application/session_socket.h"
#include "terminal/model/screen.h"
#include "support/gui/x_input.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

constexpr char kTyped[] = "echo one two three four five six seven 8";

wxPoint CentreOnScreen(wxWindow* window) {
    const wxRect r = window->GetScreenRect();
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

std::string At(const wxPoint& p) { return std::to_string(p.x) + " " + std::to_string(p.y); }

class Restart : public testsupport::RunningAgentWindow {
protected:
    void TearDown() override {
        ::unsetenv("ZDOTDIR");
        RunningAgentWindow::TearDown();
    }

    // A window like OpenWindow's, returned as soon as it shows: its saved
    // sessions are still being attached.
    ui::MainFrame* ShowWindow() {
        auto* frame = new ui::MainFrame(
            std::make_unique<projects::model::ProjectRepository>(db_),
            agents::application::LaunchPaths{testsupport::BinDir().string(),
                                             (testsupport::BinDir() / "resources").string()});
        frame->SetSize(1400, 900);
        frame->Show();
        return frame;
    }

    // Launches each agent from its row and waits for all to run.
    void LaunchAll(ui::MainFrame* frame, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            projects::model::TreeNode* agent = FindAgent(frame, name);
            ASSERT_NE(agent, nullptr) << name;
            ASSERT_TRUE(testsupport::gui::PressLaunchButton(frame->GetSidebar()->Tree(), name)) << name;
            ASSERT_TRUE(PumpUntil(
                [&] {
                    ui::TerminalPane* pane = frame->PaneForAgent(agent);
                    return pane && pane->IsRunning() && pane->WebView()->IsReady() && !pane->IsLoading();
                },
                30s))
                << name << " did not come to run: " << [&] {
                       ui::TerminalPane* pane = frame->PaneForAgent(agent);
                       if (!pane) return std::string("no pane");
                       return std::string("running ") + (pane->IsRunning() ? "yes" : "no") + ", page ready " +
                              (pane->WebView()->IsReady() ? "yes" : "no") + ", loading " +
                              (pane->IsLoading() ? "yes" : "no");
                   }();
        }
    }

    static ui::ModernButton* TabButton(ui::MainFrame* frame, const wxString& label) {
        for (ui::ModernButton* button : testsupport::gui::FindWindowsOfType<ui::ModernButton>(frame->Tabs()))
            if (button->GetLabel() == label) return button;
        return nullptr;
    }

    // What the window and the agent's session say of an agent listed as not
    // running: its tab, the notice the tab shows, and its daemon's answer.
    static std::string Describe(ui::MainFrame* frame, const std::string& name) {
        projects::model::TreeNode* agent = FindAgent(frame, name);
        ui::TerminalPane* pane = agent ? frame->PaneForAgent(agent) : nullptr;
        if (!pane) return name + ": no tab";
        const terminal::application::SessionProbe probe = terminal::application::ProbeSession(pane->session_socket);
        const char* states[] = {"gone", "running", "ended", "held elsewhere"};
        return name + ": client running " + (pane->IsRunning() ? "yes" : "no") + ", held elsewhere " +
               (pane->SessionHeldElsewhere() ? "yes" : "no") + ", socket " +
               (std::filesystem::exists(pane->session_socket) ? "there" : "missing") + ", daemon says " +
               states[static_cast<int>(probe.state)] + (probe.answered ? "" : " (no answer)") + ", code " +
               std::to_string(probe.exitCode) + ", tab shows " + testsupport::gui::ShownTexts(pane) +
               ", last lines:\n" + pane->TailLines(4);
    }

    // Closes the window as quitting does; its agents run on.
    static void Quit(ui::MainFrame* frame) {
        frame->Close(true);
        PumpEvents(500ms);
    }
};

TEST_F(Restart, TheShownTabComesBackAndKeysTypedIntoATerminalOpenedAtOnceAllReachIt) {
    const std::vector<std::string> names{"Ada", "Bo", "Cy", "Di", "Ed"};
    for (const std::string& name : names) SaveConfiguredAgent(name);
    StandInTool("echo started; exec cat\n");
    ui::MainFrame* frame = OpenWindow();
    frame->SetSize(1400, 900);
    LaunchAll(frame, names);
    // The user looks at Cy's tab when quitting.
    ui::ModernButton* cy = TabButton(frame, "Cy");
    ASSERT_NE(cy, nullptr);
    ASSERT_TRUE(testsupport::gui::XdotoolInto(frame, "mousemove " + At(CentreOnScreen(cy)) + " click 1"));
    ASSERT_TRUE(PumpUntil([&] { return frame->Tabs()->GetCurrentTerminal() == frame->PaneForAgent(FindAgent(frame, "Cy")); }, 5s));
    Quit(frame);

    // The next start shows it again, once every session is back. Meanwhile
    // no row of a running agent says it is not running.
    frame = ShowWindow();
    std::vector<std::string> notRunning;
    std::string described;
    ASSERT_TRUE(PumpUntil(
        [&] {
            const ui::ModernTree* tree = frame->GetSidebar()->Tree();
            bool under = false;
            for (const auto& row : tree->Rows()) {
                if (row.header) {
                    under = row.section == ui::ModernTree::Section::NotRunning;
                } else if (under && row.node) {
                    const std::string seen = row.node->label + (frame->RestoringSessions() ? " (restoring)" : "");
                    if (std::find(notRunning.begin(), notRunning.end(), seen) != notRunning.end()) continue;
                    notRunning.push_back(seen);
                    described += "\n" + Describe(frame, row.node->label);
                }
            }
            return !frame->RestoringSessions();
        },
        60s));
    for (const std::string& name : notRunning)
        if (name.find(" (restoring)") == std::string::npos) described += "\nonce restored, " + Describe(frame, name);
    EXPECT_TRUE(notRunning.empty()) << "listed as not running: " << ::testing::PrintToString(notRunning)
                                    << described;
    EXPECT_EQ(frame->Tabs()->TabCount(), names.size());
    ASSERT_NE(frame->Tabs()->GetCurrentTerminal(), nullptr);
    EXPECT_EQ(frame->Tabs()->GetCurrentTerminal(), frame->PaneForAgent(FindAgent(frame, "Cy")));
    Quit(frame);

    // The next start: the user opens a terminal at once and types into it
    // while the five sessions are attached again. Its shell reads a line.
    const std::filesystem::path config = dir_ / "zsh";
    const std::filesystem::path received = dir_ / "received";
    std::filesystem::create_directories(config);
    testsupport::WriteFile(config / ".zshrc", "IFS= read -r line\nprint -r -- \"$line\" > '" + received.string() + "'\n");
    ::setenv("ZDOTDIR", config.c_str(), 1);
    // On a busy machine, so that the sessions come back while the user types.
    // Every processor busy, from this session, as a build beside the window:
    // a window start then takes its time.
    // (The processors this test may run on: a run held to two of eight
    // gets two busy processes, not eight.)
    const int processors =
        testsupport::CpuLoad::UsableProcessors(static_cast<int>(std::thread::hardware_concurrency()));
    const testsupport::CpuLoad busy(std::max(1, processors),
                                    testsupport::CpuLoad::Session::Callers);
    frame = ShowWindow();
    ui::Sidebar* sidebar = frame->GetSidebar();
    ASSERT_TRUE(PumpUntil([&] { return sidebar->newAgentButton->IsShownOnScreen(); }, 10s));
    // The pointer on "New agent" opens the strip with "Open terminal"; the
    // window goes on attaching sessions meanwhile.
    bool stripOpen = false;
    for (int attempt = 0; attempt < 3 && !stripOpen; ++attempt) {
        // From outside the button, so that each attempt is a new hover.
        const wxPoint at = CentreOnScreen(sidebar->newAgentButton);
        ASSERT_TRUE(testsupport::gui::XdotoolDone(testsupport::gui::XdotoolWhile(
            frame, "mousemove " + At(wxPoint(at.x + 400, at.y)) + " mousemove " + At(at))));
        stripOpen = PumpUntil(
            [&] { return sidebar->openTerminalButton->IsShownOnScreen() && sidebar->actionsProgress == 1.0f; }, 10s);
    }
    ASSERT_TRUE(stripOpen);
    const pid_t click = testsupport::gui::XdotoolWhile(
        frame, "mousemove " + At(CentreOnScreen(sidebar->openTerminalButton)) + " click 1");
    ASSERT_GT(click, 0);
    // The user types as soon as the terminal's tab shows.
    ui::TerminalPane* plain = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            ui::TerminalPane* current = frame->Tabs()->GetCurrentTerminal();
            if (current && !current->agent) plain = current;
            return plain != nullptr;
        },
        30s));
    const bool restoringWhenOpened = frame->RestoringSessions();
    EXPECT_TRUE(testsupport::gui::XdotoolDone(click));
    const pid_t typing = testsupport::gui::XdotoolWhile(
        frame, "type --delay 60 " + testsupport::gui::XdotoolText(std::string(kTyped) + "\n"));
    ASSERT_GT(typing, 0);
    // From the moment the terminal shows, it stays shown.
    std::vector<std::string> shownInstead;
    std::string line;
    const bool read = PumpUntil(
        [&] {
            ui::TerminalPane* current = frame->Tabs()->GetCurrentTerminal();
            if (current != plain)
                shownInstead.push_back(current ? (current->agent ? "agent " + current->session_socket : "a terminal")
                                               : "(none)");
            line = testsupport::ReadFile(received);
            return !line.empty() && line.back() == '\n';
        },
        60s);
    EXPECT_TRUE(testsupport::gui::XdotoolDone(typing));
    ASSERT_TRUE(read) << "the shell read no line; it shows:\n"
                      << plain->TailLines(10) << "\n(running: " << plain->IsRunning()
                      << ", page ready: " << plain->WebView()->IsReady() << ", bytes to the page: "
                      << plain->Flow().bytes_written << ", restoring: " << frame->RestoringSessions() << ")";
    line.pop_back();
    EXPECT_EQ(line, kTyped);
    ASSERT_TRUE(PumpUntil([&] { return !frame->RestoringSessions(); }, 60s));
    EXPECT_EQ(frame->Tabs()->TabCount(), names.size() + 1);
    EXPECT_EQ(frame->Tabs()->GetCurrentTerminal(), plain);
    EXPECT_TRUE(shownInstead.empty()) << "shown instead: " << ::testing::PrintToString(shownInstead);
    if (!restoringWhenOpened) std::fprintf(stderr, "note: every session was back before the terminal opened\n");
}

// Each line of `file`: "rows cols" as the program saw its terminal.
std::vector<std::string> Sizes(const std::filesystem::path& file) {
    std::vector<std::string> sizes;
    std::istringstream in(testsupport::ReadFile(file));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) sizes.push_back(line);
    return sizes;
}

TEST_F(Restart, NoAgentSeesItsSizeChangeOnTheWayAndANewOneStartsAtItsViewsSize) {
    const std::vector<std::string> names{"Ada", "Bo", "Cy"};
    for (const std::string& name : names) SaveConfiguredAgent(name);
    // Each agent notes its terminal's size ten times a second, from its
    // first line on, in a file of its own.
    const std::filesystem::path sizes = dir_ / "sizes";
    std::filesystem::create_directories(sizes);
    StandInTool("f=$(mktemp '" + sizes.string() +
                "/XXXXXX')\nstty size >> \"$f\"\necho started\nwhile :; do stty size >> \"$f\"; sleep 0.1; done\n");
    ui::MainFrame* frame = OpenWindow();
    // The agents start once the window has its size: on a loaded machine
    // the new size may come a while after it is asked for, and an agent
    // started before would rightly see its terminal change size.
    auto laid_out = std::make_shared<bool>(frame->GetSize() == wxSize(1400, 900));
    frame->Bind(wxEVT_SIZE, [laid_out](wxSizeEvent& event) {
        event.Skip();
        if (event.GetSize() == wxSize(1400, 900)) *laid_out = true;
    });
    frame->SetSize(1400, 900);
    ASSERT_TRUE(PumpUntil([&] { return *laid_out; }, 10s));
    PumpEvents(200ms);
    LaunchAll(frame, names);
    PumpEvents(500ms);
    ui::TerminalPane* shown = frame->Tabs()->GetCurrentTerminal();
    ASSERT_NE(shown, nullptr);
    const std::string viewSize =
        std::to_string(shown->GetScreen()->Rows()) + " " + std::to_string(shown->GetScreen()->Cols());
    Quit(frame);
    PumpEvents(1s);
    frame = ShowWindow();
    ASSERT_TRUE(PumpUntil([&] { return !frame->RestoringSessions(); }, 60s));
    PumpEvents(2s);
    Quit(frame);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(sizes)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), names.size());
    for (const auto& file : files) {
        const std::vector<std::string> seen = Sizes(file);
        ASSERT_GT(seen.size(), 20u) << file;
        // From its first line to the end, every agent saw its view's size.
        std::map<std::string, int> counts;
        for (const std::string& size : seen) ++counts[size];
        EXPECT_EQ(counts.size(), 1u) << file << " saw " << ::testing::PrintToString(counts);
        EXPECT_EQ(seen.front(), viewSize) << file;
    }
}

}  // namespace
