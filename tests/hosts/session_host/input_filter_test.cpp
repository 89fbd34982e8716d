/*
 * Checks how escape sequences are recognised and which of them are removed from typed input. The
 * table test classifies single sequences; the others pass input through FilterInput, whose
 * InputFilter carries an unfinished sequence (pending) and an open paste (paste) from one call to
 * the next.
 */
#include "hosts/session_host/input_filter.h"

#include <gtest/gtest.h>

using session_host::ClassifyEscape;
using session_host::EscapeClass;
using session_host::FilterInput;
using session_host::InputFilter;

TEST(ClassifyEscape, Table) {
    struct Case { std::string bytes; EscapeClass kind; };
    // The classic form needs three bytes after "[M", so " a" is still incomplete. The "[<" form
    // needs three fields of one to ten digits; an eleventh digit or a third ';' is Other at once,
    // without waiting for a final byte.
    const Case cases[] = {
        {"\x1b", EscapeClass::Incomplete},
        {"\x1b[", EscapeClass::Incomplete},
        {"\x1b[20", EscapeClass::Incomplete},
        {"\x1b[200~", EscapeClass::PasteStart},
        {"\x1b[201~", EscapeClass::PasteEnd},
        {"\x1bO", EscapeClass::Other},
        {"\x1b[A", EscapeClass::Other},
        {"\x1b[M ab", EscapeClass::MouseReport},
        {"\x1b[M a", EscapeClass::Incomplete},
        {"\x1b[<", EscapeClass::Incomplete},
        {"\x1b[<0;12;5", EscapeClass::Incomplete},
        {"\x1b[<0;12;5M", EscapeClass::MouseReport},
        {"\x1b[<0;12;5m", EscapeClass::MouseReport},
        {"\x1b[<0;12;M", EscapeClass::Other},         // empty third field
        {"\x1b[<0;12M", EscapeClass::Other},          // two fields only
        {"\x1b[<;1;1M", EscapeClass::Other},          // ';' after an empty field
        {"\x1b[<0;1;1;", EscapeClass::Other},         // a third ';'
        {"\x1b[<12345678901", EscapeClass::Other},    // eleven digits
        {"\x1b[<1234567890;1;1M", EscapeClass::MouseReport},
        {"\x1b[<0;12;5X", EscapeClass::Other},
        {"\x1b[<0;12;5Mx", EscapeClass::Other},       // final byte not last
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyEscape(c.bytes), c.kind) << c.bytes.substr(1);
}

TEST(FilterInput, MouseReportsAreDroppedOnlyInCanonicalModeOutsidePaste) {
    const std::string sgr = "\x1b[<0;12;5M";
    const std::string classic = "\x1b[M !!";
    struct Case { std::string input; bool raw; std::string expected; };
    // In the paste case the first report stays and the second goes, since the end marker closes
    // the paste. A doubled ESC passes whole.
    const Case cases[] = {
        {"ls\r", false, "ls\r"},
        {"a" + sgr + "b", false, "ab"},
        {"a" + classic + "b", false, "ab"},
        {"a" + sgr + "b", true, "a" + sgr + "b"},
        {"\x1b[200~" + sgr + "\x1b[201~" + sgr, false, "\x1b[200~" + sgr + "\x1b[201~"},
        {"\x1b[A", false, "\x1b[A"},
        {"\x1b\x1b[A", false, "\x1b\x1b[A"},
    };
    for (const Case& c : cases) {
        InputFilter filter;
        EXPECT_EQ(FilterInput(filter, c.input, c.raw), c.expected) << c.input.substr(1) << " raw=" << c.raw;
        EXPECT_TRUE(filter.pending.empty());
    }
}

TEST(FilterInput, SequencesSpanFramesAndALoneEscapeWaits) {
    InputFilter filter;
    EXPECT_EQ(FilterInput(filter, "x\x1b[<0;1", false), "x");
    EXPECT_EQ(filter.pending, "\x1b[<0;1");
    // Together the two pieces form ESC[<0;1;1M, a whole report, so nothing comes out.
    EXPECT_EQ(FilterInput(filter, ";1M", false), "");
    EXPECT_TRUE(filter.pending.empty());

    // A lone ESC may be the start of a report, so it is held until the next bytes decide; "[B"
    // makes it a cursor key, and both come out together.
    EXPECT_EQ(FilterInput(filter, "\x1b", false), "");
    EXPECT_EQ(filter.pending, "\x1b");
    EXPECT_EQ(FilterInput(filter, "[B", false), "\x1b[B");

    // A paste opened in one frame protects a report in the next.
    EXPECT_EQ(FilterInput(filter, "\x1b[200~", false), "\x1b[200~");
    EXPECT_TRUE(filter.paste);
    EXPECT_EQ(FilterInput(filter, "\x1b[<0;1;1M", false), "\x1b[<0;1;1M");

    // In raw mode a plain ESC passes at once.
    InputFilter raw;
    EXPECT_EQ(FilterInput(raw, "\x1b", true), "\x1b");
    EXPECT_TRUE(raw.pending.empty());
}
