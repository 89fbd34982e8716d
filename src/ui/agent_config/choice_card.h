#pragma once

#include "ui/animator.h"

#include <wx/bitmap.h>
#include <wx/control.h>

namespace ui {

// A selectable, custom-drawn card of the agent configuration dialog: title,
// one-line subtitle, optional icon and a check badge while selected. Acts
// like a button (mouse, Return, Space, keypad Enter) and animates hover,
// selection and first appearance. A click sends wxEVT_BUTTON with the
// card's id, processed at once by the card's own handlers.
class ChoiceCard : public wxControl {
public:
    ChoiceCard(wxWindow* parent, const wxString& title, const wxString& subtitle, const wxBitmap& icon);
    ~ChoiceCard() override;

    void Select(bool selected, bool animate);
    void Hover(bool on);
    void Reveal(int index);

    bool IsSelected() const { return selected_; }
    bool IsPressed() const { return pressed_; }
    float SelectionProgress() const { return selection_; }
    float HoverProgress() const { return hover_; }
    float RevealProgress() const { return reveal_; }
    const wxString& Title() const { return title_; }
    const wxString& Subtitle() const { return subtitle_; }
    const ui::animation::Animator& Animations() const { return *animator_; }

    // Where the reveal of the card at list position `index` starts, as a
    // share of the animation's duration.
    static float RevealDelay(int index);
    // The drawn reveal for raw progress `p` of a card with `delay`.
    static float RevealAt(float p, float delay);

private:
    void Click();
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    static bool IsActivationKey(int key);

    wxString title_;
    wxString subtitle_;
    wxBitmap icon_;
    ui::animation::Animator* animator_ = nullptr;
    int selectionAnimation_ = 0;
    int hoverAnimation_ = 0;
    float selection_ = 0;
    float hover_ = 0;
    float reveal_ = 1;
    bool selected_ = false;
    bool pressed_ = false;
};

}  // namespace ui
