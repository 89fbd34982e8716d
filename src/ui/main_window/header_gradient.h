#pragma once

// Painters of the content views' background: the pane surface and the
// header gradient band across its top.

#include <array>

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/geometry.h>
#include <wx/graphics.h>

class wxDC;
class wxWindow;

namespace ui {

class ModernButton;

// The band's three colours for the current theme (dark or light set).
std::array<wxColour, 3> HeaderGradientColours();

// A 110-degree linear gradient over `rect` (stops 0, 0.52, 1), then a 1-px
// divider line along its bottom edge. Nothing for an empty rectangle.
void PaintHeaderGradient(wxGraphicsContext* gc, const wxRect2DDouble& rect);

// The pane rectangle in the window background colour, the header band over
// its top 45 px when `header`, and a 1-px border along the top edge.
void PaintPaneSurface(wxGraphicsContext* gc, const wxSize& size, bool header);

// The height of the header band.
inline constexpr int kHeaderBandHeight = 45;

// Paints, into a DC of `painter`, the part of `surface`'s header band that
// lies behind `painter`, so a control over the band shows the band through.
void PaintHeaderBandBehind(wxDC& dc, wxWindow* painter, wxWindow* surface);

// Makes `button` paint, around its face, the window background and the part
// of `surface`'s header band behind it.
void PaintHeaderBandBehindButton(ModernButton* button, wxWindow* surface);

}  // namespace ui
