/*
 * Draws the card from a few state values and turns mouse and keyboard input into a button event.
 * Input handlers and animations change selection_, hover_, reveal_, pressed_ or the focus and ask
 * for a repaint; OnPaint then derives every colour and position from those values. The three
 * floats run from 0 to 1 and belong to the animator's callbacks, which capture the card, so the
 * animator must stop before the card goes. A press only arms the card, and the matching release
 * sends the click.
 */
#include "ui/agent_config/choice_card.h"

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/painting.h"

#include <wx/dcbuffer.h>

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

using ui::animation::Animator;

// Per channel a + (b - a) * t in floating point, truncated; always opaque.
wxColour Blend(const wxColour& a, const wxColour& b, double t) {
    // The cast truncates: from 10 to 15 at t = 0.5 gives 12, not 13. t must stay within 0 to 1, or
    // a channel can leave the range of a byte.
    auto channel = [t](int x, int y) { return static_cast<unsigned char>(static_cast<int>(x + (y - x) * t)); };
    return wxColour(channel(a.Red(), b.Red()), channel(a.Green(), b.Green()), channel(a.Blue(), b.Blue()), 255);
}

wxColour Opaque(const wxColour& c) { return wxColour(c.Red(), c.Green(), c.Blue(), 255); }

bool NoModifiers(const wxKeyEvent& event) {
    return !(event.GetModifiers() & (wxMOD_CMD | wxMOD_CONTROL | wxMOD_RAW_CONTROL | wxMOD_SHIFT | wxMOD_ALT |
                                     wxMOD_META));
}

}  // namespace

// Creates the window in two steps, so that the paint background style, which wxAutoBufferedPaintDC
// requires, is set before the native window exists.
ChoiceCard::ChoiceCard(wxWindow* parent, const wxString& title, const wxString& subtitle, const wxBitmap& icon) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxWANTS_CHARS);
    title_ = title;
    subtitle_ = subtitle;
    icon_ = icon;
    animator_ = new Animator(this);
    SetLabel(title);
    SetName(title);
    SetFont(shared::MakeUIFont(11, static_cast<wxFontWeight>(500), false));
    SetCursor(wxCursor(wxCURSOR_HAND));
    SetToolTip(subtitle.empty() ? title : title + "\n" + subtitle);

    Bind(wxEVT_PAINT, &ChoiceCard::OnPaint, this);
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
        Hover(true);
        e.Skip();
    });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
        Hover(false);
        e.Skip();
    });
    Bind(wxEVT_LEFT_DOWN, &ChoiceCard::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &ChoiceCard::OnLeftUp, this);
    // The system can take the capture away, and then no button release arrives, so the press is
    // dropped here. wxWidgets also expects a window that captures the mouse to handle this event.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        pressed_ = false;
        Refresh();
    });
    Bind(wxEVT_KEY_DOWN, &ChoiceCard::OnKeyDown, this);
    Bind(wxEVT_KEY_UP, &ChoiceCard::OnKeyUp, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
    // The release of a held key would go to the newly focused window, so losing focus cancels the
    // press.
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        pressed_ = false;
        Refresh();
        e.Skip();
    });
}

// Running animations hold this card in their callbacks, so they stop first. A window must not be
// destroyed while it still holds the mouse capture.
ChoiceCard::~ChoiceCard() {
    animator_->StopAll();
    delete animator_;
    animator_ = nullptr;
    if (HasCapture()) ReleaseMouse();
}

