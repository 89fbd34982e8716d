// Every text the sources look up has its Spanish in the table. The sources
// are read as text: look-ups are calls of shared::Tr and shared::TrCount,
// and of a file's own functions and lambdas that hand one of their
// parameters on to a look-up (AddButton(parent, row, "Save", ...)); an
// argument is a string literal, a name given a literal in the file or its
// header, or the branches of a ?: between those.

#include "shared/language.h"
#include "shared/text_table.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The cast is needed because std::isalnum is undefined for a negative value, which a byte of a
// UTF-8 letter can be where char is signed.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with comments blanked out, raw strings emptied and character
// literals made harmless, so only plain string literals remain.
std::string Code(const std::string& text) {
    // One pass copies the text to `out`, with one branch for each construct that could hide or
    // fake a quote. The order matters: inside a string literal "//" starts no comment, which holds
    // because the literal's branch consumes it whole. Anything unterminated runs to the end of the
    // text.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (text.compare(i, 2, "//") == 0) {
            // Stops on the newline, not after it, so the next round copies it and the words on
            // both sides stay apart.
            i = text.find('\n', i);
            if (i == std::string::npos) i = n;
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
            out += ' ';
        } else if (text.compare(i, 2, "R\"") == 0 && (i == 0 || !IsWordChar(text[i - 1]))) {
            // The closing mark depends on the delimiter between the quote and the "(": for
            // R"x(...)x" it is `)x"`. Quotes inside the raw text therefore do not end it.
            const std::size_t open = text.find('(', i);
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(close, open);
            i = end == std::string::npos ? n : end + close.size();
            // An empty literal remains in its place, so an argument list keeps its number of
            // arguments.
            out += "\"\"";
        } else if (text[i] == '"') {
            // A backslash moves two characters on, so \" does not end the literal. The literal is
            // copied with its escapes as written; Decode resolves them later.
            std::size_t j = i + 1;
            while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            out.append(text, i, j + 1 - i);
            i = j + 1;
        } else if (text[i] == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
            // The condition of this branch leaves out a quote that follows a letter or digit, so
            // the separator in 1'000 is copied as it is and does not open a literal.
            std::size_t j = i + 1;
            while (j < n && text[j] != '\'') j += text[j] == '\\' ? 2 : 1;
            // The character itself is dropped because a quote or a bracket, as in '"' or '(',
            // would mislead the later scans, which pair quotes and count brackets.
            out += "' '";
            i = j + 1;
        } else {
            out += text[i++];
        }
    }
    return out;
}

void AppendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The bytes of one literal's body, escapes decoded.
std::string Decode(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A backslash that is the last byte has nothing to escape and is kept as it is.
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        const char e = body[++i];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x': {
                // As in C++, \x takes as many hex digits as follow. `end` is one past the last
                // digit, and `i` goes back to that digit because the loop adds one: in \xC2\xB7
                // the first escape stops at the second backslash.
                std::size_t end = i + 1;
                while (end < body.size() && std::isxdigit(static_cast<unsigned char>(body[end]))) ++end;
                out += static_cast<char>(std::stoul(body.substr(i + 1, end - i - 1), nullptr, 16));
                i = end - 1;
                break;
            }
            case 'u':
                AppendUtf8(out, std::stoul(body.substr(i + 1, 4), nullptr, 16));
                i += 4;
                break;
            default:
                out += e;
        }
    }
    return out;
}

std::size_t SkipBlanks(const std::string& code, std::size_t at) {
    while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
    return at;
}

