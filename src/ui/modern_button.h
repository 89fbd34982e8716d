#pragma once

#include <wx/bmpbndl.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace ui {

// The application's one button: custom drawn from the theme in one of eight
// looks, with animated hover and active states. A click (mouse released
// inside, or Return/Space/keypad Enter released without modifiers) sends a
// wxEVT_BUTTON command event with the button's id. The window name follows
// the label.
class ModernButton : public wxPanel {
public:
    enum class Style : std::int32_t {
        Secondary = 0,
        Primary = 1,
        Hero = 2,
        Selector = 3,
        Tab = 4,
        Subtle = 5,
        Icon = 6,
        SessionTab = 7,
    };

    ModernButton(wxWindow* parent, const wxString& label, Style style, int id = wxID_ANY);
    ~ModernButton() override;

    void SetLabel(const wxString& label) override;
    wxString GetLabel() const override;
    bool Enable(bool enable = true) override;

    void SetActive(bool active);
    bool IsActive() const { return active_; }
    void SetLeadingInitial(const wxString& text);
    void UpdateHover();
    // Sends the click (nothing when disabled).
    void Activate();

    // Paints the button's look into any DC and rectangle. `drawChrome` false
    // paints only glyphs, badge and label; `open` shows a Selector's up
    // chevron; `fade` mixes text colours in from sidebarBackground.
    void Render(wxDC& dc, const wxRect& rect, bool drawChrome, bool open, float fade);
    void DrawTabIndicator(wxDC& dc, const wxRect& rect);
    // Dialog-footer painting: the face fills the whole window (drawn over the
    // client rectangle grown by 3 px) on a windowBackground surround.
    void UseFooterPainting() { footerPainting_ = true; Refresh(); }
    // Fills `rect` with the parent's background (the button's surround), or
    // with what the background painter draws when one is set.
    void PaintParentBackground(wxDC& dc, const wxRect& rect);
    // For a button over a painted surround (the header band), whose flat
    // parent colour would show as a block.
    void SetBackgroundPainter(std::function<void(wxDC&)> painter) {
        backgroundPainter_ = std::move(painter);
        Refresh();
    }

    // Options (each repaints; those that change the size invalidate it).
    void SetGlyphSize(int size) { glyphSize_ = size; Refresh(); }
    void SetLabelAlignment(int alignment) { labelAlignment_ = alignment; Refresh(); }
    void SetHoverBackground(bool on) { hoverBackground_ = on; Refresh(); }
    void SetDestructive(bool on) { destructive_ = on; Refresh(); }
    void SetIndicatorOnParent(bool on) { indicatorOnParent_ = on; Refresh(); }
    void SetShowIndicator(bool on) { showIndicator_ = on; Refresh(); }
    void SetCornerRadius(int radius) { cornerRadius_ = radius; Refresh(); }
    void SetIconGlyph(int glyph) { iconGlyph_ = glyph; SizeChanged(); }
    void SetLeadingGlyph(int glyph) { leadingGlyph_ = glyph; SizeChanged(); }
    void SetLeadingIcon(std::function<wxBitmapBundle(const wxColour&)> icon) {
        leadingIcon_ = std::move(icon);
        SizeChanged();
    }
    void SetTrailingGlyph(int glyph) { trailingGlyph_ = glyph; SizeChanged(); }
    void SetModalFooter(bool on) { modalFooter_ = on; SizeChanged(); }
    void SetLeftPadding(int padding) { leftPadding_ = padding; SizeChanged(); }
    void SetCompact(bool on);
    void SetStyle(Style style) { style_ = style; Refresh(); }

    Style GetStyle() const { return style_; }
    int CornerRadius() const { return cornerRadius_; }
    bool IsHovered() const { return hover_; }
    bool IsPressed() const { return pressed_; }
    bool IsTracking() const { return tracking_; }
    float Highlight() const { return highlight_; }
    float ActiveProgress() const { return activeProgress_; }
    bool AnimationRunning() const { return timer_.IsRunning(); }
    int HorizontalPadding() const;

protected:
    wxSize DoGetBestClientSize() const override;

    void OnPaint(wxPaintEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnDown(wxMouseEvent& event);
    void OnUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnActiveTimer(wxTimerEvent& event);

private:
    void SizeChanged();
    void CancelPress();
    void StartTimer();
    bool Focused() const;
    static bool IsActivationKey(int key);

    wxString label_;
    wxString leadingInitial_;
    int iconGlyph_ = 0;
    int glyphSize_ = 0;
    int leadingGlyph_ = 0;
    std::function<wxBitmapBundle(const wxColour&)> leadingIcon_;
    int trailingGlyph_ = 0;
    int labelAlignment_ = wxALIGN_CENTER;
    bool hover_ = false;
    bool pressed_ = false;
    bool tracking_ = false;
    int heldKey_ = 0;
    bool active_ = false;
    bool hoverBackground_ = true;
    bool destructive_ = false;
    bool compact_ = false;
    bool modalFooter_ = false;
    int leftPadding_ = -1;
    bool indicatorOnParent_ = false;
    bool showIndicator_ = true;
    bool footerPainting_ = false;
    std::function<void(wxDC&)> backgroundPainter_;
    Style style_;
    int cornerRadius_ = 10;
    wxTimer timer_;
    float activeProgress_ = 0, activeFrom_ = 0, activeTo_ = 0;
    std::chrono::steady_clock::time_point activeStart_{};
    float highlight_ = 0, highlightFrom_ = 0, highlightTo_ = 0;
    std::chrono::steady_clock::time_point highlightStart_{};
};

}  // namespace ui
