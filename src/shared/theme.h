#pragma once

#include <wx/colour.h>
#include <wx/string.h>

#include <array>
#include <cstdint>
#include <span>

namespace shared {

enum class ThemeKind : std::int32_t {
    Dark = 0,
    CatppuccinLatte = 1,
    Atlantic = 2,
    DeepTeal = 3,
    SoftViolet = 4,
    WarmAmber = 5,
    Sage = 6,
};

// One row of the kind table: the id stored in Interface/Theme and the label
// the settings offer (English; pass it through shared::Tr to show it).
struct ThemeKindInfo {
    ThemeKind kind;
    const char* id;
    const char* label;
};
std::span<const ThemeKindInfo> ThemeKinds();

struct Theme {
    ThemeKind kind = ThemeKind::Dark;
    bool dark = false;

    wxColour appBackground;      // 0
    wxColour sidebarBackground;  // 1
    wxColour panelBackground;    // 2
    wxColour insetBackground;    // 3
    wxColour accentWash;         // 4
    wxColour separator;          // 5
    wxColour listBackground;     // 6
    wxColour popupBackground;    // 7
    wxColour strongText;         // 8
    wxColour accentAlt;          // 9
    wxColour hoverFill;          // 10
    wxColour selectionFill;      // 11
    wxColour emphasisText;       // 12
    wxColour accent;             // 13
    wxColour accentTranslucent;  // 14
    wxColour accentPressed;      // 15
    wxColour secondaryText;      // 16
    wxColour mutedText;          // 17
    wxColour sectionText;        // 18
    wxColour border;             // 19
    wxColour divider;            // 20
    wxColour windowBackground;   // 21
    wxColour text;               // 22
    wxColour dimText;            // 23
    wxColour detailText;         // 24
    wxColour accentSurface;      // 25
    wxColour info;               // 26
    wxColour success;            // 27
    wxColour warning;            // 28
    wxColour danger;             // 29
    wxColour buttonFill;         // 30
    wxColour buttonHover;        // 31
    wxColour buttonPressed;      // 32
    wxColour buttonBorder;       // 33
    wxColour buttonText;         // 34
    wxColour overlay1;           // 35
    wxColour overlay2;           // 36
    wxColour overlay3;           // 37
    wxColour overlay4;           // 38
    wxColour accentOverlay1;     // 39
    wxColour accentOverlay2;     // 40

    // Terminal ANSI colours 0-15 (normal, then bright).
    std::array<wxColour, 16> palette = DefaultPalette();

    static constexpr int kRoleCount = 41;
    // Role by number (0-40); out-of-range numbers are a programming error.
    wxColour& Role(int index);
    const wxColour& Role(int index) const;

    static std::array<wxColour, 16> DefaultPalette();
    static Theme Dark();
    static Theme Latte();
    static Theme Light();
    static Theme ForKind(ThemeKind kind);
};

// The process-wide theme every window reads (Dark until start-up loads the
// stored one).
extern Theme currentTheme;

// A mix of `a` toward `b` by `t` per channel (truncated), opaque.
wxColour MixToward(const wxColour& a, const wxColour& b, double t);

ThemeKind ReadThemePreference(const wxString& path);
void LoadThemePreference(const wxString& path);
// Writes the kind's id; a kind outside the table writes nothing and fails.
bool SaveThemePreference(ThemeKind kind, const wxString& path);

// The code editor's colours for the current theme.
struct EditorTheme {
    wxColour background{0x12, 0x17, 0x1E};
    wxColour surface{0x16, 0x1D, 0x25};
    wxColour text{0xD6, 0xDD, 0xE6};
    wxColour comment{0x75, 0x84, 0x95};
    wxColour guide{0x2A, 0x33, 0x3C};
    wxColour selection{0x30, 0x43, 0x59};
    wxColour currentLine{0x1A, 0x22, 0x2C};
    wxColour keyword{0xB9, 0x9D, 0xE7};
    wxColour string{0x9F, 0xC2, 0x8B};
    wxColour number{0xE1, 0xB4, 0x7E};
    wxColour type{0x80, 0xBD, 0xDB};
    wxColour error{0xE8, 0x85, 0x89};

    static EditorTheme Current();
};

}  // namespace shared
