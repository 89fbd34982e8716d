#pragma once

#include <cstddef>
#include <vector>

#include <vterm.h>

namespace terminal::model {

// Most rectangles a damage list holds; past this it collapses into one.
constexpr std::size_t kMaxDamageRects = 256;

// Adds `rect` to `damage`: merged into the last rectangle when the two overlap
// or touch (ends are exclusive), appended otherwise; a list that grows past
// kMaxDamageRects becomes its single bounding rectangle.
void AddDamage(std::vector<VTermRect>& damage, const VTermRect& rect);

}  // namespace terminal::model
