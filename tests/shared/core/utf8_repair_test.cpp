/*
 * Feeds RepairUtf8 valid and broken byte strings and compares the result exactly, then passes it
 * to IsValidUtf8, so the two functions must agree on what well-formed text is.
 */
#include <gtest/gtest.h>

#include "shared/core/text_utils.h"

namespace shared::core {
namespace {

TEST(RepairUtf8, ReplacesEachStrayByteAndKeepsValidText) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // Each rejected byte gives its own replacement here: the three bytes of the surrogate ED A0 80
    // become three marks, not one. The split literal in the last row keeps b from being read as
    // another hex digit of \xFF.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
        {"caf\xE9", "caf" + replacement},                          // Latin-1
        {"\xC3", replacement},                                     // cut off at the end
        {"\xC0\xAF", replacement + replacement},                   // overlong
        {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
        {"a\xFF" "b", "a" + replacement + "b"},
    };
    for (const Case& c : cases) {
        const std::string repaired = RepairUtf8(c.in);
        EXPECT_EQ(repaired, c.out) << c.in;
        EXPECT_TRUE(IsValidUtf8(repaired));
    }
}

}  // namespace
}  // namespace shared::core
