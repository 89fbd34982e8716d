/*
 * Opens modal messages, answers them from a callback while they are up and checks what the caller
 * gets back. The answerer must be created before the call, because the call returns only once the
 * dialog has closed. The callback normally returns wxID_NONE and leaves the closing to the click
 * or key it sent.
 */
#include "ui/main_window/modal_message.h"

#include <wx/stattext.h>

#include <gtest/gtest.h>

#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"

namespace {

using testsupport::gui::ModalAnswerer;

TEST(ModalMessage, ButtonsMapToTheMessageBoxAnswers) {
    struct Case {
        long style;
        int button;  // wxID_NONE: closed with Escape
        int answer;
    } cases[] = {
        {wxYES_NO, wxID_YES, wxYES},
        {wxYES_NO, wxID_NO, wxNO},
        {wxYES_NO | wxCANCEL, wxID_CANCEL, wxCANCEL},
        {wxOK | wxICON_ERROR, wxID_OK, wxOK},
        {wxOK, wxID_NONE, wxOK},
    };
    for (const Case& c : cases) {
        ModalAnswerer answer([&](wxDialog* d) {
            // Escape is sent in place of a click. With OK as the only button it must answer wxOK,
            // a value the caller already expects.
            if (c.button == wxID_NONE) {
                testsupport::gui::SendCharHook(d, WXK_ESCAPE);
            } else if (auto* button = dynamic_cast<ui::ModernButton*>(d->FindWindow(c.button))) {
                testsupport::gui::Click(button);
            }
            return wxID_NONE;
        });
        EXPECT_EQ(ui::main_window::ShowModalMessage("Message", "Caption", c.style, nullptr), c.answer) << c.style;
    }
}

TEST(ModalMessage, StopConfirmationNamesTheAgentAndDefaultsToKeepRunning) {
    for (bool stop : {false, true}) {
        shared::SetLanguage(shared::Language::English);
        wxString message, yes, no, focused;
        // Labels are copied while the dialog exists and compared after it has closed. Keeping the
        // agent running must be the default button, so that a hasty Enter does not stop it.
        ModalAnswerer answer([&](wxDialog* d) {
            auto* dialog = dynamic_cast<ui::ModalMessageDialog*>(d);
            if (!dialog) return wxID_CANCEL;
            if (auto* text = dynamic_cast<wxStaticText*>(testsupport::gui::FindWindowByName("message-text", d)))
                message = text->GetLabel();
            yes = dialog->YesButton()->GetLabel();
            no = dialog->NoButton()->GetLabel();
            EXPECT_EQ(dialog->DefaultButton(), dialog->NoButton());
            testsupport::gui::Click(stop ? dialog->YesButton() : dialog->NoButton());
            return wxID_NONE;
        });
        EXPECT_EQ(ui::main_window::AskStopAgent(nullptr, "Builder"), stop);
        EXPECT_EQ(answer.Titles(), std::vector<wxString>{"Stop agent"});
        EXPECT_EQ(message, "Stop \"Builder\"?\n\nIts current terminal process will be stopped.");
        EXPECT_EQ(yes, "Stop agent");
        EXPECT_EQ(no, "Keep running");
    }
}

}  // namespace
