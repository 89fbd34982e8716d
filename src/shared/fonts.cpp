/*
 * Registers the bundled font files with the toolkit, settles which installed faces the interface
 * and the terminal use, and hands out fonts built from them. The current choice sits in one
 * process-wide preferences record that loading and setting replace and the font makers read at
 * each call. Faces can be resolved only after the files are registered, so the makers, the loader
 * and the face lists start with InitializeFonts. A request then goes from relative size to design
 * size to a cached font.
 */
#include "shared/fonts.h"

#include "shared/resource_paths.h"
#include "shared/settings_file.h"

#include <wx/filename.h>
#include <wx/fontenum.h>
#include <wx/log.h>
#include <wx/settings.h>

#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace shared {
namespace {

// Until InitializeFonts has run, the faces here are the plain defaults, which may not be
// installed.
FontPreferences g_preferences;
bool g_initialized = false;

// `filled` is separate from `names` because an enumeration that finds nothing is also a finished
// answer and must not be repeated at each call.
struct FaceList {
    std::vector<wxString> names;
    bool filled = false;
};
FaceList g_allFaces, g_fixedFaces;

const char* const kFontFiles[] = {
    "instrument-sans/InstrumentSans.ttf",
    "google-sans/GoogleSans.ttf",
    "jetbrains-mono/JetBrainsMono-Regular.ttf",
    "jetbrains-mono/JetBrainsMono-Medium.ttf",
    "jetbrains-mono/JetBrainsMono-Bold.ttf",
    "proggyforever/ProggyForever-Regular.ttf",
    // The editor face and the interface face's heavier weights, so bold
    // text is drawn from real outlines.
    "google-sans-code/GoogleSansCode.ttf",
    "instrument-sans/InstrumentSans-Medium.ttf",
    "instrument-sans/InstrumentSans-SemiBold.ttf",
    "instrument-sans/InstrumentSans-Bold.ttf",
};

// Both chains are tried from left to right, so the order is the order of preference.
const char* const kInterfaceFallbacks[] = {"Instrument Sans", "Google Sans Code Proportional"};
const char* const kFixedWidthFallbacks[] = {"JetBrains Mono", "Menlo", "DejaVu Sans Mono"};

void RefreshToolkitFontMap() {
    // Pango keeps its own view of the font configuration: without this only
    // the first privately added face becomes usable.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    // The cast is valid only for a fontconfig-based map; with another Pango backend this step is
    // skipped.
    if (map && PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
    wxFontEnumerator::InvalidateCache();
}

bool IsValidFace(const wxString& face) {
    return !face.empty() && wxFontEnumerator::IsValidFacename(face);
}

// N is deduced from the array, so a chain needs no end marker. When nothing in it is installed,
// the toolkit picks a face for the family; the size 11 there serves only to build a font whose
// face name is read.
template <std::size_t N>
wxString Resolve(const wxString& wanted, const char* const (&fallbacks)[N], wxFontFamily family) {
    if (IsValidFace(wanted)) return wanted;
    for (const char* candidate : fallbacks)
        if (IsValidFace(candidate)) return candidate;
    return wxFont(wxFontInfo(11).Family(family)).GetFaceName();
}

bool ContainsNoCase(const std::vector<wxString>& names, const wxString& face) {
    return std::any_of(names.begin(), names.end(),
                       [&](const wxString& n) { return n.CmpNoCase(face) == 0; });
}

using CacheKey = std::tuple<wxString, int, int, bool>;

// The face is part of the key, so a change of preferences needs no clearing: new requests miss and
// build new fonts, while older entries stay for the life of the process.
wxFont Cached(const wxString& face, int designSize, wxFontWeight weight, bool fixedWidth) {
    static std::map<CacheKey, wxFont> cache;
    CacheKey key{face, designSize, static_cast<int>(weight), fixedWidth};
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    wxFont font = MakeScaledFont(designSize, fixedWidth ? wxFONTFAMILY_TELETYPE : wxFONTFAMILY_SWISS,
                                 face, weight);
    cache.emplace(key, font);
    return font;
}

}  // namespace

void InitializeFonts() {
    if (g_initialized) return;
    g_initialized = true;
    const wxString folders[] = {ResourcesDir() + "/fonts", ExecutableDir() + "/fonts",
                                wxGetCwd() + "/assets/fonts"};
    {
        // Silences the toolkit's log messages while files are tried; a font that does not load is
        // passed over, and the fallback chains cover its absence.
        wxLogNull quiet;
        for (const char* file : kFontFiles) {
            // The first folder that holds the file wins, and the break keeps a second copy from
            // being registered.
            for (const wxString& folder : folders) {
                wxString path = folder + "/" + wxString::FromUTF8(file);
                if (!wxFileName::FileExists(path)) continue;
                wxFont::AddPrivateFont(path);
                break;
            }
        }
    }
    // Must come before the faces are resolved: the validity check asks the enumerator, which would
    // otherwise answer without the faces just added.
    RefreshToolkitFontMap();
    g_preferences.interfaceFace = ResolveInterfaceFace(g_preferences.interfaceFace);
    g_preferences.terminalFace = ResolveFixedWidthFace(g_preferences.terminalFace);
}

void RefreshAvailableFontFaces() {
    InitializeFonts();
    // The toolkit's own cache has to go as well, or the refilled lists would repeat the old names.
    // Fonts already made are kept.
    wxFontEnumerator::InvalidateCache();
    g_allFaces = {};
    g_fixedFaces = {};
}

std::vector<wxString> AvailableFontFaces(bool fixedWidthOnly) {
    InitializeFonts();
    FaceList& list = fixedWidthOnly ? g_fixedFaces : g_allFaces;
    if (list.filled) return list.names;
    wxArrayString names = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, fixedWidthOnly);
    std::vector<wxString> faces(names.begin(), names.end());
    if (auto it = std::find(faces.begin(), faces.end(), wxString("Phosphor")); it != faces.end())
        faces.erase(it);
    // Cmp is case-sensitive, so a name in capitals sorts before one in lower case: "Zed" comes
    // before "apple".
    std::sort(faces.begin(), faces.end(), [](const wxString& a, const wxString& b) { return a.Cmp(b) < 0; });
    list.names = std::move(faces);
    list.filled = true;
    return list.names;
}

