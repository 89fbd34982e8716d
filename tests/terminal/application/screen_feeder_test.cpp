#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "terminal/application/screen_feeder.h"

namespace terminal::application {
namespace {

std::string RowText(const model::Screen& screen, int row) {
    std::string text;
    model::Cell cell;
    for (int col = 0; col < screen.Cols(); ++col) {
        screen.GetCell(row, col, cell);
        if (cell.continuation) continue;
        text += cell.char_count ? static_cast<char>(cell.chars[0]) : ' ';
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string ScrollbackText(const model::Screen& screen, std::size_t index) {
    model::ScrollbackLine line;
    if (!screen.GetScrollbackLine(index, line)) return "<none>";
    std::string text;
    for (const model::Cell& cell : line.cells) text += cell.char_count ? static_cast<char>(cell.chars[0]) : ' ';
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// `seq first last` as a terminal shows it.
std::string Seq(int first, int last) {
    std::string text;
    for (int n = first; n <= last; ++n) text += std::to_string(n) + "\r\n";
    return text;
}

// What is read is everything handed over, in order, sizes included.
TEST(ScreenFeederTest, AReaderSeesEverythingHandedOverInItsOrder) {
    ScreenFeeder feeder(std::make_unique<model::Screen>());
    feeder.Resize(10, 40);
    feeder.Feed("one\r\ntwo\r\n");
    feeder.Resize(5, 30);
    feeder.Feed("three");
    EXPECT_EQ(feeder.Rows(), 5);
    EXPECT_EQ(feeder.Cols(), 30);
    feeder.Read([](const model::Screen& screen) {
        EXPECT_EQ(screen.Rows(), 5);
        EXPECT_EQ(screen.Cols(), 30);
        std::string shown;
        for (int row = 0; row < screen.Rows(); ++row) shown += RowText(screen, row) + "|";
        EXPECT_NE(shown.find("one|two|three|"), std::string::npos) << shown;
    });
    EXPECT_EQ(feeder.Backlog(), 0u);
}

// Nobody reads the model while a terminal prints: its output waits,
// bounded, and is interpreted only once someone reads.
TEST(ScreenFeederTest, OutputIsInterpretedOnlyWhenSomeoneReads) {
    ScreenFeeder feeder(std::make_unique<model::Screen>());
    feeder.Resize(10, 40);
    const std::string output = Seq(1, 500);
    feeder.Feed(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(feeder.Backlog(), output.size()) << "the model took output nobody asked for";
    feeder.Read([](const model::Screen& screen) { EXPECT_EQ(RowText(screen, screen.Rows() - 2), "500"); });
    EXPECT_EQ(feeder.Backlog(), 0u);
}

// Output faster than the model takes it (short lines scrolling a large
// screen) never piles up: the model starts again from the latest lines,
// which are all there, in order.
TEST(ScreenFeederTest, OutputFasterThanTheModelTakesItSkipsToTheLatestLines) {
    ScreenFeeder feeder(std::make_unique<model::Screen>());
    feeder.Resize(60, 200);
    constexpr int kLast = 1200000;  // some 9 MB
    std::size_t most = 0;
    for (int first = 1; first <= kLast; first += 4000) {
        feeder.Feed(Seq(first, std::min(kLast, first + 3999)));
        most = std::max(most, feeder.Backlog());
    }
    EXPECT_LE(most, ScreenFeeder::kSkipAbove + 4000 * 8) << "the model's backlog grew past its bound";
    EXPECT_GT(feeder.Skips(), 0u) << "the model took it all: no skip was needed on this machine";
    feeder.Read([&](const model::Screen& screen) {
        // The cursor sits on the line after the last number.
        EXPECT_EQ(RowText(screen, screen.Rows() - 2), std::to_string(kLast));
        const std::size_t lines = screen.ScrollbackSize();
        ASSERT_GT(lines, 100u);
        for (std::size_t i = 0; i < lines; ++i) {
            const int expected = kLast - (screen.Rows() - 2) - static_cast<int>(lines - i);
            ASSERT_EQ(ScrollbackText(screen, i), std::to_string(expected)) << "scrollback line " << i;
        }
    });
}

}  // namespace
}  // namespace terminal::application
