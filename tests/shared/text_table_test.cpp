/*
 * Checks the table of English and Spanish texts and the functions that translate through it. One
 * part reads just the rows and compares the form of each Spanish text with its English key. The
 * rest calls shared::Tr, the saved preference and the toolkit's own translations. These depend on
 * a language set for the whole process, so their tests share a fixture that puts it back to
 * Spanish afterwards. The terminal page's script is read as text, to compare the messages it sends
 * with the table's keys.
 */
#include "shared/language.h"
#include "shared/text_table.h"
#include "support/temp_dir.h"

#include <wx/translation.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using shared::Language;

// TearDown runs even when an ASSERT ends a test early, so a test that chose English cannot change
// the result of the next one.
class LanguageTest : public ::testing::Test {
protected:
    void TearDown() override { shared::SetLanguage(Language::Spanish); }
};

// Lists the placeholders in the order they appear. The order matters because printf-style
// arguments are matched by position: a translation that swapped %zu and %d would read the wrong
// types. For "%lds ago" the result is just %ld.
std::vector<std::string> Placeholders(const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        for (const char* p : {"%zu", "%ld", "%d", "%s"}) {
            if (text.compare(i, std::char_traits<char>::length(p), p) == 0) {
                found.push_back(p);
                break;
            }
        }
    }
    return found;
}

