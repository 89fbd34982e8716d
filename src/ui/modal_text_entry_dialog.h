#pragma once

#include "ui/modal_dialog.h"

#include <functional>

class wxBoxSizer;
class wxPanel;
class wxStaticText;

namespace ui {

class FormTextCtrl;
class ModernButton;

// A themed modal dialog that asks for one name: a prompt, one text field, an
// error line, Cancel and a confirm button. Derived dialogs add their own
// controls to Content() and refine Validate(). ShowModal() returns wxID_OK
// only through Accept(), wxID_CANCEL on Cancel or Escape.
class ModalTextEntryDialog : public ModalDialog {
public:
    ModalTextEntryDialog(wxWindow* parent, const wxString& prompt, const wxString& title, const wxString& value,
                         const wxString& okLabel);
    ~ModalTextEntryDialog() override;

    // The field's text without white space at either end.
    wxString GetValue() const;
    // The confirm step: refuses an empty name or one the name check rejects
    // (the reason goes to the error line), then asks Validate().
    void Accept();
    // Shows `text` in the error line and gives the field the focus.
    void ShowError(const wxString& text);
    // Makes the dialog taller when its content grew past it, then lays out.
    void GrowToContent();

    wxBoxSizer* Content() const { return content_; }
    FormTextCtrl* Text() const { return text_; }
    ModernButton* CancelButton() const { return cancel_; }
    ModernButton* ConfirmButton() const { return confirm_; }
    wxStaticText* ErrorLine() const { return error_; }

    // Called with the trimmed value; a non-empty result is the reason the
    // name is refused.
    std::function<wxString(const wxString&)> name_check_;

protected:
    wxBoxSizer* content_ = nullptr;
    FormTextCtrl* text_ = nullptr;
    ModernButton* cancel_ = nullptr;
    ModernButton* confirm_ = nullptr;
    wxStaticText* error_ = nullptr;
};

}  // namespace ui
