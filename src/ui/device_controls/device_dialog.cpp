/*
 * Builds a small modal dialog step by step in one vertical sizer. The constructor adds the
 * message, AddField() appends captioned inputs in call order, and ShowAction() adds the buttons,
 * hands the sizer to the dialog and blocks until it closes. Fields must therefore be added before
 * ShowAction(), which is good for one call per dialog.
 */
#include "ui/device_controls/device_dialog.h"

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace ui {

// Passing a style changes the look but not the size: an empty label still makes the button
// compact. An empty onClick is accepted and the click then does nothing.
ModernButton* ControlButton(wxWindow* parent, wxString const& label, std::function<void()> onClick, int id,
                            std::optional<ModernButton::Style> style) {
    const bool icon = label.empty();
    auto* button = new ModernButton(
        parent, label, style.value_or(icon ? ModernButton::Style::Subtle : ModernButton::Style::Secondary), id);
    if (icon) button->SetCompact(true);
    // Drawn over the parent's own surface so the rail and pages show through
    // the rounded corners.
    button->Bind(wxEVT_PAINT, [button](wxPaintEvent&) {
        // The paint event is not skipped, so this drawing replaces the button's own. The
        // background has to come first, as Render() draws on top of it.
        wxPaintDC dc(button);
        const wxRect rect(wxPoint(0, 0), button->GetClientSize());
        button->PaintParentBackground(dc, rect);
        button->Render(dc, rect, true, false, 1.0f);
    });
    // Without Skip() the click does not travel up to wxDialog, which has default actions for
    // wxID_OK and wxID_CANCEL; onClick alone decides.
    button->Bind(wxEVT_BUTTON, [onClick = std::move(onClick)](wxCommandEvent&) {
        if (onClick) onClick();
    });
    return button;
}

DeviceDialog::DeviceDialog(wxWindow* parent, wxString const& title, wxString const& message)
    : ModalDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, 0) {
    const shared::Theme& theme = shared::currentTheme;
    ApplyWindowAppearance(this);
    SetBackgroundColour(theme.windowBackground);
    SetForegroundColour(theme.text);
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    sizer_ = new wxBoxSizer(wxVERTICAL);
    auto* text = new wxStaticText(this, wxID_ANY, message);
    text->SetForegroundColour(theme.dimText);
    text->Wrap(440);
    sizer_->Add(text, 0, wxEXPAND | wxALL, 20);
    // The hook sees a key before the focused control does.
    Bind(wxEVT_CHAR_HOOK, &DeviceDialog::OnKey, this);
}

DeviceDialog::~DeviceDialog() = default;

void DeviceDialog::OnKey(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        auto* text = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
        // In a multi-line field Enter has to insert a line break, so it falls through to Skip().
        if (!(text && text->IsMultiLine())) {
            EndModal(wxID_OK);
            return;
        }
    } else if (key == WXK_ESCAPE) {
        EndModal(wxID_CANCEL);
        return;
    }
    event.Skip();
}

// The dialog owns the returned field, so its value must be read before the dialog is destroyed.
wxTextCtrl* DeviceDialog::AddField(wxString const& label, wxString const& value, wxString const& hint, long style) {
    auto* caption = new wxStaticText(this, wxID_ANY, label);
    sizer_->Add(caption, 0, wxLEFT | wxRIGHT, 20);
    sizer_->AddSpacer(6);
    auto* field = new FormTextCtrl(this, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, style | wxBORDER_NONE);
    field->SetName(label);
    if (!hint.empty()) field->SetHint(hint);
    sizer_->Add(field, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 20);
    return field;
}

int DeviceDialog::ShowAction(wxString const& label, wxWindow* focus, bool withCancel) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer(1);
    ModernButton* cancel = nullptr;
    if (withCancel) {
        cancel = ControlButton(
            this, shared::Tr("Cancel"), [this] { EndModal(wxID_CANCEL); }, wxID_CANCEL);
        row->Add(cancel, 0, wxRIGHT, 8);
    }
    auto* primary = ControlButton(
        this, label, [this] { EndModal(wxID_OK); }, wxID_OK, ModernButton::Style::Primary);
    row->Add(primary, 0);
    sizer_->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 20);
    StyleInputs(this);
    SetSizer(sizer_);
    FinishLayout(true);
    FitToDisplay(576, 260);
    // Framed fields and wrapped texts settle their sizes in the first layout.
    if (GetSizer()->GetMinSize().y > GetClientSize().y) FitToDisplay(576, 260);
    // Showing can change the sizes again, so the fit is checked once more then.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown() && GetSizer() && GetSizer()->GetMinSize().y > GetClientSize().y) FitToDisplay(576, 260);
        event.Skip();
    });
    if (focus)
        focus->SetFocus();
    else if (cancel)
        cancel->SetFocus();
    else
        primary->SetFocus();
    // Folds other results into wxID_CANCEL, so callers have two cases to handle.
    return ShowModal() == wxID_OK ? wxID_OK : wxID_CANCEL;
}

}  // namespace ui
