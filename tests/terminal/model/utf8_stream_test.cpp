#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/model/utf8_stream.h"

namespace {

using terminal::model::Utf8Stream;

// What the page's text must be for output cut into these pieces: the text a
// browser's UTF-8 decoder gives for the whole stream, without NUL.
TEST(Utf8Stream, PiecesCutAnywhereGiveTheTextOfTheWholeStream) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string text;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"ascii", {"plain ", "text\r\n"}, "plain text\r\n"},
        {"two-byte cut", {"caf\xC3", "\xA9"}, "caf\xC3\xA9"},
        {"three-byte cut twice", {"\xE2", "\x9C", "\x93 ok"}, "\xE2\x9C\x93 ok"},
        {"four-byte cut after three", {"\xF0\x9F\x99", "\x82"}, "\xF0\x9F\x99\x82"},
        {"NUL left out", {std::string("a\0b", 3), std::string("\0", 1)}, "ab"},
        {"stray continuation", {"a\x80z"}, "a" + replacement + "z"},
        {"Latin-1 byte", {"caf\xE9!"}, "caf" + replacement + "!"},
        {"cut sequence ended by ASCII", {"\xE2\x9C", "x"}, replacement + "x"},
        {"overlong", {"\xC0\xAF"}, replacement + replacement},
        {"surrogate", {"\xED\xA0\x80"}, replacement + replacement + replacement},
        {"above U+10FFFF", {"\xF4", "\x90\x80\x80"}, replacement + replacement + replacement + replacement},
        {"lead after lead", {"\xC3", "\xC3\xA9"}, replacement + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        Utf8Stream stream;
        std::string text;
        for (const std::string& piece : c.pieces) text += stream.Take(piece);
        EXPECT_EQ(text, c.text) << c.name;
    }
}

TEST(Utf8Stream, HoldsNoMoreThanAnUnfinishedCharacter) {
    Utf8Stream stream;
    EXPECT_EQ(stream.Take("ab\xF0\x9F"), "ab");
    EXPECT_EQ(stream.HeldBytes(), 2u);
    EXPECT_EQ(stream.Take("\x99"), "");
    EXPECT_EQ(stream.HeldBytes(), 3u);
    EXPECT_EQ(stream.Take("\x82"), "\xF0\x9F\x99\x82");
    EXPECT_EQ(stream.HeldBytes(), 0u);
    // A second byte out of range can never finish: nothing is held for it.
    EXPECT_EQ(stream.Take("\xE0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(stream.HeldBytes(), 0u);
}

}  // namespace
