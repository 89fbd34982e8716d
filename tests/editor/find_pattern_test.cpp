/*
 * Runs a table of search patterns through IsValidFindPattern and checks which are accepted and
 * which are refused.
 */
#include "editor/domain/find_pattern.h"

#include <gtest/gtest.h>

namespace {

TEST(FindPatterns, RefusesWhatTheEngineCannotCompile) {
    struct Case {
        // Backslashes are doubled for C++: "(a\\1)" is the pattern (a\1), refused while
        // "(a)(b)\\2\\1" passes, as there both groups are closed before they are referred to.
        const char* pattern;
        bool valid;
    } cases[] = {
        {"abc", true},       {"a.c", true},        {"^abc$", true},      {"a*b+c?", true},    {"[abc]", true},
        {"[^a-z]", true},    {"[]x]", true},       {"(ab)", true},      {"(a)(b)\\2\\1", true}, {"\\<word\\>", true},
        {"\\w+\\s\\d", true}, {"a\\.b", true},     {"x**", true},        {"^", true},         {"$", true},
        {"[", false},        {"[abc", false},      {"[^]", false},       {"(c", false},       {"c)", false},
        {"()", false},       {"*a", false},        {"+", false},         {"^*", false},       {"(*a)", false},
        {"\\1(a)", false},   {"(a\\1)", false},    {"abc\\", false},     {"\\<*", false},
        // The engine repeats single elements only.
        {"(ab)+", false},    {"\\1*", false},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", true},    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", false},
    };
    // Nine groups pass and ten do not. A mismatch prints its pattern, as all rows share this line.
    for (const Case& c : cases) EXPECT_EQ(editor::domain::IsValidFindPattern(c.pattern), c.valid) << c.pattern;
}

}  // namespace