FontPreferences GetFontPreferences() { return g_preferences; }

// Works on a fresh record and leaves the current preferences alone; the caller installs the result
// if it wants it.
FontPreferences DefaultFontPreferences() {
    InitializeFonts();
    FontPreferences defaults;
    defaults.interfaceFace = ResolveInterfaceFace(defaults.interfaceFace);
    defaults.terminalFace = ResolveFixedWidthFace(defaults.terminalFace);
    return defaults;
}

// All checks come before the single assignment, so a refused record changes nothing. Sizes are
// refused, not clamped: an interface size of 21 fails against the range 12 to 20. The terminal
// face must also be in the fixed-width list, compared without regard to case.
bool SetFontPreferences(const FontPreferences& p) {
    if (p.interfaceFace.empty() || p.terminalFace.empty()) return false;
    if (p.interfaceSize < kMinInterfaceSize || p.interfaceSize > kMaxInterfaceSize) return false;
    if (p.terminalSize < kMinTerminalSize || p.terminalSize > kMaxTerminalSize) return false;
    if (!IsValidFace(p.interfaceFace)) return false;
    if (!ContainsNoCase(AvailableFontFaces(true), p.terminalFace)) return false;
    g_preferences = p;
    return true;
}

void LoadFontPreferences(const wxString& path) {
    InitializeFonts();
    auto config = OpenSettings(path);
    g_preferences.interfaceFace = ResolveInterfaceFace(config->Read("Fonts/Interface", "Instrument Sans"));
    wxString terminal = config->Read("Fonts/Terminal", "Monaco");
    // A saved face that is installed but not fixed-width would pass ResolveFixedWidthFace, so the
    // list is consulted first and such a face is dropped in favour of the default chain.
    g_preferences.terminalFace = ContainsNoCase(AvailableFontFaces(true), terminal)
                                     ? terminal
                                     : ResolveFixedWidthFace("Monaco");
    long interfaceSize = ReadSettingsInteger(*config, "Fonts/InterfaceSize", 16);
    // An out-of-range size gives the default, not the nearest limit: 40 becomes 16, not 20.
    g_preferences.interfaceSize =
        interfaceSize >= kMinInterfaceSize && interfaceSize <= kMaxInterfaceSize ? int(interfaceSize) : 16;
    long terminalSize = ReadSettingsInteger(*config, "Fonts/TerminalSize", 13);
    g_preferences.terminalSize =
        terminalSize >= kMinTerminalSize && terminalSize <= kMaxTerminalSize ? int(terminalSize) : 13;
}

