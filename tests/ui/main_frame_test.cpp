/*
 * Builds the main window once per language and theme pair and checks the hidden state, title,
 * welcome text and root panel colour it starts with. Language and theme are process-wide globals,
 * so they are set before the frame is constructed, and the fixture puts Spanish and Dark back
 * after the test so that later tests don't inherit the last case.
 */
#include "shared/language.h"
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "ui/main_window/main_frame.h"

#include <wx/panel.h>
#include <wx/stattext.h>

#include <gtest/gtest.h>

namespace {

using testsupport::gui::FindWindowByName;

class MainFrameTest : public ::testing::Test {
protected:
    void TearDown() override {
        shared::SetLanguage(shared::Language::Spanish);
        shared::currentTheme = shared::Theme::Dark();
    }
};

TEST_F(MainFrameTest, TitleThemeAndLanguageAtConstruction) {
    struct Case {
        shared::Language language;
        shared::ThemeKind theme;
        const char* welcome;
    } cases[] = {
        {shared::Language::Spanish, shared::ThemeKind::Dark, "Comienza con Brisquel"},
        {shared::Language::English, shared::ThemeKind::CatppuccinLatte, "Get started with Brisquel"},
    };
    for (const Case& c : cases) {
        shared::SetLanguage(c.language);
        shared::currentTheme = shared::Theme::ForKind(c.theme);
        auto* frame = new ui::MainFrame();
        EXPECT_FALSE(frame->IsShown());
        EXPECT_EQ(frame->GetTitle(), "Brisquel");
        auto* welcome = dynamic_cast<wxStaticText*>(FindWindowByName("welcome-title", frame));
        ASSERT_NE(welcome, nullptr);
        EXPECT_EQ(welcome->GetLabel(), wxString::FromUTF8(c.welcome));
        // The root panel behind the splitter takes the sidebar's colour.
        EXPECT_EQ(frame->Content()->GetBackgroundColour(), shared::currentTheme.sidebarBackground);
        // Destroy() only schedules a top-level window for deletion; pumping events lets it go
        // before the next case changes the globals.
        frame->Destroy();
        testsupport::gui::PumpEvents();
    }
}

}  // namespace