// selected_ changes at once, while selection_, the drawn share, may follow over 180 ms. The suffix
// goes only into label and name; OnPaint draws title_, so it does not show on the card.
void ChoiceCard::Select(bool selected, bool animate) {
    selected_ = selected;
    const wxString suffix = " \u00b7 " + shared::Tr("Selected");
    SetLabel(selected ? title_ + suffix : title_);
    // Names with this prefix are rebuilt from title_, not from the old name, so repeated calls do
    // not pile up suffixes. The prefix stays in front, and the next call recognises it again.
    if (GetName().StartsWith("model-")) {
        wxString name = "model-" + (title_.empty() ? wxString("default") : title_);
        SetName(selected ? name + suffix : name);
    }
    animator_->Stop(selectionAnimation_);
    const float target = selected ? 1.0f : 0.0f;
    if (!animate) {
        selection_ = target;
        Refresh();
        return;
    }
    // Starts from the value now drawn: a card deselected at 0.4 fades from 0.4 to 0 without a
    // jump.
    const float start = selection_;
    selectionAnimation_ = animator_->Start(
        180,
        [this, start, target](float t) {
            selection_ = start + (target - start) * t;
            Refresh();
        },
        Animator::EaseInOutCubic);
}

// Stops the earlier fade first, so that two animations do not write hover_ in turn when the
// pointer enters and leaves quickly.
void ChoiceCard::Hover(bool on) {
    animator_->Stop(hoverAnimation_);
    const float start = hover_;
    const float target = on ? 1.0f : 0.0f;
    hoverAnimation_ = animator_->Start(
        160,
        [this, start, target](float t) {
            hover_ = start + (target - start) * t;
            Refresh();
        },
        Animator::EaseInOutCubic);
}

// Index 3 gives 0.12; index 5 and above give 0.2, so long lists do not wait longer.
float ChoiceCard::RevealDelay(int index) { return static_cast<float>(std::clamp(index, 0, 5)) * 0.04f; }

// Rescales what is left after the delay to 0 to 1, then eases it. With delay 0.2, p = 0.6 gives
// 0.4 / 0.8 = 0.5 before easing; p up to 0.2 gives 0 and p = 1 gives 1. The delay must be below 1
// to avoid a division by zero.
float ChoiceCard::RevealAt(float p, float delay) {
    return Animator::EaseOutCubic(std::clamp((p - delay) / (1 - delay), 0.0f, 1.0f));
}

// The delay lies inside the 240 ms: at 0.2 the card stays hidden for 48 ms. Cards started together
// therefore also finish together.
void ChoiceCard::Reveal(int index) {
    reveal_ = 0;
    const float delay = RevealDelay(index);
    animator_->Start(240, [this, delay](float p) {
        reveal_ = RevealAt(p, delay);
        Refresh();
    });
}

// Handlers run before this returns and may change or close the surrounding window, so callers
// reset their state first and call it last.
void ChoiceCard::Click() {
    wxCommandEvent event(wxEVT_BUTTON, GetId());
    event.SetEventObject(this);
    ProcessWindowEvent(event);
}

void ChoiceCard::OnLeftDown(wxMouseEvent&) {
    SetFocus();
    pressed_ = true;
    // A window that is not on screen cannot grab the pointer.
    if (!HasCapture() && IsShownOnScreen()) CaptureMouse();
    Refresh();
}

// The capture brings the release here even when the pointer has left the card; letting go outside
// cancels the click. pressed_ is copied before it is cleared, and the capture is given back before
// handlers run.
void ChoiceCard::OnLeftUp(wxMouseEvent& event) {
    const bool wasPressed = pressed_;
    const bool inside = wxRect(GetClientSize()).Contains(event.GetPosition());
    pressed_ = false;
    if (HasCapture()) ReleaseMouse();
    Refresh();
    if (wasPressed && inside) Click();
}

bool ChoiceCard::IsActivationKey(int key) { return key == WXK_RETURN || key == WXK_SPACE || key == WXK_NUMPAD_ENTER; }

// Activation keys are not skipped, so they go no further. Auto-repeat while a key is held just
// sets pressed_ again, because the click waits for the release.
void ChoiceCard::OnKeyDown(wxKeyEvent& event) {
    if (!NoModifiers(event) || !IsActivationKey(event.GetKeyCode())) {
        event.Skip();
        return;
    }
    pressed_ = true;
    Refresh();
}