bool SaveFontPreferences(const wxString& path) {
    if (!PrepareSettingsFolder(path)) return false;
    auto config = OpenSettings(path);
    wxLogNull quiet;
    if (!config->Write("Fonts/Interface", g_preferences.interfaceFace)) return false;
    if (!config->Write("Fonts/Terminal", g_preferences.terminalFace)) return false;
    if (!config->Write("Fonts/InterfaceSize", long(g_preferences.interfaceSize))) return false;
    if (!config->Write("Fonts/TerminalSize", long(g_preferences.terminalSize))) return false;
    return FlushSettings(*config);
}

wxString ResolveInterfaceFace(const wxString& wanted) {
    return Resolve(wanted, kInterfaceFallbacks, wxFONTFAMILY_SWISS);
}

// Checks that the wanted face is installed, not that it is fixed-width; a caller with an outside
// name must test that itself.
wxString ResolveFixedWidthFace(const wxString& wanted) {
    return Resolve(wanted, kFixedWidthFallbacks, wxFONTFAMILY_TELETYPE);
}

// With the preference at 16, a request for 11 gives 16 and one for 9 gives 14, so the steps
// between sizes survive a change of preference.
int UIFontDesignSize(int size) { return size + g_preferences.interfaceSize - 11; }
int TerminalFontDesignSize(int size) { return size + g_preferences.terminalSize - 13; }
// Does not depend on the preferences: 13 gives 16 whatever terminal size is set.
int EditorFontDesignSize(int size) { return size + 3; }

wxFont MakeScaledFont(int designSize, wxFontFamily family, const wxString& face, wxFontWeight weight) {
    // A design size of 16 becomes 12 toolkit points; 13 becomes 9.75, so the size must stay
    // fractional.
    wxFontInfo info = designSize < 0 ? wxFontInfo() : wxFontInfo(designSize * kToolkitPointScale);
    info.Family(family).FaceName(face).Weight(weight);
    return wxFont(info);
}

// `monospace` changes the face and family, but the size still follows the interface preference,
// unlike in MakeTerminalFont.
wxFont MakeUIFont(int size, wxFontWeight weight, bool monospace) {
    InitializeFonts();
    const wxString& face = monospace ? g_preferences.terminalFace : g_preferences.interfaceFace;
    return Cached(face, UIFontDesignSize(size), weight, monospace);
}

wxFont MakeTerminalFont(int size, wxFontWeight weight) {
    InitializeFonts();
    return Cached(g_preferences.terminalFace, TerminalFontDesignSize(size), weight, true);
}

wxFont MakeEditorFont(int size, wxFontWeight weight) {
    InitializeFonts();
    // Resolved once, at the first call, and kept until the process ends; the bundled face must be
    // registered by then.
    static const wxString face = ResolveFixedWidthFace("Google Sans Code");
    return Cached(face, EditorFontDesignSize(size), weight, true);
}

}  // namespace shared
