#pragma once

class wxDC;
class wxWindow;

namespace ui::main_window {

// Paints, into a DC of `painter`, the part of `surface`'s pane surface (with
// its header band) that lies behind `painter`. Controls over the content
// area use it for the places their own drawing leaves open (rounded
// corners), since transparent windows show nothing through without a
// compositor.
void PaintSurfaceBehind(wxDC& dc, wxWindow* painter, wxWindow* surface);

}  // namespace ui::main_window
