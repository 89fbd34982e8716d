/*
 * Clears the painter's DC to the window background, then draws the surface shifted by its origin
 * relative to the painter, so both line up. Without both windows or a graphics context, the plain
 * background stays.
 */
#include "ui/main_window/content_surface.h"

#include <memory>

#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/window.h>

#include "shared/theme.h"
#include "ui/main_window/header_gradient.h"
#include "ui/painting.h"

namespace ui::main_window {

void PaintSurfaceBehind(wxDC& dc, wxWindow* painter, wxWindow* surface) {
    dc.SetBackground(wxBrush(shared::currentTheme.windowBackground));
    dc.Clear();
    if (!painter || !surface) return;
    std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc);
    if (!gc) return;
    const wxPoint origin = OriginWithin(surface, painter);
    gc->Translate(origin.x, origin.y);
    PaintPaneSurface(gc.get(), surface->GetClientSize(), true);
}

}  // namespace ui::main_window
