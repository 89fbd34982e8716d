/*
 * Checks how a name is made from the first line of text that is not blank, and how a number is
 * added when the name is taken.
 */
#include "agents/domain/quick_idea_name.h"

#include <gtest/gtest.h>

namespace {

using agents::domain::QuickIdeaName;
using agents::domain::UniqueAgentName;

TEST(QuickIdeaName, FromTheFirstLineWithText) {
    // The limit counts characters: 59 letters and one two-byte letter are kept whole, 61 bytes in
    // all.
    const std::string sixty(60, 'a');
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"first line only, trimmed", "  Fix the build  \nand then the tests", "Fix the build"},
        {"cut to 60 characters", sixty + "bcd", sixty},
        {"characters, not bytes", std::string(59, 'x') + "\xc3\xa9\xc3\xa9", std::string(59, 'x') + "\xc3\xa9"},
        {"carriage returns inside become spaces", "one\rtwo\r\n", "one two"},
        {"a blank first line is skipped", "\n   \n  Refactor the parser\nmore", "Refactor the parser"},
        {"no line with text", " \n\t\n", "Quick idea"},
    };
    for (const Case& c : cases) EXPECT_EQ(QuickIdeaName(c.text, "Quick idea"), c.expected) << c.what;
}

TEST(QuickIdeaName, UniqueAmongTheProjectsAgents) {
    EXPECT_EQ(UniqueAgentName("Fix", {"Other"}), "Fix");
    EXPECT_EQ(UniqueAgentName("Fix", {"Fix"}), "Fix (2)");
    // The number rises until the name is free, whatever the order of the list.
    EXPECT_EQ(UniqueAgentName("Fix", {"Fix (2)", "Fix"}), "Fix (3)");
    // Upper and lower case count as different names.
    EXPECT_EQ(UniqueAgentName("Fix", {"fix"}), "Fix");
    EXPECT_EQ(UniqueAgentName("Quick idea", {"Quick idea", "Quick idea (2)"}), "Quick idea (3)");
}

}  // namespace
