#pragma once

// Where the agents view places its cards: a grid for a flat list of agents,
// else a left-to-right delegation tree. Pure geometry in pixels.

#include <vector>

namespace agents::application {

struct CardRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(CardRect const&) const = default;
};

struct CardLayout {
    std::vector<CardRect> rects;
    int virtualWidth = 0, virtualHeight = 0;
    int cardWidth = 0, cardHeight = 0;
};

// Card size from the card font's character width and height.
int CardHeightFor(int charHeight);
int CardWidthFor(int charWidth);

// Cards in rows of as many columns as fit `clientWidth`.
CardLayout GridCardLayout(std::size_t count, int clientWidth, int clientHeight, int cardWidth, int cardHeight);

// Each card one column right of its parent (`parents[j]`, an index below j, or
// negative for a root), parents centred beside their children.
CardLayout TreeCardLayout(std::vector<int> const& parents, int clientWidth, int clientHeight, int cardWidth,
                          int cardHeight);

}  // namespace agents::application
