/*
 * Checks the native look functions by what they leave in GTK's settings and in the generated
 * scrollbar CSS. Both the current theme and the default GtkSettings object are shared by the whole
 * process, so the order of assignments and calls within a test matters.
 */
#include "platform/native_looks.h"
#include "shared/theme.h"

#include <wx/frame.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

namespace {

bool PrefersDark() {
    // g_object_get writes a gboolean, which is an int, so a C++ bool would be too small for it.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

class NativeLooks : public ::testing::Test {
protected:
    // Restores the theme and the animation setting even when a check failed, so one test's values
    // don't leak into the next.
    void TearDown() override {
        shared::currentTheme = shared::Theme::Dark();
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    }
};

TEST_F(NativeLooks, AppearanceFollowsTheTheme) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "looks");
    shared::currentTheme = shared::Theme::Latte();
    ui::ApplyWindowAppearance(frame);
    EXPECT_FALSE(PrefersDark());
    // Finding the Latte colours right after the switch shows that the CSS follows the current
    // theme.
    EXPECT_NE(ui::ThemedScrollbarCss().find("rgba(239,241,245,1.00)"), wxString::npos);
    EXPECT_NE(ui::ThemedScrollbarCss().find("rgba(108,111,133,0.55)"), wxString::npos);
    shared::currentTheme = shared::Theme::Dark();
    ui::ApplyWindowAppearance(frame);
    EXPECT_TRUE(PrefersDark());
    frame->Destroy();
}

TEST_F(NativeLooks, ReducedMotionIsReadEachTime) {
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    EXPECT_TRUE(ui::PrefersReducedMotion());
    // Flipping the setting back within one test would expose an answer cached at the first call.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    EXPECT_FALSE(ui::PrefersReducedMotion());
}

TEST_F(NativeLooks, NullAndPlainWindowsAreSafe) {
    // A null window must be accepted by each of these; the last call also passes a negative size.
    ui::RemoveNativeInputChrome(nullptr);
    ui::ThemeScrollbars(nullptr);
    ui::ApplyWindowAppearance(nullptr);
    ui::ApplyWindowBackdrop(nullptr, *wxBLACK, 8, false, true);
    ui::ApplyRoundedPanelBorder(nullptr, *wxBLACK, 4, true);
    ui::ApplyTerminalPanelShape(nullptr, -3);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "looks");
    auto* text = new wxTextCtrl(frame, wxID_ANY, "x", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    ui::RemoveNativeInputChrome(text);
    ui::ThemeScrollbars(text);
    ui::ApplyWindowBackdrop(frame, shared::currentTheme.windowBackground, 0, true, true);
    EXPECT_TRUE(PrefersDark());
    frame->Destroy();
}

}  // namespace
