/*
 * Supplies painting helpers: vector glyphs, text centred by its visible pixels, rounded borders,
 * round badges with initials, colour mixing and offsets between windows. Drawing prefers the
 * graphics context the DC already has. Without one, DrawGlyph gets a temporary context through
 * ContextOf and MakeGraphicsContext, while text and badges fall back to plain DC calls.
 * DrawInitialBadge sizes its font with MeasureTextInk and then hands over to DrawTextInRect, which
 * measures again to find the position. State kept between calls is the ink cache; the hover
 * colours are read from the current theme on each call.
 */
#include "ui/painting.h"

#include "shared/fonts.h"
#include "shared/theme.h"

#include <wx/dcclient.h>
#include <wx/dcgraph.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace ui {
namespace {

using InkKey = std::tuple<wxString, wxString, double>;

// Created on first use and kept until exit. Nothing locks it, so measuring belongs on the GUI
// thread, like the drawing itself.
std::map<InkKey, wxRect2DDouble>& InkCache() {
    static std::map<InkKey, wxRect2DDouble> cache;
    return cache;
}

double ContentScale(wxDC& dc) { return std::max(dc.GetContentScaleFactor(), 1.0); }

// On GTK 3 every DC draws through a graphics context of its own.
wxGraphicsContext* ExistingContext(wxDC& dc) { return dc.GetGraphicsContext(); }

// Our helpers set the context's pen and brush directly; give the DC's own
// back so later drawing through the DC looks as the caller set it up.
void RestoreDcTools(wxDC& dc, wxGraphicsContext* gc) {
    // A temporary context made by MakeGraphicsContext is not the DC's own and has nothing to give
    // back.
    if (!gc || gc != dc.GetGraphicsContext()) return;
    gc->SetPen(dc.GetPen());
    gc->SetBrush(dc.GetBrush());
}


}  // namespace

// Borrows the DC's context or owns a new one. An owned context dies with this object, so gc must
// not be kept longer; gc is null when no context could be made.
ContextOf::ContextOf(wxDC& dc) {
    gc = ExistingContext(dc);
    if (!gc) {
        owned = MakeGraphicsContext(dc);
        gc = owned.get();
    }
}

namespace {

// `window`'s client origin in `ancestor`'s client coordinates; false when
// `ancestor` is not one of its parents within its top-level window.
bool OffsetInAncestor(const wxWindow* window, const wxWindow* ancestor, wxPoint& offset) {
    offset = wxPoint(0, 0);
    for (const wxWindow* at = window; at; at = at->GetParent()) {
        // Tested before anything is added, so the ancestor's own position stays out of the sum,
        // and before the top-level test, so the top-level window can itself be the ancestor.
        if (at == ancestor) return true;
        if (at->IsTopLevel()) return false;
        // A child's position is taken in its parent's client area (scrolling
        // included); its own client area starts inside its border.
        const wxSize border = at->GetWindowBorderSize();
        // The border size covers both sides, hence the half. A child at (10, 20) with a border of
        // 1 on each side adds (11, 21).
        offset += at->GetPosition() + wxPoint(border.x / 2, border.y / 2);
    }
    return false;
}

}  // namespace

// Climbs from the painter to the nearest window that holds both, then subtracts the two offsets.
// With the surface at (50, 40) and the painter at (20, 10) in it, the result is (30, 30).
wxPoint OriginWithin(const wxWindow* surface, const wxWindow* painter) {
    if (!surface || !painter) return wxPoint(0, 0);
    for (const wxWindow* common = painter; common; common = common->GetParent()) {
        wxPoint surfaceAt, painterAt;
        if (OffsetInAncestor(surface, common, surfaceAt) && OffsetInAncestor(painter, common, painterAt))
            return surfaceAt - painterAt;
        if (common->IsTopLevel()) break;
    }
    // Reached when the two share no parent inside one top-level window; screen coordinates are
    // then the common ground.
    return painter->ScreenToClient(surface->ClientToScreen(wxPoint(0, 0)));
}

