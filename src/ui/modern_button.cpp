/*
 * Turns mouse and keyboard input into a single click event and paints the button by hand from the
 * current theme. The input handlers change the hover, press and held-key state, then call
 * UpdateHover(), which picks a highlight target and starts the timer. That one timer drives both
 * the highlight and the active-tab animation, and repaints on each tick until both are done.
 * Render() reads the same live state whether it paints the window itself or another DC. Setters
 * that affect the size invalidate the cached best size, whose sums must match the offsets Render()
 * uses.
 */
#include "ui/modern_button.h"

#include "shared/fonts.h"
#include "shared/theme.h"
#include "ui/painting.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot make an animation jump or hang.
long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Length of both animations, in milliseconds.
constexpr int kAnimationMs = 180;

}  // namespace

ModernButton::ModernButton(wxWindow* parent, const wxString& label, Style style, int id) : style_(style) {
    // Painted in full by OnPaint (the parent's colour around the face):
    // transparent backgrounds need a compositor, which is often missing.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The base is default-constructed so that the background style is already set when the native
    // window is made here. wxWANTS_CHARS sends Tab and Return to OnKeyDown() instead of to dialog
    // navigation.
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxWANTS_CHARS);
    timer_.SetOwner(this);
    label_ = label;
    // Calls the base directly: the override would also lay out the parent while this button is
    // still half built.
    wxPanel::SetLabel(label);
    SetName(label);
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    // The best size is measured from the label, so the font has to be set before this.
    SetSize(GetBestSize());

    Bind(wxEVT_PAINT, &ModernButton::OnPaint, this);
    Bind(wxEVT_ENTER_WINDOW, &ModernButton::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &ModernButton::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &ModernButton::OnDown, this);
    // The second press of a quick pair arrives as a double click, not as a press. Without this
    // binding, every other fast click would be lost.
    Bind(wxEVT_LEFT_DCLICK, &ModernButton::OnDown, this);
    Bind(wxEVT_LEFT_UP, &ModernButton::OnUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ModernButton::OnCaptureLost, this);
    Bind(wxEVT_KEY_DOWN, &ModernButton::OnKeyDown, this);
    Bind(wxEVT_KEY_UP, &ModernButton::OnKeyUp, this);
    // Bound to the timer's own id, which SetOwner() has to assign first.
    Bind(wxEVT_TIMER, &ModernButton::OnActiveTimer, this, timer_.GetId());
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        UpdateHover();
        e.Skip();
    });
    // Once the focus has gone, the key release goes to another window, so a held key is forgotten
    // here. A mouse press is dropped too: OnUp() then finds tracking_ false and sends no click.
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        heldKey_ = 0;
        pressed_ = tracking_ = false;
        UpdateHover();
        e.Skip();
    });
    SetCursor(wxCursor(wxCURSOR_HAND));
}

// A window must not be destroyed while it holds the mouse capture, and no tick may arrive during
// teardown.
ModernButton::~ModernButton() {
    timer_.Stop();
    if (HasCapture()) ReleaseMouse();
}

// label_ is the copy that is measured and painted; the base label and window name are kept in
// step. The parent is laid out only if it has a sizer. Otherwise the button keeps its size and
// Render() ellipsizes a label that no longer fits.
void ModernButton::SetLabel(const wxString& label) {
    label_ = label;
    wxPanel::SetLabel(label);
    SetName(label);
    InvalidateBestSize();
    if (GetParent() && GetParent()->GetSizer()) GetParent()->Layout();
    Refresh();
}

wxString ModernButton::GetLabel() const { return label_; }

