/*
 * Checks the language table and the two ways into it: a lookup by id or alias, and detection from
 * a path and the file's first line. Both give a row of the table, and the plain text row stands in
 * when nothing matches.
 */
#include "editor/domain/languages.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using editor::domain::DetectLanguage;
using editor::domain::FindLanguage;

TEST(Languages, TableHasUniqueIdsAndPlainTextFirst) {
    const auto rows = editor::domain::Languages();
    // Must hold before rows[0] is read. The count is exact, so adding or removing a language means
    // changing it here.
    ASSERT_EQ(rows.size(), 35u);
    EXPECT_STREQ(rows[0].id, "plain");
    std::set<std::string> ids;
    // insert reports false in second for an id already in the set, so each repeated id fails under
    // its own name.
    for (const auto& row : rows) EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    // Lexers the styled text control lacks here are replaced.
    EXPECT_EQ(FindLanguage("toml").lexer, editor::domain::kProperties);
    EXPECT_EQ(FindLanguage("dart").lexer, editor::domain::kCpp);
    EXPECT_STREQ(FindLanguage("toml").label, "TOML");
    EXPECT_STREQ(FindLanguage("dart").label, "Dart");
}

// Keys match whole, with case and surrounding blanks ignored: "  py\t" finds python, while "ake"
// finds nothing and gives plain.
TEST(Languages, FindByIdOrAlias) {
    struct Case {
        const char* key;
        const char* id;
    } cases[] = {
        {"PY", "python"},  {"  py\t", "python"}, {"Py", "python"}, {"", "plain"},     {"   ", "plain"},
        {"h", "c"},        {"hpp", "cpp"},      {"java", "java"}, {"c#", "csharp"}, {"nothing", "plain"},
        {"cmakelists.txt", "cmake"}, {"txt", "plain"}, {"yml", "yaml"}, {".env", "ini"}, {"pipfile.lock", "json"},
        {"pipfile", "toml"},
        // Part of an alias is no alias.
        {"ake", "plain"},  {"c+", "plain"},
    };
    for (const Case& c : cases) EXPECT_STREQ(FindLanguage(c.key).id, c.id) << '"' << c.key << '"';
}

TEST(Languages, DetectFromNameExtensionAndFirstLine) {
    struct Case {
        const char* path;
        // Read only when the path settles nothing; notes.txt counts as unsettled, so "#!/bin/sh"
        // makes it shell. After env, options and assignments are skipped: "env FOO=1 node" gives
        // javascript. A version suffix is dropped, so python3.12 gives python. Program names keep
        // their case, unlike extensions: "Ruby" gives plain, but "A.CPP" gives cpp.
        const char* firstLine;
        const char* id;
    } cases[] = {
        {"/p/Makefile", "", "makefile"},
        {"/p/CMakeLists.txt", "", "cmake"},
        {"/p/Gemfile", "", "ruby"},
        {"/home/u/.bashrc", "", "shell"},
        {"/p/tsconfig.json", "", "jsonc"},
        {"/p/tsconfig.base.json", "", "jsonc"},
        {"/p/TSCONFIG.app.JSON", "", "jsonc"},
        {"/p/package.json", "", "json"},
        {"/p/.env", "", "ini"},
        {"/p/env", "", "ini"},
        {"/p/.env.local", "", "ini"},
        {"/p/a.cpp", "", "cpp"},
        {"/p/A.CPP", "", "cpp"},
        {"/p/README.md", "", "markdown"},
        {"/p/archive.tar.gz", "", "plain"},
        {"/p/notes.txt", "#!/bin/sh\n", "shell"},
        {"/p/notes.txt", "plain words\n", "plain"},
        {"/p/run", "#!/usr/bin/env -S python3 -u\n", "python"},
        {"/p/run", "#!/usr/bin/env FOO=1 node\n", "javascript"},
        {"/p/run", "#!/usr/bin/env\n", "plain"},
        {"/p/run", "#!/usr/bin/env -i\n", "plain"},
        {"/p/run", "#! /bin/bash\n", "shell"},
        {"/p/run", "#!/usr/local/bin/python3.12\r\n", "python"},
        {"/p/run", "#!/usr/bin/Ruby\n", "plain"},
        {"/p/run", "#!/usr/bin/Rscript\n", "r"},
        {"/p/run", "#!/usr/bin/pwsh\n", "powershell"},
        {"/p/run", "#!/usr/bin/deno run\n", "javascript"},
        {"/p/run", "#!\n", "plain"},
        {"/p/run", "# !/bin/sh\n", "plain"},
        // A name that is found wins over the first line.
        {"/p/a.py", "#!/bin/sh\n", "python"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(DetectLanguage(c.path, c.firstLine).id, c.id) << c.path << " / " << c.firstLine;
}

}  // namespace
