// A window started the way a script or nohup starts a program (the stop
// signals ignored): what its quick idea starts runs without an interactive
// shell that would reset them, and still stops on Ctrl+C typed into its tab.
#include "support/gui/window_fixture.h"

#include "support/gui/x_input.h"
#include "support/leftover_signals.h"
#include "ui/agent_config/quick_model_picker.h"
#include "ui/quick_idea/quick_thought_dialog.h"
#include "ui/terminal/terminal_pane.h"

#include <wx/textctrl.h>

namespace {

using namespace std::chrono_literals;
using testsupport::gui::FindWindowByName;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class QuickIdeaInterrupt : public testsupport::WindowFixture {};

TEST_F(QuickIdeaInterrupt, ACommandItStartsStopsOnCtrlC) {
    // The agent tool records what it was started with, says so, and waits
    // (sleep keeps the dispositions it is given, as most programs do).
    // Only a login shell runs ~/.zshrc: it counts the login shells.
    const std::filesystem::path home = std::getenv("HOME");
    testsupport::WriteFile(home / ".zshrc", "print -n x >> \"$HOME/zshrc-runs\"\n");
    const std::string seen = root_ + "/signals";
    StandInTool("grep -E '^Sig(Ign|Blk):' /proc/self/status > '" + seen + "'\necho tool-waiting\nexec sleep 600\n");
    testsupport::IgnoredStopSignals startedInTheBackground;
    ui::MainFrame* frame = OpenWindow();

    int result = wxID_NONE;
    {
        testsupport::gui::ModalAnswerer answer([&](wxDialog* d) {
            auto* dialog = dynamic_cast<ui::QuickThoughtDialog*>(d);
            if (!dialog) return static_cast<int>(wxID_CANCEL);
            dialog->Picker()->SelectProvider(1);  // anthropic: the stand-in
            dynamic_cast<wxTextCtrl*>(FindWindowByName("quick-thought-message", dialog))->SetValue("Wait for me");
            // The launch takes the login shell's environment once captured
            // (its shell has ended): then it starts the agent without one.
            EXPECT_TRUE(PumpUntil(
                [&] {
                    return std::filesystem::exists(home / "zshrc-runs") && testsupport::ChildrenNamed("zsh").empty();
                },
                20s));
            PumpEvents(100ms);
            testsupport::gui::Click(FindWindowByName("quick-thought-send", dialog));
            PumpUntil([&] { return !dialog->IsModal(); }, 2s);
            result = dialog->GetReturnCode();
            return dialog->IsModal() ? static_cast<int>(wxID_CANCEL) : static_cast<int>(wxID_NONE);
        });
        testsupport::gui::SendCharHook(frame, 'I', wxMOD_CONTROL);
    }
    ASSERT_EQ(result, wxID_OK);
    projects::model::TreeNode* agent = FindAgent(frame, "Wait for me");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(50).find("tool-waiting") != std::string::npos; }, 30s))
        << pane->TailLines(50);
    EXPECT_EQ(testsupport::ReadFile(home / "zshrc-runs"), "x") << "the agent was started by a login shell";
    const std::string status = testsupport::ReadFile(seen);
    EXPECT_EQ(testsupport::IgnoredSignals(status), 0u) << status;
    EXPECT_EQ(testsupport::BlockedSignals(status), 0u) << status;

    // Ctrl+C, typed into the agent's terminal, ends the tool as in any
    // terminal: killed by SIGINT (130).
    pane->SetFocus();
    PumpEvents(200ms);
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "key ctrl+c"));
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsRunning(); }, 10s)) << "Ctrl+C did not stop the agent's tool";
    EXPECT_TRUE(PumpUntil(
        [&] {
            return FindWindowByName(wxString::Format(shared::Tr("Session ended with error %d. Check the output, then "
                                                                "retry."),
                                                     128 + SIGINT),
                                    pane) != nullptr;
        },
        10s));
    EXPECT_TRUE(PumpUntil([&] { return !frame->GetSidebar()->Tree()->IsRunning(agent); }, 10s));
    PumpEvents(300ms);
    EXPECT_TRUE(testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "quick-idea-ctrl-c.png"));
}

}  // namespace