// One or more adjacent literals from `at` (blanks first); their joined
// bytes, and the position after them. False when no literal starts there.
bool Literals(const std::string& code, std::size_t at, std::string& value, std::size_t& end) {
    // `value` is cleared first, so it is empty when the result is false.
    value.clear();
    bool any = false;
    for (at = SkipBlanks(code, at); at < code.size() && code[at] == '"'; at = SkipBlanks(code, at)) {
        std::size_t close = at + 1;
        while (close < code.size() && code[close] != '"') close += code[close] == '\\' ? 2 : 1;
        // Each literal is decoded before it is joined to the others. Joining first would let a \x
        // escape at the end of one literal swallow hex digits that begin the next.
        value += Decode(code.substr(at + 1, close - at - 1));
        at = close + 1;
        any = true;
    }
    // The last SkipBlanks has already run, so this lies past any blanks after the literals too,
    // and it is set even when none was found.
    end = at;
    return any;
}

// `text` as nothing but literals: their joined bytes.
bool OnlyLiterals(const std::string& text, std::string& value) {
    // The literals must reach the end of the text: `"a" "b"` passes as ab, while `"a" + name` is
    // refused because of what follows.
    std::size_t end = 0;
    return Literals(text, 0, value, end) && SkipBlanks(text, end) == text.size();
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\n");
    // A blank text has no first character to cut from, so it gives an empty string.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The top-level pieces of a bracketed list that starts after `open`,
// split at `separators`; `end` is set after the closing bracket.
std::vector<std::string> Split(const std::string& code, std::size_t open, const std::string& separators,
                               std::size_t* end = nullptr) {
    // There is one piece from the start, so an empty list gives one empty piece, not none. With
    // `a, f(b, c), "x,y")` and "," the pieces are `a`, ` f(b, c)` and ` "x,y"`, blanks kept.
    std::vector<std::string> parts(1);
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            // A literal is copied whole, so separators and brackets inside it are neither split at
            // nor counted.
            std::size_t close = i + 1;
            while (close < code.size() && code[close] != '"') close += code[close] == '\\' ? 2 : 1;
            parts.back().append(code, i, close + 1 - i);
            i = close;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            // A closing bracket at depth 0 has no partner after `open`, so it is the one that ends
            // the list.
            if (depth == 0) {
                if (end) *end = i + 1;
                return parts;
            }
            --depth;
        }
        // Both colons of `::` are kept, so splitting a ?: at ":" leaves `shared::Name` in one
        // piece. Reading code[i + 1] at the last character is allowed, as it gives the terminating
        // null.
        const bool scope = c == ':' && (code[i + 1] == ':' || (i > 0 && code[i - 1] == ':'));
        if (depth == 0 && !scope && separators.find(c) != std::string::npos) {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    // The list was not closed: what was read is still returned, and `end` is the end of the code.
    if (end) *end = code.size();
    return parts;
}

// Positions just after "name(" for every call (or definition) of `name`.
std::vector<std::size_t> Calls(const std::string& code, const std::string& name) {
    std::vector<std::size_t> found;
    for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        // A match must be a whole word: a search for Tr passes over the Tr in TrCount, since no
        // "(" follows it, and over one inside a longer name. `shared::Tr(` does match, because ":"
        // is no word character.
        if (at > 0 && IsWordChar(code[at - 1])) continue;
        const std::size_t after = SkipBlanks(code, at + name.size());
        if (after < code.size() && code[after] == '(' && !IsWordChar(code[at + name.size()]))
            found.push_back(after + 1);
    }
    return found;
}

using Constants = std::map<std::string, std::set<std::string>>;

// Names given a literal: `name = "..."`, `name[] = "..."`.
void AddConstants(const std::string& code, Constants& constants) {
    // Works backwards from each run of literals: over blanks to an "=", over blanks and an
    // optional [] to a name. The search then goes on after the run, so its remaining literals are
    // not read again.
    for (std::size_t at = code.find('"'); at != std::string::npos;) {
        std::string value;
        std::size_t end = 0;
        if (!Literals(code, at, value, end)) break;
        std::size_t back = at;
        while (back > 0 && std::isspace(static_cast<unsigned char>(code[back - 1]))) --back;
        // The second test tells `name = "a"` from the comparison `name == "a"`. For != or += the
        // sign before the "=" is no word character, so the name comes out empty and nothing is
        // added.
        if (back > 0 && code[back - 1] == '=' && (back < 2 || code[back - 2] != '=')) {
            std::size_t name = back - 1;
            while (name > 0 && std::isspace(static_cast<unsigned char>(code[name - 1]))) --name;
            if (name >= 2 && code[name - 1] == ']' && code[name - 2] == '[') name -= 2;
            const std::size_t nameEnd = name;
            while (name > 0 && IsWordChar(code[name - 1])) --name;
            // A name given several literals keeps them all, and each one then has to be in the
            // table.
            if (name < nameEnd) constants[code.substr(name, nameEnd - name)].insert(value);
        }
        at = code.find('"', end);
    }
}

