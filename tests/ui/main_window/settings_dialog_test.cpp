// The Settings window opened from the real main window: theme and fonts apply
// to the open window (tree, a running terminal) at once and are saved; the
// language is saved for the next start; failed saves offer a retry.
#include "support/gui/window_fixture.h"

#include "shared/fonts.h"
#include "shared/settings_file.h"
#include "shared/theme.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/settings/font_settings_dialog.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"

#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

using namespace std::chrono_literals;
using testsupport::gui::FindWindowByName;
using testsupport::gui::PumpUntil;

std::filesystem::path SettingsFile() { return std::filesystem::path(std::getenv("HOME")) / ".tamberlode/settings.ini"; }

class SettingsDialogTest : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        shared::currentTheme = shared::Theme::Dark();
        shared::SetFontPreferences(shared::DefaultFontPreferences());
    }
    void TearDown() override {
        WindowFixture::TearDown();
        shared::currentTheme = shared::Theme::Dark();
        shared::SetFontPreferences(shared::DefaultFontPreferences());
    }

    ui::FontSettingsDialog* Dialog() { return dynamic_cast<ui::FontSettingsDialog*>(FindWindowByName("font-settings")); }

    ui::FormChoice* Choice(const char* name) {
        return dynamic_cast<ui::FormChoice*>(FindWindowByName(name, Dialog()));
    }

    static bool Shown(wxWindow* window) { return window && window->IsShown(); }

    // The status text just above a retry button, by the button's name.
    wxStaticText* StatusBefore(const char* retryName) {
        wxWindow* retry = FindWindowByName(retryName, Dialog());
        wxStaticText* last = nullptr;
        for (wxWindow* w : retry->GetParent()->GetChildren()) {
            if (w == retry) return last;
            if (auto* text = dynamic_cast<wxStaticText*>(w)) last = text;
        }
        return nullptr;
    }

    void OpenSettings(ui::MainFrame* frame) {
        testsupport::gui::Click(FindWindowByName("header-settings", frame));
        ASSERT_TRUE(PumpUntil([&] { return Dialog() && Dialog()->IsShown(); }));
    }
};

TEST_F(SettingsDialogTest, GearAndShortcutOpenOneDialog) {
    ui::MainFrame* frame = OpenWindow();
    OpenSettings(frame);
    // Escape closes it like "Done".
    testsupport::gui::SendCharHook(Dialog(), WXK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return !Dialog(); }));

    // Ctrl+, as the keyboard sends it (again while the focus settles on a
    // busy machine), then once more: still one dialog.
    auto pressCtrlComma = [&] {
        frame->Raise();
        std::system("xdotool search --name '^Brisquel$' windowfocus --sync >/dev/null 2>&1");
        testsupport::gui::PumpEvents(100ms);
        std::system("xdotool key ctrl+comma");
    };
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        pressCtrlComma();
        opened = PumpUntil([&] { return Dialog() && Dialog()->IsShown(); }, 5s);
    }
    ASSERT_TRUE(opened);
    pressCtrlComma();
    testsupport::gui::PumpEvents(300ms);
    int dialogs = 0;
    for (wxWindow* w : wxTopLevelWindows) dialogs += dynamic_cast<ui::FontSettingsDialog*>(w) != nullptr;
    EXPECT_EQ(dialogs, 1);
}

TEST_F(SettingsDialogTest, ThemeRecoloursTheWindowAndItsRunningTerminal) {
    ui::MainFrame* frame = OpenWindow();
    frame->OnOpenTerminal();
    ui::TerminalPane* pane = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        pane = dynamic_cast<ui::TerminalPane*>(frame->Tabs()->GetCurrentPage());
        return pane && pane->WebView()->IsReady();
    }, 20s));
    OpenSettings(frame);
    testsupport::gui::PumpEvents(300ms);
    testsupport::gui::SaveScreenshot(Dialog(), testsupport::gui::ScreenshotDir() / "settings-dark.png");

    const shared::Theme latte = shared::Theme::Latte();
    Choice("interface-theme")->Choose(1);  // Catppuccin Latte
    EXPECT_EQ(shared::currentTheme.kind, shared::ThemeKind::CatppuccinLatte);
    // The tree below its rows paints the sidebar's colour.
    wxWindow* tree = frame->GetSidebar()->tree;
    EXPECT_TRUE(PumpUntil([&] {
        return testsupport::gui::ScreenPixel(tree, wxPoint(tree->GetSize().x / 2, tree->GetSize().y - 10)) ==
               latte.sidebarBackground;
    }, 3s)) << testsupport::gui::ScreenPixel(tree, wxPoint(tree->GetSize().x / 2, tree->GetSize().y - 10))
                   .GetAsString(wxC2S_HTML_SYNTAX);
    EXPECT_EQ(pane->GetBackgroundColour(), latte.windowBackground);
    EXPECT_EQ(Dialog()->GetBackgroundColour(), latte.windowBackground);
    EXPECT_EQ(Choice("interface-theme")->GetBackgroundColour(), latte.windowBackground);
    // The page behind the running shell takes the new background.
    wxWindow* view = pane->WebView();
    EXPECT_TRUE(PumpUntil([&] {
        return testsupport::gui::ScreenPixel(view, wxPoint(view->GetSize().x - 20, view->GetSize().y - 20)) ==
               latte.windowBackground;
    }, 5s));
    EXPECT_EQ(shared::ReadThemePreference(wxString()), shared::ThemeKind::CatppuccinLatte);
    testsupport::gui::PumpEvents(300ms);
    testsupport::gui::SaveScreenshot(Dialog(), testsupport::gui::ScreenshotDir() / "settings-latte.png");
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "settings-latte-window.png");
}