// Returns null when there is no renderer or the DC is neither a window DC nor a memory DC, so
// callers must check. The caller owns the result.
std::unique_ptr<wxGraphicsContext> MakeGraphicsContext(wxDC& dc) {
    wxGraphicsRenderer* renderer = wxGraphicsRenderer::GetDefaultRenderer();
    if (!renderer) return nullptr;
    wxGraphicsContext* gc = nullptr;
    if (auto* window = dynamic_cast<wxWindowDC*>(&dc)) gc = renderer->CreateContext(*window);
    else if (auto* memory = dynamic_cast<wxMemoryDC*>(&dc)) gc = renderer->CreateContext(*memory);
    if (!gc) return nullptr;
    // Draw where the DC draws: same origin, clipping is the caller's.
    wxPoint origin = dc.GetDeviceOrigin();
    // A new context starts at the surface's corner and knows nothing of an origin set on the DC,
    // such as one shifted by scrolling.
    if (origin != wxPoint(0, 0)) gc->Translate(origin.x, origin.y);
    return std::unique_ptr<wxGraphicsContext>(gc);
}

// Moves each channel, alpha included, from a toward b: 100 and 200 at t = 0.25 give 125. t must
// lie between 0 and 1, as nothing clamps it.
wxColour MixColour(const wxColour& a, const wxColour& b, float t) {
    auto mix = [t](int x, int y) { return static_cast<unsigned char>(static_cast<float>(x) + (y - x) * t); };
    return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()),
                    mix(a.Alpha(), b.Alpha()));
}

wxColour HoverFillColour(bool strong) {
    const shared::Theme& t = shared::currentTheme;
    if (t.kind == shared::ThemeKind::Dark || t.kind == shared::ThemeKind::CatppuccinLatte) {
        // These two themes derive the fill by tinting the sidebar colour with the accent; the
        // others carry ready colours. In a dark theme a plain hover takes 0.13 of the way, so
        // channels 30 and 130 give 43.
        double by = t.dark ? (strong ? 0.24 : 0.13) : (strong ? 0.12 : 0.06);
        auto mix = [by](int x, int y) { return static_cast<unsigned char>(x + (y - x) * by); };
        const wxColour& a = t.sidebarBackground;
        const wxColour& b = t.accent;
        return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()), 255);
    }
    return strong ? t.selectionFill : t.hoverFill;
}

std::size_t TextInkCacheSize() { return InkCache().size(); }

