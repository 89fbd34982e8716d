#pragma once

#include <wx/string.h>

#include "ui/modal_dialog.h"

class wxStaticText;

namespace ui {

class FormCheckBox;
class FormTextCtrl;

// Asks where to share an agent's terminal: the WebSocket server, an optional
// one-time access token and the view-only choice, checked with the sharing
// session's own rules while typing and on Connect. The address and the
// view-only choice are remembered in the settings file; the token never is.
class RemoteSessionDialog : public ModalDialog {
public:
    static constexpr char kDefaultServerUrl[] = "ws://127.0.0.1:8787/agent";

    // An empty `settingsPath` means the user's default settings file.
    RemoteSessionDialog(wxWindow* parent, wxString const& agentName, wxString const& settingsPath);
    ~RemoteSessionDialog() override;

    wxString ServerUrl() const;
    wxString Token() const;
    bool ReadOnly() const;

    bool Validate() override;
    bool ValidateFields(bool focusField);
    // Writes the address and the view-only choice (never the token); an empty
    // path means the dialog's own settings file. False when the fields are
    // invalid (nothing is written) or the file could not be written.
    bool SaveServerUrl(wxString const& path) const;

private:
    void GrowToContent();
    // Grows the dialog to its content and makes that its minimum size.
    void KeepContentVisible();

    wxStaticText* errorLabel = nullptr;
    wxStaticText* noteLabel = nullptr;
    FormCheckBox* viewOnlyCheck = nullptr;
    FormTextCtrl* urlField = nullptr;
    FormTextCtrl* tokenField = nullptr;
    wxString settingsPath;
};

}  // namespace ui
