/*
 * These tests send keys, clicks and close requests to modal dialogs and check the id that
 * ShowModal returns, or lay dialogs out and measure them without running them modally. ShowModal
 * blocks, so a ModalAnswerer is created first and acts from inside the modal loop. Its callbacks
 * return wxID_NONE after sending an event, which leaves it to the dialog's own handlers to end the
 * loop. The interface language is process-wide state that the fixture sets around each test.
 */
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"

#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace testsupport::gui;
using ui::ModalMessageDialog;
using ui::ModernButton;

// Sorts by position because the order in which child windows are found need not be the order on
// screen. Positions are relative to the parent, so the buttons compared must share one.
std::vector<wxString> ButtonLabelsLeftToRight(wxWindow* dialog) {
    auto buttons = FindWindowsOfType<ModernButton>(dialog);
    std::sort(buttons.begin(), buttons.end(),
              [](ModernButton* a, ModernButton* b) { return a->GetPosition().x < b->GetPosition().x; });
    std::vector<wxString> labels;
    for (auto* b : buttons) labels.push_back(b->GetLabel());
    return labels;
}

// Button labels depend on the global language, so each test starts in English and leaves Spanish
// behind for whatever runs next.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { shared::SetLanguage(shared::Language::English); }
    void TearDown() override { shared::SetLanguage(shared::Language::Spanish); }
};

TEST_F(DialogTest, MessageDialogButtonsDefaultsAndEscape) {
    // Each row pairs a style with the visual order, the button focused first and the id Escape
    // gives. Escape picks Cancel if there is one, otherwise No, and OK when that is the sole
    // button. wxNO_DEFAULT moves the focus but changes neither the order nor the Escape result.
    struct Case {
        long style;
        std::vector<wxString> order;
        wxString focused;
        int escape;
    } cases[] = {
        {wxYES_NO | wxNO_DEFAULT, {"No", "Yes"}, "No", wxID_NO},
        {wxYES_NO, {"No", "Yes"}, "Yes", wxID_NO},
        {wxYES_NO | wxCANCEL, {"Cancel", "No", "Yes"}, "Yes", wxID_CANCEL},
        {wxOK | wxCANCEL, {"Cancel", "OK"}, "OK", wxID_CANCEL},
        {wxOK, {"OK"}, "OK", wxID_OK},
    };
    for (const Case& c : cases) {
        ModalMessageDialog dialog(nullptr, "Message text", "Caption", c.style);
        EXPECT_EQ(ButtonLabelsLeftToRight(&dialog), c.order);
        wxString focused;
        ModalAnswerer answer([&](wxDialog* d) {
            // Focus has to be read while the dialog is up, since it moves away once the dialog
            // ends. A ModernButton's name follows its label, so the name identifies the button; no
            // focus at all gives an empty string and fails the comparison.
            focused = wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName() : wxString();
            SendCharHook(d, WXK_ESCAPE);
            return wxID_NONE;
        });
        EXPECT_EQ(dialog.ShowModal(), c.escape) << c.style;
        EXPECT_EQ(focused, c.focused) << c.style;
    }
}

TEST_F(DialogTest, ButtonsEndTheDialogWithTheirIds) {
    // An ended dialog is not reused; every id gets a new one.
    for (int id : {wxID_YES, wxID_NO, wxID_CANCEL}) {
        ModalMessageDialog dialog(nullptr, "Stop it?", "Stop", wxYES_NO | wxCANCEL);
        // Only the texts change: the buttons are still found by wxID_YES and wxID_NO below.
        dialog.SetYesNoLabels("Stop agent", "Keep running");
        EXPECT_EQ(dialog.YesButton()->GetLabel(), "Stop agent");
        EXPECT_EQ(dialog.NoButton()->GetLabel(), "Keep running");
        ModalAnswerer answer([&](wxDialog* d) {
            auto* button = dynamic_cast<ModernButton*>(d->FindWindow(id));
            if (button) Click(button);
            return wxID_NONE;
        });
        EXPECT_EQ(dialog.ShowModal(), id);
    }
}

TEST_F(DialogTest, CloseRequestEndsWithTheEscapeId) {
    ModalMessageDialog dialog(nullptr, "Question", "Caption", wxYES_NO);
    ModalAnswerer answer([](wxDialog* d) {
        // Close() arrives as a close event rather than a key press, yet must give the same answer
        // as Escape: No, as this style has no Cancel.
        d->Close();
        return wxID_NONE;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_NO);
}

TEST_F(DialogTest, SpanishButtonLabels) {
    // Set before the dialog is built, because the labels are expected in Spanish straight after
    // construction.
    shared::SetLanguage(shared::Language::Spanish);
    ModalMessageDialog dialog(nullptr, "m", "c", wxYES_NO | wxCANCEL);
    // FromUTF8 decodes the accented letter explicitly, so the comparison does not depend on the
    // locale's narrow encoding.
    EXPECT_EQ(ButtonLabelsLeftToRight(&dialog), (std::vector<wxString>{"Cancelar", "No", wxString::FromUTF8("Sí")}));
}

TEST_F(DialogTest, LongMessagesScrollWithinHalfTheDisplay) {
    wxString message;
    for (int i = 0; i < 200; ++i) message += wxString::Format("Line %d of a long message\n", i);
    ModalMessageDialog dialog(nullptr, message, "Long", wxOK);
    auto* scroll = dynamic_cast<wxScrolledWindow*>(FindWindowByName("message-scroll", &dialog));
    ASSERT_NE(scroll, nullptr);
    // On a client area 1080 pixels high, the message area is held at 540 and the whole dialog may
    // take up to 1048.
    const int half = wxDisplay(0u).GetClientArea().height / 2;
    EXPECT_EQ(scroll->GetMinSize().y, half);
    EXPECT_LE(dialog.GetClientSize().y, wxDisplay(0u).GetClientArea().height - 32);

    // A short message: as tall as its content, no band of empty surface.
    ModalMessageDialog small(nullptr, "Short", "Short", wxOK);
    // The height must equal the sizer's own minimum, so padding the dialog to a fixed height would
    // fail here.
    EXPECT_EQ(small.GetClientSize(), wxSize(576, small.GetSizer()->GetMinSize().y));
    EXPECT_LT(small.GetClientSize().y, 260);
}

TEST_F(DialogTest, FitToDisplayClampsToTheDisplay) {
    ui::ModalDialog dialog(nullptr, wxID_ANY, "Fit");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(&dialog, wxID_ANY, "x"));
    dialog.SetSizer(sizer);
    const wxRect area = wxDisplay(0u).GetClientArea();
    // An oversized request is cut to the client area less 32 pixels each way: 1920 by 1080 gives
    // 1888 by 1048.
    dialog.FitToDisplay(100000, 100000);
    EXPECT_EQ(dialog.GetClientSize(), wxSize(area.width - 32, area.height - 32));
    dialog.FitToDisplay(576, 260);
    EXPECT_EQ(dialog.GetClientSize(), wxSize(576, 260));
    // Content larger than the request wins. With a minimum of 700 by 300, asking for 576 by 260
    // gives 700 by 300.
    sizer->SetMinSize(wxSize(700, 300));
    dialog.FitToDisplay(576, 260);
    EXPECT_EQ(dialog.GetClientSize(), wxSize(700, 300));
}

