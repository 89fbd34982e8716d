#include "shared/settings_file.h"

#include "shared/core/private_files.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace shared {

wxString FontSettingsPath() { return wxGetHomeDir() + "/.tamberlode/settings.ini"; }

wxString ResolveSettingsPath(const wxString& path) {
    if (path.empty()) return FontSettingsPath();
    // A relative path names a file below the working folder (the INI class
    // would otherwise put it in the home folder).
    wxFileName name(path);
    if (!name.IsAbsolute()) name.MakeAbsolute();
    return name.GetFullPath();
}

std::unique_ptr<wxFileConfig> OpenSettings(const wxString& path) {
    wxLogNull quiet;
    auto config = std::make_unique<wxFileConfig>("Brisquel", wxEmptyString, ResolveSettingsPath(path),
                                                 wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    // The settings file is private to the user.
    config->SetUmask(0077);
    return config;
}

bool PrepareSettingsFolder(const wxString& path) {
    wxFileName file(ResolveSettingsPath(path));
    wxString folder = file.GetPath();
    if (folder.empty()) return true;
    return shared::core::EnsurePrivateDir(std::filesystem::path(folder.utf8_string()));
}

bool FlushSettings(wxFileConfig& config) {
    wxLogNull quiet;
    return config.Flush();
}

long ReadSettingsInteger(wxFileConfig& config, const wxString& key, long fallback) {
    wxString text;
    if (!config.Read(key, &text)) return fallback;
    long value = 0;
    if (!text.ToLong(&value)) return fallback;
    return value;
}

}  // namespace shared
