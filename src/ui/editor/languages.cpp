/*
 * Connects the language table in the domain code to the styled text control. The lookups convert
 * their text to UTF-8 and pass the domain's answer on. ApplyLanguage sets the lexer, keywords and
 * options, and ApplySyntaxColors then colours the styles of whichever lexer the control has, so it
 * must run after ApplyLanguage and again whenever the theme changes.
 */
#include "ui/editor/languages.h"

#include <initializer_list>

#include <wx/stc/stc.h>

#include "shared/theme.h"

namespace ui::editor {
namespace {

namespace domain = ::editor::domain;

// One lexer's style numbers, grouped by the theme colour they take. The lists only refer to their
// numbers, which live as long as the static table; a list filled from a temporary would dangle.
struct StyleColours {
    int lexer;
    std::initializer_list<int> keyword, string, number, type, muted, error;
};

// Style numbers of each lexer by theme colour. Lexers not listed (plain
// text) keep the default colours.
const StyleColours kStyleColours[] = {
    {2, {5, 15}, {3, 4, 6, 7, 16, 17, 18, 19}, {2}, {8, 9, 14}, {1, 12}, {}},
    {3, {5, 9}, {6, 7, 13, 14, 20, 21, 22}, {4}, {16, 19}, {1, 2, 3, 15, 23, 24}, {}},
    {4, {1, 2, 14, 22, 47, 121}, {6, 7, 17, 19, 24, 25, 48, 49, 52, 53, 119, 120}, {5, 45, 122}, {3, 4, 10, 104, 123, 126}, {9, 20, 29, 42, 43, 44, 124, 125}, {}},
    {5, {1, 2, 14, 22, 47, 121}, {6, 7, 17, 19, 24, 25, 48, 49, 52, 53, 119, 120}, {5, 45, 122}, {3, 4, 10, 104, 123, 126}, {9, 20, 29, 42, 43, 44, 124, 125}, {}},
    {6, {5, 9}, {6, 7, 17, 18, 19, 20, 23, 24, 25, 26, 27, 28, 29, 30}, {4}, {12, 13, 14, 15}, {2, 3, 31}, {}},
    {7, {5}, {6, 7, 24}, {4}, {16, 23}, {1, 2, 3, 15}, {}},
    {9, {2}, {4}, {}, {5}, {1}, {}},
    {11, {2, 5}, {}, {}, {3}, {1}, {}},
    {15, {5}, {6, 7, 8}, {4}, {13, 14, 15, 20}, {1, 2, 3}, {}},
    {22, {5}, {6, 7, 12, 18, 21, 22, 23, 24, 25, 26, 27, 28, 41, 42, 43, 44}, {4}, {8, 9, 13, 14, 15, 16, 17}, {2, 3}, {}},
    {38, {1, 3, 4, 11, 12, 18, 22}, {13, 14}, {8}, {2, 6, 7, 10, 15, 16, 17, 19, 23}, {9}, {}},
    {48, {3, 6}, {7}, {4}, {2, 5}, {1}, {8}},
    {62, {4}, {5, 6}, {3}, {9, 10}, {2}, {}},
    {80, {5, 9, 10, 11, 12}, {2, 3, 4}, {14}, {6, 7, 13}, {1}, {}},
    {86, {2}, {6, 7, 13, 14}, {5}, {3, 4}, {1}, {}},
    {88, {8, 9}, {2, 3, 14, 15}, {4}, {5, 10, 11}, {1, 13, 16}, {}},
    {98, {2, 3, 6, 7, 8, 9, 10, 11}, {19, 20, 21}, {}, {18}, {}, {}},
    {111, {6, 19}, {13, 14, 15, 21, 22, 23, 24, 25}, {5}, {7, 8, 18}, {1, 2, 3, 4}, {}},
    {120, {11}, {2}, {1}, {4}, {6, 7}, {13}},
};

// Compares the text, case included; comparing the two `const char*` values directly would compare
// addresses.
bool IdIn(const char* id, std::initializer_list<const char*> ids) {
    for (const char* candidate : ids)
        if (wxString(id) == candidate) return true;
    return false;
}

// Lexer properties are strings, so a switch is written as "1" or "0".
const char* Flag(bool on) { return on ? "1" : "0"; }

}  // namespace

Language const& FindLanguage(wxString const& key) { return domain::FindLanguage(key.utf8_string()); }

Language const& DetectLanguage(wxString const& path, wxString const& firstLine) {
    return domain::DetectLanguage(path.utf8_string(), firstLine.utf8_string());
}

// Can be called repeatedly on one control, so each setting is written whether on or off and
// nothing lingers from the previous language.
void ApplyLanguage(wxStyledTextCtrl& editor, Language const& language) {
    const char* id = language.id;
    // Comes first because keyword lists go to the lexer in use at the time.
    editor.SetLexer(language.lexer);
    // Empties the sets the new language does not fill, such as set 4, which a page with PHP uses.
    for (int set = 0; set <= 8; ++set) editor.SetKeyWords(set, wxString());
    editor.SetKeyWords(0, language.keywords);
    editor.SetKeyWords(1, language.keywords2);

    editor.SetProperty("fold", "1");
    editor.SetProperty("fold.html", "1");
    editor.SetProperty("fold.comment", "1");
    editor.SetProperty("lexer.markdown.header.eolfill", "1");
    editor.SetProperty("lexer.cpp.track.preprocessor", "0");
    editor.SetProperty("lexer.cpp.update.preprocessor", "0");
    // Going from "swift" to "go" turns this and the hash-quoted strings back to "0" and the
    // back-quoted strings to "1".
    editor.SetProperty("lexer.cpp.triplequoted.strings", Flag(IdIn(id, {"kotlin", "swift", "java", "csharp"})));
    editor.SetProperty("lexer.cpp.backquoted.strings", Flag(IdIn(id, {"go", "javascript", "typescript"})));
    editor.SetProperty("lexer.cpp.hashquoted.strings", Flag(IdIn(id, {"swift"})));
    editor.SetProperty("lexer.cpp.allow.dollars",
                       Flag(IdIn(id, {"javascript", "typescript", "java", "kotlin", "csharp"})));
    editor.SetProperty("lexer.css.scss.language", Flag(IdIn(id, {"scss"})));
    editor.SetProperty("lexer.css.less.language", Flag(IdIn(id, {"less"})));
    editor.SetProperty("lexer.json.allow.comments", Flag(IdIn(id, {"jsonc"})));

    // Recipe lines in a makefile must begin with a tab, and Go code is conventionally indented
    // with tabs; the other languages insert spaces.
    editor.SetUseTabs(IdIn(id, {"makefile", "go"}));
    // Width 0 hides the fold margin for plain text.
    editor.SetMarginWidth(2, language.lexer == domain::kPlainText ? 0 : 14);

    // Must follow the general keyword set-up above, because it overwrites sets 0 and 1.
    if (language.lexer == domain::kHtml || language.lexer == domain::kXml) {
        // Scripts and PHP embedded in a page are coloured too.
        editor.SetKeyWords(0, wxString());
        editor.SetKeyWords(1, domain::FindLanguage("javascript").keywords);
        editor.SetKeyWords(4, domain::FindLanguage("php").keywords);
    }
}

// Sets foregrounds but resets none: styles missing from the row, or coloured for an earlier lexer,
// keep what they have. A lexer without a row changes nothing.
void ApplySyntaxColors(wxStyledTextCtrl& editor) {
    const shared::EditorTheme theme = shared::EditorTheme::Current();
    const int lexer = editor.GetLexer();
    for (const StyleColours& row : kStyleColours) {
        if (row.lexer != lexer) continue;
        const std::pair<std::initializer_list<int>, wxColour> groups[] = {
            {row.keyword, theme.keyword}, {row.string, theme.string}, {row.number, theme.number},
            {row.type, theme.type},       {row.muted, theme.comment}, {row.error, theme.error},
        };
        // For lexer 9, style 2 takes the keyword colour, 4 the string colour, 5 the type colour
        // and 1 the comment colour; its empty number and error lists do nothing.
        for (const auto& [styles, colour] : groups)
            for (int style : styles) editor.StyleSetForeground(style, colour);
        // The first row for a lexer wins, so a second row with the same number would have no
        // effect.
        return;
    }
}

}  // namespace ui::editor
