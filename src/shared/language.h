#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>

namespace shared {

enum class Language : std::int32_t { Spanish = 0, English = 1 };

Language GetLanguage();
// Later texts use the new language; texts already built keep theirs. The
// programs started from now on are told it through the environment
// (shared::kLanguageVariable). Call it before other threads start.
void SetLanguage(Language language);

// Interface/Language of the settings file: exactly "en" is English, every
// other value (and a missing file) Spanish. Empty path: the default file.
Language ReadLanguagePreference(const wxString& path);
void LoadLanguagePreference(const wxString& path);
// Writes "en" or "es", keeping every other group of the file. Does not change
// the process language (that takes a restart).
bool SaveLanguagePreference(Language language, const wxString& path);

// The text in the process language: Spanish from the text table, English
// (the key itself) otherwise and for every text that is not a key.
wxString Tr(const char* english);
wxString Tr(const wxString& english);

// `count` in the text for one (`one`) or for any other number (`many`), both
// looked up as Tr does and holding "%zu". English and Spanish agree on which
// numbers take the singular.
wxString TrCount(std::size_t count, const char* one, const char* many);

// wx's own dialogs: catalogs from <resources>/locales and <exe dir>/locales,
// in the process language.
void InitializeNativeTranslations();

}  // namespace shared
