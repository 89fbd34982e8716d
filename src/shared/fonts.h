#pragma once

#include <wx/font.h>
#include <wx/string.h>

#include <vector>

namespace shared {

struct FontPreferences {
    wxString interfaceFace = "Instrument Sans";
    wxString terminalFace = "Monaco";
    int interfaceSize = 16;
    int terminalSize = 13;
};

inline constexpr int kMinInterfaceSize = 12, kMaxInterfaceSize = 20;
inline constexpr int kMinTerminalSize = 10, kMaxTerminalSize = 32;

// Sizes in this API are design points (laid out at 72 points per inch); the
// toolkit renders points at 96 per inch, so fonts are created at this scale.
inline constexpr double kToolkitPointScale = 0.75;

// Registers the application's font files and resolves the current faces;
// only the first call does anything. Needs the display (call after the
// toolkit is up).
void InitializeFonts();
// Forgets the enumerated face lists so they are read again.
void RefreshAvailableFontFaces();
// Installed face names, sorted; never the icon font.
std::vector<wxString> AvailableFontFaces(bool fixedWidthOnly);

FontPreferences GetFontPreferences();
// The default preferences with both faces resolved to installed ones (what
// "Reset fonts" restores: the default faces may not exist here).
FontPreferences DefaultFontPreferences();
// Validates and installs; false leaves the old preferences.
bool SetFontPreferences(const FontPreferences& preferences);
void LoadFontPreferences(const wxString& path);
bool SaveFontPreferences(const wxString& path);

// The wanted face when installed, else the first installed face of the
// fallback chain, else the toolkit's own Swiss or Teletype face.
wxString ResolveInterfaceFace(const wxString& wanted);
wxString ResolveFixedWidthFace(const wxString& wanted);

// The font makers (cached, shared fonts). Sizes are relative to the design
// sizes: 11 for the interface, 13 for the terminal.
wxFont MakeUIFont(int size, wxFontWeight weight, bool monospace);
wxFont MakeTerminalFont(int size, wxFontWeight weight);
wxFont MakeEditorFont(int size, wxFontWeight weight);

// The design point size a maker gives for a request, before scaling.
int UIFontDesignSize(int size);
int TerminalFontDesignSize(int size);
int EditorFontDesignSize(int size);

// A font at a design point size (negative: the toolkit's default size).
wxFont MakeScaledFont(int designSize, wxFontFamily family, const wxString& face,
                      wxFontWeight weight);

}  // namespace shared
