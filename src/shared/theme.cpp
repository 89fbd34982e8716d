/*
 * Builds the colour themes, stores the user's choice and derives the editor's colours from the
 * active theme. Dark, Latte and Light are filled from tables indexed by role number, while the
 * product themes start as Dark and are recoloured from six base colours. LoadThemePreference reads
 * the saved id, turns it into a kind and replaces the shared currentTheme, which
 * EditorTheme::Current reads at each call. SaveThemePreference writes only the file, so
 * currentTheme stays as it was until it is assigned or loaded again.
 */
#include "shared/theme.h"

#include "shared/settings_file.h"

#include <wx/log.h>

#include <stdexcept>

namespace shared {
namespace {

// The second column is the text written to the settings file. Renaming an id makes preferences
// saved under the old one read as Dark.
constexpr ThemeKindInfo kKinds[] = {
    {ThemeKind::Dark, "dark", "Dark"},
    {ThemeKind::CatppuccinLatte, "catppuccin-latte", "Catppuccin Latte"},
    {ThemeKind::Atlantic, "brisquel-atlantic", "Brisquel Atlantic"},
    {ThemeKind::DeepTeal, "brisquel-deep-teal", "Brisquel Deep Teal"},
    {ThemeKind::SoftViolet, "brisquel-soft-violet", "Brisquel Soft Violet"},
    {ThemeKind::WarmAmber, "brisquel-warm-amber", "Brisquel Warm Amber"},
    {ThemeKind::Sage, "brisquel-sage", "Brisquel Sage"},
};

// Splits 0xRRGGBB by shifts: 0x69A5D0 gives red 105, green 165, blue 208. Opaque unless an alpha
// is passed.
wxColour Hex(unsigned rgb, unsigned alpha = 255) {
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}

wxColour WithAlpha(const wxColour& c, unsigned alpha) {
    return wxColour(c.Red(), c.Green(), c.Blue(), alpha);
}

// Role values in role order 0..40, as #RRGGBB and alpha.
struct RoleValue {
    unsigned rgb;
    unsigned alpha;
};

// Copies by position through Theme::Role, so entry i of a table must be the colour for role i. The
// array reference makes a table of another length fail to compile.
Theme FromRoles(const RoleValue (&roles)[Theme::kRoleCount]) {
    Theme theme;
    for (int i = 0; i < Theme::kRoleCount; ++i) theme.Role(i) = Hex(roles[i].rgb, roles[i].alpha);
    return theme;
}

// Only the position says what an entry colours: index 4, {0x69A5D0, 20}, becomes accentWash
// because Role(4) returns that member. Moving an entry recolours other parts of the interface.
constexpr RoleValue kDark[Theme::kRoleCount] = {
    {0x14171B, 255}, {0x1B1F24, 255}, {0x1B1F24, 255}, {0x14171B, 255}, {0x69A5D0, 20},
    {0x323840, 255}, {0x1B1F24, 255}, {0x1B1F24, 255}, {0xE2E5E9, 255}, {0x69A5D0, 255},
    {0xFFFFFF, 18},  {0xFFFFFF, 32},  {0xE2E5E9, 255}, {0x69A5D0, 255}, {0x69A5D0, 72},
    {0x397FBA, 255}, {0xBDC3CB, 255}, {0x939CA7, 255}, {0x939CA7, 255}, {0x323840, 255},
    {0x323840, 255}, {0x16191E, 255}, {0xE2E5E9, 255}, {0x939CA7, 255}, {0xBDC3CB, 255},
    {0x223240, 255}, {0x69A5D0, 255}, {0x69A5D0, 255}, {0xD6A455, 255}, {0xD96B70, 255},
    {0x29323D, 255}, {0x344251, 255}, {0x202A35, 255}, {0x323840, 255}, {0xE2E5E9, 255},
    {0xFFFFFF, 8},   {0xFFFFFF, 22},  {0xFFFFFF, 22},  {0xFFFFFF, 36},  {0x69A5D0, 32},
    {0x69A5D0, 72},
};

constexpr RoleValue kLatte[Theme::kRoleCount] = {
    {0xDCE0E8, 255}, {0xE6E9EF, 255}, {0xE6E9EF, 255}, {0xDCE0E8, 255}, {0x1E66F5, 12},
    {0xBCC0CC, 255}, {0xE6E9EF, 255}, {0xE6E9EF, 255}, {0x4C4F69, 255}, {0x1E66F5, 255},
    {0x4C4F69, 12},  {0x4C4F69, 22},  {0x4C4F69, 255}, {0x1E66F5, 255}, {0x1E66F5, 36},
    {0x1E66F5, 255}, {0x5C5F77, 255}, {0x6C6F85, 255}, {0x6C6F85, 255}, {0xBCC0CC, 255},
    {0xBCC0CC, 255}, {0xEFF1F5, 255}, {0x4C4F69, 255}, {0x6C6F85, 255}, {0x5C5F77, 255},
    {0xDCE0E8, 255}, {0x1E66F5, 255}, {0x1E66F5, 255}, {0xDF8E1D, 255}, {0xD20F39, 255},
    {0xDCE0E8, 255}, {0xCCD0DA, 255}, {0xBCC0CC, 255}, {0xBCC0CC, 255}, {0x4C4F69, 255},
    {0x4C4F69, 4},   {0x4C4F69, 18},  {0x4C4F69, 12},  {0x4C4F69, 28},  {0x1E66F5, 16},
    {0x1E66F5, 48},
};

constexpr RoleValue kLight[Theme::kRoleCount] = {
    {0xE2E7EE, 255}, {0xE9EEF5, 255}, {0xF8FAFD, 255}, {0xE2E8F0, 255}, {0x397FBA, 40},
    {0xC8D0DB, 255}, {0xEDF1F6, 255}, {0xF4F7FB, 255}, {0x242932, 255}, {0x326FA3, 255},
    {0xFFFFFF, 168}, {0xE1E5EA, 255}, {0x20242C, 255}, {0x326FA3, 255}, {0x397FBA, 66},
    {0x285E8B, 255}, {0x20242C, 255}, {0x6E7683, 255}, {0x7B8492, 255}, {0xC8D0DB, 255},
    {0xC8D0DB, 255}, {0xF5F7FA, 255}, {0x20242C, 255}, {0x6E7683, 255}, {0x3D4450, 255},
    {0xD6E7F2, 255}, {0x326FA3, 255}, {0x326FA3, 255}, {0xC47A16, 255}, {0xD84343, 255},
    {0xE2E8F0, 255}, {0xD5DEE9, 255}, {0xD9E0E9, 255}, {0xC8D0DB, 255}, {0x292E37, 255},
    {0xFFFFFF, 24},  {0xFFFFFF, 88},  {0xFFFFFF, 176}, {0xFFFFFF, 144}, {0x397FBA, 32},
    {0x397FBA, 80},
};

// Base colours B0..B5 of the product themes, kinds 2..6.
constexpr unsigned kProductBases[5][6] = {
    {0x1B2228, 0x25333F, 0x304858, 0x79B9DF, 0xE1E9EF, 0xA7B6C2},
    {0x182526, 0x213638, 0x2A494A, 0x7BC8C1, 0xE0ECEA, 0xA0B7B3},
    {0x201F2A, 0x2D2B3D, 0x3C3753, 0xB7A7E8, 0xEAE6F2, 0xB1AABD},
    {0x25211D, 0x352E25, 0x483B2B, 0xD9B47D, 0xF0E8DD, 0xBEB09C},
    {0x202620, 0x2D382E, 0x3B4A3C, 0xACCAA3, 0xE7EEE3, 0xAAB9A6},
};

Theme ProductTheme(ThemeKind kind) {
    // Turns kinds 2 to 6 into rows 0 to 4. The kind must be one of those five, as ForKind ensures;
    // a smaller value would index before the table.
    const unsigned* b = kProductBases[static_cast<int>(kind) - 2];
    const wxColour B0 = Hex(b[0]), B1 = Hex(b[1]), B2 = Hex(b[2]), B3 = Hex(b[3]), B4 = Hex(b[4]),
                   B5 = Hex(b[5]);
    const wxColour black(0, 0, 0);
    // Starting from Dark supplies what is not assigned below: the dark flag, the warning and
    // danger colours, and the palette entries other than 0, 7 and 8.
    Theme t = Theme::Dark();
    t.kind = kind;
    // Shared by separators, borders and dividers: 23% of the way from B0 to B5. For Atlantic, red
    // goes from 27 towards 167, 27 + 140 * 0.23 = 59.2, stored as 59; the whole colour is (59, 68,
    // 75).
    const wxColour line = MixToward(B0, B5, 0.23);
    t.appBackground = MixToward(B0, black, 0.22);
    t.sidebarBackground = B0;
    t.panelBackground = B0;
    t.insetBackground = MixToward(B0, black, 0.12);
    t.accentWash = WithAlpha(B3, 20);
    t.separator = line;
    t.listBackground = B0;
    t.popupBackground = B0;
    t.strongText = B4;
    t.accentAlt = B3;
    t.hoverFill = B1;
    t.selectionFill = B2;
    t.emphasisText = B4;
    t.accent = B3;
    t.accentTranslucent = WithAlpha(B3, 72);
    t.accentPressed = MixToward(B3, B0, 0.3);
    t.secondaryText = B4;
    t.mutedText = B5;
    t.sectionText = B5;
    t.border = line;
    t.divider = line;
    t.windowBackground = MixToward(B0, black, 0.12);
    t.text = B4;
    t.dimText = B5;
    t.detailText = B4;
    t.accentSurface = B2;
    t.info = B3;
    t.success = Hex(0x98C79A);
    // At rest a button is already 70% of the way to its hover colour B1, and pressing it moves on
    // to B2.
    t.buttonFill = MixToward(B0, B1, 0.7);
    t.buttonHover = B1;
    t.buttonPressed = B2;
    t.buttonBorder = line;
    t.buttonText = B4;
    t.overlay1 = WithAlpha(B3, 8);
    t.overlay2 = WithAlpha(B3, 22);
    t.overlay3 = WithAlpha(B3, 22);
    t.overlay4 = WithAlpha(B3, 36);
    t.accentOverlay1 = WithAlpha(B3, 32);
    t.accentOverlay2 = WithAlpha(B3, 72);
    // Needs windowBackground already set above; earlier in the function it would still hold Dark's
    // colour.
    t.palette[0] = t.windowBackground;
    t.palette[7] = B4;
    t.palette[8] = B5;
    return t;
}

}  // namespace

// Initialised at run time, so a static initialiser in another source file may run before it is
// filled.
Theme currentTheme = Theme::Dark();

std::span<const ThemeKindInfo> ThemeKinds() { return kKinds; }

wxColour& Theme::Role(int index) {
    // This order is the contract with the role tables: reorder it and each table must be reordered
    // alike. The returned reference is the member itself, which lets FromRoles assign through it.
    wxColour* roles[kRoleCount] = {
        &appBackground, &sidebarBackground, &panelBackground, &insetBackground, &accentWash,
        &separator, &listBackground, &popupBackground, &strongText, &accentAlt,
        &hoverFill, &selectionFill, &emphasisText, &accent, &accentTranslucent,
        &accentPressed, &secondaryText, &mutedText, &sectionText, &border,
        &divider, &windowBackground, &text, &dimText, &detailText,
        &accentSurface, &info, &success, &warning, &danger,
        &buttonFill, &buttonHover, &buttonPressed, &buttonBorder, &buttonText,
        &overlay1, &overlay2, &overlay3, &overlay4, &accentOverlay1,
        &accentOverlay2,
    };
    // Checked before the array is indexed, so a bad index throws instead of reading past the end.
    if (index < 0 || index >= kRoleCount) throw std::out_of_range("theme role");
    return *roles[index];
}

// Casting const away is sound here, since the other overload only takes addresses and the result
// is const again.
const wxColour& Theme::Role(int index) const { return const_cast<Theme*>(this)->Role(index); }

std::array<wxColour, 16> Theme::DefaultPalette() {
    static const unsigned rgb[16] = {0x1D2430, 0xE06C75, 0x98C379, 0xE5C07B, 0x61AFEF, 0xC678DD,
                                     0x56B6C2, 0xD7DAE0, 0x697180, 0xFF7A85, 0xB3DF93, 0xF6D99C,
                                     0x82C4FF, 0xDFA1F5, 0x7BD8E4, 0xFFFFFF};
    std::array<wxColour, 16> palette;
    for (int i = 0; i < 16; ++i) palette[i] = Hex(rgb[i]);
    return palette;
}

Theme Theme::Dark() {
    Theme t = FromRoles(kDark);
    t.kind = ThemeKind::Dark;
    t.dark = true;
    return t;
}

Theme Theme::Latte() {
    static const unsigned rgb[16] = {0x5C5F77, 0xD20F39, 0x40A02B, 0xDF8E1D, 0x1E66F5, 0xEA76CB,
                                     0x179299, 0xACB0BE, 0x6C6F85, 0xD20F39, 0x40A02B, 0xDF8E1D,
                                     0x1E66F5, 0xEA76CB, 0x179299, 0xBCC0CC};
    Theme t = FromRoles(kLatte);
    t.kind = ThemeKind::CatppuccinLatte;
    t.dark = false;
    // Latte replaces all sixteen palette entries, whereas Dark and Light leave the palette as
    // FromRoles made it.
    for (int i = 0; i < 16; ++i) t.palette[i] = Hex(rgb[i]);
    return t;
}

Theme Theme::Light() {
    Theme t = FromRoles(kLight);
    // Light has no kind of its own and shares Dark's, so kind alone cannot tell the two apart;
    // code that cares must test the dark flag as well. ForKind never returns this theme.
    t.kind = ThemeKind::Dark;
    t.dark = false;
    return t;
}

Theme Theme::ForKind(ThemeKind kind) {
    switch (kind) {
        case ThemeKind::CatppuccinLatte: return Latte();
        case ThemeKind::Atlantic:
        case ThemeKind::DeepTeal:
        case ThemeKind::SoftViolet:
        case ThemeKind::WarmAmber:
        case ThemeKind::Sage: return ProductTheme(kind);
        // Takes ThemeKind::Dark and also any value without a case, so a theme always comes back.
        default: return Dark();
    }
}

// Linear blend per channel: t = 0 gives a, t = 1 gives b, and fractions are cut off, not rounded.
// Keep t within 0 to 1, or a channel may leave the byte range. The alpha of both inputs is ignored
// and the result is opaque.
wxColour MixToward(const wxColour& a, const wxColour& b, double t) {
    auto mix = [t](int x, int y) { return static_cast<unsigned char>(x + (y - x) * t); };
    return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()), 255);
}