TEST_F(DialogTest, FinishLayoutFramesTextFieldsOnce) {
    ui::ModalDialog dialog(nullptr, wxID_ANY, "Form");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* field = new ui::FormTextCtrl(&dialog, wxID_ANY, "value");
    auto* footer = new ModernButton(&dialog, "Save", ModernButton::Style::Primary);
    sizer->Add(field, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    sizer->Add(footer, 0, wxLEFT, 5);
    dialog.SetSizer(sizer);
    // Moves the text field into a new panel that takes over its place in the sizer, which is why
    // the checks below go through field->GetParent().
    dialog.FinishLayout(true);
    // Must hold before going on, as the later checks treat this parent as the frame.
    ASSERT_EQ(field->GetParent()->GetName(), "modal-input-frame");
    EXPECT_EQ(FindWindowByName("modal-title", &dialog)->GetLabel(), "Form");
    EXPECT_GE(field->GetParent()->GetMinSize().y, 38);
    EXPECT_EQ(footer->CornerRadius(), 4);
    // The item was added with a border of 5; finishing the layout widens it to 26.
    EXPECT_EQ(sizer->GetItem(field->GetParent())->GetBorder(), 26);
    // Styling a second time must recognise the framed field and not wrap it again.
    ui::ModalDialog::StyleControls(&dialog);
    int frames = 0;
    // The comparison adds 1 for a match and 0 otherwise, so nested frames would make the count
    // exceed 1.
    for (wxWindow* w : FindWindowsOfType<wxPanel>(&dialog)) frames += w->GetName() == "modal-input-frame";
    EXPECT_EQ(frames, 1);
}

TEST_F(DialogTest, EscapeClosesAPlainDialog) {
    ui::ModalDialog dialog(nullptr, wxID_ANY, "Plain");
    ModalAnswerer answer([](wxDialog* d) {
        SendCharHook(d, WXK_ESCAPE);
        return wxID_NONE;
    });
    // With no buttons to choose from, Escape still has a defined result.
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

TEST_F(DialogTest, DraggingTheTitleMovesTheDialog) {
    ui::ModalDialog dialog(nullptr, wxID_ANY, "Drag me", wxPoint(100, 100), wxSize(400, 200));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* title = dialog.AddTitle(sizer, wxString());
    dialog.SetSizer(sizer);
    // Shown without a modal loop, so the test itself can send the mouse events one by one.
    dialog.Show();
    PumpEvents();
    const wxPoint start = dialog.GetPosition();
    SendMouse(title, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    // Built by hand because the left button has to be marked as held during the motion.
    wxMouseEvent motion(wxEVT_MOTION);
    motion.SetPosition(wxPoint(35, 25));
    motion.m_leftDown = true;
    motion.SetEventObject(title);
    title->GetEventHandler()->ProcessEvent(motion);
    SendMouse(title, wxEVT_LEFT_UP, wxPoint(35, 25));
    // The pointer went from (5, 5) to (35, 25), so the dialog moves by (30, 20). The release at
    // the same point adds nothing.
    EXPECT_EQ(dialog.GetPosition(), start + wxPoint(30, 20));
    EXPECT_FALSE(title->HasCapture());
    dialog.Hide();
}

TEST_F(DialogTest, NumberDialogReturnsTheClampedValue) {
    // Starts at 5 with a range of 1 to 100.
    ui::ModalNumberDialog dialog(nullptr, "Go to line", "Line", 5, 1, 100);
    ModalAnswerer answer([](wxDialog* d) {
        auto* number = dynamic_cast<ui::ModalNumberDialog*>(d)->Number();
        // 250 is above the range and is typed as text, so the clamping has to happen when Enter
        // accepts it.
        number->Text()->SetValue("250");
        wxCommandEvent enter(wxEVT_TEXT_ENTER, number->Text()->GetId());
        enter.SetEventObject(number->Text());
        number->Text()->GetEventHandler()->ProcessEvent(enter);
        return wxID_NONE;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    // The dialog is a local object, so its control can still be read after the modal loop has
    // ended.
    EXPECT_EQ(dialog.Number()->Value(), 100);
    EXPECT_EQ(dialog.Number()->GetName(), "Line");
}

}  // namespace
