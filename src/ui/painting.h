#pragma once

// Drawing helpers shared by every custom-drawn widget: colour mixing, hover
// fills, inside-stroked rounded outlines, text placed by its ink, built-in
// vector glyphs and round letter badges.

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/geometry.h>
#include <wx/graphics.h>
#include <wx/string.h>
#include <wx/window.h>

#include <cstdint>
#include <memory>

namespace ui {

enum Glyph : std::int32_t {
    None = 0,
    Plus = 1,
    ChevronUp = 2,
    ChevronDown = 3,
    ChevronRight = 4,
    ArrowUp = 5,
    ArrowDown = 6,
    Close = 7,
    Stop = 8,
    Play = 9,
    Check = 10,
    Gear = 11,
    Server = 12,
    Search = 13,
    Terminal = 14,
    Document = 15,
    Robot = 16,
    Wifi = 17,
    Bluetooth = 18,
    Hierarchy = 19,
};

// a + (b - a) * t on all four channels, truncated.
wxColour MixColour(const wxColour& a, const wxColour& b, float t);

// Hover fill of flat rows; `strong` for the pressed look.
wxColour HoverFillColour(bool strong);

// Tight bounds of the pixels the text covers in the DC's font, relative to
// its drawing origin, in logical units. Cached (at most 256 entries).
wxRect2DDouble MeasureTextInk(wxDC& dc, const wxString& text);
// Entries in the ink cache (for tests).
std::size_t TextInkCacheSize();

// Text in the DC's font and colour, vertically centred on its ink in `rect`;
// horizontally centred on its ink when `centred`, else from rect's left.
void DrawTextInRect(wxDC& dc, const wxString& text, const wxRect2DDouble& rect, bool centred);

// One glyph of the table centred in `rect`, rotated by `angle` radians.
void DrawGlyph(wxDC& dc, int glyph, const wxRect2DDouble& rect, const wxColour& colour, int size, double angle);

// A rounded outline whose stroke lies wholly inside `rect`, filled with the
// context's current brush.
void StrokeRoundedRect(wxGraphicsContext* gc, const wxRect2DDouble& rect, const wxColour& colour, int width,
                       double radius);

// A filled circle with a 1-px border and the text centred in it.
void DrawInitialBadge(wxDC& dc, const wxString& text, const wxRect2DDouble& rect, const wxColour& fill,
                      const wxColour& border, const wxColour& textColour);

// Where `surface`'s client area starts in `painter`'s client coordinates, for
// a window that paints what lies behind it. Worked out from the windows'
// positions within their top-level window, so a paint asks the display
// nothing (the screen position is asked of the display each time, a round
// trip per paint); windows of different top-level windows go by the screen.
wxPoint OriginWithin(const wxWindow* surface, const wxWindow* painter);

// A graphics context on the DC when one can be made (null otherwise).
std::unique_ptr<wxGraphicsContext> MakeGraphicsContext(wxDC& dc);

// The DC's own graphics context, or a new one on its surface; `gc` is null
// when neither exists.
struct ContextOf {
    explicit ContextOf(wxDC& dc);
    wxGraphicsContext* gc = nullptr;
    std::unique_ptr<wxGraphicsContext> owned;
};

}  // namespace ui