ThemeKind ReadThemePreference(const wxString& path) {
    auto config = OpenSettings(path);
    wxString id = config->Read("Interface/Theme", "dark");
    // The match is exact, including case. A missing key arrives as "dark" and an unknown id falls
    // through to the return below, so reading a preference has no failure result.
    for (const ThemeKindInfo& row : kKinds)
        if (id == wxString::FromUTF8(row.id)) return row.kind;
    return ThemeKind::Dark;
}

void LoadThemePreference(const wxString& path) { currentTheme = Theme::ForKind(ReadThemePreference(path)); }

bool SaveThemePreference(ThemeKind kind, const wxString& path) {
    const ThemeKindInfo* row = nullptr;
    for (const ThemeKindInfo& candidate : kKinds)
        if (candidate.kind == kind) row = &candidate;
    // A kind without a row has no id to store, so it is refused before the disk is touched.
    if (!row) return false;
    // Comes before the save because FlushSettings writes the file but does not create its folder.
    if (!PrepareSettingsFolder(path)) return false;
    // Read afresh so that the other keys loaded from the file go back out with the changed one;
    // FlushSettings writes the whole configuration.
    auto config = OpenSettings(path);
    {
        wxLogNull quiet;
        // Changes only the copy in memory; the file is replaced by the flush below.
        if (!config->Write("Interface/Theme", wxString::FromUTF8(row->id))) return false;
    }
    return FlushSettings(*config);
}

