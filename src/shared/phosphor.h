#pragma once

#include <wx/font.h>
#include <wx/string.h>

#include <span>

namespace shared::phosphor {

// Registers Phosphor.ttf from the first candidate place that has it and
// reports the outcome on standard error. Needs the display.
bool Load();

// A font of the icon face at a design point size (not cached).
wxFont Font(int pointSize);

// Whether the icon face is usable (registered and found by the toolkit).
bool Available();

inline constexpr int kDefaultCodepoint = 0xE230;

// The glyph for a file name or path, by its extension (after the last dot,
// lower-cased); kDefaultCodepoint when there is none or it is unknown.
int CodepointForExtension(const wxString& name);

struct ExtensionGlyph {
    const char* extension;
    int codepoint;
};
std::span<const ExtensionGlyph> ExtensionTable();

}  // namespace shared::phosphor
