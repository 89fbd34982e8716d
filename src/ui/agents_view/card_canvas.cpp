/*
 * Draws agents as cards joined by connectors on a scrolling canvas and turns mouse and keyboard
 * input into scope changes, subagent toggles and trace dialogs. SetCards compares the new list
 * with what is on screen, Arrange computes the final rectangles, and OnTransitionTick moves
 * shownRects_, opacity_ and expansion_ towards them until FinishTransition snaps everything to its
 * end state. Paint and HitTest both read shownRects_, so a moving card is clickable where it is
 * drawn. A second timer advances pulseClock_, which drives the light on connectors and the wave in
 * working cards. Those per-card vectors run parallel to cards_, and a parent index counts only
 * when it is lower than the child's own.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/menu.h>

#include "agents/application/agent_card_layout.h"
#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/agents_view/orchestrator_pane.h"
#include "ui/animator.h"
#include "ui/app_icons.h"
#include "ui/painting.h"
#include "ui/tree/modern_tree.h"

namespace ui {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Length of a card transition. It is measured against the clock in OnTransitionTick, so the 16 ms
// timer gives about 16 steps but does not decide when the transition ends.
constexpr int kTransitionMs = 260;
// Height of the strip at the bottom of a card where a click toggles the subagents instead of
// opening the card; see InFooter.
constexpr int kFooterZone = 39;

wxColour WithAlpha(const wxColour& c, double alpha) {
    return wxColour(c.Red(), c.Green(), c.Blue(), static_cast<unsigned char>(std::clamp(alpha, 0.0, 255.0)));
}

wxFont Font(int size, wxFontWeight weight) { return shared::MakeUIFont(size, weight, false); }

// Newlines become spaces; too wide a text loses characters and gains "…".
wxString FitText(wxGraphicsContext* gc, wxString text, double limit) {
    // Widths are measured in the font currently set on `gc`, so the caller sets it first, as
    // DrawFitted does.
    text.Replace("\n", " ");
    text.Replace("\r", " ");
    double w = 0, h = 0;
    gc->GetTextExtent(text, &w, &h);
    bool shortened = false;
    // The first width is that of the bare text; after each removal the ellipsis is measured too,
    // so the result fits as a whole. The loop stops at one character, so a tiny or negative limit
    // still yields that character and the ellipsis, even if they are wider than the limit.
    while (w > limit && text.length() > 1) {
        text.RemoveLast();
        shortened = true;
        gc->GetTextExtent(text + wxString::FromUTF8("\u2026"), &w, &h);
    }
    return shortened ? text + wxString::FromUTF8("\u2026") : text;
}

void DrawFitted(wxGraphicsContext* gc, const wxString& text, double x, double y, double limit, const wxFont& font,
                const wxColour& colour) {
    gc->SetFont(font, colour);
    gc->DrawText(FitText(gc, text, limit), x, y);
}

// A cubic Bézier curve from p0 to p1 with control points c0 and c1. At(0) is p0 and At(1) is p1;
// At(0.5) weighs the four points 1/8, 3/8, 3/8 and 1/8. The stroked connector and the dots running
// along it share one Curve, which keeps the dots on the line.
struct Curve {
    wxPoint2DDouble p0, c0, c1, p1;
    wxPoint2DDouble At(double t) const {
        const double u = 1 - t;
        return p0 * (u * u * u) + c0 * (3 * u * u * t) + c1 * (3 * u * t * t) + p1 * (t * t * t);
    }
};

// Runs from the middle of the parent's right edge to the middle of the card's left edge. Each
// control point keeps the height of its own end, so the curve leaves and arrives horizontally.
// With a parent ending at x = 200 and a card at x = 260 the gap is 60, which puts the control
// points at x = 233 and x = 227.
Curve ConnectorCurve(const wxRect& parent, const wxRect& card) {
    const double x0 = parent.x + parent.width, y0 = parent.y + parent.height / 2.0;
    const double x1 = card.x, y1 = card.y + card.height / 2.0;
    return {{x0, y0}, {x0 + 0.55 * (x1 - x0), y0}, {x1 - 0.55 * (x1 - x0), y1}, {x1, y1}};
}

void StrokeConnector(wxGraphicsContext* gc, const Curve& c) {
    wxGraphicsPath path = gc->CreatePath();
    path.MoveToPoint(c.p0);
    path.AddCurveToPoint(c.c0, c.c1, c.p1);
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->SetPen(wxPen(shared::currentTheme.Role(19), 1));
    gc->StrokePath(path);
}

// Light travelling along a working card's connector.
void DrawConnectorFlow(wxGraphicsContext* gc, const Curve& c, double phase) {
    const wxColour colour = shared::currentTheme.Role(13);
    const double opacity = 1, scale = 1;
    wxGraphicsPath path = gc->CreatePath();
    path.MoveToPoint(c.At(0));
    // The curve is sampled into 40 straight pieces through At, the same function that places the
    // dots below.
    for (int i = 1; i <= 40; ++i) path.AddLineToPoint(c.At(i / 40.0));
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    // Two strokes over the same path: a wide, very faint one as a glow and a thin, stronger one as
    // its core.
    for (auto [width, alpha] : {std::pair{4.0, 18.0}, std::pair{0.7, 62.0}}) {
        wxGraphicsPenInfo info(WithAlpha(colour, std::min(255.0, alpha * opacity)), width);
        info.Cap(wxCAP_ROUND);
        gc->SetPen(gc->CreatePen(info));
        gc->StrokePath(path);
    }
    gc->SetPen(*wxTRANSPARENT_PEN);
    // Five groups of dots share the curve, a fifth of its length apart. Subtracting the floor
    // wraps each head into 0..1, so phase may grow without bound: phase 0.95 with k = 1 gives
    // 1.15, which becomes 0.15.
    for (int k = 0; k < 5; ++k) {
        const double base = phase + k / 5.0;
        const double head = base - std::floor(base);
        for (int j = 1; j <= 8; ++j) {
            // Dot 8 is the head and each earlier one lies 0.009 further back, so the tail ends
            // 0.063 behind. Dots that would lie before the start of the curve are skipped, which
            // lets a group emerge from the parent one dot at a time.
            const double s = head - (8 - j) * 0.009;
            if (s < 0) continue;
            // Dims the dots near both ends so that they do not pop in or out. Full strength is
            // reached 1/14 of the way in; at s = 0.05 the factor is 0.7.
            const double fade = std::min(14 * std::min(s, 1 - s), 1.0);
            // q rises from 1/8 at the tail to 1 at the head. The radius grows with it from 0.55 to
            // 1.25, while the alpha grows with its square, so the tail fades faster than it
            // shrinks.
            const double q = j / 8.0;
            const double radius = (0.8 * q + 0.45) * scale;
            const wxPoint2DDouble p = c.At(s);
            gc->SetBrush(wxBrush(WithAlpha(colour, std::min(255.0, 205 * q * q * fade * opacity))));
            gc->DrawEllipse(p.m_x - radius, p.m_y - radius, 2 * radius, 2 * radius);
            // Only the head gets a halo, three times its radius, which is 3.75 pixels.
            if (j == 8) {
                gc->SetBrush(wxBrush(WithAlpha(colour, 24 * fade * opacity)));
                gc->DrawEllipse(p.m_x - 3 * radius, p.m_y - 3 * radius, 6 * radius, 6 * radius);
            }
        }
    }
}

// Runs `paint` inside a layer of `opacity` (none needed when opaque).
template <class F>
void InLayer(wxGraphicsContext* gc, double opacity, F paint) {
    if (opacity >= 1) {
        paint();
        return;
    }
    // A fully transparent item is not painted at all, so `paint` must not be relied on for
    // anything but drawing. BeginLayer and EndLayer have to stay paired around it.
    if (opacity <= 0) return;
    gc->BeginLayer(opacity);
    paint();
    gc->EndLayer();
}

}  // namespace

// Creation takes two steps so that the paint background style is set before the native window
// exists; Paint then has to cover the whole area itself. wxWANTS_CHARS is what lets Return and the
// arrow keys reach OnKeyDown instead of being used for navigation between controls.
OrchestratorPane::Canvas::Canvas(OrchestratorPane* owner) : owner_(owner) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(owner, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxHSCROLL | wxWANTS_CHARS | wxBORDER_NONE,
           shared::Tr("Agents view"));
    // MoveFocus divides pixels by this same 16 to get scroll units, so the two must change
    // together.
    SetScrollRate(16, 16);
    SetBackgroundColour(shared::currentTheme.Role(21));
    transitionTimer_.Bind(wxEVT_TIMER, &Canvas::OnTransitionTick, this);
    pulseTimer_.Bind(wxEVT_TIMER, &Canvas::OnPulseTick, this);
    Bind(wxEVT_PAINT, &Canvas::Paint, this);
    Bind(wxEVT_SIZE, &Canvas::OnSize, this);
    Bind(wxEVT_LEFT_UP, &Canvas::OnLeftUp, this);
    Bind(wxEVT_MOTION, &Canvas::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &Canvas::OnLeave, this);
    Bind(wxEVT_CONTEXT_MENU, &Canvas::OnContextMenu, this);
    Bind(wxEVT_KEY_DOWN, &Canvas::OnKeyDown, this);
    // The focus outline is drawn only while the canvas has the keyboard focus, so gaining or
    // losing it needs a repaint. Skip leaves the default focus handling in place.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        Refresh();
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        Refresh();
        event.Skip();
    });
    UpdateAccessibleName();
}

OrchestratorPane::Canvas::~Canvas() {
    transitionTimer_.Stop();
    pulseTimer_.Stop();
}

// The condition for starting a transition or the pulse timer. It depends on visibility and on a
// system preference, neither of which is watched here, so SetAnimated has to be called again to
// take up a change.
bool OrchestratorPane::Canvas::CanAnimate() const {
    return animated_ && IsShownOnScreen() && !PrefersReducedMotion();
}

bool OrchestratorPane::Canvas::SetFont(const wxFont& font) {
    const bool result = wxScrolledCanvas::SetFont(font);
    // A running transition is ended before Arrange, here and in OnSize. Otherwise the next tick
    // would overwrite the new rectangles with ones mixed towards the old targetRects_, which
    // Arrange does not update.
    FinishTransition();
    Arrange(true);
    return result;
}

// Also called with the current value, by SetCards and by the pane's Show, just to check the timers
// against the present cards and visibility. The pulse timer runs only while some card is active,
// at 40 ms a tick; a transition that can no longer be shown is ended at once.
void OrchestratorPane::Canvas::SetAnimated(bool animated) {
    animated_ = animated;
    if (!animated_ || !IsShownOnScreen() || PrefersReducedMotion()) FinishTransition();
    const bool working =
        std::any_of(cards_.begin(), cards_.end(), [](const FlowAgent& c) { return c.status == "active"; });
    if (CanAnimate() && working) {
        if (!pulseTimer_.IsRunning()) pulseTimer_.Start(40, wxTIMER_CONTINUOUS);
    } else {
        pulseTimer_.Stop();
    }
    Refresh();
}

// Puts every card in its end state. Rectangles and virtual size are copied only while the
// transition timer runs; when it is stopped, shownRects_ already holds what Arrange computed.
// Opacity and expansion are always refilled, so they match cards_ in length afterwards, and cards
// on their way out are dropped.
void OrchestratorPane::Canvas::FinishTransition() {
    if (transitionTimer_.IsRunning()) {
        transitionTimer_.Stop();
        shownRects_ = targetRects_;
        SetVirtualSize(targetVirtualSize_);
    }
    opacity_.assign(cards_.size(), 1.0f);
    expansion_.resize(cards_.size());
    for (std::size_t i = 0; i < cards_.size(); ++i) expansion_[i] = cards_[i].collapsed ? 0.0f : 1.0f;
    fading_.clear();
    Refresh();
}

// Measures the UI font, asks the layout functions for rectangles and stores them straight into
// shownRects_. Callers that animate must copy them to targetRects_ and put the starting positions
// back, as SetCards does.
void OrchestratorPane::Canvas::Arrange(bool applyVirtualSize) {
    {
        wxClientDC dc(this);
        dc.SetFont(Font(11, wxFONTWEIGHT_NORMAL));
        cardHeight_ = agents::application::CardHeightFor(dc.GetCharHeight());
        cardWidth_ = agents::application::CardWidthFor(dc.GetCharWidth());
    }
    const wxSize client = GetClientSize();
    // The grid is used only for the unscoped view when no card has a parent. A single subagent in
    // the list, or any scope, switches to the tree.
    const bool grid = owner_->Scope().empty() &&
                      std::all_of(cards_.begin(), cards_.end(), [](const FlowAgent& c) { return c.parent < 0; });
    agents::application::CardLayout layout;
    if (grid) {
        layout = agents::application::GridCardLayout(cards_.size(), client.x, client.y, cardWidth_, cardHeight_);
    } else {
        std::vector<int> parents;
        for (const FlowAgent& c : cards_) parents.push_back(c.parent);
        layout = agents::application::TreeCardLayout(parents, client.x, client.y, cardWidth_, cardHeight_);
    }
    // The layout has the last word on the card width, so its value replaces the measured one. The
    // height stays as measured and spaces the text rows in PaintCard.
    cardWidth_ = layout.cardWidth;
    shownRects_.clear();
    for (const auto& r : layout.rects) shownRects_.emplace_back(r.x, r.y, r.width, r.height);
    targetVirtualSize_ = wxSize(layout.virtualWidth, layout.virtualHeight);
    // Setting the virtual size can add or remove scrollbars and so cause another size event.
    // OnSize compares against this remembered size and lays out again only when the client area
    // has really changed.
    clientSize_ = client;
    if (applyVirtualSize) SetVirtualSize(targetVirtualSize_);
    Refresh();
}

// Replaces the cards and starts a transition from whatever is on screen, even if that is itself
// halfway through one. Cards are matched by id, not by index: known ones move from their present
// state, new ones slide in from the left and missing ones fade out to the left.
void OrchestratorPane::Canvas::SetCards(std::vector<FlowAgent> cards) {
    // An identical list leaves a running transition, the focus and the tooltip alone, so the pane
    // can pass its cards on every refresh. Only the timers are checked again.
    if (cards == cards_) {
        SetAnimated(animated_);
        return;
    }
    // The index may mean another card in the new list, so focus is carried over by id. It is lost
    // if that card is gone.
    const wxString focusedId = focused_ >= 0 && focused_ < static_cast<int>(cards_.size()) ? cards_[focused_].id
                                                                                           : wxString();
    // What is on screen now, by card id.
    std::map<wxString, Fading> snapshot;
    // Cards still fading out are included, so one that returns before it has vanished continues
    // from its faded place instead of entering afresh.
    for (const Fading& f : fading_) snapshot[f.card.id] = f;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        Fading s;
        s.card = cards_[i];
        s.rect = i < shownRects_.size() ? shownRects_[i] : wxRect();
        s.opacity = i < opacity_.size() ? opacity_[i] : 1.0f;
        s.expansion = i < expansion_.size() ? expansion_[i] : (cards_[i].collapsed ? 0.0f : 1.0f);
        const int parent = cards_[i].parent;
        if (parent >= 0 && parent < static_cast<int>(i) && static_cast<std::size_t>(parent) < shownRects_.size()) {
            s.hasParent = true;
            // The parent's rectangle is copied because the parent may be gone, or have another
            // index, while this card fades out.
            s.parentRect = shownRects_[parent];
        }
        snapshot[s.card.id] = s;
    }

    const wxSize oldVirtual = GetVirtualSize();
    // From here until the end of the function the per-card vectors may not match cards_ in length.
    // Both branches below restore this, one by copying the from vectors and the other through
    // FinishTransition.
    transitionTimer_.Stop();
    fading_.clear();
    cards_ = std::move(cards);
    focused_ = hovered_ = -1;
    UnsetToolTip();
    if (!focusedId.empty())
        for (std::size_t i = 0; i < cards_.size(); ++i)
            if (cards_[i].id == focusedId) focused_ = static_cast<int>(i);

    UpdateAccessibleName();
    // The virtual size is held back here, since during a transition it must also cover the old
    // positions. Both branches below set it.
    Arrange(false);
    targetRects_ = shownRects_;
    fromRects_ = shownRects_;
    fromOpacity_.assign(cards_.size(), 1.0f);
    fromExpansion_.resize(cards_.size());
    bool moving = false;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const float target = cards_[i].collapsed ? 0.0f : 1.0f;
        fromExpansion_[i] = target;
        auto found = snapshot.find(cards_[i].id);
        if (found != snapshot.end()) {
            fromRects_[i] = found->second.rect;
            fromOpacity_[i] = found->second.opacity;
            fromExpansion_[i] = found->second.expansion;
            // Taking the entry out leaves only vanished cards in the snapshot at the end of the
            // loop. It also means that a second card with the same id would enter as a new one.
            snapshot.erase(found);
            // A card whose place, opacity and expansion already match its target does not call for
            // a transition, so a mere change of name or status is shown at once.
            if (fromRects_[i] != targetRects_[i] || fromOpacity_[i] < 1 || fromExpansion_[i] != target) moving = true;
        } else {
            // A new card starts 24 pixels left of its place and fully transparent.
            fromRects_[i] = targetRects_[i];
            fromRects_[i].x -= 24;
            fromOpacity_[i] = 0;
            moving = true;
        }
    }
    for (auto& [id, entry] : snapshot) fading_.push_back(entry);

    if ((moving || !fading_.empty()) && CanAnimate()) {
        shownRects_ = fromRects_;
        opacity_ = fromOpacity_;
        expansion_ = fromExpansion_;
        // The tick overwrites fading_, so the starting rectangles and opacities are kept apart for
        // it to compute from.
        fadingFrom_ = fading_;
        // While cards move, the canvas is as large as the larger of both layouts, so neither the
        // old nor the new positions are cut off. With an old height of 900 and a new one of 600 it
        // stays at 900 until FinishTransition sets 600.
        SetVirtualSize(std::max(oldVirtual.x, targetVirtualSize_.x), std::max(oldVirtual.y, targetVirtualSize_.y));
        transitionStart_ = std::chrono::steady_clock::now();
        transitionTimer_.Start(16, wxTIMER_CONTINUOUS);
    } else {
        SetVirtualSize(targetVirtualSize_);
        FinishTransition();
    }
    // The new list may hold the first working card or have lost the last one, so the pulse timer
    // is started or stopped to suit.
    SetAnimated(animated_);
}

// Progress comes from elapsed time, so late ticks skip ahead rather than stretch the transition:
// 130 ms of 260 gives p = 0.5. Each value is mixed from its stored start, not from the previous
// tick, so rounding errors do not add up.
void OrchestratorPane::Canvas::OnTransitionTick(wxTimerEvent&) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transitionStart_).count();
    const float p = std::clamp(static_cast<float>(ms) / kTransitionMs, 0.0f, 1.0f);
    const float e = animation::Animator::EaseInOutCubic(p);
    auto mix = [e](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * e)); };
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const float target = cards_[i].collapsed ? 0.0f : 1.0f;
        opacity_[i] = fromOpacity_[i] + (1 - fromOpacity_[i]) * e;
        expansion_[i] = fromExpansion_[i] + (target - fromExpansion_[i]) * e;
        const wxRect& a = fromRects_[i];
        const wxRect& b = targetRects_[i];
        shownRects_[i] = wxRect(mix(a.x, b.x), mix(a.y, b.y), mix(a.width, b.width), mix(a.height, b.height));
    }
    for (std::size_t i = 0; i < fading_.size() && i < fadingFrom_.size(); ++i) {
        fading_[i].rect = fadingFrom_[i].rect;
        fading_[i].rect.x -= static_cast<int>(std::lround(24 * e));
        fading_[i].opacity = (1 - e) * fadingFrom_[i].opacity;
    }
    if (e >= 1) FinishTransition();
    Refresh();
}

void OrchestratorPane::Canvas::OnPulseTick(wxTimerEvent&) {
    // With a tick every 40 ms this adds 0.3 a second, so a group of dots needs a little over three
    // seconds from one end of a connector to the other.
    pulseClock_ += 0.012;
    // During a transition all cards may be moving, so the whole canvas is repainted.
    if (transitionTimer_.IsRunning()) {
        Refresh();
        return;
    }
    // Only working cards and the connectors into them move between pulses.
    for (std::size_t i = 0; i < cards_.size() && i < shownRects_.size(); ++i) {
        if (cards_[i].status != "active") continue;
        wxRect area = shownRects_[i];
        const int parent = cards_[i].parent;
        // Joining the parent's rectangle covers the connector between the two. The extra 8 pixels
        // take in the card's shadow and the halo of the dots; Paint widens its own test by the
        // same amount.
        if (parent >= 0 && parent < static_cast<int>(i)) area.Union(shownRects_[parent]);
        area.Inflate(8);
        // RefreshRect expects window coordinates, while the card rectangles are in scrolled
        // content coordinates.
        RefreshRect(wxRect(CalcScrolledPosition(area.GetPosition()), area.GetSize()), false);
    }
}

void OrchestratorPane::Canvas::OnSize(wxSizeEvent& event) {
    if (GetClientSize() != clientSize_) {
        FinishTransition();
        Arrange(true);
    }
    event.Skip();
}

// ---------------------------------------------------------------- painting

namespace {

struct CardLook {
    bool focused = false, hovered = false;
    double opacity = 1, expansion = 1, pulseClock = 0;
};

void PaintCard(wxDC& dc, wxGraphicsContext* gc, const FlowAgent& card, const wxRect& r, int cardHeight,
               const CardLook& look) {
    const shared::Theme& theme = shared::currentTheme;
    const double x = r.x, y = r.y, w = r.width, h = r.height;
    InLayer(gc, look.opacity, [&] {
        gc->SetPen(*wxTRANSPARENT_PEN);
        // The shadow is the card's own shape in translucent black, drawn first and 4 pixels lower.
        gc->SetBrush(wxBrush(wxColour(0, 0, 0, theme.dark ? 35 : 10)));
        gc->DrawRoundedRectangle(x, y + 4, w, h, 12);

        wxColour fill = theme.Role(7);
        if (look.hovered) {
            const wxColour a = theme.Role(7), b = theme.Role(13);
            // Mixes nine parts of the card colour with one part of the accent. Multiplying by 6554
            // and dividing by 65536 is a division by ten in integers: 200 and 100 give 1900, then
            // 190, and two values of 255 still give 255.
            auto ch = [](int p, int q) { return static_cast<unsigned char>((9 * p + q) * 6554 / 65536); };
            fill = wxColour(ch(a.Red(), b.Red()), ch(a.Green(), b.Green()), ch(a.Blue(), b.Blue()));
        }
        gc->SetBrush(gc->CreateLinearGradientBrush(x, y, x + w - 1, y + h - 1, fill, theme.Role(21)));
        if (look.focused) StrokeRoundedRect(gc, wxRect2DDouble(x, y, w, h), theme.Role(13), 2, 12);
        else StrokeRoundedRect(gc, wxRect2DDouble(x, y, w, h), theme.Role(19), 1, 12);

        wxBitmapBundle icon = LoadProviderIcon(card.provider, theme.Role(16), 12);
        // Without an icon its place stays empty; the provider label starts at a fixed x + 46
        // either way.
        if (icon.IsOk()) {
            wxBitmap bitmap = icon.GetBitmap(wxSize(12, 12));
            if (bitmap.IsOk()) gc->DrawBitmap(bitmap, x + 18, y + 22, 12, 12);
        }

        const wxColour statusColour = AgentStatusColour(card.status);
        const wxString statusLabel = AgentStatusLabel(card.status);
        gc->SetFont(Font(9, wxFONTWEIGHT_NORMAL), statusColour);
        double lw = 0, lh = 0;
        gc->GetTextExtent(statusLabel, &lw, &lh);
        // The status label is aligned to the right, so its width is measured first and the dot and
        // the provider label are placed from its left edge. The provider text may run to labelLeft
        // - 20, which leaves 8 pixels before the dot.
        const double labelLeft = x + w - 19 - lw;
        gc->DrawText(statusLabel, labelLeft, y + 18);
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(statusColour));
        gc->DrawEllipse(labelLeft - 12, y + 25, 5, 5);

        DrawFitted(gc, wxString::FromUTF8(agents::domain::ProviderLabel(card.provider)), x + 46, y + 17,
                   labelLeft - x - 66, Font(10, wxFONTWEIGHT_NORMAL), theme.Role(17));
        // Row spacing comes from the laid-out card height, not from `r`, so the text rows hold
        // still while the rectangle's height is animated. A height of 148 gives u = 20, with the
        // name at y + 50 and the description at y + 74.
        const double u = (cardHeight - 48) / 5.0;
        DrawFitted(gc, card.name, x + 18, y + u + 30, w - 36, Font(12, wxFONTWEIGHT_SEMIBOLD), theme.Role(22));
        DrawFitted(gc, card.description.empty() ? card.model : card.description, x + 18, y + 2 * u + 34, w - 36,
                   Font(10, wxFONTWEIGHT_NORMAL), theme.Role(17));

        // The bottom row has three forms: the toggle for cards with subagents, a plain caption for
        // idle cards without any, and the activity wave for working ones. The toggle wins, so a
        // working card with subagents shows no wave.
        if (card.subagents > 0) {
            const double cx = x + 24, cy = y + h - 23;
            // Expansion turns the chevron by up to 90 degrees. At 0 its tip (2, 0) points right;
            // at 1 it becomes (0, 2), which is downwards because y grows down the screen.
            const double angle = look.expansion * kPi / 2;
            auto turn = [&](double px, double py) {
                return wxPoint2DDouble(cx + px * std::cos(angle) - py * std::sin(angle),
                                       cy + px * std::sin(angle) + py * std::cos(angle));
            };
            wxGraphicsPath chevron = gc->CreatePath();
            chevron.MoveToPoint(turn(-2, -4));
            chevron.AddLineToPoint(turn(2, 0));
            chevron.AddLineToPoint(turn(-2, 4));
            gc->SetBrush(*wxTRANSPARENT_BRUSH);
            gc->SetPen(wxPen(theme.Role(17), 1));
            gc->StrokePath(chevron);
            const wxFont font = Font(9, wxFONTWEIGHT_NORMAL);
            dc.SetFont(font);
            // The text is centred on the chevron by its measured ink rather than by its line
            // height; the sample "Ag" includes a descender, so the row sits the same whatever the
            // count says.
            const wxRect2DDouble ink = MeasureTextInk(dc, "Ag");
            DrawFitted(gc, shared::TrCount(card.subagents, "%zu subagent", "%zu subagents"), x + 38,
                       cy - (ink.m_y + ink.m_height / 2), w - 56, font, theme.Role(17));
        } else if (card.status != "active") {
            DrawFitted(gc, card.parent < 0 ? shared::Tr("Agent session") : shared::Tr("Subagent"), x + 18, y + h - 31,
                       w - 36, Font(9, wxFONTWEIGHT_NORMAL), theme.Role(17));
        } else {
            const double c = look.pulseClock;
            // The three lanes run at slightly different speeds and offsets, so they drift against
            // each other and the pattern does not repeat on every pulse.
            const double phases[3] = {0.92 * c, c + 0.13, 1.08 * c + 0.26};
            for (int lane = -1; lane <= 1; ++lane) {
                ActivityWaveLane wave{c, lane, x + 18, w - 36, y + h - 22, 18};
                DrawActivityWave(*gc, wave, theme.Role(13), phases[lane + 1], w < 66 ? 0.65 : 1.0, 1.0);
            }
        }
    });
}

}  // namespace

void OrchestratorPane::Canvas::Paint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const shared::Theme& theme = shared::currentTheme;
    dc.SetBackground(wxBrush(theme.Role(21)));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc);
    if (!gc) return;
    const wxSize client = GetClientSize();
    if (cards_.empty()) {
        DrawFitted(gc.get(), shared::Tr("Your agents will flow here"), 28, client.y / 2 - 40, client.x - 56,
                   Font(18, wxFONTWEIGHT_SEMIBOLD), theme.Role(22));
        DrawFitted(gc.get(), shared::Tr("Create an agent in a project to see its activity and delegation."), 28,
                   client.y / 2 + 4, client.x - 56, Font(11, wxFONTWEIGHT_NORMAL), theme.Role(17));
        return;
    }
    // The offset of the scrolled content. After the translation everything is drawn in the
    // coordinates of shownRects_.
    int ox = 0, oy = 0;
    CalcUnscrolledPosition(0, 0, &ox, &oy);
    gc->Translate(-ox, -oy);
    // Cards outside the part being repainted are not drawn at all.
    const wxRegion dirty = GetUpdateRegion();
    // The update region is in window coordinates, so the area is shifted back before the test. An
    // empty region counts as a full repaint.
    auto visible = [&](wxRect area) {
        area.Inflate(8);
        area.Offset(-ox, -oy);
        return dirty.IsEmpty() || dirty.Contains(area) != wxOutRegion;
    };

    // Connectors come first, then cards that are leaving, then the current cards, so that lines
    // never cross a card's face and live cards cover fading ones.
    for (std::size_t i = 0; i < cards_.size() && i < shownRects_.size(); ++i) {
        const int parent = cards_[i].parent;
        if (parent < 0 || parent >= static_cast<int>(i)) continue;
        if (!visible(wxRect(shownRects_[parent]).Union(shownRects_[i]))) continue;
        const Curve curve = ConnectorCurve(shownRects_[parent], shownRects_[i]);
        const bool active = cards_[i].status == "active";
        InLayer(gc.get(), i < opacity_.size() ? opacity_[i] : 1.0, [&] {
            StrokeConnector(gc.get(), curve);
            // The index shifts the phase by 0.19 per card, so the lights on neighbouring
            // connectors do not run in step.
            if (active) DrawConnectorFlow(gc.get(), curve, 0.19 * static_cast<double>(i) + pulseClock_);
        });
    }
    for (const Fading& f : fading_) {
        InLayer(gc.get(), f.opacity, [&] {
            if (f.hasParent) StrokeConnector(gc.get(), ConnectorCurve(f.parentRect, f.rect));
        });
        PaintCard(dc, gc.get(), f.card, f.rect, cardHeight_, CardLook{false, false, f.opacity, f.expansion, pulseClock_});
    }
    const bool hasFocus = HasFocus();
    for (std::size_t i = 0; i < cards_.size() && i < shownRects_.size(); ++i) {
        if (!visible(shownRects_[i])) continue;
        CardLook look;
        look.focused = hasFocus && static_cast<int>(i) == focused_;
        look.hovered = static_cast<int>(i) == hovered_;
        look.opacity = i < opacity_.size() ? opacity_[i] : 1.0;
        look.expansion = i < expansion_.size() ? expansion_[i] : 1.0;
        look.pulseClock = pulseClock_;
        PaintCard(dc, gc.get(), cards_[i], shownRects_[i], cardHeight_, look);
    }
}

// ---------------------------------------------------------------- input

int OrchestratorPane::Canvas::HitTest(wxPoint client) const {
    // Returns the index of the first card containing the point, or -1. The window position is
    // converted to content coordinates before it is compared.
    const wxPoint p = CalcUnscrolledPosition(client);
    for (std::size_t i = 0; i < shownRects_.size() && i < cards_.size(); ++i)
        if (shownRects_[i].Contains(p)) return static_cast<int>(i);
    return -1;
}

// Checks the height only, so the point must already be known to lie within the card, as it is when
// the index comes from HitTest. A card at y = 100 that is 148 high has its footer from y = 209 on.
// Cards without subagents have none.
bool OrchestratorPane::Canvas::InFooter(int index, wxPoint client) const {
    if (index < 0 || index >= static_cast<int>(cards_.size()) || cards_[index].subagents == 0) return false;
    const wxPoint p = CalcUnscrolledPosition(client);
    const wxRect& r = shownRects_[index];
    return p.y >= r.y + r.height - kFooterZone;
}

void OrchestratorPane::Canvas::OnLeftUp(wxMouseEvent& event) {
    SetFocus();
    // A click on empty space clears the focused card, and Activate then does nothing.
    focused_ = HitTest(event.GetPosition());
    UpdateAccessibleName();
    Refresh();
    if (focused_ >= 0 && InFooter(focused_, event.GetPosition())) {
        if (owner_->onToggleSubagents) owner_->onToggleSubagents(cards_[focused_].node);
        return;
    }
    Activate();
}

void OrchestratorPane::Canvas::OnMotion(wxMouseEvent& event) {
    const int hit = HitTest(event.GetPosition());
    if (hit == -1 && hovered_ == -1) return;
    hovered_ = hit;
    // The null cursor gives the canvas its default cursor back.
    SetCursor(hit >= 0 ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
    if (hit < 0) {
        UnsetToolTip();
    } else {
        const FlowAgent& card = cards_[hit];
        wxString tip;
        if (InFooter(hit, event.GetPosition())) {
            tip = card.collapsed ? shared::Tr("Expand subagents") : shared::Tr("Collapse subagents");
        } else {
            tip = card.name + "\n" + AgentStatusLabel(card.status) + "\n" + card.description + "\n" +
                  (card.parent < 0 ? shared::Tr("View agent activity") : shared::Tr("View execution trace"));
        }
        // Setting the tooltip only when its text differs leaves a visible one alone while the
        // pointer moves within the same part of a card.
        if (!GetToolTip() || GetToolTipText() != tip) SetToolTip(tip);
    }
    Refresh();
}

void OrchestratorPane::Canvas::OnLeave(wxMouseEvent& event) {
    hovered_ = -1;
    Refresh();
    event.Skip();
}

void OrchestratorPane::Canvas::OnContextMenu(wxContextMenuEvent& event) {
    int index = focused_;
    // A menu opened from the keyboard carries the default position and applies to the focused
    // card; one opened by mouse applies to the card under the pointer.
    if (event.GetPosition() != wxDefaultPosition) index = HitTest(ScreenToClient(event.GetPosition()));
    if (index < 0 || index >= static_cast<int>(cards_.size()) || cards_[index].subagents == 0) return;
    // The card is copied, and its node captured by value, because events handled while the menu is
    // open may replace cards_.
    const FlowAgent card = cards_[index];
    wxMenu menu;
    const int item = wxWindow::NewControlId();
    menu.Append(item, card.collapsed ? shared::Tr("Expand subagents") : shared::Tr("Collapse subagents"));
    menu.Bind(wxEVT_MENU, [this, node = card.node](wxCommandEvent&) {
        if (owner_->onToggleSubagents) owner_->onToggleSubagents(node);
    }, item);
    if (showMenu) showMenu(menu);
    else PopupMenu(&menu);
}

void OrchestratorPane::Canvas::Activate() {
    if (focused_ < 0 || focused_ >= static_cast<int>(cards_.size())) return;
    // A copy, because Inspect runs a modal dialog during which a refresh may replace cards_, and
    // it still reads the entry after the dialog closes.
    const FlowAgent card = cards_[focused_];
    if (card.parent >= 0) {
        owner_->Inspect(card);
        return;
    }
    // The callback runs before the list is searched, so the scope is picked from the agents as
    // they stand after it.
    if (owner_->onAgentFocused) owner_->onAgentFocused(card.node);
    for (const FlowAgent& entry : owner_->Agents())
        if (entry.parent < 0 && entry.node == card.node) {
            owner_->SetScope(entry.id);
            break;
        }
    owner_->ApplyScope();
}

// Needs at least one card, which OnKeyDown checks before calling. Without a focused card either
// direction selects the first; otherwise focus stops at both ends and does not wrap.
void OrchestratorPane::Canvas::MoveFocus(int step) {
    const int last = static_cast<int>(cards_.size()) - 1;
    focused_ = focused_ < 0 ? 0 : std::clamp(focused_ + step, 0, last);
    const wxRect& r = shownRects_[focused_];
    // Scrolls the card to the top left with a margin of 28 pixels, in units of 16: x = 300 gives
    // 272 / 16 = 17. Cards nearer the edge than the margin scroll to 0.
    Scroll(std::max(0, r.x - 28) / 16, std::max(0, r.y - 28) / 16);
    UpdateAccessibleName();
    Refresh();
}

void OrchestratorPane::Canvas::OnKeyDown(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
        case WXK_SPACE: Activate(); return;
        case WXK_LEFT:
        case WXK_UP:
            // With no cards the arrow keys are skipped, so they stay available to other handlers.
            if (cards_.empty()) break;
            MoveFocus(-1);
            return;
        case WXK_RIGHT:
        case WXK_DOWN:
            if (cards_.empty()) break;
            MoveFocus(1);
            return;
        default: break;
    }
    event.Skip();
}

// Puts the focused card, or the number of cards when none has focus, into the window name for
// screen readers. It has to be called after each change of focused_ or cards_.
void OrchestratorPane::Canvas::UpdateAccessibleName() {
    wxString name;
    if (focused_ >= 0 && focused_ < static_cast<int>(cards_.size())) {
        const FlowAgent& card = cards_[focused_];
        name = shared::Tr("Agents view") + ": " + card.name + ". " + AgentStatusLabel(card.status) + ". " +
               (card.parent < 0 ? shared::Tr("Press Enter or Space to view this agent\u2019s activity.")
                                : shared::Tr("Press Enter or Space to view this subagent's trace."));
    } else {
        name = shared::Tr("Agents view") + shared::TrCount(cards_.size(),
                                                           ". %zu agent. Use the arrow keys to select an agent.",
                                                           ". %zu agents. Use the arrow keys to select an agent.");
    }
    SetName(name);
}

}  // namespace ui
