/*
 * Paints pane backgrounds from the theme read at each call, so a repaint picks up a theme change.
 * All band drawing ends in PaintHeaderGradient: the pane paints it at its own origin, while a
 * control over the band paints the same full-width band shifted into its own coordinates, so the
 * colours line up.
 */
#include "ui/main_window/header_gradient.h"

#include <cmath>

#include <wx/dc.h>
#include <wx/window.h>

#include "shared/theme.h"
#include "ui/modern_button.h"
#include "ui/painting.h"
#include "ui/tree/sidebar.h"

namespace ui {

std::array<wxColour, 3> HeaderGradientColours() {
    if (shared::currentTheme.dark) return {wxColour("#263b49"), wxColour("#32334d"), wxColour("#233e3e")};
    return {wxColour("#dceaf4"), wxColour("#e8e3f3"), wxColour("#dceee9")};
}

void PaintHeaderGradient(wxGraphicsContext* gc, const wxRect2DDouble& rect) {
    if (!gc || !(rect.m_width > 0) || !(rect.m_height > 0)) return;
    const std::array<wxColour, 3> colours = HeaderGradientColours();
    wxGraphicsGradientStops stops(colours[0], colours[2]);
    stops.Add(colours[1], 0.52f);

    const double angle = 110.0 * M_PI / 180.0;
    const double s = std::sin(angle), c = std::cos(angle);
    // The rectangle's extent along the gradient direction, so the end colours just reach the
    // corners. For 400 by 45 it is about 375.9 + 15.4 = 391.3, and the line runs from about (16,
    // -44) to (384, 89).
    const double length = std::fabs(rect.m_width * s) + std::fabs(rect.m_height * c);
    const double cx = rect.m_x + rect.m_width / 2, cy = rect.m_y + rect.m_height / 2;

    gc->PushState();
    const wxAntialiasMode mode = gc->GetAntialiasMode();
    // Keeps the band's edges from blending with their surroundings; the former mode is put back
    // below.
    gc->SetAntialiasMode(wxANTIALIAS_NONE);
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(gc->CreateLinearGradientBrush(cx - s * length / 2, cy + c * length / 2, cx + s * length / 2,
                                               cy - c * length / 2, stops));
    gc->DrawRectangle(rect.m_x, rect.m_y, rect.m_width, rect.m_height);
    gc->SetPen(gc->CreatePen(wxGraphicsPenInfo(shared::currentTheme.divider, 1)));
    // Half a pixel up centres the line on the last row: a 45-pixel band at 0 gives 44.5, which
    // fills row 44.
    const double y = rect.m_y + rect.m_height - 0.5;
    gc->StrokeLine(rect.m_x, y, rect.m_x + rect.m_width, y);
    gc->SetAntialiasMode(mode);
    gc->PopState();
}

void PaintPaneSurface(wxGraphicsContext* gc, const wxSize& size, bool header) {
    if (!gc || size.x <= 0 || size.y <= 0) return;
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(shared::currentTheme.windowBackground));
    gc->DrawRectangle(0, 0, size.x, size.y);
    // A pane lower than the band gets a band of its own height, so 30 pixels give 30.
    if (header) PaintHeaderGradient(gc, wxRect2DDouble(0, 0, size.x, std::min(size.y, kHeaderBandHeight)));
    // Drawn last, so that the band does not cover the border.
    wxGraphicsPath top = gc->CreatePath();
    top.MoveToPoint(size.x, 0.5);
    top.AddLineToPoint(0.5, 0.5);
    StrokeBorderPath(gc, top, 1.0f);
}

void PaintHeaderBandBehind(wxDC& dc, wxWindow* painter, wxWindow* surface) {
    if (!painter || !surface) return;
    std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc);
    if (!gc) return;
    // The surface's origin as seen from the painter: a control at (300, 8) gets (-300, -8). The
    // width stays the surface's, since a narrower one would change the gradient.
    const wxPoint origin = OriginWithin(surface, painter);
    PaintHeaderGradient(gc.get(), wxRect2DDouble(origin.x, origin.y, surface->GetClientSize().x, kHeaderBandHeight));
}

void PaintHeaderBandBehindButton(ModernButton* button, wxWindow* surface) {
    // The painter keeps both plain pointers, so the surface must live as long as the button can
    // paint. Clearing first covers what lies below the band.
    button->SetBackgroundPainter([button, surface](wxDC& dc) {
        dc.SetBackground(wxBrush(shared::currentTheme.windowBackground));
        dc.Clear();
        PaintHeaderBandBehind(dc, button, surface);
    });
}

}  // namespace ui
