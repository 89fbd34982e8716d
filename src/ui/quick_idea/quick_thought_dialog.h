#pragma once

#include "agents/domain/agent.h"
#include "ui/animator.h"

#include <wx/dialog.h>

namespace ui {

class FormTextCtrl;
class ModernButton;
class QuickModelPicker;

// The floating prompt of a quick idea: one text and a provider. ShowModal
// gives wxID_OK once a text with more than white space was sent.
class QuickThoughtDialog : public wxDialog {
public:
    QuickThoughtDialog(wxWindow* parent, const wxString& settingsPath);
    ~QuickThoughtDialog() override;

    // The text exactly as typed.
    wxString Message() const;
    // A configured agent with the picker's provider and model (no name yet).
    agents::domain::Agent MakeAgent() const;
    QuickModelPicker* Picker() const { return picker_; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnTextChanged();
    void OnMessageKey(wxKeyEvent& event);
    void Send();
    void OnShown(wxShowEvent& event);
    void KeepOnDisplay();
    bool HasText() const;

    animation::Animator animator_;
    FormTextCtrl* message_ = nullptr;
    QuickModelPicker* picker_ = nullptr;
    ModernButton* send_ = nullptr;
};

}  // namespace ui