TEST_F(SettingsDialogTest, FontSizeReFontsTheWindowOnce) {
    ui::MainFrame* frame = OpenWindow();
    OpenSettings(frame);
    wxWindow* tree = frame->GetSidebar()->tree;
    const double before = tree->GetFont().GetFractionalPointSize();
    ASSERT_EQ(shared::GetFontPreferences().interfaceSize, 16);

    // Two changes in one event cycle apply once, to the last choice.
    Choice("interface-font-size")->Choose(Choice("interface-font-size")->FindString("17"));
    Choice("interface-font-size")->Choose(Choice("interface-font-size")->FindString("18"));
    ASSERT_TRUE(PumpUntil([&] { return shared::GetFontPreferences().interfaceSize == 18; }));
    // Design sizes are shown at three quarters: +2 design points is +1.5.
    EXPECT_DOUBLE_EQ(tree->GetFont().GetFractionalPointSize(), before + 1.5);
    EXPECT_NE(testsupport::ReadFile(SettingsFile()).find("InterfaceSize=18"), std::string::npos);

    // Closing right after a change still applies it.
    Choice("terminal-font-size")->Choose(Choice("terminal-font-size")->FindString("20"));
    Dialog()->Close();
    testsupport::gui::PumpEvents(100ms);
    EXPECT_EQ(shared::GetFontPreferences().terminalSize, 20);
    EXPECT_DOUBLE_EQ(tree->GetFont().GetFractionalPointSize(), before + 1.5);
}

TEST_F(SettingsDialogTest, FailedSavesOfferARetryAndLanguageWaitsForTheNextStart) {
    ui::MainFrame* frame = OpenWindow();
    OpenSettings(frame);
    // The settings folder cannot be made: a file stands in its place.
    const auto folder = SettingsFile().parent_path();
    std::filesystem::remove_all(folder);
    testsupport::WriteFile(folder, "not a folder");

    Choice("interface-theme")->Choose(1);
    EXPECT_EQ(shared::currentTheme.kind, shared::ThemeKind::CatppuccinLatte);
    EXPECT_TRUE(Shown(FindWindowByName("retry-theme-save", Dialog())));
    EXPECT_EQ(StatusBefore("retry-theme-save")->GetLabel(), "Applied for this session. Settings could not be saved.");

    Choice("interface-language")->Choose(1);
    EXPECT_TRUE(Shown(FindWindowByName("retry-language-save", Dialog())));
    EXPECT_EQ(StatusBefore("retry-language-save")->GetLabel(), "Language could not be saved. Try again.");

    Choice("interface-font-size")->Choose(Choice("interface-font-size")->FindString("17"));
    ASSERT_TRUE(PumpUntil([&] { return Shown(FindWindowByName("retry-font-save", Dialog())); }));
    EXPECT_EQ(shared::GetFontPreferences().interfaceSize, 17);

    // The folder can be made again: each retry saves and hides itself.
    std::filesystem::remove(folder);
    testsupport::gui::Click(FindWindowByName("retry-theme-save", Dialog()));
    EXPECT_FALSE(Shown(FindWindowByName("retry-theme-save", Dialog())));
    testsupport::gui::Click(FindWindowByName("retry-font-save", Dialog()));
    EXPECT_FALSE(Shown(FindWindowByName("retry-font-save", Dialog())));
    testsupport::gui::Click(FindWindowByName("retry-language-save", Dialog()));
    EXPECT_FALSE(Shown(FindWindowByName("retry-language-save", Dialog())));

    // The running language (English here) needs no restart; another one is
    // saved for the next start while this run stays as it is.
    wxStaticText* languageStatus = StatusBefore("retry-language-save");
    EXPECT_FALSE(Shown(languageStatus));
    EXPECT_EQ(shared::ReadLanguagePreference(wxString()), shared::Language::English);
    Choice("interface-language")->Choose(0);
    EXPECT_TRUE(Shown(languageStatus));
    EXPECT_EQ(languageStatus->GetLabel(), "Language saved. Restart Brisquel to apply it.");
    EXPECT_EQ(shared::ReadLanguagePreference(wxString()), shared::Language::Spanish);
    EXPECT_EQ(shared::GetLanguage(), shared::Language::English);

    EXPECT_EQ(shared::ReadThemePreference(wxString()), shared::ThemeKind::CatppuccinLatte);
    const std::string saved = testsupport::ReadFile(SettingsFile());
    EXPECT_NE(saved.find("InterfaceSize=17"), std::string::npos) << saved;
}

