/*
 * Makes the icon font usable by the toolkit and picks an icon codepoint for a file name. Load
 * registers the first usable font file and then refreshes the Pango and wxWidgets font caches, so
 * it has to run before Font can draw with the face or Available can report it. The extension
 * lookup reads a constant table and works whether or not the font was loaded.
 */
#include "shared/phosphor.h"

#include "shared/fonts.h"
#include "shared/resource_paths.h"

#include <wx/filename.h>
#include <wx/fontenum.h>
#include <wx/log.h>

#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdio>

namespace shared::phosphor {
namespace {

// Keys are lower case and have no dot, because the lookup lower-cases the extension and compares
// it exactly; a key such as "CPP" would never match. The first matching row wins.
constexpr ExtensionGlyph kExtensions[] = {
    {"cpp", 0xEB2E},  {"h", 0xEB2E},    {"hpp", 0xEB2E},  {"cc", 0xEB2E},   {"cxx", 0xEB2E},
    {"c", 0xEB32},    {"py", 0xEB2C},   {"pyi", 0xEB2C},  {"md", 0xED50},   {"markdown", 0xED50},
    {"js", 0xEB24},   {"mjs", 0xEB24},  {"jsx", 0xEB3A},  {"ts", 0xEB26},   {"tsx", 0xEB3C},
    {"html", 0xEB38}, {"htm", 0xEB38},  {"css", 0xEB34},  {"scss", 0xEB34}, {"less", 0xEB34},
    {"json", 0xE23A}, {"text", 0xE23A}, {"xml", 0xE23A},  {"yaml", 0xE23A}, {"yml", 0xE23A},
    {"toml", 0xE23A}, {"cfg", 0xE23A},  {"conf", 0xE23A}, {"env", 0xE23A},  {"lock", 0xE23A},
    {"txt", 0xEB35},  {"ini", 0xEB33},  {"rs", 0xEB28},   {"go", 0xE914},   {"swift", 0xE914},
    {"java", 0xE914}, {"kt", 0xE914},   {"scala", 0xE914}, {"sh", 0xE914},  {"bash", 0xE914},
    {"zsh", 0xE914},  {"sql", 0xED4E},  {"vue", 0xEB3E},  {"png", 0xEA24},  {"jpg", 0xEA24},
    {"jpeg", 0xEA24}, {"gif", 0xEA24},  {"webp", 0xEA24}, {"bmp", 0xEA24},  {"ico", 0xEA24},
    {"svg", 0xED08},  {"pdf", 0xE702},  {"mp3", 0xEA20},  {"wav", 0xEA20},  {"flac", 0xEA20},
    {"ogg", 0xEA20},  {"mp4", 0xEA22},  {"mov", 0xEA22},  {"avi", 0xEA22},  {"mkv", 0xEA22},
    {"zip", 0xE958},  {"tar", 0xE958},  {"gz", 0xE958},   {"7z", 0xE958},   {"rar", 0xE958},
    {"xls", 0xEB22},  {"xlsx", 0xEB22}, {"ppt", 0xEB20},  {"pptx", 0xEB20}, {"doc", 0xEB1E},
    {"docx", 0xEB1E}, {"csv", 0xEB1C},
};
// Pins the row count, so adding or dropping a row fails to compile until this number is changed
// too.
static_assert(std::size(kExtensions) == 72);

}  // namespace

std::span<const ExtensionGlyph> ExtensionTable() { return kExtensions; }

bool Load() {
    // Tried in order: the resources folder, the executable's folder, then places that depend on
    // the working folder.
    const wxString candidates[] = {
        ResourcesDir() + "/Phosphor.ttf",
        ExecutableDir() + "/Phosphor.ttf",
        wxGetCwd() + "/Phosphor.ttf",
        "Phosphor.ttf",
        "../assets/fonts/Phosphor.ttf",
        "assets/fonts/Phosphor.ttf",
    };
    for (const wxString& path : candidates) {
        if (!wxFileName::FileExists(path)) continue;
        bool registered;
        {
            // Silences the toolkit's own log messages for this one call; a failure is reported on
            // standard error below.
            wxLogNull quiet;
            registered = wxFont::AddPrivateFont(path);
        }
        if (!registered) {
            std::fprintf(stderr, "[font] CT register err: %s\n", "the font file could not be registered");
            // A file that exists but cannot be registered does not end the search; the next
            // candidate still gets its turn.
            continue;
        }
        PangoFontMap* map = pango_cairo_font_map_get_default();
        // Pango keeps font data it has already looked up, so it is told to read the configuration
        // again. The type check is needed because the default map may belong to a backend without
        // fontconfig.
        if (map && PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
        // The enumerator caches face names too; with a stale list, Available could miss the face
        // just added.
        wxFontEnumerator::InvalidateCache();
        std::fprintf(stderr, "[font] Phosphor loaded from %s\n", path.utf8_str().data());
        return true;
    }
    std::fprintf(stderr, "[font] Phosphor.ttf not found in any candidate path\n");
    return false;
}

wxFont Font(int pointSize) {
    return MakeScaledFont(pointSize, wxFONTFAMILY_SWISS, "Phosphor", wxFONTWEIGHT_NORMAL);
}

bool Available() {
    // The toolkit keeps the requested face name on a font whatever face it
    // draws with, so ask the font enumerator whether the face exists.
    wxFont font = Font(14);
    return font.IsOk() && font.GetFaceName().CmpNoCase("Phosphor") == 0 &&
           wxFontEnumerator::IsValidFacename("Phosphor");
}

int CodepointForExtension(const wxString& name) {
    // Searches from the end: "a.tar.gz" gives "gz" and 0xE958. A trailing dot gives an empty
    // extension, and "a.b/readme" gives "b/readme"; neither is in the table, so both end at the
    // default.
    int dot = name.Find('.', true);
    if (dot == wxNOT_FOUND) return kDefaultCodepoint;
    wxString extension = name.Mid(dot + 1).Lower();
    for (const ExtensionGlyph& row : kExtensions)
        if (extension == row.extension) return row.codepoint;
    return kDefaultCodepoint;
}

}  // namespace shared::phosphor
