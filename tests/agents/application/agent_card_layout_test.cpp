/*
 * Checks the pure calculations behind the agent cards and the trace text, with expected values
 * worked out by hand. The placements share a margin of 28 and a row step of 172, which is a card
 * height of 148 plus a gap of 24.
 */
#include "agents/application/agent_card_layout.h"
#include "agents/application/trace_text.h"

#include <gtest/gtest.h>

using namespace agents::application;

TEST(AgentCardLayout, CardSizeFromTheFont) {
    struct Case {
        int charWidth, charHeight, width, height;
    };
    // The 5 by 10 font gives the same card as the 8 by 14 one, so small fonts do not shrink it
    // below 320 by 148.
    for (Case c : {Case{8, 14, 320, 148}, Case{10, 22, 340, 158}, Case{5, 10, 320, 148}}) {
        EXPECT_EQ(CardWidthFor(c.charWidth), c.width) << c.charWidth;
        EXPECT_EQ(CardHeightFor(c.charHeight), c.height) << c.charHeight;
    }
}

TEST(AgentCardLayout, GridColumnsAndRows) {
    // Three columns need 28 + 3 * 320 + 2 * 24 + 28 = 1064 of the 1100 pixels, so the fourth card
    // wraps to y = 28 + 172 = 200.
    CardLayout grid = GridCardLayout(5, 1100, 600, 320, 148);
    ASSERT_EQ(grid.rects.size(), 5u);
    EXPECT_EQ(grid.rects[0], (CardRect{28, 28, 320, 148}));
    EXPECT_EQ(grid.rects[1].x, 372);
    EXPECT_EQ(grid.rects[2].x, 716);
    EXPECT_EQ(grid.rects[3], (CardRect{28, 200, 320, 148}));
    EXPECT_EQ(grid.virtualWidth, 1100);
    EXPECT_EQ(grid.virtualHeight, 600);
    // Tall content grows the virtual height; a narrow view keeps one column
    // of narrower cards.
    EXPECT_EQ(GridCardLayout(12, 1100, 300, 320, 148).virtualHeight, 4 * 172 + 56);
    // One column gets what the margins leave: 200 - 2 * 28 = 144.
    CardLayout narrow = GridCardLayout(2, 200, 300, 320, 148);
    EXPECT_EQ(narrow.cardWidth, 144);
    EXPECT_EQ(narrow.rects[1], (CardRect{28, 200, 144, 148}));
    // Here the margins exceed the view, 10 - 56 being negative, and the width stops at 1.
    EXPECT_EQ(GridCardLayout(1, 10, 300, 320, 148).cardWidth, 1);
}

TEST(AgentCardLayout, TreeCentresParentsBesideTheirChildren) {
    // Each entry is the index of the card's parent, -1 for a root. The children take rows 28 and
    // 200, and the root sits at their mean, 114.
    CardLayout tree = TreeCardLayout({-1, 0, 0}, 1200, 400, 320, 148);
    ASSERT_EQ(tree.rects.size(), 3u);
    EXPECT_EQ(tree.cardWidth, 320);
    EXPECT_EQ(tree.rects[1], (CardRect{448, 28, 320, 148}));
    EXPECT_EQ(tree.rects[2], (CardRect{448, 200, 320, 148}));
    EXPECT_EQ(tree.rects[2].y - tree.rects[1].y, 172);
    EXPECT_EQ(tree.rects[0], (CardRect{28, 114, 320, 148}));
    EXPECT_EQ(tree.rects[1].x - (tree.rects[0].x + tree.rects[0].width), 100);
    EXPECT_EQ(tree.virtualWidth, 1200);
    EXPECT_EQ(tree.virtualHeight, 400);

    // Deeper levels and a second root; a parent index not below the card
    // makes it a root.
    CardLayout deep = TreeCardLayout({-1, 0, 1, -1, 7}, 300, 100, 320, 148);
    // Three levels cannot fit in 300 pixels, so the cards stop shrinking and the virtual width
    // grows to 916 instead.
    EXPECT_EQ(deep.cardWidth, 220) << "never narrower than 220";
    EXPECT_EQ(deep.rects[2].x, 28 + 2 * 320);
    EXPECT_EQ(deep.rects[3], (CardRect{28, 200, 220, 148}));
    EXPECT_EQ(deep.rects[4].x, 28);
    EXPECT_EQ(deep.virtualWidth, 28 + 2 * 320 + 220 + 28);
    // Three rows, one for each card without children: 2, 3 and 4.
    EXPECT_EQ(deep.virtualHeight, 28 + 3 * 172 + 28);
}

TEST(TraceText, PrettyPrintsJsonContainersOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"({"a":[1,{}],"b":"x"})", "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x\"\n}"},
        {"  [ \n ]", "[]"},
        {"{}", "{}"},
        {"plain words", "plain words"},
        {"", ""},
        {"  ", "  "},
        {"{not json", "{not json"},
        {"42", "42"},
        {R"([true,null,1.5,"q\"u"])", "[\n  true,\n  null,\n  1.5E0,\n  \"q\\\"u\"\n]"},
    };
    // Text that does not parse as an object or array comes back untouched, blanks included. Parsed
    // numbers are written anew, which is why 1.5 turns into 1.5E0.
    for (auto const& c : cases) EXPECT_EQ(TraceDisplayText(c.in), c.out) << c.in;
    EXPECT_TRUE(IsJsonContainer("[1]"));
    EXPECT_TRUE(IsJsonContainer(R"({"a":1})"));
    EXPECT_FALSE(IsJsonContainer("1"));
    EXPECT_FALSE(IsJsonContainer("words"));
}
