/*
 * Runs modal message boxes and turns the dialog's result into an answer the caller can test. The
 * two questions fill a translated template with the label, set their own button texts and return
 * true for wxID_YES alone, so any other ending reads as a refusal.
 */
#include "ui/main_window/modal_message.h"

#include "shared/language.h"
#include "ui/modal_dialog.h"

namespace ui::main_window {

int ShowModalMessage(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
    ModalMessageDialog dialog(parent, message, caption, style);
    // ShowModal answers with window ids such as wxID_YES, while callers test for style flags such
    // as wxYES; the two sets have different values, hence the mapping.
    switch (dialog.ShowModal()) {
        case wxID_YES:
            return wxYES;
        case wxID_NO:
            return wxNO;
        case wxID_CANCEL:
            return wxCANCEL;
        default:
            return wxOK;
    }
}

bool AskStopAgent(wxWindow* parent, const wxString& label, bool heldElsewhere) {
    wxString message = shared::Tr("Stop \"%s\"?\n\nIts current terminal process will be stopped.");
    // Plain replacement instead of formatting, so a percent sign in the label stays literal text.
    // The false limits it to the first "%s".
    message.Replace("%s", label, false);
    if (heldElsewhere) message += "\n\n" + shared::Tr("It is open in another terminal, where it will be stopped too.");
    ModalMessageDialog dialog(parent, message, shared::Tr("Stop agent"), wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION);
    dialog.SetYesNoLabels(shared::Tr("Stop agent"), shared::Tr("Keep running"));
    return dialog.ShowModal() == wxID_YES;
}

bool AskDisconnectServer(wxWindow* parent, const wxString& label) {
    wxString message =
        shared::Tr("Disconnect from \"%s\"?\n\nIts SSH session and the programs running in it will end.");
    message.Replace("%s", label, false);
    ModalMessageDialog dialog(parent, message, shared::Tr("Disconnect server"),
                              wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION);
    dialog.SetYesNoLabels(shared::Tr("Disconnect"), shared::Tr("Stay connected"));
    return dialog.ShowModal() == wxID_YES;
}

}  // namespace ui::main_window