// At interface size 19 in Spanish, with the faces stored in another letter
// case: the face lists show them, a size change applies, the dialog's own
// buttons keep their whole labels, and the dialog grows for a status line
// (or scrolls when it cannot).
TEST_F(SettingsDialogTest, AtALargeInterfaceSizeTheDialogFitsItsButtonsAndItsStatusLines) {
    shared::SetLanguage(shared::Language::Spanish);
    const shared::FontPreferences defaults = shared::DefaultFontPreferences();
    std::filesystem::create_directories(SettingsFile().parent_path());
    testsupport::WriteFile(SettingsFile(), "[Fonts]\nInterface=" + defaults.interfaceFace.Lower().utf8_string() +
                                               "\nTerminal=" + defaults.terminalFace.Upper().utf8_string() +
                                               "\nInterfaceSize=19\nTerminalSize=13\n");
    shared::LoadFontPreferences(wxString());
    ui::MainFrame* frame = OpenWindow();
    OpenSettings(frame);
    testsupport::gui::PumpEvents(300ms);
    EXPECT_EQ(Choice("interface-font")->GetStringSelection(), defaults.interfaceFace);
    EXPECT_EQ(Choice("terminal-font")->GetStringSelection(), defaults.terminalFace);
    EXPECT_EQ(Choice("interface-font-size")->GetStringSelection(), "19");
    const auto dir = testsupport::gui::ScreenshotDir();
    testsupport::gui::SaveScreenshot(Dialog(), dir / "settings-19-es.png");

    auto* content = dynamic_cast<wxScrolledWindow*>(FindWindowByName("settings-content", Dialog()));
    ASSERT_NE(content, nullptr);
    // Every button shows its whole label: its size is at least what its
    // label needs in its present font.
    auto whole = [&] {
        std::vector<std::string> cut;
        for (wxWindow* window : testsupport::gui::FindWindowsOfType<ui::ModernButton>(Dialog())) {
            auto* button = static_cast<ui::ModernButton*>(window);
            button->InvalidateBestSize();
            if (button->IsShown() && button->GetSize().x < button->GetBestSize().x)
                cut.push_back(button->GetLabel().utf8_string());
        }
        return cut;
    };
    // All of the content shows (the display is large enough), with no row
    // beyond the visible area.
    auto allShown = [&] { return content->GetClientSize().y >= content->GetSizer()->CalcMin().y; };
    EXPECT_EQ(whole(), std::vector<std::string>{});
    EXPECT_TRUE(allShown());

    Choice("interface-font-size")->Choose(Choice("interface-font-size")->FindString("20"));
    ASSERT_TRUE(PumpUntil([&] { return shared::GetFontPreferences().interfaceSize == 20; }));
    testsupport::gui::PumpEvents(300ms);
    EXPECT_FALSE(Shown(FindWindowByName("retry-font-save", Dialog())));
    EXPECT_NE(testsupport::ReadFile(SettingsFile()).find("InterfaceSize=20"), std::string::npos);
    EXPECT_EQ(whole(), std::vector<std::string>{});
    EXPECT_TRUE(PumpUntil([&] { return allShown(); }));

    testsupport::gui::Click(FindWindowByName("save-quick-model", Dialog()));
    testsupport::gui::PumpEvents(300ms);
    EXPECT_TRUE(PumpUntil([&] { return allShown(); })) << content->GetClientSize().y;
    testsupport::gui::SaveScreenshot(Dialog(), dir / "settings-20-es-saved.png");

    // Made smaller than its content (a small screen), the content scrolls
    // to its last row.
    Dialog()->SetSize(Dialog()->GetSize().x, 460);
    testsupport::gui::PumpEvents(300ms);
    ASSERT_FALSE(allShown());
    EXPECT_EQ(content->GetVirtualSize().y, content->GetSizer()->CalcMin().y);
    content->Scroll(0, content->GetVirtualSize().y);
    testsupport::gui::PumpEvents(100ms);
    wxWindow* save = FindWindowByName("save-quick-model", Dialog());
    const int top = content->ScreenToClient(save->GetScreenPosition()).y;
    EXPECT_GE(top, 0);
    EXPECT_LE(top + save->GetSize().y, content->GetClientSize().y);
    testsupport::gui::SaveScreenshot(Dialog(), dir / "settings-20-es-scrolled.png");
    shared::SetLanguage(shared::Language::English);
}

}  // namespace
