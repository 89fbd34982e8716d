/*
 * Holds the process language and turns English key texts into what the user sees. Loading reads
 * the settings file and passes through SetLanguage, which also tells child processes; Tr then
 * consults the language at each call. The toolkit's own catalogs are set up separately and take
 * the language as it stands at that moment, so it has to be loaded first.
 */
#include "shared/language.h"

#include "shared/resource_paths.h"
#include "shared/settings_file.h"
#include "shared/text_table.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <cstdlib>
#include <string>
#include <unordered_map>

namespace shared {
namespace {

Language g_language = Language::Spanish;

// Built at the first Spanish lookup and then kept. The values are bare pointers, so the Spanish
// texts must live as long as the process.
const std::unordered_map<std::string, const char*>& SpanishTable() {
    static const std::unordered_map<std::string, const char*> table = [] {
        std::unordered_map<std::string, const char*> map;
        auto rows = TextTable();
        map.reserve(rows.size());
        // The first row of a repeated key wins.
        for (const TextPair& row : rows) map.emplace(row.english, row.spanish);
        return map;
    }();
    return table;
}

}  // namespace

Language GetLanguage() { return g_language; }

void SetLanguage(Language language) {
    g_language = language;
    // Inherited by everything started from now on (see kLanguageVariable).
    ::setenv(kLanguageVariable, language == Language::English ? "en" : "es", 1);
}

Language ReadLanguagePreference(const wxString& path) {
    auto config = OpenSettings(path);
    wxString value = config->Read("Interface/Language", "es");
    return value == "en" ? Language::English : Language::Spanish;
}

void LoadLanguagePreference(const wxString& path) { SetLanguage(ReadLanguagePreference(path)); }

bool SaveLanguagePreference(Language language, const wxString& path) {
    if (!PrepareSettingsFolder(path)) return false;
    auto config = OpenSettings(path);
    {
        // The silence covers the write alone and ends before FlushSettings.
        wxLogNull quiet;
        if (!config->Write("Interface/Language", language == Language::English ? "en" : "es"))
            return false;
    }
    return FlushSettings(*config);
}

wxString Tr(const char* english) {
    // A null pointer gives an empty text; building the std::string key from it would be undefined.
    if (!english) return wxString();
    if (g_language == Language::Spanish) {
        const auto& table = SpanishTable();
        if (auto it = table.find(std::string(english)); it != table.end())
            return wxString::FromUTF8(it->second);
    }
    return wxString::FromUTF8(english);
}

wxString Tr(const wxString& english) {
    // The named buffer keeps the UTF-8 bytes alive while the other overload reads them.
    const wxScopedCharBuffer utf8 = english.utf8_str();
    return Tr(utf8.data());
}

// A count of 0 takes the plural. The translated text is itself the format string, so each
// translation must keep the "%zu".
wxString TrCount(std::size_t count, const char* one, const char* many) {
    const wxString singular = Tr(one);
    const wxString plural = Tr(many);
    return wxString::Format(count == 1 ? singular : plural, count);
}

void InitializeNativeTranslations() {
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(ResourcesDir() + "/locales");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(ExecutableDir() + "/locales");
    auto* translations = new wxTranslations();
    // Set takes ownership of the object, so it is not deleted here.
    wxTranslations::Set(translations);
    translations->SetLanguage(g_language == Language::English ? "en" : "es");
    // A missing catalog is not reported; the toolkit's texts then stay untranslated.
    wxLogNull quiet;
    translations->AddStdCatalog();
}

}  // namespace shared
