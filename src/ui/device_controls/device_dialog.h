#pragma once

// The small modal dialogs of the device controls: a message, optional
// fields and a button row.

#include "ui/modal_dialog.h"
#include "ui/modern_button.h"

#include <functional>
#include <optional>

class wxBoxSizer;
class wxTextCtrl;

namespace ui {

// A panel button: icon buttons (empty label) use the subtle, compact look.
// `style` replaces that look (the primary button of a dialog).
ModernButton* ControlButton(wxWindow* parent, wxString const& label, std::function<void()> onClick, int id,
                            std::optional<ModernButton::Style> style = std::nullopt);

class DeviceDialog : public ModalDialog {
public:
    DeviceDialog(wxWindow* parent, wxString const& title, wxString const& message);
    ~DeviceDialog() override;

    wxTextCtrl* AddField(wxString const& label, wxString const& value, wxString const& hint, long style);
    // Adds the button row, runs the dialog and returns wxID_OK or wxID_CANCEL.
    int ShowAction(wxString const& label, wxWindow* focus, bool withCancel);

private:
    void OnKey(wxKeyEvent& event);

    wxBoxSizer* sizer_ = nullptr;
};

}  // namespace ui
