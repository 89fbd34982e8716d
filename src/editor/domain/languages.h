#pragma once

// The editor's fixed table of languages and how a file's language is found
// from its name and first line.

#include <span>
#include <string_view>

namespace editor::domain {

// Lexer numbers of the styled text control (wxSTC_LEX_*).
enum Lexer : int {
    kPlainText = 1,
    kPython = 2,
    kCpp = 3,
    kHtml = 4,
    kXml = 5,
    kPerl = 6,
    kSql = 7,
    kProperties = 9,
    kMakefile = 11,
    kLua = 15,
    kRuby = 22,
    kCss = 38,
    kYaml = 48,
    kBash = 62,
    kCMake = 80,
    kR = 86,
    kPowerShell = 88,
    kMarkdown = 98,
    kRust = 111,
    kJson = 120,
};

struct Language {
    const char* id;         // lower case, unique
    const char* label;      // English; shown through the text table
    const char* aliases;    // space-separated extensions, file names, interpreters
    int lexer;
    const char* keywords;   // keyword set 0
    const char* keywords2;  // keyword set 1
};

// Every row, in table order; row 0 is plain text, the fallback everywhere.
std::span<const Language> Languages();

// The row whose id or one of whose aliases equals `key` (letter case and
// surrounding white space ignored); row 0 when none does. Earlier rows win.
const Language& FindLanguage(std::string_view key);

// The row for a file from its name, its extension and its first line (a
// "#!" line names the interpreter).
const Language& DetectLanguage(std::string_view path, std::string_view firstLine);

}  // namespace editor::domain