bool ModernButton::Enable(bool enable) {
    // The base returns false when the state does not change, and then nothing below needs doing.
    if (!wxPanel::Enable(enable)) return false;
    // No hand over a button that does nothing.
    SetCursor(enable ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
    // Disabling in mid-press must give the mouse back and drop the click. UpdateHover() follows,
    // because its target depends on IsEnabled().
    if (!enable) CancelPress();
    UpdateHover();
    return true;
}

void ModernButton::SetCompact(bool on) {
    compact_ = on;
    InvalidateBestSize();
    if (GetParent() && GetParent()->GetSizer()) GetParent()->Layout();
    Refresh();
}

// Does not lay out the parent, unlike SetLabel() and SetCompact(): the new size counts from the
// next layout.
void ModernButton::SizeChanged() {
    InvalidateBestSize();
    Refresh();
}

// Ends a mouse or key press without a click. Only a mouse press captures, and releasing a capture
// that is not held is an error in wxWidgets, hence the check.
void ModernButton::CancelPress() {
    heldKey_ = 0;
    pressed_ = tracking_ = false;
    if (HasCapture()) ReleaseMouse();
}

bool ModernButton::Focused() const { return HasFocus(); }

// Only the Tab style animates this change; the others show it at the next paint. Starting from the
// current progress keeps a reversal smooth: switched off at 0.4, it runs from 0.4 to 0 and does
// not jump to 1 first.
void ModernButton::SetActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (style_ == Style::Tab) {
        activeFrom_ = activeProgress_;
        activeTo_ = active ? 1.0f : 0.0f;
        activeStart_ = Clock::now();
        StartTimer();
    }
    Refresh();
}

void ModernButton::SetLeadingInitial(const wxString& text) {
    leadingInitial_ = text;
    SizeChanged();
}

// About 60 ticks a second. A running timer is left alone, since the other animation may be using
// it.
void ModernButton::StartTimer() {
    if (!timer_.IsRunning()) timer_.Start(16, wxTIMER_CONTINUOUS);
}

void ModernButton::UpdateHover() {
    float target = 0.0f;
    if (IsEnabled() && (hover_ || pressed_ || Focused())) target = 1.0f;
    // Compared with the target, not the current value, so repeated calls during an animation do
    // not restart it.
    if (target != highlightTo_) {
        highlightFrom_ = highlight_;
        highlightTo_ = target;
        highlightStart_ = Clock::now();
        StartTimer();
    }
    // Repaints even when the target stays the same, because pressed_ may have changed and it
    // alters the colours.
    Refresh();
}

// The active state eases out: after 90 of 180 ms, c is 0.5 and progress is 1 - 0.125 = 0.875 of
// the way. The highlight eases at both ends: after 45 ms, f is 0.25 and it is about 0.16 of the
// way, after 90 ms exactly half. Both are computed from elapsed time, so late ticks do not slow
// them down.
void ModernButton::OnActiveTimer(wxTimerEvent&) {
    float c = std::min(static_cast<float>(ElapsedMs(activeStart_)) / kAnimationMs, 1.0f);
    float u = 1.0f - c;
    activeProgress_ = activeFrom_ + (activeTo_ - activeFrom_) * (1.0f - u * u * u);
    float f = std::clamp(static_cast<float>(ElapsedMs(highlightStart_)) / kAnimationMs, 0.0f, 1.0f);
    highlight_ = highlightFrom_ + (highlightTo_ - highlightFrom_) * f * f * (3.0f - 2.0f * f);
    // The timer is shared, so it stops only when neither animation has anything left to do.
    if (c >= 1.0f && f >= 1.0f) timer_.Stop();
    // In this mode Render() leaves the indicator out, so the parent's area has to be repainted as
    // well.
    if (indicatorOnParent_ && GetParent()) GetParent()->Refresh();
    Refresh();
}

// The handler runs inside this call, and OnUp() and OnKeyUp() go on using the button afterwards,
// so a handler must not delete it on the spot.
void ModernButton::Activate() {
    if (!IsEnabled()) return;
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    GetEventHandler()->ProcessEvent(click);
}

void ModernButton::OnEnter(wxMouseEvent&) {
    hover_ = true;
    // Dragging back onto the button shows it pressed again, but only if the left button is still
    // down.
    if (tracking_) pressed_ = wxGetMouseState().LeftIsDown();
    UpdateHover();
}

// tracking_ stays set, so a press that is dragged out and back in can still end as a click.
void ModernButton::OnLeave(wxMouseEvent&) {
    hover_ = false;
    pressed_ = false;
    UpdateHover();
}

void ModernButton::OnDown(wxMouseEvent&) {
    // tracking_ is also set by a held key, so a mouse press during a key press is ignored.
    if (!IsEnabled() || tracking_) return;
    // A click is an action, not a move of the keyboard: the keyboard stays
    // where the user was typing (a terminal, say), and comes back there
    // when a window the click opened closes. Tab still reaches the button.
    // (The press is not passed on: the toolkit would focus the button.)
    pressed_ = tracking_ = true;
    // With the capture, the release reaches OnUp() even when it happens outside the button.
    if (!HasCapture()) CaptureMouse();
    UpdateHover();
}

