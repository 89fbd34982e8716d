#pragma once

#include <wx/dialog.h>

class wxStaticText;
class wxTextCtrl;
class wxSizer;

namespace ui {

class ModernButton;

// Base of every modal window: a borderless themed surface with a rounded
// 1-px outline, an optional title line that drags the dialog, and Escape to
// close.
class ModalDialog : public wxDialog {
public:
    ModalDialog(wxWindow* parent, int id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0);

    // Appends the title line (the dialog's title when `title` is empty).
    wxStaticText* AddTitle(wxSizer* sizer, const wxString& title);
    // Common margins, styled controls and (optionally) the title; call once
    // after filling the top sizer.
    void FinishLayout(bool withTitle);
    // Sizes the dialog to its content within the display and centres it.
    void FitToDisplay(int minWidth, int minHeight);
    // Frames text fields, styles footer buttons and inputs below `root`.
    static void StyleControls(wxWindow* root);

    wxPoint DragOffset() const { return dragOffset_; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnShow(wxShowEvent& event);

    wxPoint dragOffset_{0, 0};
};

// The client area of the display that shows `window` (the first display
// when it is on none).
wxRect DisplayAreaFor(const wxWindow* window);

// Colours, font and height of input controls anywhere below `root`.
void StyleInputs(wxWindow* root);
// Puts the single- or multi-line `text` (already in a sizer of `root`) into
// a rounded frame that shows where it is even while it is empty, with the
// accent colour while it has the focus. Returns the frame (which takes the
// text's place in the sizer; framed already: the same frame), or null when
// the text is in no sizer.
wxWindow* FrameTextControl(wxWindow* root, wxTextCtrl* text);
// The dialog-footer look of a button.
void StyleModalButton(ModernButton* button);
// Repaints `target` whenever `source` gains or loses the keyboard focus, so
// that a focus ring drawn by `target` follows it. The events go on.
void RefreshOnFocusChange(wxWindow* source, wxWindow* target);

// The application's themed message box. ShowModal returns the id of the
// button pressed, or the escape id for Escape and a close request.
class ModalMessageDialog : public ModalDialog {
public:
    ModalMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style = wxOK);

    void SetYesNoLabels(const wxString& yes, const wxString& no);

    ModernButton* YesButton() const { return yes_; }
    ModernButton* NoButton() const { return no_; }
    ModernButton* DefaultButton() const { return default_; }

private:
    ModernButton* yes_ = nullptr;
    ModernButton* no_ = nullptr;
    ModernButton* default_ = nullptr;
};

}  // namespace ui