// Finds the box of pixels that the text really marks, relative to the point where it would be
// drawn, by drawing it white on black off screen and scanning the result. The DC's current font is
// used, so set it before calling.
wxRect2DDouble MeasureTextInk(wxDC& dc, const wxString& text) {
    const double s = ContentScale(dc);
    const wxFont font = dc.GetFont();
    // The scale is part of the key because the same text covers different pixels at another scale.
    InkKey key{font.IsOk() ? font.GetNativeFontInfoDesc() : wxString(), text, s};
    auto& cache = InkCache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    wxCoord w = 0, h = 0;
    dc.GetTextExtent(text, &w, &h);
    // The plain text extent stays the answer when the bitmap fails or no pixel is bright enough,
    // as with blank text.
    wxRect2DDouble result(0, 0, w, h);
    // The margin catches strokes that reach outside the text extent, and it keeps the bitmap from
    // having zero size when the text is empty.
    const int m = std::max<int>(h, 4);
    wxBitmap bitmap;
    bitmap.CreateWithDIPSize(wxSize(w + 2 * m, h + 2 * m), s, 32);
    if (bitmap.IsOk()) {
        {
            // The inner scope ends the memory DC, which releases the bitmap before it is converted
            // to an image.
            wxMemoryDC mem(bitmap);
            mem.SetBackground(*wxBLACK_BRUSH);
            mem.Clear();
            if (font.IsOk()) mem.SetFont(font);
            mem.SetTextForeground(*wxWHITE);
            mem.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
            mem.DrawText(text, m, m);
        }
        wxImage image = bitmap.ConvertToImage();
        if (image.IsOk()) {
            // Starts as an inverted box, so maxX stays at -1 if no ink is found.
            int minX = image.GetWidth(), minY = image.GetHeight(), maxX = -1, maxY = -1;
            const unsigned char* px = image.GetData();
            for (int y = 0; y < image.GetHeight(); ++y) {
                for (int x = 0; x < image.GetWidth(); ++x, px += 3) {
                    // Takes the brightest channel, since smoothed edges may be coloured, and
                    // ignores very faint pixels. px advances in the loop header, so skipping a
                    // pixel keeps it in step.
                    if (std::max({px[0], px[1], px[2]}) < 32) continue;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            }
            // Turns pixels back into DC units and removes the margin. With s = 2, m = 15 and ink
            // in columns 34 to 53, x is 34 / 2 - 15 = 2 and the width is 20 / 2 = 10.
            if (maxX >= 0)
                result = wxRect2DDouble(minX / s - m, minY / s - m, (maxX - minX + 1) / s, (maxY - minY + 1) / s);
        }
    }
    // Keeps the cache at 256 entries at most by dropping them all; dropped texts are simply
    // measured again.
    if (cache.size() >= 256) cache.clear();
    cache.emplace(key, result);
    return result;
}

void DrawTextInRect(wxDC& dc, const wxString& text, const wxRect2DDouble& rect, bool centred) {
    // Left-aligned text is placed vertically by a fixed sample, so neighbouring labels share a
    // baseline whatever letters they contain. Centred text uses its own ink.
    wxRect2DDouble ink = MeasureTextInk(dc, centred ? text : wxString("Ag"));
    double x = centred ? rect.m_x + (rect.m_width - ink.m_width) / 2 - ink.m_x : rect.m_x;
    // Subtracting the ink's top puts the ink, not the text box, in the middle: height 24 with ink
    // 10 high starting at 3 gives 7 - 3 = 4, so the ink spans 7 to 17.
    double y = rect.m_y + (rect.m_height - ink.m_height) / 2 - ink.m_y;
    if (wxGraphicsContext* gc = ExistingContext(dc)) {
        const double s = ContentScale(dc);
        gc->SetFont(dc.GetFont(), dc.GetTextForeground());
        // Snaps to whole device pixels to keep the text sharp: at scale 2, 10.3 becomes 21 / 2 =
        // 10.5.
        gc->DrawText(text, std::round(s * x) / s, std::round(s * y) / s);
        return;
    }
    dc.DrawText(text, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

namespace {

using Path = wxGraphicsPath;

void Line(Path& p, double x1, double y1, double x2, double y2) {
    p.MoveToPoint(x1, y1);
    p.AddLineToPoint(x2, y2);
}

void Poly(Path& p, std::initializer_list<wxPoint2DDouble> points, bool close = false) {
    bool first = true;
    for (const auto& pt : points) {
        if (first) p.MoveToPoint(pt);
        else p.AddLineToPoint(pt);
        first = false;
    }
    if (close) p.CloseSubpath();
}

// The curve is pulled toward the control point without reaching it: the outer Wifi arc has ends at
// y -2 and control -6, and peaks at -4.
void Quad(Path& p, double x1, double y1, double cx, double cy, double x2, double y2) {
    p.MoveToPoint(x1, y1);
    p.AddQuadCurveToPoint(cx, cy, x2, y2);
}

}  // namespace

// Glyphs are designed in a 12 by 12 box centred on (0, 0), then moved, turned and scaled into the
// rect. The angle is in radians.
void DrawGlyph(wxDC& dc, int glyph, const wxRect2DDouble& rect, const wxColour& colour, int size, double angle) {
    // The accepted range must grow with the switch when a glyph is added. The early returns come
    // before PushState, so it stays paired with PopState.
    if (glyph <= 0 || glyph > 19 || rect.m_width == 0 || rect.m_height == 0) return;
    ContextOf ctx(dc);
    wxGraphicsContext* gc = ctx.gc;
    if (!gc) return;
    gc->PushState();
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    // The origin moves to the rect's centre first, so that the rotation and scaling below act
    // around that centre.
    gc->Translate(rect.m_x + rect.m_width / 2, rect.m_y + rect.m_height / 2);
    if (angle != 0) gc->Rotate(angle);
    // The glyph fits the rect and never exceeds the requested size: a 24 by 24 rect with size 12
    // gives min(2, 2, 1) = 1. A size below 1 caps the scale at 1.
    double scale = std::min({rect.m_width / 12, rect.m_height / 12, size >= 1 ? size / 12.0 : 1.0});
    gc->Scale(scale, scale);

    Path p = gc->CreatePath();
    bool filled = false;
    switch (glyph) {
        case Plus:
            Line(p, -4, 0, 4, 0);
            Line(p, 0, -4, 0, 4);
            break;
        case ChevronUp: Poly(p, {{-4, 2}, {0, -2}, {4, 2}}); break;
        case ChevronDown: Poly(p, {{-4, -2}, {0, 2}, {4, -2}}); break;
        case ChevronRight: Poly(p, {{-2, -4}, {2, 0}, {-2, 4}}); break;
        case ArrowUp:
            Line(p, 0, 5, 0, -5);
            Poly(p, {{-4, -1}, {0, -5}, {4, -1}});
            break;
        case ArrowDown:
            Line(p, 0, -5, 0, 5);
            Poly(p, {{-4, 1}, {0, 5}, {4, 1}});
            break;
        case Close:
            Line(p, -3.5, -3.5, 3.5, 3.5);
            Line(p, 3.5, -3.5, -3.5, 3.5);
            break;
        case Stop:
            p.AddRoundedRectangle(-4, -4, 8, 8, 1);
            filled = true;
            break;
        case Play:
            Poly(p, {{-4, -4}, {4, 0}, {-4, 4}}, true);
            filled = true;
            break;
        case Check: Poly(p, {{-3.5, 0}, {-1, 2.5}, {3.5, -2.5}}); break;
        case Gear: {
            const double fractions[6] = {-0.5, -0.3, -0.2, 0.2, 0.3, 0.5};
            const double radii[6] = {3.99, 3.99, 5.25, 5.25, 3.99, 3.99};
            bool first = true;
            for (int tooth = 0; tooth < 8; ++tooth) {
                for (int k = 0; k < 6; ++k) {
                    // Each tooth takes 45 degrees, and the fractions are parts of that. Tooth 0
                    // has its tip from -9 to 9 degrees at radius 5.25, drops to 3.99 at 13.5 and
                    // meets the next tooth at 22.5.
                    double a = (tooth + fractions[k]) * M_PI / 4;
                    double x = radii[k] * std::cos(a), y = radii[k] * std::sin(a);
                    if (first) p.MoveToPoint(x, y);
                    else p.AddLineToPoint(x, y);
                    first = false;
                }
            }
            p.CloseSubpath();
            p.AddCircle(0, 0, 1.785);
            break;
        }
        case Server:
            p.AddRoundedRectangle(-6, -6, 12, 5, 1);
            p.AddRoundedRectangle(-6, 1, 12, 5, 1);
            Line(p, -3, -3.5, -2.5, -3.5);
            Line(p, -3, 3.5, -2.5, 3.5);
            Line(p, 1, -3.5, 3, -3.5);
            Line(p, 1, 3.5, 3, 3.5);
            break;
        case Search:
            p.AddCircle(-1.5, -1.5, 4);
            Line(p, 1.5, 1.5, 5.5, 5.5);
            break;
        case Terminal:
            p.AddRoundedRectangle(-6, -5, 12, 10, 1);
            Poly(p, {{-3, -2}, {-1, 0}, {-3, 2}});
            Line(p, 1, 2, 3, 2);
            break;
        case Document:
            Poly(p, {{-4, -5}, {1, -5}, {4, -2}, {4, 5}, {-4, 5}}, true);
            Poly(p, {{1, -5}, {1, -2}, {4, -2}});
            Line(p, -2, 1, 2, 1);
            Line(p, -2, 3, 2, 3);
            break;
        case Robot:
            // The robot spans y -6 to 5, so half a unit down centres it. PopState undoes the
            // shift.
            gc->Translate(0, 0.5);
            p.AddRoundedRectangle(-5, -3, 10, 8, 2);
            Line(p, 0, -3, 0, -6);
            Line(p, -2, 0, -2, 1);
            Line(p, 2, 0, 2, 1);
            Line(p, -1.5, 3, 1.5, 3);
            Line(p, -6, 0, -6, 2);
            Line(p, 6, 0, 6, 2);
            break;
        case Wifi:
            Quad(p, -5, -2, 0, -6, 5, -2);
            Quad(p, -3, 0, 0, -2.5, 3, 0);
            Quad(p, -1.3, 2, 0, 1, 1.3, 2);
            p.AddCircle(0, 4, 0.5);
            break;
        case Bluetooth:
            Poly(p, {{0, -5}, {3, -2.5}, {-3, 2.5}});
            Poly(p, {{0, -5}, {0, 5}, {3, 2.5}, {-3, -2.5}});
            break;
        case Hierarchy:
            p.AddRoundedRectangle(-6, -2, 4, 4, 1);
            p.AddRoundedRectangle(2, -6, 4, 4, 1);
            p.AddRoundedRectangle(2, 2, 4, 4, 1);
            Line(p, -2, 0, 0, 0);
            Poly(p, {{2, -4}, {0, -4}, {0, 4}, {2, 4}});
            break;
    }
    // Solid glyphs go without a pen, which would widen them; the others are strokes whose 1.5
    // width scales with the glyph.
    if (filled) {
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(colour));
        gc->FillPath(p);
    } else {
        wxGraphicsPenInfo pen(colour, 1.5);
        pen.Join(wxJOIN_ROUND).Cap(wxCAP_ROUND);
        gc->SetPen(gc->CreatePen(pen));
        gc->SetBrush(*wxTRANSPARENT_BRUSH);
        gc->StrokePath(p);
    }
    gc->PopState();
    RestoreDcTools(dc, gc);
}

// Keeps the whole stroke inside rect, where a line drawn on the edge would spill half its width
// outside. The context's current brush fills the interior, so set a transparent one for a border
// alone.
void StrokeRoundedRect(wxGraphicsContext* gc, const wxRect2DDouble& rect, const wxColour& colour, int width,
                       double radius) {
    if (!gc || width < 1 || rect.m_width <= width || rect.m_height <= width) return;
    const bool offset = gc->OffsetEnabled();
    // The path is already placed by half the pen width, so the context's automatic pixel offset
    // would shift it again.
    if (offset) gc->DisableOffset();
    gc->SetPen(wxPen(colour, width, wxPENSTYLE_SOLID));
    const double half = width / 2.0;
    // The path runs half a width inside the outer edge, so its radius shrinks too: radius 12 with
    // width 2 gives 11. The cap stops corners from overlapping in a small rect.
    const double r = std::max(0.0, std::min({radius - half, (rect.m_width - width) / 2, (rect.m_height - width) / 2}));
    gc->DrawRoundedRectangle(rect.m_x + half, rect.m_y + half, rect.m_width - width, rect.m_height - width, r);
    if (offset) gc->EnableOffset(true);
}

void DrawInitialBadge(wxDC& dc, const wxString& text, const wxRect2DDouble& rect, const wxColour& fill,
                      const wxColour& border, const wxColour& textColour) {
    if (wxGraphicsContext* gc = ExistingContext(dc)) {
        const bool offset = gc->OffsetEnabled();
        if (offset) gc->DisableOffset();
        gc->SetBrush(wxBrush(fill));
        gc->SetPen(wxPen(border, 1));
        // Half a unit of inset keeps the 1 wide border inside: for width 24 the path runs from 0.5
        // to 23.5 and the stroke covers 0 to 24.
        gc->DrawEllipse(rect.m_x + 0.5, rect.m_y + 0.5, std::max(rect.m_width - 1, 0.0),
                        std::max(rect.m_height - 1, 0.0));
        if (offset) gc->EnableOffset(true);
        RestoreDcTools(dc, gc);
    } else {
        wxDCBrushChanger brush(dc, wxBrush(fill));
        wxDCPenChanger pen(dc, wxPen(border, 1));
        dc.DrawEllipse(wxRect(int(rect.m_x), int(rect.m_y), int(rect.m_width), int(rect.m_height)));
    }
    wxFont font = shared::MakeUIFont(9, wxFONTWEIGHT_BOLD, false);
    wxFont previous = dc.GetFont();
    dc.SetFont(font);
    wxRect2DDouble ink = MeasureTextInk(dc, text);
    // Leaves 3 units free on each side and only ever shrinks. Ink 30 wide in a 24 by 24 badge
    // gives 18 / 30 = 0.6, so the 9 point font becomes 5.4. The lower bound of 1 avoids dividing
    // by zero for blank text.
    double k = std::min((rect.m_height - 6) / std::max(ink.m_height, 1.0),
                        std::min((rect.m_width - 6) / std::max(ink.m_width, 1.0), 1.0));
    if (k < 1) {
        font.SetFractionalPointSize(font.GetFractionalPointSize() * k);
        dc.SetFont(font);
    }
    wxColour previousColour = dc.GetTextForeground();
    dc.SetTextForeground(textColour);
    DrawTextInRect(dc, text, rect, true);
    // The caller's text colour and font are put back, as both were changed on its DC.
    dc.SetTextForeground(previousColour);
    dc.SetFont(previous);
}

}  // namespace ui