// The texts an argument names.
std::vector<std::string> Texts(const std::string& argument, const Constants& constants) {
    // Adds the text of a literal, or the texts of a known constant. Any other expression adds
    // nothing, so a text computed at run time is passed over without an error.
    auto named = [&](const std::string& part, std::vector<std::string>& out) {
        std::string value;
        if (OnlyLiterals(part, value)) {
            out.push_back(value);
            return;
        }
        if (auto it = constants.find(Trimmed(part)); it != constants.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
    };
    std::vector<std::string> out;
    named(argument, out);
    if (!out.empty()) return out;
    // cond ? "a" : "b"
    const std::vector<std::string> parts = Split(argument + ")", 0, "?:");
    // Fewer than three pieces means there is no ?:. In `n == 1 ? "a" : "b"` piece 0 is the
    // condition and is skipped, so the texts are a and b. A chained ?: gives five pieces, and its
    // inner condition adds nothing unless it is itself a known constant.
    if (parts.size() < 3) return {};
    for (std::size_t i = 1; i < parts.size(); ++i) named(parts[i], out);
    return out;
}

// Where a parameter named `name` of the function or lambda around `at` is:
// the callee's name and the parameter's index; empty when none is found.
std::pair<std::string, std::size_t> ParameterOf(const std::string& code, std::size_t at, const std::string& name) {
    // Goes back from the call through the earlier uses of the name, so the nearest parameter list
    // that fits wins. The argument in the call itself is usually the first use met, and is
    // rejected below because no body follows it.
    for (std::size_t use = code.rfind(name, at); use != std::string::npos && use > 0; use = code.rfind(name, use - 1)) {
        if (IsWordChar(code[use - 1]) || IsWordChar(code[use + name.size()])) continue;
        // The enclosing "(": a parameter list when its ")" opens a body.
        int depth = 0;
        // Walking backwards, each ")" opens a nested pair and each "(" closes one; a "(" at depth
        // 0 encloses the use. Reaching ";" or a brace first means the use is in a statement, not
        // in a parameter list.
        std::size_t open = use;
        while (open > 0) {
            const char c = code[--open];
            if (c == ')') ++depth;
            if (c == '(' && depth-- == 0) break;
            if (c == ';' || c == '{' || c == '}') {
                open = std::string::npos;
                break;
            }
        }
        if (open == std::string::npos || open == 0) continue;
        std::size_t close = 0;
        const std::vector<std::string> params = Split(code, open + 1, ",", &close);
        std::size_t body = SkipBlanks(code, close);
        for (const char* word : {"const", "override", "mutable", "noexcept"})
            if (code.compare(body, std::strlen(word), word) == 0) body = SkipBlanks(code, body + std::strlen(word));
        // After the list and its qualifiers a definition goes on with "{", with ":" for a
        // constructor's initializers, or with "->" for a return type. A plain call goes on with
        // something else, such as ";".
        if (body >= code.size() || (code[body] != '{' && code[body] != ':' && code[body] != '-')) continue;
        std::size_t index = params.size();
        for (std::size_t i = 0; i < params.size(); ++i) {
            // The default value is cut off so that the parameter's name comes last. The name must
            // then end the piece as a whole word: `const char* label = "x"` matches label but not
            // abel.
            const std::string param = Trimmed(params[i].substr(0, params[i].find('=')));
            if (param.size() >= name.size() && param.compare(param.size() - name.size(), name.size(), name) == 0 &&
                (param.size() == name.size() || !IsWordChar(param[param.size() - name.size() - 1])))
                index = i;
        }
        if (index == params.size()) continue;
        // Its name: "Name(" or "name = [...](".
        std::size_t end = open;
        while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1]))) --end;
        // A "]" before the list means a lambda. `auto add = [&](const char* label) {` gives add
        // and 0. A lambda without a name cannot be searched for by name, so the walk goes on
        // outwards.
        if (end > 0 && code[end - 1] == ']') {
            end = code.rfind('[', end - 1);
            while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1]))) --end;
            if (end == 0 || code[end - 1] != '=') continue;
            --end;
            while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1]))) --end;
        }
        std::size_t start = end;
        while (start > 0 && IsWordChar(code[start - 1])) --start;
        const std::string callee = code.substr(start, end - start);
        // `if (label) {` has the shape of a definition, so the keywords are ruled out by name.
        if (callee.empty() || callee == "if" || callee == "for" || callee == "while" || callee == "switch" ||
            callee == "catch" || callee == "return")
            continue;
        return {callee, index};
    }
    return {};
}

