/*
 * Checks how theme, language and font preferences are read from and saved to an ini file, with
 * what permissions, and what survives bad content. An empty wxString as the path stands for the
 * default file under HOME; other paths are used as given. Readers fall back to defaults and leave
 * the file alone, while a save keeps the readable content, changes its own keys and writes the
 * result back. The fuzz fixture sends odd and random files through the same readers and saves,
 * with a handler installed that collects wx assertions.
 */
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/settings_file.h"
#include "shared/theme.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <wx/debug.h>

namespace {

using namespace std::string_literals;

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Built independently of the code under test, so a change of the default location shows up as a
// failure here.
std::filesystem::path HomeSettings() {
    return std::filesystem::path(std::getenv("HOME")) / ".tamberlode" / "settings.ini";
}

wxString Str(const std::filesystem::path& p) { return wxString::FromUTF8(p.string()); }

// Gives 0 for a missing file, so a comparison with 0700 or 0600 also fails when nothing was
// created.
unsigned Mode(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST(SettingsFile, DefaultPathFollowsHome) {
    EXPECT_EQ(shared::FontSettingsPath(), Str(HomeSettings()));
}

TEST(SettingsFile, MissingFileReadsDefaultsAndCreatesNothing) {
    EXPECT_EQ(shared::ReadThemePreference(wxString()), shared::ThemeKind::Dark);
    EXPECT_EQ(shared::ReadLanguagePreference(wxString()), shared::Language::Spanish);
    // The parent folder is checked, not just the file, because a reader that prepared the folder
    // and then found no file would also leave a trace.
    EXPECT_FALSE(std::filesystem::exists(HomeSettings().parent_path()));
}

TEST(SettingsFile, LanguageValues) {
    // Only the exact lower-case ids count. EN is not taken as en, and an unknown or empty value
    // gives Spanish, the same default as for a missing file.
    struct Case {
        const char* stored;
        shared::Language expected;
    } cases[] = {{"en", shared::Language::English}, {"es", shared::Language::Spanish},
                 {"EN", shared::Language::Spanish}, {"fr", shared::Language::Spanish},
                 {"", shared::Language::Spanish}};
    TempDir dir;
    for (const Case& c : cases) {
        WriteFile(dir / "s.ini", std::string("[Interface]\nLanguage=") + c.stored + "\n");
        EXPECT_EQ(shared::ReadLanguagePreference(Str(dir / "s.ini")), c.expected) << c.stored;
    }
}

TEST(SettingsFile, ThemeIdsMapExactly) {
    TempDir dir;
    // Going through the table itself means a theme added there is tested without a change here.
    for (const auto& row : shared::ThemeKinds()) {
        WriteFile(dir / "s.ini", std::string("[Interface]\nTheme=") + row.id + "\n");
        EXPECT_EQ(shared::ReadThemePreference(Str(dir / "s.ini")), row.kind) << row.id;
    }
    // Near misses must fall back to Dark. Catppuccin-Latte is the telling one for case: a
    // comparison that ignored case would return the latte theme. The id with a trailing blank
    // shows that the value is not trimmed into a match.
    for (const char* id : {"Dark", "Catppuccin-Latte", "brisquel-sage ", "nonsense"}) {
        WriteFile(dir / "s.ini", std::string("[Interface]\nTheme=") + id + "\n");
        EXPECT_EQ(shared::ReadThemePreference(Str(dir / "s.ini")), shared::ThemeKind::Dark) << id;
    }
}

TEST(SettingsFile, LanguageSaveCreatesPrivateFolderAndOnlyItsKey) {
    ASSERT_TRUE(shared::SaveLanguagePreference(shared::Language::English, wxString()));
    EXPECT_EQ(Mode(HomeSettings().parent_path()), 0700u);
    EXPECT_EQ(Mode(HomeSettings()), 0600u);
    // The whole file is compared, so a save that also wrote theme or font defaults would fail.
    // After the second save the key is still there once, with its value replaced instead of a
    // second line added.
    EXPECT_EQ(ReadFile(HomeSettings()), "[Interface]\nLanguage=en\n");
    ASSERT_TRUE(shared::SaveLanguagePreference(shared::Language::Spanish, wxString()));
    EXPECT_EQ(ReadFile(HomeSettings()), "[Interface]\nLanguage=es\n");
}

TEST(SettingsFile, SavesKeepOtherGroups) {
    // The first two groups belong to neither the theme, the language nor the fonts. A save that
    // wrote only what it knows would lose them.
    WriteFile(HomeSettings(),
              "[QuickThought]\nProvider=claude\n[remote]\nserverUrl=wss://example.test/share\n"
              "[Interface]\nLanguage=en\n");
    ASSERT_TRUE(shared::SaveThemePreference(shared::ThemeKind::Sage, wxString()));
    ASSERT_TRUE(shared::SaveFontPreferences(wxString()));
    // Opening the settings afresh reads what reached the disk, not what a saving call still held
    // in memory.
    auto config = shared::OpenSettings(wxString());
    EXPECT_EQ(config->Read("QuickThought/Provider", ""), "claude");
    EXPECT_EQ(config->Read("remote/serverUrl", ""), "wss://example.test/share");
    EXPECT_EQ(config->Read("Interface/Language", ""), "en");
    EXPECT_EQ(config->Read("Interface/Theme", ""), "brisquel-sage");
    EXPECT_EQ(shared::ReadLanguagePreference(wxString()), shared::Language::English);
    EXPECT_EQ(shared::ReadThemePreference(wxString()), shared::ThemeKind::Sage);
}

TEST(SettingsFile, FontSaveWritesFourKeysInOrder) {
    ASSERT_TRUE(shared::SaveFontPreferences(wxString()));
    auto prefs = shared::GetFontPreferences();
    // The expected text is built from the preferences in effect, so the test holds whichever faces
    // are installed. Comparing the complete text fixes the order of the keys as well as their
    // number.
    std::string expected = "[Fonts]\nInterface=" + std::string(prefs.interfaceFace.utf8_str()) +
                           "\nTerminal=" + std::string(prefs.terminalFace.utf8_str()) + "\nInterfaceSize=" +
                           std::to_string(prefs.interfaceSize) + "\nTerminalSize=" +
                           std::to_string(prefs.terminalSize) + "\n";
    EXPECT_EQ(ReadFile(HomeSettings()), expected);
}

TEST(SettingsFile, UnknownThemeKindWritesNothing) {
    WriteFile(HomeSettings(), "[Interface]\nTheme=brisquel-sage\n");
    // The casts make values with no row in the theme table, one above and one below the valid
    // kinds. The save has to refuse them and leave the stored theme as it was, since there is no
    // id to write.
    EXPECT_FALSE(shared::SaveThemePreference(static_cast<shared::ThemeKind>(9), wxString()));
    EXPECT_FALSE(shared::SaveThemePreference(static_cast<shared::ThemeKind>(-1), wxString()));
    EXPECT_EQ(ReadFile(HomeSettings()), "[Interface]\nTheme=brisquel-sage\n");
}

TEST(SettingsFile, FolderThatCannotBeCreatedFailsEverySave) {
    TempDir dir;
    // A regular file in the middle of the path makes creating the folder fail whatever rights the
    // process has, which a folder with its permissions removed would not do for root.
    WriteFile(dir / "blocker", "a file where a folder should be");
    wxString path = Str(dir / "blocker" / "sub" / "settings.ini");
    EXPECT_FALSE(shared::SaveThemePreference(shared::ThemeKind::Dark, path));
    EXPECT_FALSE(shared::SaveLanguagePreference(shared::Language::English, path));
    EXPECT_FALSE(shared::SaveFontPreferences(path));
    EXPECT_FALSE(std::filesystem::exists(dir / "blocker" / "sub"));
}

TEST(SettingsFile, ExplicitPathIsUsedAsGiven) {
    TempDir dir;
    wxString path = Str(dir / "deep" / "er" / "prefs.ini");
    ASSERT_TRUE(shared::SaveThemePreference(shared::ThemeKind::CatppuccinLatte, path));
    EXPECT_EQ(ReadFile(dir / "deep" / "er" / "prefs.ini"), "[Interface]\nTheme=catppuccin-latte\n");
    // Two folder levels were missing. The outer one is checked as well, because a private inner
    // folder alone would leave deep open to listing by others.
    EXPECT_EQ(Mode(dir / "deep"), 0700u);
    // A save with its own path must not touch the default file as well.
    EXPECT_FALSE(std::filesystem::exists(HomeSettings()));
}

TEST(SettingsFile, IntegerKeysFallBackOnText) {
    TempDir dir;
    WriteFile(dir / "s.ini", "[Fonts]\nInterfaceSize=abc\nTerminalSize=14\n");
    auto config = shared::OpenSettings(Str(dir / "s.ini"));
    // Text that is no number gives the caller's default, just as a missing key does. For
    // TerminalSize the default 13 differs from the stored 14, so the result shows which of the two
    // was used.
    EXPECT_EQ(shared::ReadSettingsInteger(*config, "Fonts/InterfaceSize", 16), 16);
    EXPECT_EQ(shared::ReadSettingsInteger(*config, "Fonts/TerminalSize", 13), 14);
    EXPECT_EQ(shared::ReadSettingsInteger(*config, "Fonts/Missing", 7), 7);
}

// One bad line must cost only itself: the good line after it still counts. A CR at the end of a
// line belongs to the line ending, while one in the middle spoils the line. In the last case the
// bad line is the language key, so the default remains.
TEST(SettingsFile, UnreadableLinesAreSkippedAndGoodKeysStay) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* language;  // what the good line after the bad one gives
    } cases[] = {
        {"keyless line", "[Interface]\n  =x\nLanguage=en\n", "en"},
        {"NUL inside a line", "[Interface]\nTheme=a\0b\nLanguage=en\n"s, "en"},
        {"invalid UTF-8 line", "[Interface]\nTheme=\xc0\xaf\nLanguage=en\n", "en"},
        {"lone CR inside a line", "[Interface]\nTheme=a\rb\r\nLanguage=en\r\n", "en"},
        {"bad line is the key itself", "[Interface]\nLanguage=\xff\n", "es"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFile(dir / "s.ini", c.bytes);
        EXPECT_EQ(shared::ReadLanguagePreference(Str(dir / "s.ini")),
                  std::string(c.language) == "en" ? shared::Language::English : shared::Language::Spanish)
            << c.what;
        // Reading must not repair the file on disk; the bad lines stay until something is saved.
        EXPECT_EQ(ReadFile(dir / "s.ini"), c.bytes) << c.what;
    }
}

// A save rewrites the file from what was parsed. Readable keys from other groups survive together
// with the new one, but a line that could not be read is lost for good.
TEST(SettingsFile, SavingOverAnUnreadFileKeepsOnlyWhatCouldBeRead) {
    TempDir dir;
    const auto path = dir / "s.ini";
    WriteFile(path, "[Other]\nKeep=1\n=broken\n[Interface]\nTheme=catppuccin-latte\n");
    ASSERT_TRUE(shared::SaveLanguagePreference(shared::Language::English, Str(path)));
    const std::string saved = ReadFile(path);
    EXPECT_NE(saved.find("Keep=1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Theme=catppuccin-latte"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Language=en"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("broken"), std::string::npos) << saved;
    // The file was first written by the test helper, so this checks the mode of a file that a save
    // replaced, not one it created.
    EXPECT_EQ(Mode(path), 0600u);

    // An oversized file reads as empty; a save then writes just the new key.
    WriteFile(path, "[Interface]\nTheme=catppuccin-latte\n" + std::string(shared::kMaxSettingsFileBytes, '#'));
    // The padding alone reaches the size limit, so the lines before it push the file over. The
    // theme stands at the very start, yet Dark is returned: the file is not read up to the limit
    // but ignored as a whole.
    EXPECT_EQ(shared::ReadThemePreference(Str(path)), shared::ThemeKind::Dark);
    ASSERT_TRUE(shared::SaveLanguagePreference(shared::Language::English, Str(path)));
    // The padding and the old theme are gone, so the result is a few dozen bytes instead of the
    // oversized text.
    EXPECT_LT(ReadFile(path).size(), 100u);
}

// Whatever a user or another program writes into settings.ini, the readers
// and a save go through without a single wx assertion (each one is a dialog
// in the application).
class SettingsFuzz : public ::testing::Test {
protected:
    // The assertion handler is global to wx, so the former one is kept for TearDown. The list is
    // static and would otherwise still hold entries from an earlier test.
    void SetUp() override {
        previous_ = wxSetAssertHandler(&SettingsFuzz::OnAssert);
        asserts().clear();
    }
    void TearDown() override { wxSetAssertHandler(previous_); }

    // The handler is a plain function pointer without an object, so what it collects has to be
    // reachable from a static function. The local static is created on first use and shared by the
    // tests of this fixture.
    static std::vector<std::string>& asserts() {
        static std::vector<std::string> seen;
        return seen;
    }
    // Records the assertion and returns, so the code that raised it carries on and one file can
    // add several entries.
    static void OnAssert(const wxString& file, int line, const wxString&, const wxString& condition,
                         const wxString& message) {
        asserts().push_back(file.utf8_string() + ":" + std::to_string(line) + " " + condition.utf8_string() + " " +
                            message.utf8_string());
    }

    // Every reader of the file, then a save over it.
    static void LoadAndSave(const std::filesystem::path& path) {
        const wxString file = Str(path);
        shared::ReadLanguagePreference(file);
        shared::ReadThemePreference(file);
        shared::LoadFontPreferences(file);
        auto config = shared::OpenSettings(file);
        wxString value;
        // These two keys have no reader among the calls above, so they are read directly to make
        // the config object walk into other groups.
        config->Read("QuickThought/Provider", &value);
        config->Read("remote/serverUrl", &value);
        shared::SaveLanguagePreference(shared::Language::English, file);
        shared::SaveFontPreferences(file);
        // What the save wrote reads back without assertions too.
        shared::ReadThemePreference(file);
    }

    wxAssertHandler_t previous_ = nullptr;
};

TEST_F(SettingsFuzz, RepeatedAndOddGroupHeadersLoadWithoutAssertions) {
    // In wx config paths a slash separates groups, a dot means the same group and two dots its
    // parent, so [x/../Interface] ends up at Interface. Several headers can therefore name one
    // group, which must neither assert nor hide the key. A header without its closing bracket
    // opens no group, so its Language line is not found and Spanish is expected.
    struct Case {
        const char* what;
        std::string text;
        const char* language;  // what Interface/Language reads as afterwards
    } cases[] = {
        {"a group twice", "[t]\na=1\n[t]\nb=2\n[Interface]\nLanguage=en\n", "en"},
        {"the read group twice", "[Interface]\nTheme=dark\n[Other]\nx=1\n[Interface]\nLanguage=en\n", "en"},
        {"an empty group twice", "[t]\n[t]\n[Interface]\nLanguage=en\n", "en"},
        {"one group under two spellings", "[a/b]\n[a]\n[a/./b]\nx=1\n[x/../Interface]\nLanguage=en\n", "en"},
        {"escaped header", "[I\\nterface]\nLanguage=en\n[Interface]\nTheme=dark\n", "en"},
        {"root spelled as a group", "Language=x\n[..]\ny=1\n[/]\nz=2\n[Interface]\nLanguage=en\n", "en"},
        {"header without its end", "[Interface\nLanguage=en\n", "es"},
        {"keys that read as empty", "[Interface]\n\\\t =1\n\xe3\x80\x80=2\n \\=3\nLanguage=en\n", "en"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFile(dir / "s.ini", c.text);
        // The language has to be read before LoadAndSave, which saves English and would make the
        // check pass or fail for the wrong reason.
        EXPECT_EQ(shared::ReadLanguagePreference(Str(dir / "s.ini")),
                  std::string(c.language) == "en" ? shared::Language::English : shared::Language::Spanish)
            << c.what;
        LoadAndSave(dir / "s.ini");
        // The streamed text is evaluated only when the expectation fails, and then the list has an
        // entry, so front() is not called on an empty vector.
        EXPECT_TRUE(asserts().empty()) << c.what << ": " << asserts().front();
        // Clearing keeps one case's assertions from being blamed on the next.
        asserts().clear();
    }
}

TEST_F(SettingsFuzz, RandomFilesLoadWithoutAssertions) {
    // Pieces that INI syntax and wx's config paths give a meaning to, plus
    // bytes that are not text.
    const std::vector<std::string> pieces = {"[",
                                             "]",
                                             "[t]",
                                             "[Interface]",
                                             "[Fonts]",
                                             "[a/b]",
                                             "/",
                                             "..",
                                             ".",
                                             "\\",
                                             "=",
                                             "#",
                                             ";",
                                             "\"",
                                             "Interface",
                                             "Fonts",
                                             "Theme",
                                             "Language",
                                             "InterfaceSize",
                                             "Terminal",
                                             "t",
                                             "a",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\n",
                                             "\n",
                                             "\r\n",
                                             "\xc3\xa9",
                                             "\xe3\x80\x80",
                                             "\xc2\xa0",
                                             "\xff",
                                             std::string(1, '\0'),
                                             "en",
                                             "19",
                                             "dark"};
    // The fixed seed makes the files the same in each run, so a reported round can be repeated.
    // The standard fixes the generator's output, and the plain remainder below avoids the
    // distributions, whose results may differ between libraries.
    std::mt19937 random(46);
    TempDir dir;
    const auto path = dir / "s.ini";
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        // The remainder is 0 to 59, so a file has 1 to 60 pieces and is not empty.
        const int count = 1 + static_cast<int>(random() % 60);
        // The newline is listed three times among the 36 pieces, so it is drawn more often and the
        // text breaks into lines, giving headers and keys a chance to stand at the start of one.
        // The NUL piece is built by count, as a literal would end before it.
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        WriteFile(path, text);
        LoadAndSave(path);
        if (!asserts().empty()) {
            // The complete text goes into the message, so a failing file can be copied into the
            // table of fixed cases above.
            ADD_FAILURE() << "round " << round << ": " << asserts().front() << "\nfile: " << text;
            // Stopping at the first failure keeps the report short, and leaving the loop instead
            // of the function still lets the preferences be reset below.
            break;
        }
    }
    // A random file can hold a valid font key, such as InterfaceSize with 19, and loading it
    // changes the process-wide preferences. They are set back so that later tests in the process
    // start from the defaults.
    shared::SetFontPreferences(shared::DefaultFontPreferences());
}

}  // namespace
