#pragma once

#include <wx/fileconf.h>
#include <wx/string.h>

#include <memory>

namespace shared {

// ~/.tamberlode/settings.ini, built from the home folder on every call.
wxString FontSettingsPath();

// An empty path means the default settings file; any other text is used as is.
wxString ResolveSettingsPath(const wxString& path);

// Opens the settings file afresh (a missing file reads as empty). Nothing is
// created by opening. Writes go to a private (0600) file.
std::unique_ptr<wxFileConfig> OpenSettings(const wxString& path);

// Creates the settings file's folder (0700, with missing parents) for a save.
bool PrepareSettingsFolder(const wxString& path);

// Writes `config` to its file. Returns whether the flush succeeded; failures
// are silent (no message box).
bool FlushSettings(wxFileConfig& config);

// Reads an integer key; a missing key or a text that is not a number gives
// `fallback`.
long ReadSettingsInteger(wxFileConfig& config, const wxString& key, long fallback);

}  // namespace shared
