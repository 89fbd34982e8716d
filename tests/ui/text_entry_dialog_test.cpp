/*
 * Runs the text entry dialog modally and plays the user from inside its own event loop. Each test
 * sets up a ModalAnswerer before ShowModal, because that call blocks until the dialog ends; the
 * answerer's callback types, clicks and records what it sees in locals. The expectations are
 * checked after ShowModal returns, against those locals and the dialog's final value. The
 * callbacks return wxID_NONE, so the result codes expected are those of the buttons and keys they
 * use.
 */
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/modal_text_entry_dialog.h"

#include <wx/stattext.h>

#include <gtest/gtest.h>

namespace {

// Return in a text field that processes it, as the toolkit reports it.
void PressEnter(wxWindow* field) {
    wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
    enter.SetEventObject(field);
    field->GetEventHandler()->ProcessEvent(enter);
}


using namespace testsupport::gui;
using ui::ModalTextEntryDialog;

// Types `text` as a user would: the field changes and reports it.
void Type(ModalTextEntryDialog* dialog, const wxString& text) {
    dialog->Text()->SetFocus();
    // ChangeValue sends no text event, so the old text goes silently and the dialog hears only of
    // the WriteText that follows.
    dialog->Text()->ChangeValue(wxString());
    dialog->Text()->WriteText(text);
}

TEST(TextEntryDialog, BlankNamesAreRefusedUntilANameIsTyped) {
    // Other window tests of this program switch the language.
    shared::SetLanguage(shared::Language::English);
    ModalTextEntryDialog dialog(nullptr, "Project name", "Create project", wxString(), "OK");
    std::vector<wxString> errors;
    bool clearedByTyping = false;
    ModalAnswerer answer([&](wxDialog*) {
        for (const char* blank : {"", "   ", "\t "}) {
            Type(&dialog, blank);
            Click(dialog.ConfirmButton());
            errors.push_back(dialog.ErrorLine()->GetLabel());
        }
        // Read before any further confirm, so the error line can only have been emptied by the
        // typing itself.
        Type(&dialog, "x");
        clearedByTyping = dialog.ErrorLine()->GetLabel().empty();
        Type(&dialog, "  my project  ");
        PressEnter(dialog.Text());
        return wxID_NONE;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(errors, std::vector<wxString>(3, "Enter a name before continuing."));
    EXPECT_TRUE(clearedByTyping);
    EXPECT_EQ(dialog.GetValue(), "my project");
}

TEST(TextEntryDialog, NameCheckGetsTheTrimmedValueAndItsTextKeepsTheDialogOpen) {
    ModalTextEntryDialog dialog(nullptr, "Workspace name", "New workspace", wxString(), "Create");
    std::vector<wxString> checked;
    // An empty return accepts the name. Each confirm asks once: " taken " arrives as "taken" and
    // is refused, then "Taken" passes because the comparison respects case.
    dialog.name_check_ = [&](const wxString& name) {
        checked.push_back(name);
        return name == "taken" ? wxString("That one is taken.") : wxString();
    };
    wxString shown;
    bool stillOpen = false;
    ModalAnswerer answer([&](wxDialog*) {
        Type(&dialog, " taken ");
        Click(dialog.ConfirmButton());
        shown = dialog.ErrorLine()->GetLabel();
        // Has to be read in here, since the dialog is no longer modal once ShowModal has returned.
        stillOpen = dialog.IsModal();
        Type(&dialog, "Taken");
        Click(dialog.ConfirmButton());
        return wxID_NONE;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(checked, (std::vector<wxString>{"taken", "Taken"}));
    EXPECT_EQ(shown, "That one is taken.");
    EXPECT_TRUE(stillOpen);
}

TEST(TextEntryDialog, CancelAndEscapeEndWithCancel) {
    for (bool escape : {false, true}) {
        ModalTextEntryDialog dialog(nullptr, "Name", "Title", "preset", "OK");
        wxString focusedName;
        ModalAnswerer answer([&](wxDialog* d) {
            // With nothing focused the name stays empty and the "modal-input" check fails, rather
            // than the callback crashing on a null window.
            if (wxWindow* focus = wxWindow::FindFocus()) focusedName = focus->GetName();
            if (escape) SendCharHook(d, WXK_ESCAPE);
            else Click(dialog.CancelButton());
            return wxID_NONE;
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL) << escape;
        EXPECT_EQ(focusedName, "modal-input") << escape;
        // Cancelling leaves the preset text in place; the result code alone tells the caller to
        // disregard it.
        EXPECT_EQ(dialog.GetValue(), "preset");
    }
}

}  // namespace
