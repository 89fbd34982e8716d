// "Configure agent…" from an agent row in the real window: for an agent that
// is not running the dialog ends with Launch; for one whose session runs,
// saving does not restart it, and the button says what it does.

#include <wx/menu.h>

#include "support/gui/looks.h"
#include "support/gui/tree_rows.h"
#include "support/gui/window_fixture.h"
#include "ui/agent_config/agent_config_dialog.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class ConfigureRunningAgent : public testsupport::WindowFixture {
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
    SaveConfiguredAgent("Builder");
    StandInTool("echo ready; exec cat\n");
    bool launched = false;
    for (const testsupport::gui::Look& look : testsupport::gui::kLooks) {
        SCOPED_TRACE(look.name);
        testsupport::gui::LookScope scope(look);
        ui::MainFrame* frame = OpenWindow();
        frame->SetSize(1400, 900);
        projects::model::TreeNode* agent = FindAgent(frame, "Builder");
        ASSERT_NE(agent, nullptr);
        if (!launched) {
            // Not running yet: the dialog launches it.
            EXPECT_EQ(ConfigureButton(frame, agent, "agent-config-launch.png").first, shared::Tr("Launch"));
            ASSERT_TRUE(testsupport::gui::PressLaunchButton(frame->GetSidebar()->Tree(), "Builder"));
            launched = true;
        }
        ui::TerminalPane* pane = frame->PaneForAgent(agent);
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return pane->IsRunning() && frame->IsAgentBusy(agent); }, 20s));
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
