// Keys typed while a terminal opens, as a person types them: from the click
// that opens it on, through the real X keyboard, while the terminal's page
// loads and its program is still starting. Each reaches the program, whole
// and in order, as a terminal's pseudo-terminal would hold them.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "running_agent_window.h"
#include "support/gui/x_input.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;
using testsupport::gui::XdotoolDone;
using testsupport::gui::XdotoolText;
using testsupport::gui::XdotoolWhile;

// Forty characters, typed a key every 60 ms from 0.3 s after the click.
constexpr char kTyped[] = "echo one two three four five six seven 8";
static_assert(sizeof kTyped - 1 == 40);

std::string TypeAfterClick(const wxPoint& at) {
    return "mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1 sleep 0.3 type --delay 60 " +
           XdotoolText(std::string(kTyped) + "\n");
}

wxPoint CentreOnScreen(wxWindow* window) {
    const wxRect r = window->GetScreenRect();
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

class EarlyKeys : public testsupport::RunningAgentWindow {
protected:
    static std::string Shown(ui::MainFrame* frame) {
        ui::TerminalPane* pane = frame->Tabs() ? frame->Tabs()->GetCurrentTerminal() : nullptr;
        return pane ? pane->TailLines(20) : std::string("(no terminal)");
    }

    void TearDown() override {
        ::unsetenv("ZDOTDIR");
        RunningAgentWindow::TearDown();
    }

    // The pointer on "New agent" opens the strip with "Open terminal". On a
    // loaded machine the window may still be settling at its size when the
    // pointer first comes: it comes again from outside the button.
    static bool OpenNewAgentStrip(ui::MainFrame* frame, ui::Sidebar* sidebar) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            PumpUntil([&] { return frame->GetSize() == wxSize(1400, 900); }, 5s);
            PumpEvents(200ms);
            const wxPoint at = CentreOnScreen(sidebar->newAgentButton);
            const std::string y = " " + std::to_string(at.y);
            if (!testsupport::gui::XdotoolInto(frame, "mousemove " + std::to_string(at.x + 400) + y + " mousemove " +
                                                          std::to_string(at.x) + y))
                return false;
            if (PumpUntil(
                    [&] { return sidebar->openTerminalButton->IsShownOnScreen() && sidebar->actionsProgress == 1.0f; },
                    5s))
                return true;
        }
        return false;
    }

    // What the program wrote as the line it read, once it wrote it.
    bool WaitForLine(const std::filesystem::path& file, std::string& line) {
        const bool written = PumpUntil(
            [&] {
                line = testsupport::ReadFile(file);
                return !line.empty() && line.back() == '\n';
            },
            40s);
        if (written) line.pop_back();
        return written;
    }
};

TEST_F(EarlyKeys, TypedFromTheClickThatOpensATerminalReachItsShellWhole) {
    // A shell that takes two seconds to start, then reads one line.
    const std::filesystem::path config = dir_ / "zsh";
    const std::filesystem::path received = dir_ / "received";
    std::filesystem::create_directories(config);
    testsupport::WriteFile(config / ".zshrc",
                           "sleep 2\nIFS= read -r line\nprint -r -- \"$line\" > '" + received.string() + "'\n");
    ::setenv("ZDOTDIR", config.c_str(), 1);

    ui::MainFrame* frame = OpenWindow();
    frame->SetSize(1400, 900);
    PumpEvents(300ms);
    ui::Sidebar* sidebar = frame->GetSidebar();
    ASSERT_TRUE(OpenNewAgentStrip(frame, sidebar));
    const pid_t typing = XdotoolWhile(frame, TypeAfterClick(CentreOnScreen(sidebar->openTerminalButton)));
    ASSERT_GT(typing, 0);
    std::string line;
    const bool read = WaitForLine(received, line);
    EXPECT_TRUE(XdotoolDone(typing));
    ASSERT_TRUE(read) << "the shell read no line; its terminal shows:\n" << Shown(frame);
    EXPECT_EQ(line, kTyped);
}

TEST_F(EarlyKeys, TypedFromTheClickThatStartsAnAgentReachItWhole) {
    // An agent that takes two seconds to start, then reads one line.
    const std::filesystem::path received = dir_ / "received";
    SaveConfiguredAgent("Builder");
    StandInTool("sleep 2\nIFS= read -r line\nprintf '%s\\n' \"$line\" > '" + received.string() + "'\nexec cat\n");

    ui::MainFrame* frame = OpenWindow();
    frame->SetSize(1400, 900);
    PumpEvents(300ms);
    ui::ModernTree* tree = frame->GetSidebar()->Tree();
    wxPoint launch;
    for (const auto& row : tree->Rows()) {
        if (row.header || row.subagent || !row.node || row.node->label != "Builder") continue;
        const wxRect r = tree->LaunchRect(row);
        launch = tree->ClientToScreen(tree->CalcScrolledPosition(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
    }
    ASSERT_NE(launch, wxPoint()) << "no launch button for Builder";
    // Over the row first: its launch button shows while the pointer is on it.
    ASSERT_TRUE(testsupport::gui::XdotoolInto(
        frame, "mousemove " + std::to_string(launch.x) + " " + std::to_string(launch.y) + " sleep 0.3"));
    const pid_t typing = XdotoolWhile(frame, TypeAfterClick(launch));
    ASSERT_GT(typing, 0);
    std::string line;
    const bool read = WaitForLine(received, line);
    EXPECT_TRUE(XdotoolDone(typing));
    ASSERT_TRUE(read) << "the agent read no line; its terminal shows:\n" << Shown(frame);
    EXPECT_EQ(line, kTyped);
}

}  // namespace
