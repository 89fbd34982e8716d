/*
 * Pins the exact colours of the built-in themes and of the editor colours derived from them.
 * Colours are compared as text, so alpha counts as much as red, green and blue, and a mismatch
 * prints readable values. Most checks build a theme by value, but the editor colours are read
 * through the global shared::currentTheme, so that test sets the global first and the fixture puts
 * the dark theme back afterwards.
 */
#include "shared/theme.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using shared::Theme;
using shared::ThemeKind;

// Takes 0xRRGGBB with alpha apart: 0x16191E becomes red 22, green 25, blue 30, opaque unless an
// alpha from 0 to 255 is given.
wxColour Hex(unsigned rgb, unsigned alpha = 255) {
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}

// The HTML form has no alpha, so it is appended: Hex(0x69A5D0, 72) shows as "#69A5D0/72". An unset
// colour becomes "invalid" rather than being asked for its components.
std::string Show(const wxColour& c) {
    return c.IsOk() ? std::string(c.GetAsString(wxC2S_HTML_SYNTAX).utf8_str()) + "/" + std::to_string(c.Alpha())
                    : "invalid";
}

// Two unset colours compare equal here, so a test that needs a colour to be set must check IsOk()
// itself.
#define EXPECT_COLOUR(actual, expected) EXPECT_EQ(Show(actual), Show(expected))

class ThemeTest : public ::testing::Test {
protected:
    // Runs after a failed test too, so a theme left in the global cannot change the outcome of the
    // next test.
    void TearDown() override { shared::currentTheme = Theme::Dark(); }
};

TEST_F(ThemeTest, DarkAndLatteRoles) {
    Theme dark = Theme::Dark();
    EXPECT_EQ(dark.kind, ThemeKind::Dark);
    EXPECT_TRUE(dark.dark);
    EXPECT_COLOUR(dark.Role(21), Hex(0x16191E));
    EXPECT_COLOUR(dark.windowBackground, Hex(0x16191E));
    EXPECT_COLOUR(dark.Role(13), Hex(0x69A5D0));
    EXPECT_COLOUR(dark.Role(10), Hex(0xFFFFFF, 18));
    EXPECT_COLOUR(dark.Role(40), Hex(0x69A5D0, 72));
    EXPECT_COLOUR(dark.palette[0], Hex(0x1D2430));
    EXPECT_COLOUR(dark.palette[15], Hex(0xFFFFFF));

    Theme latte = Theme::Latte();
    EXPECT_EQ(latte.kind, ThemeKind::CatppuccinLatte);
    EXPECT_FALSE(latte.dark);
    EXPECT_COLOUR(latte.Role(21), Hex(0xEFF1F5));
    EXPECT_COLOUR(latte.Role(22), Hex(0x4C4F69));
    EXPECT_COLOUR(latte.Role(4), Hex(0x1E66F5, 12));
    EXPECT_COLOUR(latte.palette[0], Hex(0x5C5F77));
    EXPECT_COLOUR(latte.palette[15], Hex(0xBCC0CC));

    Theme light = Theme::Light();
    // The light theme shares its kind with the dark one; only the `dark` flag tells them apart.
    EXPECT_EQ(light.kind, ThemeKind::Dark);
    EXPECT_FALSE(light.dark);
    EXPECT_COLOUR(light.Role(10), Hex(0xFFFFFF, 168));
}

TEST_F(ThemeTest, EveryBuiltThemeHasAllRoles) {
    // Casts 0 to 6 to ThemeKind. Comparing the kind afterwards catches a value that fell back to
    // Dark, which would still have all its roles set.
    for (int kind = 0; kind < 7; ++kind) {
        Theme t = Theme::ForKind(static_cast<ThemeKind>(kind));
        EXPECT_EQ(static_cast<int>(t.kind), kind);
        for (int role = 0; role < Theme::kRoleCount; ++role) EXPECT_TRUE(t.Role(role).IsOk()) << kind << "/" << role;
    }
    // A default-constructed theme has unset roles but a palette that is already filled.
    Theme blank;
    EXPECT_FALSE(blank.dark);
    EXPECT_FALSE(blank.Role(0).IsOk());
    EXPECT_COLOUR(blank.palette[1], Hex(0xE06C75));
}

