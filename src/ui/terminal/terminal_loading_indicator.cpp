/*
 * Draws the waiting pictures for terminals: a glyph of two linked devices, which other panels can
 * draw too, and a panel that shows its text beside pulsing dots or under that glyph. The panel's
 * timer only asks for repaints; OnPaint takes the position of the animation from the steady clock,
 * so late or dropped ticks change its smoothness but not its speed.
 */
#include "ui/terminal/terminal_loading_indicator.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/theme.h"
#include "ui/app_icons.h"
#include "ui/painting.h"

namespace ui {

// All positions are offsets from the centre, and nothing is scaled: the picture takes about 204 by
// 48 pixels whatever the size of the window.
void DrawConnectionGlyph(wxGraphicsContext& gc, double x, double y, bool raspberryPi, double phase) {
    const shared::Theme& theme = shared::currentTheme;
    gc.SetPen(wxPen(theme.dimText, 2));
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    // Laptop: a screen over a wider base.
    gc.DrawRoundedRectangle(x - 96, y - 16, 38, 26, 3);
    gc.StrokeLine(x - 102, y + 14, x - 52, y + 14);
    // The link with its travelling dots.
    gc.SetPen(wxPen(theme.divider, 1));
    gc.StrokeLine(x - 40, y, x + 40, y);
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(wxBrush(theme.accent));
    for (int k = 0; k < 3; ++k) {
        // One crossing takes 2π of phase, with the dots a third apart. Phase 0 puts their centres
        // at about x - 40, x - 15 and x + 11; taking off the whole part sends a dot that nears x +
        // 36 back to the start.
        double t = phase / (2 * M_PI) + k / 3.0;
        t -= std::floor(t);
        gc.DrawEllipse(x - 40 + 76 * t - 2.5, y - 2.5, 5, 5);
    }
    if (raspberryPi) {
        const wxBitmapBundle icon = LoadDeviceIcon(true, theme.dimText, 48);
        const wxBitmap bitmap = icon.GetBitmap(wxSize(48, 48));
        // Drawn 48 pixels square, from x + 53 to x + 101 and centred on the link's height.
        if (bitmap.IsOk()) gc.DrawBitmap(bitmap, x + 53, y - 24, 48, 48);
        return;
    }
    // Server: two stacked units with status lights.
    gc.SetPen(wxPen(theme.dimText, 2));
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.DrawRoundedRectangle(x + 56, y - 20, 40, 18, 3);
    gc.DrawRoundedRectangle(x + 56, y + 2, 40, 18, 3);
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(wxBrush(theme.success));
    gc.DrawEllipse(x + 62, y - 13, 4, 4);
    gc.DrawEllipse(x + 62, y + 9, 4, 4);
}

TerminalLoadingIndicator::TerminalLoadingIndicator(wxWindow* parent, bool compact, const wxString& name)
    : compact_(compact), timer_(this) {
    // The base was default-constructed without a window, so the style is already set when Create
    // makes the native one.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, name);
    Bind(wxEVT_PAINT, &TerminalLoadingIndicator::OnPaint, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Refresh(); });
}

void TerminalLoadingIndicator::SetText(const wxString& text) {
    text_ = text;
    // The label is for those who ask the window for it; OnPaint draws text_.
    SetLabel(text);
    Refresh();
}

// The timer runs only after a Show(true) with motion allowed; a panel visible since its creation
// stands still until then. A repeated Show(true) leaves a running timer alone, so its interval is
// not started over.
bool TerminalLoadingIndicator::Show(bool show) {
    bool changed = wxPanel::Show(show);
    if (show && !ui::PrefersReducedMotion()) {
        if (!timer_.IsRunning()) timer_.Start(80);
    } else {
        timer_.Stop();
    }
    return changed;
}

void TerminalLoadingIndicator::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const shared::Theme& theme = shared::currentTheme;
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(theme.windowBackground));
    dc.Clear();
    dc.SetFont(shared::MakeUIFont(compact_ ? 10 : 12, wxFONTWEIGHT_NORMAL, false));
    dc.SetTextForeground(theme.dimText);

    // Three dots pulse in turn from the steady clock; phase 0 when motion is reduced.
    const double seconds = ui::PrefersReducedMotion()
                               ? 0.0
                               : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
    const wxSize textSize = dc.GetTextExtent(text_);
    // The compact strip has no room for the glyph and shows dots for these kinds too.
    if (!compact_ && (kind_ == Server || kind_ == RaspberryPi)) {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        // At 2.5 radians a second a crossing takes about 2.5 seconds. The glyph's centre is 20
        // above the middle and the text starts 30 below it, which leaves 26 pixels under the
        // picture.
        if (gc) DrawConnectionGlyph(*gc, size.x / 2.0, size.y / 2.0 - 20, kind_ == RaspberryPi, seconds * 2.5);
        DrawTextInRect(dc, text_, wxRect2DDouble(0, size.y / 2.0 + 30, size.x, textSize.y + 4), true);
        return;
    }
    // The dots' centres are at 4, 13 and 22 with radius 3, so they end at 25.
    const int dotsWidth = 26;
    const int total = dotsWidth + 10 + textSize.x;
    // Dots and text are centred together: in 400 pixels a text of 100 makes 136 in total and
    // starts at 132. A panel too narrow for both starts at 0, so the dots stay in view.
    const int left = compact_ ? 12 : std::max(0, (size.x - total) / 2);
    const int middle = size.y / 2;
    dc.SetPen(*wxTRANSPARENT_PEN);
    for (int i = 0; i < 3; ++i) {
        // Each dot pulses twice a second, a third of a cycle apart, between strengths 0.35 and 1,
        // so it never fades out entirely. At rest the three stay at about 0.68, 0.96 and 0.40.
        double phase = std::fmod(seconds * 2.0 + i * 0.33, 1.0);
        double strength = 0.35 + 0.65 * (0.5 + 0.5 * std::sin(phase * 2 * M_PI));
        dc.SetBrush(wxBrush(MixColour(theme.windowBackground, theme.accent, static_cast<float>(strength))));
        dc.DrawCircle(left + 4 + i * 9, middle, 3);
    }
    DrawTextInRect(dc, text_, wxRect2DDouble(left + dotsWidth + 10, 0, textSize.x + 4, size.y), false);
}

}  // namespace ui
