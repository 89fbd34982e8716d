#pragma once

#include <wx/fileconf.h>
#include <wx/string.h>

#include <memory>

namespace shared {

// ~/.tamberlode/settings.ini, built from the home folder on every call.
wxString FontSettingsPath();

// An empty path means the default settings file; any other text is used as is.
wxString ResolveSettingsPath(const wxString& path);

// The settings file's keys, read from a cleaned copy of its bytes. Whatever
// the file holds (random bytes, NULs, lines without a key) reads without an
// assertion or a dialog; a line that is not a clean UTF-8 key line is skipped.
// Nothing is written back except by FlushSettings, so a file we could not
// read stays as it is until the user saves a setting.
class SettingsFile : public wxFileConfig {
public:
    SettingsFile(wxInputStream& cleaned, const wxString& path);
    const wxString& Path() const { return path_; }

private:
    wxString path_;
};

// Largest settings file that is read; a bigger one reads as empty (defaults
// apply) with one line on standard error.
constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// The lines of `bytes` that the INI reader can take: valid UTF-8, no NUL, no
// key that reads as empty; a group's repeated headers are dropped and the
// lines below them moved under its first header, in their order (the reader
// asserts on both).
std::string CleanSettingsText(const std::string& bytes);

// Opens the settings file afresh (a missing or unreadable file reads as
// empty). Nothing is created by opening.
std::unique_ptr<SettingsFile> OpenSettings(const wxString& path);

// Creates the settings file's folder (0700, with missing parents) for a save.
bool PrepareSettingsFolder(const wxString& path);

// Writes `config` to its file atomically as a private (0600) file. Returns
// whether it succeeded; failures are silent (no message box).
bool FlushSettings(SettingsFile& config);

// Reads an integer key; a missing key or a text that is not a number gives
// `fallback`.
long ReadSettingsInteger(wxFileConfig& config, const wxString& key, long fallback);

}  // namespace shared
