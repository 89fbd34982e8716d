#include "ui/terminal/terminal_loading_indicator.h"

#include <wx/dcbuffer.h>

#include <chrono>
#include <cmath>

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/theme.h"
#include "ui/painting.h"

namespace ui {

TerminalLoadingIndicator::TerminalLoadingIndicator(wxWindow* parent, bool compact, const wxString& name)
    : compact_(compact), timer_(this) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, name);
    Bind(wxEVT_PAINT, &TerminalLoadingIndicator::OnPaint, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Refresh(); });
}

void TerminalLoadingIndicator::SetText(const wxString& text) {
    text_ = text;
    SetLabel(text);
    Refresh();
}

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
    const int dotsWidth = 26;
    const int total = dotsWidth + 10 + textSize.x;
    const int left = compact_ ? 12 : std::max(0, (size.x - total) / 2);
    const int middle = size.y / 2;
    dc.SetPen(*wxTRANSPARENT_PEN);
    for (int i = 0; i < 3; ++i) {
        double phase = std::fmod(seconds * 2.0 + i * 0.33, 1.0);
        double strength = 0.35 + 0.65 * (0.5 + 0.5 * std::sin(phase * 2 * M_PI));
        dc.SetBrush(wxBrush(MixColour(theme.windowBackground, theme.accent, static_cast<float>(strength))));
        dc.DrawCircle(left + 4 + i * 9, middle, 3);
    }
    DrawTextInRect(dc, text_, wxRect2DDouble(left + dotsWidth + 10, 0, textSize.x + 4, size.y), false);
}

}  // namespace ui
