/*
 * Turns a card count or a list of parent indices into pixel rectangles and the size of the area
 * that holds them. Both layouts return rects in input order, so rects[i] belongs to card i, and
 * keep nothing between calls. The tree works out depths first, because the number of levels limits
 * the card width and the width sets each x.
 */
#include "agents/application/agent_card_layout.h"

#include <algorithm>
#include <cstddef>
#include <functional>

namespace agents::application {

namespace {
constexpr int kMargin = 28;
constexpr int kGap = 24;
constexpr int kColumnGap = 100;
}  // namespace

int CardHeightFor(int charHeight) { return std::max(5 * charHeight, 100) + 48; }
int CardWidthFor(int charWidth) { return std::max(34 * charWidth, 320); }

CardLayout GridCardLayout(std::size_t count, int clientWidth, int clientHeight, int cardWidth, int cardHeight) {
    CardLayout layout;
    // At least 57, so that width - 56 below leaves a card one pixel or more.
    int const width = std::max(clientWidth, 57);
    // A row has one gap fewer than cards, hence 32: two margins minus one gap. 1000 pixels with
    // 320 wide cards give 968 / 344 = 2 columns.
    int const columns = std::max(1, (width - 32) / (cardWidth + kGap));
    layout.cardWidth = std::min(width - 56, cardWidth);
    layout.cardHeight = cardHeight;
    for (std::size_t i = 0; i < count; ++i) {
        int const column = static_cast<int>(i % static_cast<std::size_t>(columns));
        int const row = static_cast<int>(i / static_cast<std::size_t>(columns));
        layout.rects.push_back(
            {kMargin + column * (layout.cardWidth + kGap), kMargin + row * (cardHeight + kGap), layout.cardWidth, cardHeight});
    }
    int const rows = static_cast<int>((count + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns));
    layout.virtualWidth = clientWidth;
    layout.virtualHeight = std::max(clientHeight, (cardHeight + kGap) * rows + 56);
    return layout;
}

CardLayout TreeCardLayout(std::vector<int> const& parents, int clientWidth, int clientHeight, int cardWidth,
                          int cardHeight) {
    std::size_t const n = parents.size();
    // A parent at or above j counts as none, so links cannot form a cycle and one forward pass
    // finds each parent's depth ready.
    auto isChild = [&](std::size_t j) { return parents[j] >= 0 && static_cast<std::size_t>(parents[j]) < j; };
    std::vector<int> depth(n, 0);
    int levels = 1;
    for (std::size_t j = 0; j < n; ++j) {
        depth[j] = isChild(j) ? depth[static_cast<std::size_t>(parents[j])] + 1 : 0;
        levels = std::max(levels, depth[j] + 1);
    }
    CardLayout layout;
    layout.cardHeight = cardHeight;
    // 44 is the column gap minus two margins: 1000 pixels and 3 levels give 744 / 3 = 248. The
    // floor of 220 can make the tree wider than the window.
    layout.cardWidth = std::max(220, std::min((clientWidth - kColumnGap * levels + 44) / levels, cardWidth));
    std::vector<std::vector<std::size_t>> children(n);
    std::vector<std::size_t> roots;
    for (std::size_t j = 0; j < n; ++j) {
        if (isChild(j)) children[static_cast<std::size_t>(parents[j])].push_back(j);
        else roots.push_back(j);
    }
    layout.rects.assign(n, CardRect{});
    int cursor = kMargin;
    int right = 0;
    std::function<void(std::size_t)> place = [&](std::size_t j) {
        int const start = cursor;
        if (children[j].empty()) cursor += cardHeight + kGap;
        else
            for (std::size_t c : children[j]) place(c);
        int const x = kMargin + depth[j] * (layout.cardWidth + kColumnGap);
        // Centres the card on the height its subtree took. With height 148 and two leaves at 28
        // and 200, cursor runs from 28 to 372 and the parent lands at 228 / 2 = 114.
        layout.rects[j] = {x, (start + cursor - cardHeight - kGap) / 2, layout.cardWidth, cardHeight};
        right = std::max(right, x + layout.cardWidth);
    };
    for (std::size_t r : roots) place(r);
    layout.virtualWidth = std::max(right + kMargin, clientWidth);
    layout.virtualHeight = std::max(cursor + kMargin, clientHeight);
    return layout;
}

}  // namespace agents::application