using Lookups = std::map<std::string, std::set<std::size_t>>;

// The places are a set, so a text looked up several times through one function of a file is
// reported once for it.
struct Found {
    std::map<std::string, std::set<std::string>> texts;  // text -> where
};

void ScanFile(const fs::path& file, const std::string& code, const Constants& constants, Found& found) {
    // The text module's look-ups, then the file's own that hand a
    // parameter on to one, until no more are found.
    Lookups lookups{{"Tr", {0}}, {"TrCount", {1, 2}}};
    // Each round looks at the calls of the functions known so far, so a wrapper around a wrapper
    // is found one round later. The rounds end because another one follows only when a new
    // function and index was added, and a file has a limited number of those.
    for (bool grew = true; grew;) {
        grew = false;
        // The loops walk a copy because new functions and indexes are added to `lookups` inside
        // them.
        const Lookups known = lookups;
        for (const auto& [function, indexes] : known)
            for (std::size_t call : Calls(code, function)) {
                const std::vector<std::string> args = Split(code, call, ",");
                for (std::size_t index : indexes) {
                    if (index >= args.size()) continue;
                    std::string arg = Trimmed(args[index]);
                    // The suffix is eight characters long; without it `label.c_str()` is the plain
                    // name `label`, which can be a parameter.
                    if (arg.size() > 8 && arg.compare(arg.size() - 8, 8, ".c_str()") == 0) arg.resize(arg.size() - 8);
                    // Only a bare name can be a parameter handed on. Names in `constants` are left
                    // to Texts, which gives their literals.
                    if (arg.empty() || !std::all_of(arg.begin(), arg.end(), IsWordChar) || constants.count(arg))
                        continue;
                    const auto [callee, at] = ParameterOf(code, call, arg);
                    if (!callee.empty() && lookups[callee].insert(at).second) grew = true;
                }
            }
    }
    const std::string where = fs::relative(file, testsupport::SourceDir()).string();
    // A second walk, now over the complete set of functions. Calls also returns definitions, but a
    // parameter such as `const char* label` is neither a literal nor a constant's name and gives
    // no text.
    for (const auto& [function, indexes] : lookups)
        for (std::size_t call : Calls(code, function)) {
            const std::vector<std::string> args = Split(code, call, ",");
            for (std::size_t index : indexes)
                if (index < args.size())
                    for (const std::string& text : Texts(args[index], constants))
                        found.texts[text].insert(where + " (" + function + ")");
        }
}

