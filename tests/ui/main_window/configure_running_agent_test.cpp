// "Configure agent…" from an agent row in the real window: for an agent that
// is not running the dialog ends with Launch; for one whose session runs,
// saving does not restart it, and the button says what it does.

#include <wx/menu.h>

#include "running_agent_window.h"
#include "support/gui/looks.h"
#include "ui/agent_config/agent_config_dialog.h"
#include "ui/modern_button.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class ConfigureRunningAgent : public testsupport::RunningAgentWindow {
protected:
    // Chooses "Configure agent…" in the menu of `agent`'s row and returns the
    // label and tooltip of the dialog's button that ends it with OK.
    static std::pair<wxString, wxString> ConfigureButton(ui::MainFrame* frame, projects::model::TreeNode* agent,
                                                         const std::string& screenshot) {
        std::pair<wxString, wxString> seen;
        testsupport::gui::ModalAnswerer answer([&](wxDialog* dialog) {
            auto* config = dynamic_cast<ui::AgentConfigDialog*>(dialog);
            if (!config) return wxID_CANCEL;
            seen = {config->LaunchButton()->GetLabel(), config->LaunchButton()->GetToolTipText()};
            PumpEvents(300ms);
            EXPECT_GE(config->LaunchButton()->GetSize().x, config->LaunchButton()->GetBestSize().x)
                << "the label is cut";
            dialog->Raise();
            PumpEvents(200ms);
            EXPECT_TRUE(testsupport::gui::SaveScreenshot(dialog, testsupport::gui::ScreenshotDir() / screenshot));
            return wxID_CANCEL;
        });
        ui::ModernTree* tree = frame->GetSidebar()->Tree();
        bool offered = false;
        tree->popupMenuHook = [&](wxMenu& menu, const wxPoint&) {
            for (wxMenuItem* item : menu.GetMenuItems())
                if (!item->IsSeparator() && item->GetItemLabelText() == shared::Tr("Configure agent\u2026")) {
                    offered = true;
                    menu.SendEvent(item->GetId());
                }
        };
        for (const auto& row : tree->Rows())
            if (!row.header && !row.subagent && row.node == agent)
                testsupport::gui::SendMouse(tree, wxEVT_RIGHT_DOWN,
                                            tree->CalcScrolledPosition(wxPoint(120, row.top + 20)));
        tree->popupMenuHook = nullptr;
        EXPECT_TRUE(offered);
        EXPECT_EQ(answer.Count(), 1);
        return seen;
    }
};

TEST_F(ConfigureRunningAgent, TheButtonSaysTheSettingsApplyAtTheNextStart) {
    SaveBuilder("ready");
    {
        // Not running yet: the dialog launches it.
        ui::MainFrame* frame = OpenWindow();
        EXPECT_EQ(ConfigureButton(frame, FindAgent(frame, "Builder"), "agent-config-launch.png").first,
                  shared::Tr("Launch"));
        frame->Destroy();
        PumpEvents(200ms);
    }
    for (const testsupport::gui::Look& look : testsupport::gui::kLooks) {
        SCOPED_TRACE(look.name);
        testsupport::gui::LookScope scope(look);
        const Opened opened = OpenWithBuilderRunning();
        ui::MainFrame* frame = opened.frame;
        projects::model::TreeNode* agent = opened.agent;
        ui::TerminalPane* pane = opened.pane;
        ASSERT_NE(pane, nullptr);
        const auto [label, tooltip] =
            ConfigureButton(frame, agent, std::string("agent-config-running-") + look.name + ".png");
        EXPECT_EQ(label, shared::Tr("Save for next start"));
        EXPECT_EQ(tooltip, shared::Tr("This agent is running: the new settings apply when it starts again."));
        EXPECT_EQ(frame->PaneForAgent(agent), pane);
        EXPECT_TRUE(pane->IsRunning());
        frame->Destroy();  // the session runs on and is attached at the next start
        PumpEvents(200ms);
    }
}

}  // namespace