TEST_F(ThemeTest, AtlanticFollowsTheProductRecipe) {
    Theme t = Theme::ForKind(ThemeKind::Atlantic);
    Theme dark = Theme::Dark();
    EXPECT_TRUE(t.dark);
    EXPECT_COLOUR(t.Role(0), Hex(0x151A1F));
    EXPECT_COLOUR(t.Role(21), Hex(0x171D23));
    EXPECT_COLOUR(t.palette[0], Hex(0x171D23));
    EXPECT_COLOUR(t.Role(5), Hex(0x3B444B));
    EXPECT_COLOUR(t.Role(30), Hex(0x222D38));
    EXPECT_COLOUR(t.Role(27), Hex(0x98C79A));
    EXPECT_COLOUR(t.Role(28), dark.Role(28));
    EXPECT_COLOUR(t.Role(29), dark.Role(29));
    EXPECT_COLOUR(t.Role(14), Hex(0x79B9DF, 72));
    // The expected value comes from the same mixing function, so this pins the two colours and the
    // 0.3 share, not the mixing arithmetic.
    EXPECT_COLOUR(t.Role(15), shared::MixToward(Hex(0x79B9DF), Hex(0x1B2228), 0.3));
    EXPECT_COLOUR(t.palette[7], Hex(0xE1E9EF));
    EXPECT_COLOUR(t.palette[8], Hex(0xA7B6C2));
    EXPECT_COLOUR(t.palette[1], dark.palette[1]);
}

TEST_F(ThemeTest, UnknownKindIsDark) {
    // 7 is the first value past those the loop over built themes covers.
    Theme t = Theme::ForKind(static_cast<ThemeKind>(7));
    Theme dark = Theme::Dark();
    EXPECT_EQ(t.kind, ThemeKind::Dark);
    for (int role = 0; role < Theme::kRoleCount; ++role) EXPECT_COLOUR(t.Role(role), dark.Role(role));
}

TEST_F(ThemeTest, EditorColoursPerThemeFamily) {
    shared::currentTheme = Theme::Dark();
    shared::EditorTheme defaults;
    shared::EditorTheme e = shared::EditorTheme::Current();
    EXPECT_COLOUR(e.guide, Hex(0x323840));
    EXPECT_COLOUR(e.background, defaults.background);
    EXPECT_COLOUR(e.keyword, Hex(0xB99DE7));
    EXPECT_COLOUR(e.error, Hex(0xE88589));

    shared::currentTheme = Theme::ForKind(ThemeKind::DeepTeal);
    // Current() returns a value, so it is fetched again after each change of the global theme.
    e = shared::EditorTheme::Current();
    EXPECT_COLOUR(e.background, shared::currentTheme.windowBackground);
    EXPECT_COLOUR(e.text, shared::currentTheme.secondaryText);
    EXPECT_COLOUR(e.currentLine, shared::currentTheme.hoverFill);
    EXPECT_COLOUR(e.type, shared::currentTheme.accent);
    // Keywords keep the default colour while background, text and types follow the theme.
    EXPECT_COLOUR(e.keyword, defaults.keyword);

    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "s.ini", "[Interface]\nTheme=catppuccin-latte\n");
    shared::LoadThemePreference(wxString::FromUTF8((dir / "s.ini").string()));
    EXPECT_FALSE(shared::currentTheme.dark);
    e = shared::EditorTheme::Current();
    EXPECT_COLOUR(e.background, Hex(0xEFF1F5));
    EXPECT_COLOUR(e.guide, shared::currentTheme.divider);
    EXPECT_COLOUR(e.selection, Hex(0xCCD0DA));
    EXPECT_COLOUR(e.keyword, Hex(0x8839EF));
    EXPECT_COLOUR(e.number, Hex(0xFE640B));
}

}  // namespace
