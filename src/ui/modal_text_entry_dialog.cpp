/*
 * Asks for one line of text under a prompt and keeps the dialog open until the entry is acceptable
 * or the user cancels. Enter and the confirm button both lead to Accept, which takes the trimmed
 * value, rejects an empty one, runs the optional name check and then the validators. ShowError
 * puts a message under the field and grows the dialog to fit, and the next edit removes it.
 */
#include "ui/modal_text_entry_dialog.h"

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace ui {
namespace {

// The dialog's minimum width of 576 less the 26-pixel margin on both sides.
constexpr int kWrapWidth = 524;

}  // namespace

ModalTextEntryDialog::ModalTextEntryDialog(wxWindow* parent, const wxString& prompt, const wxString& title,
                                           const wxString& value, const wxString& okLabel)
    : ModalDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, 0) {
    const shared::Theme& theme = shared::currentTheme;
    auto* body = new wxBoxSizer(wxVERTICAL);
    AddTitle(body, wxString());

    auto* promptText = new wxStaticText(this, wxID_ANY, prompt, wxDefaultPosition, wxDefaultSize, 0, "modal-prompt");
    promptText->SetForegroundColour(theme.mutedText);
    promptText->Wrap(kWrapWidth);
    body->Add(promptText, 0, wxEXPAND | wxBOTTOM, 12);

    auto* frame = new wxPanel();
    frame->SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Created before the text control, which needs an existing parent window.
    frame->Create(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL,
                  "modal-input-frame");
    // Without wxTE_PROCESS_ENTER the control would send no wxEVT_TEXT_ENTER, and Enter would not
    // reach Accept().
    text_ = new FormTextCtrl(frame, wxID_ANY, value, wxDefaultPosition, wxDefaultSize,
                             wxBORDER_NONE | wxTE_PROCESS_ENTER);
    text_->SetName("modal-input");
    text_->SetToolTip(prompt);
    text_->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    text_->SetBackgroundColour(theme.windowBackground);
    text_->SetForegroundColour(theme.text);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(text_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 10);
    frame->SetSizer(row);
    // Leaves 5 pixels above and below the text: a best height of 24 counts as 28 and gives a frame
    // of 38.
    frame->SetMinSize(wxSize(0, std::max(text_->GetBestSize().y, 28) + 10));
    body->Add(frame, 0, wxEXPAND);

    frame->Bind(wxEVT_PAINT, [this, frame](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(frame);
        const shared::Theme& theme = shared::currentTheme;
        dc.SetBackground(wxBrush(theme.windowBackground));
        dc.Clear();
        if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
            const bool focused = wxWindow::FindFocus() == text_;
            gc->SetBrush(*wxTRANSPARENT_BRUSH);
            const wxSize size = frame->GetClientSize();
            StrokeRoundedRect(gc, wxRect2DDouble(0, 0, size.x, size.y), focused ? theme.accent : theme.border,
                              focused ? 2 : 1, 3.0);
        }
    });
    // The paint handler above looks up the focus itself and relies on this for a repaint when it
    // changes.
    RefreshOnFocusChange(text_, frame);

    error_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, "modal-error");
    error_->SetForegroundColour(theme.mutedText);
    error_->SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    error_->SetMinSize(wxSize(0, GetCharHeight() + 8));
    // Shown with an error only: an empty reserved line read as a gap under
    // the field.
    error_->Hide();
    body->Add(error_, 0, wxEXPAND | wxTOP, 6);

    // Empty here and so without height; controls added to it later appear between the error line
    // and the buttons.
    content_ = new wxBoxSizer(wxVERTICAL);
    body->Add(content_, 0, wxEXPAND);
    body->AddStretchSpacer(1);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer(1);
    cancel_ = new ModernButton(this, shared::Tr("Cancel"), ModernButton::Style::Secondary, wxID_CANCEL);
    StyleModalButton(cancel_);
    buttons->Add(cancel_, 0, wxRIGHT, 12);
    confirm_ = new ModernButton(this, okLabel, ModernButton::Style::Primary, wxID_OK);
    StyleModalButton(confirm_);
    buttons->Add(confirm_, 0);
    body->Add(buttons, 0, wxEXPAND | wxTOP, 18);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body, 1, wxEXPAND | wxALL, 26);
    SetSizer(outer);
    FitToDisplay(576, 260);

    cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    confirm_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Accept(); });
    text_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Accept(); });
    text_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        // Tested first, so that ordinary typing does not lay out the whole dialog at every key.
        if (!error_->GetLabel().empty()) {
            error_->SetLabel(wxString());
            error_->Hide();
            Layout();
        }
        e.Skip();
    });
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        if (e.IsShown()) {
            // Wrapped texts may have grown since the dialog was sized.
            if (GetSizer() && GetSizer()->GetMinSize().y > GetClientSize().y) FitToDisplay(576, 260);
            text_->SetFocus();
            // With the initial value selected, typing replaces it.
            text_->SelectAll();
        }
        e.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        if (IsModal()) EndModal(wxID_CANCEL);
        else Hide();
    });
}

// Drops the callback, with whatever it captured, before the members and child windows are
// destroyed.
ModalTextEntryDialog::~ModalTextEntryDialog() { name_check_ = nullptr; }

void ModalTextEntryDialog::GrowToContent() {
    if (GetSizer()) {
        const int needed = GetSizer()->GetMinSize().y;
        // Changes the height only and never shrinks, so the dialog does not jump back when an
        // error goes away.
        if (needed > GetClientSize().y) SetClientSize(GetClientSize().x, needed);
    }
    Layout();
}

wxString ModalTextEntryDialog::GetValue() const {
    wxString value = text_->GetValue();
    // Strips the right end, then the left, on a copy; the field keeps what was typed.
    return value.Trim(true).Trim(false);
}

void ModalTextEntryDialog::ShowError(const wxString& text) {
    error_->SetLabel(text);
    // Wrapping works on the label just set, so it has to follow SetLabel. An empty text hides the
    // line again.
    error_->Wrap(kWrapWidth);
    error_->Show(!text.empty());
    GrowToContent();
    text_->SetFocus();
}

void ModalTextEntryDialog::Accept() {
    const wxString value = GetValue();
    wxString error;
    // An entry of blanks only is empty after trimming and stops here, so the name check sees only
    // non-empty, trimmed values. It accepts by returning an empty string; other text is shown as
    // the error.
    if (value.empty()) error = shared::Tr("Enter a name before continuing.");
    else if (name_check_) error = name_check_(value);
    if (!error.empty()) {
        ShowError(error);
        return;
    }
    if (!Validate()) return;
    // Outside a modal loop only the return code is set and the window stays open.
    if (IsModal()) EndModal(wxID_OK);
    else SetReturnCode(wxID_OK);
}

}  // namespace ui