Found ScanSources() {
    Found found;
    // All files are read before the first is scanned, because a file needs the constants of its
    // sibling, which can come later in the order.
    std::map<fs::path, std::string> code;
    for (const auto& entry : fs::recursive_directory_iterator(testsupport::SourceDir() / "src")) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
            code[entry.path()] = Code(testsupport::ReadFile(entry.path()));
    }
    for (const auto& [file, text] : code) {
        if (file.filename() == "text_table.cpp") continue;
        Constants constants;
        // The file is itself one of the two, so x.cpp and x.h in the same directory both see the
        // constants of the pair.
        for (const char* ext : {".cpp", ".h"}) {
            fs::path sibling = file;
            sibling.replace_extension(ext);
            if (auto it = code.find(sibling); it != code.end()) AddConstants(it->second, constants);
        }
        ScanFile(file, text, constants, found);
    }
    return found;
}

TEST(TextLookups, EveryTextTheCodeLooksUpHasItsSpanish) {
    std::map<std::string, std::string> table;
    for (const shared::TextPair& row : shared::TextTable()) table.emplace(row.english, row.spanish);
    const Found found = ScanSources();

    // The reading finds look-ups of every kind it knows.
    for (const char* text : {"Device not removed",                         // through a file's wrapper
                             "The stored password could not be removed. "  // through a lambda around it
                             "Unlock your system credential store and try again.",
                             " finished its task.",                 // a branch of ?:
                             "Terminal initialization timed out.",  // a constant of the header
                             "%zu subagent",                        // TrCount
                             "Open in browser"})                    // a parameter further down the list
        EXPECT_TRUE(found.texts.count(text)) << text;
    // The loop below would pass if the scan found nothing, so this floor makes a scan that
    // suddenly reads far less fail.
    EXPECT_GT(found.texts.size(), 550u);

    for (const auto& [text, where] : found.texts) {
        // EXPECT_TRUE does not stop the test, so one run lists all missing texts with the places
        // that use them.
        std::string places;
        for (const std::string& place : where) places += " " + place;
        EXPECT_TRUE(table.count(text)) << "no Spanish for \"" << text << "\" looked up in" << places;
    }
}

// A row whose Spanish is its English is a word both languages share, never a
// forgotten translation.
TEST(TextLookups, TextsTheSameInBothLanguagesAreTheOnesThatAre) {
    const std::set<std::string> shared{"Error",      "Terminal",     "Host",  "General", "No",
                                       "Pipeline 1", "Terminal %zu", "Top P", "Top K",   "Catppuccin Latte",
                                       "Bluetooth",  "Git",          "Wi-Fi"};
    for (const shared::TextPair& row : shared::TextTable()) {
        // Compared as a std::string, so the contents decide. Only rows of the table are checked: a
        // word in the list above without a row is not reported.
        if (std::string(row.english) != row.spanish) continue;
        EXPECT_TRUE(shared.count(row.english)) << row.english;
    }
}

// Zero takes the plural in both languages, so only a count of 1 selects the first text.
TEST(TextLookups, CountsTakeTheSingularForOneInBothLanguages) {
    struct Case {
        shared::Language language;
        std::size_t count;
        const char* text;
    } cases[] = {
        {shared::Language::English, 1, "1 session"},  {shared::Language::English, 2, "2 sessions"},
        {shared::Language::English, 0, "0 sessions"}, {shared::Language::Spanish, 1, "1 sesión"},
        {shared::Language::Spanish, 2, "2 sesiones"}, {shared::Language::Spanish, 0, "0 sesiones"},
    };
    for (const Case& c : cases) {
        shared::SetLanguage(c.language);
        EXPECT_EQ(shared::TrCount(c.count, "%zu session", "%zu sessions"), wxString::FromUTF8(c.text));
    }
    // This also leaves the process in Spanish when the test ends, whatever language the last case
    // used.
    shared::SetLanguage(shared::Language::Spanish);
    EXPECT_EQ(shared::TrCount(1, "%zu subagent", "%zu subagents"), wxString::FromUTF8("1 subagente"));
    EXPECT_EQ(shared::TrCount(3, "%zu subagent", "%zu subagents"), wxString::FromUTF8("3 subagentes"));
}

}  // namespace
