// The header band across the top of the content: while terminal tabs are
// shown, the tab bar, the restart button beside it and the header actions
// (the agents-view switch, Settings, the bell) paint one continuous band.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "support/gui/window_fixture.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class HeaderBand : public testsupport::WindowFixture {};

int Distance(const wxColour& a, const wxColour& b) {
    return std::max({std::abs(a.Red() - b.Red()), std::abs(a.Green() - b.Green()), std::abs(a.Blue() - b.Blue())});
}

TEST_F(HeaderBand, TabsRestartButtonAndHeaderActionsShareOneBand) {
    StandInTool("echo READY\nwhile read -r line; do echo \"GOT:$line\"; done\n");
    SaveConfiguredAgent("Builder");
    ui::MainFrame* frame = OpenWindow();
    frame->SetSize(1400, 900);
    PumpEvents(100ms);
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = frame->LaunchAgent(agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(50).find("READY") != std::string::npos; }, 30s));
    ASSERT_TRUE(frame->Tabs()->IsShown());
    wxWindow* restart = wxWindow::FindWindowByName("Restart terminal", frame->Tabs());
    ASSERT_NE(restart, nullptr);
    ASSERT_TRUE(restart->IsShownOnScreen());
    PumpEvents(400ms);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "header-band-with-tabs.png");

    // A row just under the band's top edge, above every label and glyph,
    // from left of the restart button to the right end of the content.
    wxWindow* content = frame->ContentPanel();
    const int y = 4;
    const int from = content->ScreenToClient(restart->GetScreenPosition()).x - 40;
    const int to = content->GetClientSize().x - 3;
    ASSERT_GT(from, 0);
    wxColour previous = testsupport::gui::ScreenPixel(content, wxPoint(from, y));
    for (int x = from + 4; x <= to; x += 4) {
        const wxColour here = testsupport::gui::ScreenPixel(content, wxPoint(x, y));
        ASSERT_TRUE(here.IsOk());
        EXPECT_LE(Distance(here, previous), 6)
            << "a block edge at x " << x << ": " << previous.GetAsString(wxC2S_HTML_SYNTAX) << " then "
            << here.GetAsString(wxC2S_HTML_SYNTAX);
        EXPECT_NE(here, shared::currentTheme.windowBackground) << "flat surface instead of the band at x " << x;
        previous = here;
    }
}

}  // namespace
