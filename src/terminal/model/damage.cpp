/*
 * Keeps a list of changed screen rectangles short by merging neighbours as they arrive.
 */
#include "terminal/model/damage.h"

#include <algorithm>

namespace terminal::model {
namespace {

// Strict comparison lets a shared edge count: rows 0-2 and 2-4 touch, as do rectangles meeting at
// a corner.
bool OverlapsOrTouches(const VTermRect& a, const VTermRect& b) {
    return !(a.end_row < b.start_row || b.end_row < a.start_row || a.end_col < b.start_col ||
             b.end_col < a.start_col);
}

VTermRect BoundingBox(const VTermRect& a, const VTermRect& b) {
    return VTermRect{std::min(a.start_row, b.start_row), std::max(a.end_row, b.end_row),
                     std::min(a.start_col, b.start_col), std::max(a.end_col, b.end_col)};
}

}  // namespace

void AddDamage(std::vector<VTermRect>& damage, const VTermRect& rect) {
    // Only the newest rectangle is compared, so older entries may still overlap each other or the
    // new one.
    if (!damage.empty() && OverlapsOrTouches(rect, damage.back())) {
        damage.back() = BoundingBox(damage.back(), rect);
    } else {
        damage.push_back(rect);
    }
    if (damage.size() > kMaxDamageRects) {
        VTermRect all = damage.front();
        for (const VTermRect& r : damage) all = BoundingBox(all, r);
        damage.assign(1, all);
    }
}

}  // namespace terminal::model