void ModernButton::OnUp(wxMouseEvent& event) {
    // A held key owns the current press, and a stray mouse release must not end it.
    if (heldKey_ != 0) {
        event.Skip();
        return;
    }
    const bool contains = wxRect(GetClientSize()).Contains(event.GetPosition());
    const bool inside = tracking_ && contains;
    // Capture and press state are cleared before Activate(), so a handler that opens a dialog does
    // not run with the mouse still captured.
    if (HasCapture()) ReleaseMouse();
    pressed_ = tracking_ = false;
    hover_ = contains;
    if (inside) Activate();
    else event.Skip();
    UpdateHover();
}

// The capture is already gone here, so it is not released; the press just ends without a click.
void ModernButton::OnCaptureLost(wxMouseCaptureLostEvent&) {
    heldKey_ = 0;
    pressed_ = tracking_ = false;
    UpdateHover();
}

bool ModernButton::IsActivationKey(int key) {
    return key == WXK_RETURN || key == WXK_SPACE || key == WXK_NUMPAD_ENTER;
}

void ModernButton::OnKeyDown(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_TAB && !event.ControlDown() && !event.AltDown()) {
        // The button asks for every key; Tab still moves the focus on.
        Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
        return;
    }
    if (key == WXK_ESCAPE) {
        // Escape drops the press but is still passed on, so that a dialog can close on it.
        CancelPress();
        event.Skip();
        UpdateHover();
        return;
    }
    if (IsEnabled() && IsActivationKey(key) && event.GetModifiers() == wxMOD_NONE) {
        // Holding a key repeats this event. Only the first one starts the press, so a long hold
        // gives one click, sent on release.
        if (!tracking_) {
            heldKey_ = key;
            pressed_ = tracking_ = true;
        }
        UpdateHover();
        return;
    }
    event.Skip();
}

// Only the key that began the press can finish it: Space down followed by Return up sends nothing.
// Escape or a loss of focus clears heldKey_, so the later release just passes through. A modifier
// held at release cancels the click.
void ModernButton::OnKeyUp(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (heldKey_ == 0 || key != heldKey_) {
        event.Skip();
        return;
    }
    const bool click = tracking_ && IsEnabled() && event.GetModifiers() == wxMOD_NONE;
    heldKey_ = 0;
    pressed_ = tracking_ = false;
    if (click) Activate();
    UpdateHover();
}

// The order decides: a SessionTab that is not compact has 10, then the footer's 14 wins over
// compact, then 8 or 20.
int ModernButton::HorizontalPadding() const {
    if (style_ == Style::SessionTab && !compact_) return 10;
    if (modalFooter_) return 14;
    return compact_ ? 8 : 20;
}

// A Secondary button with a 60 by 16 px label and no extras is 60 + 20 + 20 = 100 wide and max(16
// + 20, 44) = 44 high. Each extra adds 32 px, a 22 px slot and a 10 px gap.
wxSize ModernButton::DoGetBestClientSize() const {
    if (style_ == Style::Icon) return wxSize(36, 36);
    const int p = HorizontalPadding();
    // Negative means not set; 0 is a real padding.
    const int left = leftPadding_ >= 0 ? leftPadding_ : p;
    int tw = 0, th = 0;
    GetTextExtent(label_, &tw, &th);
    int width = tw + p + left;
    if (!leadingInitial_.empty()) width += 32;
    // An icon glyph replaces the label, so the text width is ignored.
    if (iconGlyph_ != 0) return wxSize(2 * p + 12, style_ == Style::SessionTab ? 40 : 44);
    if (leadingGlyph_ != 0 || leadingIcon_) width += 32;
    if (trailingGlyph_ != 0) width += 32;
    int height;
    if (style_ == Style::SessionTab) height = 40;
    else if (modalFooter_) height = std::max(th + 8, 28);
    else height = std::max(th + 20, 44);
    return wxSize(width, height);
}

void ModernButton::PaintParentBackground(wxDC& dc, const wxRect& rect) {
    // The painter gets only the DC, not `rect`, so it has to draw in this button's coordinates.
    if (backgroundPainter_) {
        backgroundPainter_(dc);
        return;
    }
    wxColour surround = GetParent() ? GetParent()->GetBackgroundColour() : shared::currentTheme.windowBackground;
    dc.SetBrush(wxBrush(surround));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);
}

void ModernButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    wxRect client(GetClientSize());
    if (footerPainting_) {
        dc.SetBackground(wxBrush(shared::currentTheme.windowBackground));
        dc.Clear();
        // Render() draws the face 3 px inside its rectangle, and the growth cancels that: a 100 by
        // 28 client becomes 106 by 34 at (-3, -3), and the face lands on 0, 0, 100, 28.
        Render(dc, client.Inflate(3), true, false, 1.0f);
        return;
    }
    PaintParentBackground(dc, client);
    Render(dc, client, true, false, 1.0f);
}

// Chrome comes first, then either the lone icon glyph or, from left to right, badge, leading icon,
// label and trailing glyph, with x moving along. The caller's clipping region is discarded, and
// the DC is left clipped to `rect`.
void ModernButton::Render(wxDC& dc, const wxRect& rect, bool drawChrome, bool open, float fade) {
    const shared::Theme& theme = shared::currentTheme;
    dc.DestroyClippingRegion();
    dc.SetClippingRegion(rect);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const bool focused = Focused();
    const bool enabled = IsEnabled();

    // Colours.
    wxColour fill;  // invalid: nothing filled
    wxColour text;
    switch (style_) {
        case Style::Primary:
        case Style::Hero:
            // A press switches to 0.55 at once, while hover fades in up to 0.25.
            fill = MixColour(theme.accent, theme.dark ? theme.accentPressed : theme.text,
                             pressed_ ? 0.55f : highlight_ * 0.25f);
            text = theme.windowBackground;
            break;
        case Style::Selector: text = theme.text; break;
        case Style::Tab:
        case Style::Subtle: text = active_ ? theme.accent : hover_ ? theme.text : theme.mutedText; break;
        case Style::Icon: text = (hover_ || pressed_ || focused) ? theme.accent : theme.text; break;
        case Style::SessionTab:
            text = ((active_ && iconGlyph_ == 0) || hover_ || pressed_ || focused) ? theme.text : theme.mutedText;
            break;
        case Style::Secondary:
        default:
            if (pressed_) {
                fill = theme.buttonPressed;
                text = theme.buttonText;
            } else if (active_) {
                fill = theme.accentSurface;
                text = theme.accent;
            } else {
                fill = MixColour(theme.buttonFill, theme.buttonHover, highlight_);
                text = theme.buttonText;
            }
            break;
    }
    // These overrides come after the switch: danger replaces the style's text colour, and the
    // disabled colours replace both.
    if (enabled && destructive_) text = theme.danger;
    if (!enabled) {
        fill = theme.buttonFill;
        // Muted text alone reads as a live label where the theme's muted
        // colour is light: a disabled label sinks halfway into its face.
        text = MixColour(theme.buttonFill, theme.mutedText, 0.5f);
    }
    text = MixColour(theme.sidebarBackground, text, fade);

    // Null when the DC is not backed by a graphics context; some of the chrome below then falls
    // back to plain DC calls.
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    // The range checks on this number depend on the order of the Style enum, so renumbering it
    // changes what is drawn.
    const int styleValue = static_cast<int>(style_);

    if (drawChrome) {
        if (style_ == Style::Selector && enabled) {
            if (hoverBackground_ && (hover_ || pressed_ || focused)) {
                if (gc) {
                    gc->SetPen(*wxTRANSPARENT_PEN);
                    gc->SetBrush(wxBrush(HoverFillColour(pressed_)));
                    gc->DrawRectangle(rect.x, rect.y, rect.width, rect.height);
                }
            } else if (!hoverBackground_ && focused) {
                wxRect ring = wxRect(rect).Deflate(4);
                if (gc) {
                    gc->SetBrush(*wxTRANSPARENT_BRUSH);
                    gc->SetPen(wxPen(theme.mutedText, 1));
                    gc->DrawRoundedRectangle(ring.x, ring.y, ring.width, ring.height, 6);
                } else {
                    wxDCBrushChanger b(dc, *wxTRANSPARENT_BRUSH);
                    wxDCPenChanger p(dc, wxPen(theme.mutedText, 1));
                    dc.DrawRoundedRectangle(ring, 6);
                }
            }
        }
        const bool filledStyle = style_ == Style::Secondary || style_ == Style::Primary || style_ == Style::Hero;
        // These styles have no face at rest; they get an outline only while focused.
        const bool ringStyle =
            style_ == Style::Selector || style_ == Style::Tab || style_ == Style::SessionTab;
        if (filledStyle || (ringStyle && focused && enabled)) {
            wxRect face = wxRect(rect).Deflate(3);
            wxColour border;
            if (focused && enabled) border = theme.accent;
            else if (enabled && (style_ == Style::Primary || style_ == Style::Hero) && fill.IsOk()) border = fill;
            else if (modalFooter_ && fill.IsOk()) border = fill;
            else border = theme.buttonBorder;
            const bool transparentBrush = styleValue >= 3 && styleValue <= 7;
            wxBrush brush = transparentBrush || !fill.IsOk() ? *wxTRANSPARENT_BRUSH : wxBrush(fill);
            if (gc) {
                gc->SetBrush(brush);
                StrokeRoundedRect(gc, wxRect2DDouble(face.x, face.y, face.width, face.height), border, 1,
                                  cornerRadius_);
                // The face is itself mixed from the accent, so an accent border stands out little.
                // A second ring in the text colour marks the focus: a 94 by 38 face gets an 88 by
                // 32 ring with radius 10 - 3 = 7, which runs parallel to the outer corners.
                if (focused && enabled && (style_ == Style::Primary || style_ == Style::Hero)) {
                    gc->SetBrush(*wxTRANSPARENT_BRUSH);
                    gc->SetPen(wxPen(text, 1));
                    gc->DrawRoundedRectangle(face.x + 3, face.y + 3, std::max(face.width, 6) - 6,
                                             std::max(face.height, 6) - 6, std::max(cornerRadius_, 4) - 3);
                }
            } else {
                wxDCBrushChanger b(dc, brush);
                wxDCPenChanger p(dc, wxPen(border, 1, wxPENSTYLE_SOLID));
                dc.DrawRoundedRectangle(face, cornerRadius_);
            }
        }
        if (style_ == Style::Tab && !indicatorOnParent_) DrawTabIndicator(dc, rect);
        // The chrome set pen and brush on the context directly; this puts the DC's own back for
        // the drawing that follows.
        if (gc) {
            gc->SetPen(dc.GetPen());
            gc->SetBrush(dc.GetBrush());
        }
    }

    const wxFont previousFont = dc.GetFont();
    // Returns the top of a box of the rectangle's height whose centre falls on the label's ink,
    // when the text line is placed so that "Ag" is centred. At scale 1 with height 40, "Ag" ink at
    // 4 and 14 high, the line starts at 13 - 4 = 9. Label ink at 4 and 10 high then gives 4 + 9 +
    // 5 - 20 = -2, a box centred on 18. Rounding is done in device pixels.
    auto agBaselineY = [&](const wxRect2DDouble& inkOfLabel) {
        const double s = std::max(dc.GetContentScaleFactor(), 1.0);
        wxRect2DDouble ag = MeasureTextInk(dc, "Ag");
        return inkOfLabel.m_y + std::round(s * ((rect.height - ag.m_height) / 2 + rect.y - ag.m_y)) / s +
               inkOfLabel.m_height / 2 - rect.height / 2.0;
    };

    // Icon-only content.
    if (iconGlyph_ != 0) {
        wxRect2DDouble box(rect.x, rect.y, rect.width, rect.height);
        if (style_ == Style::SessionTab) {
            dc.SetFont(GetFont());
            // Aligned to a capital letter, as the leading icon of a labelled SessionTab is below.
            box.m_y = agBaselineY(MeasureTextInk(dc, "A"));
            dc.SetFont(previousFont);
        }
        DrawGlyph(dc, iconGlyph_, box, text, glyphSize_, 0);
        return;
    }

    const int p = HorizontalPadding();
    const int leftInset = leftPadding_ >= 0 ? leftPadding_ : p;
    // An open Selector shows the up chevron whatever its trailing glyph is.
    const int trailing = (open && style_ == Style::Selector) ? static_cast<int>(ChevronUp) : trailingGlyph_;
    double x = rect.x + leftInset;
    const double right = rect.x + rect.width - p;
    // In a 200 px wide button with padding 20, right is 180, the trailing glyph takes 158 to 180
    // and the text ends at 148.
    const double textLimit = trailing ? right - 32 : right;

    if (!leadingInitial_.empty() && styleValue <= 3) {
        // A 44 px high button gets a 22 px badge, a 28 px one gets 18 px.
        const double h = std::min(std::max(rect.height, 36), 40) - 18;
        DrawInitialBadge(dc, leadingInitial_, wxRect2DDouble(x, rect.y + (rect.height - h) / 2, h, h),
                         theme.accentSurface, theme.buttonBorder, theme.accent);
        x += h + 10;
    }

    dc.SetFont(GetFont());

    double iy = rect.y;
    if (style_ == Style::Tab || style_ == Style::SessionTab || leadingGlyph_ == Robot) {
        iy = agBaselineY(MeasureTextInk(dc, style_ == Style::SessionTab ? wxString("A") : label_));
    }

    if (leadingGlyph_ != 0 || leadingIcon_) {
        // The callback receives the final text colour, so the icon follows hover and disabled
        // states. If it returns no valid bundle, the leading glyph is drawn instead.
        wxBitmapBundle bundle = leadingIcon_ ? leadingIcon_(text) : wxBitmapBundle();
        if (bundle.IsOk()) {
            wxBitmap bitmap = bundle.GetBitmapFor(this);
            const wxSize logical = bitmap.GetLogicalSize();
            dc.DrawBitmap(bitmap, static_cast<int>(x + (22 - logical.x) / 2.0),
                          static_cast<int>(std::lround(iy + (rect.height - logical.y) / 2.0)), true);
        } else {
            DrawGlyph(dc, leadingGlyph_, wxRect2DDouble(x, iy, 22, rect.height), text, glyphSize_, 0);
        }
        x += 32;
    }

    dc.SetTextForeground(text);
    const double avail = textLimit - x;
    const int v = style_ == Style::SessionTab ? 6 : modalFooter_ ? 4 : 10;
    if (avail >= 1 && rect.height - 2 * v >= 1) {
        const wxString shown = wxControl::Ellipsize(label_, dc, wxELLIPSIZE_END, static_cast<int>(avail));
        double left;
        // Left-aligned text is shifted by its ink offset, so the first letter's visible edge, not
        // its side bearing, sits at x.
        if (labelAlignment_ != 0) left = x + (avail - dc.GetTextExtent(shown).x) / 2;
        else left = x - MeasureTextInk(dc, shown).m_x;
        // A new clipping region is intersected with the current one, so the old one is removed
        // first. It is widened to `rect` again afterwards, or the trailing glyph would be cut off.
        dc.DestroyClippingRegion();
        dc.SetClippingRegion(wxRect(static_cast<int>(x), rect.y + v, static_cast<int>(avail), rect.height - 2 * v));
        DrawTextInRect(dc, shown, wxRect2DDouble(left, rect.y, avail, rect.height), false);
        dc.DestroyClippingRegion();
        dc.SetClippingRegion(rect);
    }

    if (trailing) {
        DrawGlyph(dc, trailing, wxRect2DDouble(right - 22, style_ == Style::Tab ? iy : rect.y, 22, rect.height),
                  MixColour(theme.sidebarBackground, theme.mutedText, fade), 0, 0);
    }
    dc.SetFont(previousFont);
}

// The line grows from the middle as it fades in: at progress 0.5 in a 100 px wide tab it is 50 px
// long, starts at 25 and has alpha 90. On the parent it is 1 px high at the bottom edge, otherwise
// 2 px high and slightly above it.
void ModernButton::DrawTabIndicator(wxDC& dc, const wxRect& rect) {
    if (!showIndicator_ || activeProgress_ <= 0.001f) return;
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    if (!gc) return;
    const wxColour& accent = shared::currentTheme.accent;
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(wxColour(accent.Red(), accent.Green(), accent.Blue(), int(activeProgress_ * 180))));
    const double m = std::max(rect.width, 0) * activeProgress_;
    if (indicatorOnParent_)
        gc->DrawRoundedRectangle(rect.x + (rect.width - m) / 2, rect.y + rect.height - 1, m, 1, 1);
    else
        gc->DrawRoundedRectangle(rect.x + (rect.width - m) / 2, rect.y + rect.height - 7, m, 2, 1);
    gc->SetPen(dc.GetPen());
    gc->SetBrush(dc.GetBrush());
}

}  // namespace ui
