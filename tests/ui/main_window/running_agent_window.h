#pragma once

// A window fixture whose agent "Builder" runs a stand-in tool: launched from
// its row the first time, attached again by each later window.

#include <chrono>

#include "support/gui/tree_rows.h"
#include "support/gui/window_fixture.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"

namespace testsupport {

class RunningAgentWindow : public WindowFixture {
protected:
    struct Opened {
        ui::MainFrame* frame = nullptr;
        projects::model::TreeNode* agent = nullptr;
        ui::TerminalPane* pane = nullptr;  // null when the agent did not come to run
    };

    // Saves "Builder" with a stand-in that prints `firstLine` and echoes
    // its input.
    void SaveBuilder(const std::string& firstLine) {
        SaveConfiguredAgent("Builder");
        StandInTool("echo '" + firstLine + "'; exec cat\n");
    }

    // A 1400 × 900 window with "Builder" running and its terminal shown.
    Opened OpenWithBuilderRunning() {
        Opened opened;
        opened.frame = OpenWindow();
        opened.frame->SetSize(1400, 900);
        opened.agent = FindAgent(opened.frame, "Builder");
        if (!opened.agent) return opened;
        if (!opened.frame->PaneForAgent(opened.agent))
            gui::PressLaunchButton(opened.frame->GetSidebar()->Tree(), "Builder");
        ui::TerminalPane* pane = opened.frame->PaneForAgent(opened.agent);
        if (pane && gui::PumpUntil(
                        [&] {
                            return pane->IsRunning() && opened.frame->IsAgentBusy(opened.agent) &&
                                   pane->WebView()->IsReady() && !pane->IsLoading();
                        },
                        // A first window of a test run that shares two
                        // processors with another took over 20 s here.
                        std::chrono::seconds(60)))
            opened.pane = pane;
        return opened;
    }
};

}  // namespace testsupport