// Requires pressed_, so a key pressed in another window and released here does not click.
void ChoiceCard::OnKeyUp(wxKeyEvent& event) {
    if (!NoModifiers(event) || !IsActivationKey(event.GetKeyCode()) || !pressed_) {
        event.Skip();
        return;
    }
    pressed_ = false;
    Refresh();
    Click();
}

void ChoiceCard::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const shared::Theme& theme = shared::currentTheme;
    const wxSize size = GetClientSize();
    const int w = size.x, h = size.y;
    const wxColour background = Opaque(theme.windowBackground);
    dc.SetBackground(wxBrush(background));
    dc.Clear();

    // Full selection mixes in 12% accent; hover and press darken by up to 16% together. The last
    // blend starts from the window background, so at reveal_ 0 the card cannot be told from it.
    wxColour fill = Blend(Blend(theme.windowBackground, theme.popupBackground, 0.6), theme.accent, selection_ * 0.12);
    fill = Blend(fill, *wxBLACK, hover_ * 0.1 + (pressed_ ? 0.06 : 0));
    fill = Blend(theme.windowBackground, fill, reveal_);
    wxColour border = Blend(theme.border, theme.accent, selection_ * 0.75);
    if (HasFocus()) border = Blend(border, theme.accent, 0.65);
    border = Blend(theme.windowBackground, border, reveal_ * (0.55 + 0.45 * selection_));

    // The card slides up 4 pixels as it appears. Its height shrinks by the same offset, so the
    // bottom edge stays in place.
    const int offset = static_cast<int>((1 - reveal_) * 4);
    const int top = offset + 12;
    if (auto gc = MakeGraphicsContext(dc)) {
        gc->SetBrush(wxBrush(fill));
        StrokeRoundedRect(gc.get(), wxRect2DDouble(0, offset, w, h - offset), border, 1, 10);
    }
    if (selection_ > 0.01f) {
        const wxColour circle = Blend(fill, theme.accent, selection_ * reveal_);
        if (auto gc = MakeGraphicsContext(dc)) {
            gc->SetBrush(wxBrush(circle));
            gc->SetPen(*wxTRANSPARENT_PEN);
            gc->DrawEllipse(w - 25, top + 8, 12, 12);
        }
        DrawGlyph(dc, Glyph::Check, wxRect2DDouble(w - 25, top + 8, 12, 12),
                  Blend(circle, theme.windowBackground, selection_ * reveal_), 0, 0);
    }
    int textStart = 16;
    if (icon_.IsOk()) {
        // Centres the icon in a column 22 wide from x = 16 and on the middle of the 28 pixel title
        // row: a 16 x 16 icon lands at x = 19, y = top + 6. Pixel sizes stand in when no logical
        // size is known.
        const int iw = icon_.GetLogicalWidth() > 0 ? static_cast<int>(icon_.GetLogicalWidth()) : icon_.GetWidth();
        const double ih = icon_.GetLogicalHeight() > 0 ? icon_.GetLogicalHeight() : icon_.GetHeight();
        dc.DrawBitmap(icon_, static_cast<int>(16 + (22 - iw) / 2.0), static_cast<int>(std::lround(top + 14 - ih / 2)),
                      true);
        textStart = 48;
    }
    dc.SetFont(GetFont());
    dc.SetTextForeground(Blend(fill, theme.text, reveal_));
    // Ends the title 10 pixels before the check badge at w - 25. With w = 200 and an icon this is
    // 152 - 35 = 117; a card too narrow gives 0, not a negative width.
    const int titleWidth = std::max(w - textStart, 35) - 35;
    const wxString title = wxControl::Ellipsize(title_, dc, wxELLIPSIZE_END, titleWidth);
    DrawTextInRect(dc, title, wxRect2DDouble(textStart, top, titleWidth, 28), false);

    dc.SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    dc.SetTextForeground(Blend(fill, theme.dimText, reveal_));
    const wxString subtitle = wxControl::Ellipsize(subtitle_, dc, wxELLIPSIZE_END, std::max(w, 32) - 32);
    dc.DrawText(subtitle, 16, offset + 43);
}

}  // namespace ui