// Counts matches that do not overlap. `what` must not be empty, since the search would then stay
// at one position forever.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A text of nothing but spaces counts as all leading, and in TrailingSpaces as all trailing, where
// npos would otherwise enter the result.
std::size_t LeadingSpaces(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '); }
std::size_t TrailingSpaces(const std::string& s) {
    auto last = s.find_last_not_of(' ');
    // For "ab  " the size is 4 and the last other character is at 1, which gives 2.
    return last == std::string::npos ? s.size() : s.size() - last - 1;
}

TEST(TextTable, EveryRowKeepsTheFormOfItsKey) {
    std::set<std::string> keys;
    for (const shared::TextPair& row : shared::TextTable()) {
        const std::string en = row.english, es = row.spanish;
        SCOPED_TRACE(en);
        // The insert fails for a key already seen, so a repeated row is reported under its own
        // text by the trace above.
        EXPECT_TRUE(keys.insert(en).second) << "repeated key";
        EXPECT_FALSE(es.empty());
        EXPECT_EQ(Placeholders(es), Placeholders(en));
        EXPECT_EQ(Count(es, "&"), Count(en, "&"));
        EXPECT_EQ(Count(es, "\n"), Count(en, "\n"));
        // Some texts are fragments joined to others, such as " finished its task.", so a lost
        // space at either end would run words together.
        EXPECT_EQ(LeadingSpaces(es), LeadingSpaces(en));
        EXPECT_EQ(TrailingSpaces(es), TrailingSpaces(en));
        EXPECT_EQ(Count(es, "Brisquel"), Count(en, "Brisquel"));
        auto tab = en.find('\t');
        if (tab != std::string::npos) {
            // This is an ASSERT because substr throws when given npos.
            ASSERT_NE(es.find('\t'), std::string::npos);
            // What follows the tab is the menu shortcut, which has to stay the same:
            // "Cu&t\tCtrl+X" and "Cor&tar\tCtrl+X" both end in "\tCtrl+X".
            EXPECT_EQ(es.substr(es.find('\t')), en.substr(tab));
        } else {
            EXPECT_EQ(es.find('\t'), std::string::npos);
        }
        // In a menu label "&" marks the letter after it as the mnemonic, so a letter must follow
        // it, not a space, the tab or the end.
        if (Count(en, "&") == 1) {
            auto amp = es.find('&');
            EXPECT_TRUE(amp + 1 < es.size() && es[amp + 1] != '\t' && es[amp + 1] != ' ') << "mnemonic letter";
        }
    }
    EXPECT_GE(keys.size(), 597u);
}

// The terminal page shows its texts through the window (notices and
// failures go up as English keys and come back translated): every text the
// page sends must be a key of the table.
TEST_F(LanguageTest, TableCoversEveryTextTheTerminalPageShows) {
    std::set<std::string> keys;
    for (const shared::TextPair& row : shared::TextTable()) keys.insert(row.english);
    const std::string page = testsupport::ReadFile(testsupport::SourceDir() / "resources" / "terminal" / "terminal.js");
    // An empty read ends the test here, with a clearer message than the comparison of the sets
    // below would give.
    ASSERT_FALSE(page.empty());
    std::set<std::string> shown;
    for (const char* prefix : {"post(\"notice:", "post(\"error:"}) {
        const std::string start = prefix;
        for (auto at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
            // The text runs from after the prefix to the next quote: post("error:The terminal
            // renderer could not start.") gives the sentence alone.
            const auto from = at + start.size();
            shown.insert(page.substr(from, page.find('"', from) - from));
        }
    }
    // The sets must be equal, so a message added to the page or reworded there fails until this
    // list follows.
    EXPECT_EQ(shown, (std::set<std::string>{"The selection is too large to copy.",
                                            "Input was dropped because the program has not read the input "
                                            "before it yet. At most 16 MiB can wait.",
                                            "The terminal renderer could not start."}));
    for (const std::string& text : shown) EXPECT_TRUE(keys.count(text)) << text;
    // These are not among the messages found in the page, so they are checked against the keys
    // directly.
    for (const char* reason : {"Terminal initialization timed out.",
                               "Terminal renderer stopped responding. Use Restart terminal to try again.",
                               "Terminal renderer exited. Use Restart terminal to try again.",
                               "Terminal assets or native message bridge are unavailable.",
                               "The clipboard is busy. Try copying or pasting again.",
                               "Paste is too large. Paste less than 8 MiB at a time.", "Copy", "Paste", "Select All"})
        EXPECT_TRUE(keys.count(reason)) << reason;

    shared::SetLanguage(Language::Spanish);
    EXPECT_EQ(shared::Tr("The terminal renderer could not start."),
              wxString::FromUTF8("No se pudo iniciar el renderizador del terminal."));
}

TEST_F(LanguageTest, TellingPairsInSpanish) {
    shared::SetLanguage(Language::Spanish);
    struct Pair {
        const char* en;
        const char* es;
    } pairs[] = {
        {"Running", "En ejecución"},
        {"Failed", "Error"},
        {"Error", "Error"},
        {"Terminal", "Terminal"},
        {"Agents view", "Vista de agentes"},
        {"General", "General"},
        {"No", "No"},
        {"Terminal %zu", "Terminal %zu"},
        {"%zu subagents", "%zu subagentes"},
        {"  ·  %zu sessions  ·  %zu subagents  ·  %d working", "  ·  %zu sesiones  ·  %zu subagentes  ·  %d en curso"},
        {"%lds ago", "hace %ld s"},
        {"%ldd ago", "hace %ld días"},
        {"Terminal unavailable: ", "Terminal no disponible: "},
        {" finished its task.", " terminó su tarea."},
        {"What are you thinking?", "¿Qué tienes en mente?"},
        {"Stop \"%s\"?\n\nIts current terminal process will be stopped.",
         "¿Detener \"%s\"?\n\nSe detendrá el proceso de su terminal."},
        {"Step order (comma-separated indices):\n%s", "Orden de pasos (números separados por comas):\n%s"},
        {"&New file\tCtrl+Shift+N", "&Nuevo archivo\tCtrl+Shift+N"},
        {"Cu&t\tCtrl+X", "Cor&tar\tCtrl+X"},
        {"&Settings...\tCtrl+,", "&Ajustes...\tCtrl+,"},
        {"Get started with Brisquel", "Comienza con Brisquel"},
        {"Restart Brisquel to apply the language change.", "Reinicia Brisquel para aplicar el cambio de idioma."},
        {"Language saved. Restart Brisquel to apply it.", "Idioma guardado. Reinicia Brisquel para aplicarlo."},
        {"Provider default", "Predeterminado del proveedor"},
        {"All files (*.*)|*.*", "Todos los archivos (*.*)|*.*"},
        {"OK", "Aceptar"},
        // Not keys: returned unchanged.
        {"running", "running"},
        {"Running ", "Running "},
        {"", ""},
        {"Terminal 3", "Terminal 3"},
    };
    // The last rows show that a key has to match exactly: a different case, a trailing space or a
    // number already filled in, as in "Terminal 3", finds nothing and comes back as it was. A text
    // is therefore looked up before its values are put in.
    for (const Pair& p : pairs) EXPECT_EQ(shared::Tr(p.en), wxString::FromUTF8(p.es)) << p.en;
    EXPECT_EQ(shared::Tr(wxString::FromUTF8("Running")), wxString::FromUTF8("En ejecución"));
}

TEST_F(LanguageTest, EnglishReturnsEveryKeyUnchanged) {
    shared::SetLanguage(Language::English);
    EXPECT_EQ(shared::GetLanguage(), Language::English);
    for (const shared::TextPair& row : shared::TextTable())
        EXPECT_EQ(shared::Tr(row.english), wxString::FromUTF8(row.english));
}

TEST_F(LanguageTest, LoadSetsTheProcessLanguageSaveDoesNot) {
    testsupport::TempDir dir;
    wxString path = wxString::FromUTF8((dir / "s.ini").string());
    // Without a saved file the load below would have nothing to test, so a failure stops here.
    ASSERT_TRUE(shared::SaveLanguagePreference(Language::English, path));
    // Relies on Spanish being in force at the start, as this test does not set it. Saving writes
    // the file and leaves the running process alone; the load below makes the change.
    EXPECT_EQ(shared::GetLanguage(), Language::Spanish);
    shared::LoadLanguagePreference(path);
    EXPECT_EQ(shared::GetLanguage(), Language::English);
    EXPECT_EQ(shared::Tr("Running"), "Running");
}

TEST_F(LanguageTest, NativeDialogsUseTheToolkitCatalog) {
    // Set before the first call that loads translations; the final 1 replaces a value already in
    // the environment.
    setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
    shared::SetLanguage(Language::Spanish);
    shared::InitializeNativeTranslations();
    EXPECT_EQ(wxGetTranslation("Cancel"), "Cancelar");
    shared::SetLanguage(Language::English);
    // Changing the language is followed by a second call, so that the toolkit's texts change with
    // it. wxGetTranslation returns its argument when it has no translation, so English gives
    // "Cancel" back.
    shared::InitializeNativeTranslations();
    EXPECT_EQ(wxGetTranslation("Cancel"), "Cancel");
    // The variable belongs to the whole process, and the fixture resets just the language, so it
    // is removed here. The checks above are EXPECTs, so a failed one still reaches this line.
    unsetenv("BRISQUEL_RESOURCES_DIR");
}

}  // namespace