EditorTheme EditorTheme::Current() {
    EditorTheme e;
    const Theme& t = currentTheme;
    // Set before the first return, so that even plain Dark takes its guide colour from the theme.
    e.guide = t.border;
    // Both tests are needed: Light also has kind Dark, and the product themes are dark too. Plain
    // Dark keeps EditorTheme's initial values for everything but the guide.
    if (t.dark && t.kind == ThemeKind::Dark) return e;
    // Product themes recolour the surfaces, text, comments and types; keyword, string, number and
    // error colours keep their initial values.
    if (t.dark) {
        e.background = t.windowBackground;
        e.surface = t.sidebarBackground;
        e.text = t.secondaryText;
        e.comment = t.mutedText;
        e.selection = t.selectionFill;
        e.currentLine = t.hoverFill;
        e.type = t.accent;
        return e;
    }
    // Latte and Light both end here. Surfaces and text follow the theme, while the selection,
    // current line and syntax colours are fixed and therefore the same for both.
    e.background = t.windowBackground;
    e.surface = t.sidebarBackground;
    e.text = t.text;
    e.comment = t.mutedText;
    e.guide = t.divider;
    e.selection = Hex(0xCCD0DA);
    e.currentLine = Hex(0xE6E9EF);
    e.keyword = Hex(0x8839EF);
    e.string = Hex(0x40A02B);
    e.number = Hex(0xFE640B);
    e.type = Hex(0x1E66F5);
    e.error = Hex(0xD20F39);
    return e;
}

}  // namespace shared
