/*
 * Feeds byte strings to a Screen and checks what can be read back: cells, scrollback, damage
 * rectangles, string properties and the bytes meant for the program in the terminal. Small helpers
 * turn cells into plain text, so tests can compare rows with short strings. Tests build their own
 * Screen and share no state. Damage and output are queues that a drain empties, so a test about
 * one step first drains what earlier steps left. Damage also has to be flushed before a drain
 * shows it, and AddDamage, which merges rectangles, is tested directly on a vector.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "terminal/model/damage.h"
#include "terminal/model/screen.h"

namespace terminal::model {
namespace {

// The length is passed explicitly, so the bytes need no terminator and may be split at any point,
// even inside an escape sequence.
void Feed(Screen& screen, const std::string& bytes) { screen.Feed(bytes.data(), bytes.size()); }

// The text of a cell row, wide-character halves skipped, trailing blanks trimmed.
std::string RowText(const std::vector<Cell>& cells) {
    std::string text;
    for (const Cell& c : cells) {
        if (c.continuation) continue;
        // At least one pass is made even when char_count is 0, so an empty cell adds a blank and
        // later text keeps its column: 'a', empty, 'b' gives "a b". A cell with a combining mark
        // adds one character per code point.
        for (std::size_t i = 0; i < std::max<std::size_t>(c.char_count, 1); ++i) {
            char32_t cp = c.char_count ? c.chars[i] : U' ';
            if (cp < 0x80) {
                text += static_cast<char>(cp);
            } else {
                // Anything beyond ASCII becomes a single '?', so these helpers suit ASCII rows;
                // tests of other characters read the cells directly.
                text += '?';
            }
        }
    }
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, which gives an empty
    // string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string ScreenRow(const Screen& screen, int row) {
    std::vector<Cell> cells(screen.Cols());
    for (int col = 0; col < screen.Cols(); ++col) screen.GetCell(row, col, cells[col]);
    return RowText(cells);
}

std::string ScrollbackText(const Screen& screen, std::size_t index) {
    ScrollbackLine line;
    // The marker keeps a missing line apart from a stored blank one, which reads as "".
    if (!screen.GetScrollbackLine(index, line)) return "<none>";
    return RowText(line.cells);
}

// Prints numbered lines "L0" .. "L<count-1>", each ending in CR LF.
void PrintLines(Screen& screen, int count) {
    std::string out;
    // The final CR LF leaves the cursor on a fresh row. Starting at the top of a screen with R
    // rows, count lines therefore push count - (R - 1) of them into the scrollback.
    for (int i = 0; i < count; ++i) out += "L" + std::to_string(i) + "\r\n";
    Feed(screen, out);
}

TEST(ScreenTest, WithoutTerminalEverythingIsInert) {
    // The factory returns null, so the Screen has no VTerm behind it and the calls below must cope
    // with that.
    Screen screen([](int, int) -> VTerm* { return nullptr; });
    EXPECT_EQ(screen.Rows(), 0);
    EXPECT_EQ(screen.Cols(), 0);
    Feed(screen, "abc\r\n\x1b[c");
    screen.Resize(10, 10);
    screen.SendKey(VTERM_KEY_ENTER, VTERM_MOD_NONE);
    screen.FlushDamage();
    EXPECT_EQ(screen.DrainOutput(), "");
    EXPECT_TRUE(screen.DrainDamage().empty());
    EXPECT_EQ(screen.ScrollbackSize(), 0u);
    ScrollbackLine line;
    // Set to a value a fresh line doesn't have, to show that a failed lookup leaves the caller's
    // object alone.
    line.continuation = true;
    EXPECT_FALSE(screen.GetScrollbackLine(0, line));
    EXPECT_TRUE(line.continuation);  // untouched
    Cell cell;
    // GetCell differs from the scrollback lookup: it must overwrite the caller's cell with a
    // default blank, so a stale 'x' may not survive.
    cell.codepoint = 'x';
    screen.GetCell(0, 0, cell);
    EXPECT_EQ(cell.codepoint, 32u);
    EXPECT_EQ(cell.width, 1);
    EXPECT_EQ(cell.char_count, 0u);
}

TEST(ScreenTest, StartsAt24By80) {
    Screen screen;
    EXPECT_EQ(screen.Rows(), 24);
    EXPECT_EQ(screen.Cols(), 80);
}

TEST(ScreenTest, PlainAndWideCharacters) {
    Screen screen;
    Feed(screen, "abc");
    Cell cell;
    const char32_t expected[] = {U'a', U'b', U'c'};
    for (int col = 0; col < 3; ++col) {
        screen.GetCell(0, col, cell);
        EXPECT_EQ(cell.codepoint, static_cast<uint32_t>(expected[col]));
        EXPECT_EQ(cell.char_count, 1u);
        EXPECT_EQ(cell.width, 1);
    }
    screen.GetCell(0, 3, cell);
    EXPECT_EQ(cell.codepoint, 32u);
    EXPECT_EQ(cell.char_count, 0u);

    Feed(screen, "\r\n\xe4\xbd\xa0x");  // U+4F60, a wide character, then x
    screen.GetCell(1, 0, cell);
    EXPECT_EQ(cell.codepoint, 0x4F60u);
    EXPECT_EQ(cell.width, 2);
    EXPECT_FALSE(cell.continuation);
    // The right half of a wide character has codepoint 0, not the 32 of a blank, and the next
    // character starts two columns after the base.
    screen.GetCell(1, 1, cell);
    EXPECT_TRUE(cell.continuation);
    EXPECT_EQ(cell.codepoint, 0u);
    EXPECT_EQ(cell.char_count, 0u);
    screen.GetCell(1, 2, cell);
    EXPECT_EQ(cell.codepoint, static_cast<uint32_t>('x'));
}

TEST(ScreenTest, CombiningMarksStayInTheirBaseCell) {
    Screen screen;
    Feed(screen, "e\xcc\x81!");  // e + COMBINING ACUTE ACCENT, then !
    Cell cell;
    screen.GetCell(0, 0, cell);
    ASSERT_EQ(cell.char_count, 2u);
    EXPECT_EQ(cell.chars[0], static_cast<uint32_t>('e'));
    EXPECT_EQ(cell.chars[1], 0x301u);
    screen.GetCell(0, 1, cell);
    EXPECT_EQ(cell.codepoint, static_cast<uint32_t>('!'));
}

TEST(ScreenTest, PositionsOutsideTheScreenGiveDefaultCells) {
    Screen screen;
    Feed(screen, "\x1b[1m#");
    Cell cell;
    // One step past each edge of the 24 by 80 screen, whose valid positions are 0..23 and 0..79.
    // The bold '#' at the origin would show up if a negative position were clamped to 0.
    for (auto [row, col] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {24, 0}, {0, 80}}) {
        // The cell is reused, so it is dirtied before each read; otherwise a GetCell that wrote
        // nothing could pass.
        cell.bold = true;
        cell.codepoint = 'x';
        screen.GetCell(row, col, cell);
        EXPECT_EQ(cell.codepoint, 32u) << row << "," << col;
        EXPECT_FALSE(cell.bold);
        EXPECT_FALSE(cell.foreground.IsOk());
    }
}

TEST(ScreenTest, AttributesAndColoursAreConverted) {
    Screen screen;
    screen.SetDefaults(Colour(10, 20, 30), Colour(40, 50, 60));
    // The parameters are bold, italic, underline, reverse, strikethrough, palette red as
    // foreground and direct RGB 1,2,3 as background. The 0 before "4:3" clears them all, leaving
    // 'c' with the curly underline alone.
    Feed(screen, "a\x1b[1;3;4;7;9;31;48;2;1;2;3mb\x1b[0;4:3mc");
    Cell cell;
    screen.GetCell(0, 0, cell);
    EXPECT_FALSE(cell.bold || cell.italic || cell.underline || cell.reverse || cell.strikethrough);
    EXPECT_EQ(cell.foreground, Colour(10, 20, 30));
    EXPECT_EQ(cell.background, Colour(40, 50, 60));

    screen.GetCell(0, 1, cell);
    EXPECT_TRUE(cell.bold && cell.italic && cell.underline && cell.reverse && cell.strikethrough);
    // Reverse is reported as a flag and the colours are not swapped, so code that draws the cell
    // has to apply it.
    EXPECT_EQ(cell.background, Colour(1, 2, 3));
    // Palette red resolved to RGB, not left as an index.
    EXPECT_TRUE(cell.foreground.IsOk());
    // A lower bound, so the test doesn't depend on the exact shade of red in the palette.
    EXPECT_GT(cell.foreground.Red(), 100);
    EXPECT_EQ(cell.foreground.Green(), 0);
    EXPECT_EQ(cell.foreground.Alpha(), 255);

    screen.GetCell(0, 2, cell);  // curly underline still counts as underline
    EXPECT_TRUE(cell.underline);
    EXPECT_FALSE(cell.bold);
}

TEST(ScreenTest, ScrollbackKeepsTheNewestLinesWithinItsLimit) {
    Screen screen;
    // 24 rows: 1001 + 23 lines push exactly 1001 lines off the top.
    PrintLines(screen, 1001 + 23);
    ASSERT_EQ(screen.ScrollbackSize(), 1000u);
    // Index 0 is the oldest line. L0..L1000 were pushed, one more than the default limit of 1000
    // holds, so the oldest was dropped.
    EXPECT_EQ(ScrollbackText(screen, 0), "L1");  // L0 is gone
    EXPECT_EQ(ScrollbackText(screen, 999), "L1000");
    EXPECT_EQ(ScrollbackText(screen, 1000), "<none>");

    // Lowering the limit trims stored lines at once, from the oldest end: of L1..L1000 the last
    // ten, L991..L1000, remain.
    screen.SetScrollbackLimit(10);
    ASSERT_EQ(screen.ScrollbackSize(), 10u);
    EXPECT_EQ(ScrollbackText(screen, 0), "L991");
    EXPECT_EQ(ScrollbackText(screen, 9), "L1000");

    // A limit of zero empties the scrollback and also keeps later lines from being stored.
    screen.SetScrollbackLimit(0);
    EXPECT_EQ(screen.ScrollbackSize(), 0u);
    PrintLines(screen, 50);
    EXPECT_EQ(screen.ScrollbackSize(), 0u);
}

TEST(ScreenTest, ScrollbackLinesKeepTheirCells) {
    Screen screen;
    Feed(screen, "\x1b[1mX\x1b[0m\r\n");
    // With the X line this makes 24 line feeds from the top row; the first 23 move the cursor to
    // the bottom and the last scrolls X off.
    PrintLines(screen, 23);
    ASSERT_EQ(screen.ScrollbackSize(), 1u);
    ScrollbackLine line;
    ASSERT_TRUE(screen.GetScrollbackLine(0, line));
    // The line is stored at full screen width, blanks included, not cut after its last character.
    ASSERT_EQ(line.cells.size(), 80u);
    EXPECT_EQ(line.cells[0].codepoint, static_cast<uint32_t>('X'));
    EXPECT_TRUE(line.cells[0].bold);
    EXPECT_FALSE(line.continuation);  // libvterm 0.3.3 never reports continuation

    screen.ClearScrollback();
    EXPECT_EQ(screen.ScrollbackSize(), 0u);
}

TEST(ScreenTest, EraseScrollbackSequenceClearsIt) {
    Screen screen;
    PrintLines(screen, 40);
    ASSERT_GT(screen.ScrollbackSize(), 0u);
    Feed(screen, "\x1b[3J");
    EXPECT_EQ(screen.ScrollbackSize(), 0u);
}

TEST(ScreenTest, GrowingPullsTheNewestLinesBackPaddedWithDefaultColours) {
    Screen screen;
    screen.SetDefaults(Colour(1, 2, 3), Colour(4, 5, 6));
    screen.Resize(5, 10);
    // Four of the five rows hold text at the end, so 12 - 4 = 8 lines, L0..L7, have scrolled off.
    PrintLines(screen, 12);  // L0..L11; the cursor ends on an empty last row
    const std::size_t before = screen.ScrollbackSize();
    ASSERT_EQ(before, 8u);
    EXPECT_EQ(ScrollbackText(screen, before - 1), "L7");

    screen.Resize(8, 10);
    // Three new rows take three lines out of the scrollback, newest first. They land above the old
    // contents in their original order: L5, L6, L7, then L8, which was the top row.
    EXPECT_EQ(screen.ScrollbackSize(), before - 3);
    EXPECT_EQ(ScreenRow(screen, 0), "L5");
    EXPECT_EQ(ScreenRow(screen, 2), "L7");
    EXPECT_EQ(ScreenRow(screen, 3), "L8");
    Cell pad;
    // Column 9 lies beyond the two characters of "L5", so this is a blank that must carry the
    // colours given to SetDefaults.
    screen.GetCell(0, 9, pad);
    EXPECT_EQ(pad.codepoint, 32u);
    EXPECT_EQ(pad.foreground, Colour(1, 2, 3));
    EXPECT_EQ(pad.background, Colour(4, 5, 6));
}

TEST(ScreenTest, PulledBackLineWiderThanStoredIsPadded) {
    Screen screen;
    screen.Resize(3, 4);
    Feed(screen, "ab\r\ncd\r\nef\r\ngh");  // "ab" scrolled off at 4 columns
    ASSERT_EQ(screen.ScrollbackSize(), 1u);
    // The extra row brings "ab" back. It was stored with 4 cells, so columns 4 to 11 have no
    // stored cell and must be filled with blanks.
    screen.Resize(4, 12);
    EXPECT_EQ(screen.ScrollbackSize(), 0u);
    EXPECT_EQ(ScreenRow(screen, 0), "ab");
    Cell cell;
    screen.GetCell(0, 11, cell);
    EXPECT_EQ(cell.codepoint, 32u);
    EXPECT_EQ(cell.width, 1);
}

TEST(ScreenTest, ResizeToTheSameOrAnInvalidSizeChangesNothing) {
    Screen screen;
    Feed(screen, "hello");
    screen.Resize(24, 80);
    // One bad dimension rejects the whole call, even when the other is valid.
    screen.Resize(0, 80);
    screen.Resize(24, -1);
    EXPECT_EQ(screen.Rows(), 24);
    EXPECT_EQ(screen.Cols(), 80);
    EXPECT_EQ(ScreenRow(screen, 0), "hello");
    // A valid size must still work after the rejected ones.
    screen.Resize(30, 100);
    EXPECT_EQ(screen.Rows(), 30);
    EXPECT_EQ(screen.Cols(), 100);
}

// Screens that made libvterm's rewrapping abort the process on a resize:
// the model must survive any resize whatever the screen holds.
TEST(ScreenDeathTest, ResizingNeverEndsTheProcess) {
    const std::string twenty(20, 'a');
    // The bytes are fed at 7 rows by 24 columns, then the sizes, as rows and columns, are applied
    // in order to the same screen.
    struct Case {
        std::string bytes;
        std::vector<std::pair<int, int>> sizes;
    };
    const std::vector<Case> cases = {
        {"\x1b[2J\x1b[K\x1b[B" + twenty + "\x1b[J\x1b[Aa\x1b[2J" + twenty + "\b" + twenty + "\r" + twenty,
         {{16, 18}, {12, 12}, {7, 9}}},
        {std::string(81, 'a') + "\b\x1b[K", {{20, 80}, {24, 100}, {24, 79}}},
    };
    for (const Case& c : cases) {
        // The body runs in a child process, so an abort in libvterm fails this case without ending
        // the test run. Exit code 0 means the last size took effect, 3 that the row count is
        // wrong; an abort gives neither.
        EXPECT_EXIT(
            {
                Screen screen;
                screen.Resize(7, 24);
                Feed(screen, c.bytes);
                for (const auto& [rows, cols] : c.sizes) screen.Resize(rows, cols);
                std::exit(screen.Rows() == c.sizes.back().first ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(ScreenTest, TitleTakesEffectOnlyWithItsFinalFragment) {
    Screen screen;
    // The title sequence is split across two Feed calls, so its text reaches the Screen in pieces
    // and must stay hidden until the terminator.
    Feed(screen, "\x1b]2;Hello ");
    EXPECT_EQ(screen.Title(), "");
    Feed(screen, "world\x07");
    EXPECT_EQ(screen.Title(), "Hello world");
    Feed(screen, "\x1b]1;icon\x1b\\");
    EXPECT_EQ(screen.IconName(), "icon");
    EXPECT_EQ(screen.Title(), "Hello world");

    // A new initial fragment discards a half-collected title.
    std::string half = "stale";
    // The two flags are initial and final: this fragment opens a title without finishing it.
    screen.AppendStringProperty(VTERM_PROP_TITLE, VTermStringFragment{half.data(), half.size(), true, false});
    std::string fresh = "fresh";
    screen.AppendStringProperty(VTERM_PROP_TITLE, VTermStringFragment{fresh.data(), fresh.size(), true, false});
    EXPECT_EQ(screen.Title(), "Hello world");
    // An empty closing fragment still commits what was collected, and its null pointer must be
    // harmless because the length is 0.
    screen.AppendStringProperty(VTERM_PROP_TITLE, VTermStringFragment{nullptr, 0, false, true});
    EXPECT_EQ(screen.Title(), "fresh");
}

// A title left open takes in whatever follows it until a terminator comes,
// perhaps never: what is kept of it has a limit, cut at a character.
TEST(ScreenTest, ATitleThatNeverEndsKeepsOnlyItsFirstBytes) {
    Screen screen;
    Feed(screen, "\x1b]2;");
    const std::string page(1 << 20, 'a');
    // Sends 64 MiB into the open title; the text kept must stop growing at kMaxStringProperty.
    for (int i = 0; i < 64; ++i) Feed(screen, page);
    Feed(screen, "\x07");
    EXPECT_EQ(screen.Title(), std::string(Screen::kMaxStringProperty, 'a'));

    // Two single bytes followed by three-byte characters put the limit inside a character. After
    // the last one that fits, two bytes remain, too few for another, so the title ends 2 below the
    // limit.
    std::string wide = "\x1b]2;xy";
    while (wide.size() < Screen::kMaxStringProperty + 16) wide += "\xe6\x95\xb0";  // 数
    Feed(screen, wide + "\x07");
    EXPECT_EQ(screen.Title().size(), Screen::kMaxStringProperty - 2) << "no character cut in half";
    EXPECT_EQ(screen.Title().substr(0, 5), "xy\xe6\x95\xb0");
    // Reaching the limit must not affect the next title, which starts afresh.
    Feed(screen, "\x1b]2;short\x07");
    EXPECT_EQ(screen.Title(), "short");
}

TEST(ScreenTest, DrainsReturnEmptyTheSecondTime) {
    Screen screen;
    // One feed fills both queues: the query produces a reply for DrainOutput, the text produces
    // damage.
    Feed(screen, "\x1b[c" "abc");  // device attributes query: libvterm answers
    screen.FlushDamage();
    EXPECT_NE(screen.DrainOutput(), "");
    EXPECT_FALSE(screen.DrainDamage().empty());
    EXPECT_EQ(screen.DrainOutput(), "");
    EXPECT_TRUE(screen.DrainDamage().empty());
}

TEST(ScreenTest, DamageIsBufferedUntilFlushed) {
    Screen screen;
    screen.FlushDamage();
    screen.DrainDamage();  // the reset at construction
    Feed(screen, "abc");
    EXPECT_TRUE(screen.DrainDamage().empty());
    screen.FlushDamage();
    std::vector<VTermRect> damage = screen.DrainDamage();
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].start_row, 0);
    EXPECT_EQ(damage[0].start_col, 0);
    // The end column is exclusive, so 3 covers "abc"; a wider rectangle is accepted too.
    EXPECT_GE(damage[0].end_col, 3);
}

TEST(DamageTest, MergesNeighboursAndCollapsesPastTheLimit) {
    struct Case {
        const char* name;
        VTermRect first, second;
        std::size_t count;
        VTermRect last;
    };
    // Rectangles are start row, end row, start column, end column, with exclusive ends. Rows 0..1
    // and 1..2 share an edge and merge, while 0..1 and 2..3 leave row 1 between them and stay
    // apart. A merge yields the bounding box, so it can cover cells that neither rectangle had.
    const Case cases[] = {
        {"overlapping", {0, 2, 0, 5}, {1, 3, 3, 8}, 1, {0, 3, 0, 8}},
        {"touching edge", {0, 1, 0, 5}, {1, 2, 0, 5}, 1, {0, 2, 0, 5}},
        {"apart in rows", {0, 1, 0, 5}, {2, 3, 0, 5}, 2, {2, 3, 0, 5}},
        {"apart in columns", {0, 1, 0, 2}, {0, 1, 3, 4}, 2, {0, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        std::vector<VTermRect> damage;
        AddDamage(damage, c.first);
        AddDamage(damage, c.second);
        ASSERT_EQ(damage.size(), c.count) << c.name;
        EXPECT_EQ(damage.back().start_row, c.last.start_row) << c.name;
        EXPECT_EQ(damage.back().end_row, c.last.end_row) << c.name;
        EXPECT_EQ(damage.back().start_col, c.last.start_col) << c.name;
        EXPECT_EQ(damage.back().end_col, c.last.end_col) << c.name;
    }

    std::vector<VTermRect> damage;
    // Rows 5, 7, 9 and so on up to 515 leave a gap of one row between neighbours, so nothing
    // merges and the list reaches 256 entries.
    for (int i = 0; i < 256; ++i) AddDamage(damage, VTermRect{i * 2 + 5, i * 2 + 6, 7, 9});
    ASSERT_EQ(damage.size(), 256u);
    // This one touches none of the others, so the collapse comes from the count alone. The result
    // is the box around all 257: rows 0 to 516, columns 2 to 9.
    AddDamage(damage, VTermRect{0, 1, 2, 3});
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].start_row, 0);
    EXPECT_EQ(damage[0].end_row, 255 * 2 + 6);
    EXPECT_EQ(damage[0].start_col, 2);
    EXPECT_EQ(damage[0].end_col, 9);
}

TEST(ScreenTest, InputOperationsProduceTerminalBytes) {
    Screen screen;
    screen.SendKey(VTERM_KEY_ENTER, VTERM_MOD_NONE);
    screen.SendCharacter('c', VTERM_MOD_CTRL);
    screen.SendCharacter(0xE9, VTERM_MOD_NONE);
    // Enter gives CR, Ctrl+C gives byte 3, and U+00E9 is sent as its two UTF-8 bytes.
    EXPECT_EQ(screen.DrainOutput(), "\r\x03\xc3\xa9");

    screen.SetFocused(true);  // focus reporting is off
    screen.StartPaste();      // bracketed paste is off
    EXPECT_EQ(screen.DrainOutput(), "");

    // Turns on focus reporting (1004) and bracketed paste (2004), so the calls that were silent
    // above now produce bytes.
    Feed(screen, "\x1b[?1004h\x1b[?2004h");
    EXPECT_TRUE(screen.FocusReporting());
    screen.SetFocused(false);
    screen.StartPaste();
    screen.EndPaste();
    EXPECT_EQ(screen.DrainOutput(), "\x1b[O\x1b[200~\x1b[201~");

    Feed(screen, "\x1b[?1000h\x1b[?1006h");
    EXPECT_EQ(screen.MouseMode(), VTERM_PROP_MOUSE_CLICK);
    // In click mode a move sends nothing but sets the position for the button press that follows.
    // Row 2, column 4 is reported from one and column first, as 5;3.
    screen.SendMouseMove(2, 4, VTERM_MOD_NONE);
    screen.SendMouseButton(1, true, VTERM_MOD_NONE);
    EXPECT_EQ(screen.DrainOutput(), "\x1b[<0;5;3M");
}

TEST(ScreenTest, RecordsTerminalProperties) {
    Screen screen;
    EXPECT_TRUE(screen.CursorVisible());
    EXPECT_EQ(screen.CursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
    // Hides the cursor, enters the alternate screen, picks a blinking bar and moves the cursor.
    // The move comes last and counts from one, so 3;7 reads back as row 2, column 6.
    Feed(screen, "\x1b[?25l\x1b[?1049h\x1b[5 q\x1b[3;7H");
    EXPECT_FALSE(screen.CursorVisible());
    EXPECT_TRUE(screen.AlternateScreen());
    EXPECT_EQ(screen.CursorShape(), VTERM_PROP_CURSORSHAPE_BAR_LEFT);
    EXPECT_TRUE(screen.CursorBlink());
    EXPECT_EQ(screen.CursorPosition().row, 2);
    EXPECT_EQ(screen.CursorPosition().col, 6);
    Feed(screen, "\x1b[?1049l");
    EXPECT_FALSE(screen.AlternateScreen());
}

}  // namespace
}  // namespace terminal::model
