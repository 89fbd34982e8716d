// A window opened by a click in the main window hands the keyboard back to
// where it was when it closes: after Settings (with or without a change of
// the terminal's font) and after a question, typed text reaches the running
// agent's terminal.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "running_agent_window.h"
#include "shared/fonts.h"
#include "shared/theme.h"
#include "support/gui/x_input.h"
#include "ui/form_controls.h"
#include "ui/settings/font_settings_dialog.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::FindWindowByName;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

// The font preferences are reached through free functions rather than through a window, so a size
// chosen in one test would carry over into the next. The fixture therefore puts the defaults back
// on both sides of each test.
class SettingsFocus : public testsupport::RunningAgentWindow {
protected:
    void SetUp() override {
        RunningAgentWindow::SetUp();
        shared::SetFontPreferences(shared::DefaultFontPreferences());
    }
    void TearDown() override {
        RunningAgentWindow::TearDown();
        shared::SetFontPreferences(shared::DefaultFontPreferences());
    }

    static wxWindow* Dialog() { return FindWindowByName("font-settings"); }

    // A real click in the middle of `window`.
    static bool ClickOn(wxWindow* window) {
        // Screen coordinates, because the pointer is moved on the real display: a window at x 100
        // that is 40 wide is clicked at x 120. `window` must not be null.
        const wxRect at = window->GetScreenRect();
        return testsupport::gui::XdotoolInto(window, "mousemove --sync " + std::to_string(at.x + at.width / 2) + " " +
                                                         std::to_string(at.y + at.height / 2) + " click 1");
    }
};

TEST_F(SettingsFocus, TypingAfterSettingsReachesTheTerminalItCameFrom) {
    SaveBuilder("builder-up");
    const Opened opened = OpenWithBuilderRunning();
    ASSERT_NE(opened.pane, nullptr);
    ui::MainFrame* frame = opened.frame;
    ui::TerminalPane* pane = opened.pane;
    ASSERT_TRUE(PumpUntil([&] { return pane->OwnsTerminalFocus(); }, 10s)) << "the terminal never had the keyboard";
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "type before"));
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "key Return"));
    // One copy of the word could be just the typed line, so the match needs it at the end of one
    // line and again at the start of the next.
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("before\nbefore") != std::string::npos; }, 30s))
        << pane->TailLines(200);

    // Each opens a window by a real click and closes it again.
    auto settings = [&](bool changeFont) {
        ASSERT_TRUE(ClickOn(FindWindowByName("header-settings", frame)));
        ASSERT_TRUE(PumpUntil([&] { return Dialog() && Dialog()->IsShown(); }, 10s));
        PumpEvents(300ms);
        if (changeFont) {
            auto* sizes = dynamic_cast<ui::FormChoice*>(FindWindowByName("terminal-font-size", Dialog()));
            ASSERT_NE(sizes, nullptr);
            // Read before choosing, since the target is relative: from 13 the entry "15" is
            // picked, and the wait below ends once the preferences say 15. The list must offer
            // that size.
            const int size = shared::GetFontPreferences().terminalSize;
            sizes->Choose(sizes->FindString(wxString::Format("%d", size + 2)));
            ASSERT_TRUE(PumpUntil([&] { return shared::GetFontPreferences().terminalSize == size + 2; }, 5s));
        }
        ASSERT_TRUE(ClickOn(Dialog()->FindWindow(wxID_CLOSE)));  // "Done"
        ASSERT_TRUE(PumpUntil([&] { return Dialog() == nullptr; }, 10s));
    };
    auto stopQuestion = [&] {
        // Has to exist before the click that raises the question. It is new on each call, so a
        // count of 1 means this question was answered, and wxID_NO leaves the agent running for
        // the next round.
        testsupport::gui::ModalAnswerer keepRunning([](wxDialog*) { return wxID_NO; });
        ASSERT_TRUE(ClickOn(FindWindowByName(shared::Tr("Stop agent") + ": Builder", frame)));
        ASSERT_TRUE(PumpUntil([&] { return keepRunning.Count() == 1; }, 10s));
        PumpEvents(300ms);
    };
    struct Case {
        const char* name;
        // Returns void because the ASSERT macros inside the lambdas need a function without a
        // result.
        std::function<void()> openAndClose;
    } cases[] = {
        {"Settings, Done", [&] { settings(false); }},
        {"Settings, a larger terminal font, Done", [&] { settings(true); }},
        {"the tab's stop question, Keep running", stopQuestion},
    };
    int round = 0;
    // The cases share one window and one agent, so the font enlarged by the second is still in
    // place for the third.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new word each round, "typed1" and then "typed2", keeps output from an earlier round,
        // still among the last 200 lines, from satisfying the search.
        c.openAndClose();
        // Typed as the user types: into the window, wherever its keyboard is.
        const std::string word = "typed" + std::to_string(++round);
        ASSERT_TRUE(testsupport::gui::XdotoolInto(frame, "type " + word));
        ASSERT_TRUE(testsupport::gui::XdotoolInto(frame, "key Return"));
        EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find(word + "\n" + word) != std::string::npos; }, 30s))
            << pane->TailLines(200);
        EXPECT_TRUE(pane->OwnsTerminalFocus());
        // Had the focus stayed on the settings button, Return would press it; this gives such a
        // dialog time to appear before the check.
        PumpEvents(200ms);
        EXPECT_EQ(Dialog(), nullptr) << "Return opened Settings again";
        // The check above does not end the test, so a leftover dialog is removed before the next
        // case looks one up by name. The pumping that follows lets the deferred destruction
        // happen.
        if (Dialog()) Dialog()->Destroy();
        PumpEvents(200ms);
    }
    EXPECT_TRUE(pane->IsRunning());
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "settings_closed_terminal_types.png");
}

}  // namespace
