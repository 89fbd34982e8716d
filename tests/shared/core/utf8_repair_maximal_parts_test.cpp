#include "shared/core/text_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using shared::core::RepairUtf8;

constexpr char kR[] = "\xEF\xBF\xBD";

TEST(RepairUtf8Test, KeepsWellFormedTextAndReplacesEachIllFormedPart) {
    struct Case {
        std::string in;
        std::string out;
    };
    Case const cases[] = {
        {"", ""},
        {"plain ascii\n\t{}", "plain ascii\n\t{}"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82\xF4\x8F\xBF\xBF", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82\xF4\x8F\xBF\xBF"},
        {"caf\xE9", std::string("caf") + kR},                        // Latin-1 at the end
        {"\xE9t\xE9!", std::string(kR) + "t" + kR + "!"},              // Latin-1 inside
        {"\xC0\xAF", std::string(kR) + kR},                            // overlong lead and a stray continuation
        {"\xE0\x80\xAF", std::string(kR) + kR + kR},                   // overlong three-byte form
        {"\xED\xA0\x80", std::string(kR) + kR + kR},                   // surrogate
        {"\xF4\x90\x80\x80", std::string(kR) + kR + kR + kR},          // above U+10FFFF
        {"\xE2\x82", kR},                                              // cut sequence at the end: one part
        {"\xE2\x82x", std::string(kR) + "x"},                          // cut sequence before ASCII
        {"\xF0\x9F\x99", kR},                                          // cut four-byte sequence
        {"\x80\xBF", std::string(kR) + kR},                            // lone continuations
        {"\xFF\xFE", std::string(kR) + kR},
        {std::string("a\0b", 3), std::string("a\0b", 3)},             // NUL is valid UTF-8
    };
    for (auto const& c : cases) EXPECT_EQ(RepairUtf8(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
