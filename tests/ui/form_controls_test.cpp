/*
 * Checks the form controls one by one: their values, the way they draw themselves and above all
 * when they report. Each control is created on one panel, whose handlers record the events that
 * reach it in events_. The rule running through the tests is that a change made by the user sends
 * one event, while a change made by code sends none. Tests that count events therefore clear the
 * list or rely on it being empty at the start.
 */
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

#include <wx/frame.h>
#include <wx/panel.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace testsupport::gui;

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "forms", wxPoint(30, 30), wxSize(600, 400));
        panel_ = new wxPanel(frame_);
        frame_->Show();
        // Command events travel from a control up to its parent, so one handler on the panel hears
        // every control of that kind without binding to each.
        panel_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { events_.push_back({"choice", e.GetInt(), e.GetString()}); });
        panel_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) { events_.push_back({"list", e.GetInt(), e.GetString()}); });
        panel_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { events_.push_back({"check", e.GetInt(), ""}); });
        panel_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) { events_.push_back({"text", 0, e.GetString()}); });
        PumpEvents();
    }
    void TearDown() override {
        // The frame takes the panel and the controls with it, which is why the tests create
        // controls with new and never delete them.
        frame_->Destroy();
        PumpEvents();
    }
    struct Event {
        std::string kind;
        int value;
        wxString text;
    };
    wxFrame* frame_ = nullptr;
    wxPanel* panel_ = nullptr;
    std::vector<Event> events_;
};

TEST_F(FormTest, ChoiceItemModel) {
    auto* choice = new ui::FormChoice(panel_, wxID_ANY);
    for (const char* s : {"a", "b", "c", "d"}) choice->Append(s);
    choice->SetSelection(3);
    choice->Insert(wxArrayString(2, std::array<wxString, 2>{"x", "y"}.data()), 0);
    // Two items went in before the selected "d", so its index moves from 3 to 5 and the same item
    // stays selected.
    EXPECT_EQ(choice->GetSelection(), 5);
    EXPECT_EQ(choice->GetStringSelection(), "d");
    choice->Delete(0);
    EXPECT_EQ(choice->GetSelection(), 4);
    // Index 4 is now "d" itself. Deleting the selected item leaves no selection instead of moving
    // it to a neighbour.
    choice->Delete(4);
    EXPECT_EQ(choice->GetSelection(), -1);
    // An index past the end is not taken; the selection stays at -1.
    choice->SetSelection(99);
    EXPECT_EQ(choice->GetSelection(), -1);
    // The items are now y, a, b, c.
    EXPECT_EQ(choice->FindString("b"), 2);
    choice->SetClientData(1, reinterpret_cast<void*>(0x42));
    EXPECT_EQ(choice->GetClientData(1), reinterpret_cast<void*>(0x42));
    choice->SetString(1, "renamed");
    EXPECT_EQ(choice->GetString(1), "renamed");
    choice->Clear();
    EXPECT_EQ(choice->GetCount(), 0u);
    EXPECT_TRUE(events_.empty());  // nothing set by code reports
}

TEST_F(FormTest, ChoiceKeysReportOnlyChanges) {
    auto* choice = new ui::FormChoice(panel_, 7, wxDefaultPosition, wxDefaultSize,
                                      wxArrayString(3, std::array<wxString, 3>{"Alpha", "beta", "Bravo"}.data()));
    // Nothing is selected at first, so Down goes from -1 to the first item.
    SendKeyDown(choice, WXK_DOWN);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].kind, "choice");
    EXPECT_EQ(events_[0].value, 0);
    EXPECT_EQ(events_[0].text, "Alpha");
    SendKeyDown(choice, WXK_UP);  // already at the first item
    EXPECT_EQ(events_.size(), 1u);
    SendKeyDown(choice, WXK_END);
    EXPECT_EQ(choice->GetSelection(), 2);
    // Already at the last item, so nothing is reported: the two events are the first Down and End.
    SendKeyDown(choice, WXK_DOWN);
    EXPECT_EQ(events_.size(), 2u);
    SendKeyDown(choice, WXK_HOME);
    EXPECT_EQ(choice->GetSelection(), 0);

    // Type-ahead wraps round, case-insensitively.
    choice->SetSelection(1);
    // Drops the events of the earlier keys, so that the count below covers type-ahead only.
    events_.clear();
    // The search starts after the current item: from "beta" at 1 it finds "Bravo" at 2. The next B
    // passes the end and "Alpha" and comes back to 1. No item starts with Z, so that key changes
    // and reports nothing.
    SendKeyDown(choice, 'B');
    EXPECT_EQ(choice->GetSelection(), 2);
    SendKeyDown(choice, 'B');
    EXPECT_EQ(choice->GetSelection(), 1);
    SendKeyDown(choice, 'Z');
    EXPECT_EQ(choice->GetSelection(), 1);
    EXPECT_EQ(events_.size(), 2u);

    choice->Enable(false);
    SendKeyDown(choice, WXK_HOME);
    EXPECT_EQ(choice->GetSelection(), 1);
    // Item 1 is already selected and the control is disabled, so no event may follow.
    choice->Choose(1);
    EXPECT_EQ(events_.size(), 2u);
}

TEST_F(FormTest, MenuTextKeepsAmpersands) {
    // In a menu label a single ampersand marks the shortcut letter and is not shown; a doubled one
    // is shown as one.
    EXPECT_EQ(ui::FormChoice::MenuText("R&D"), "R&&D");
    EXPECT_EQ(ui::FormChoice::MenuText("plain"), "plain");
}

TEST_F(FormTest, ListBoxReportsListSelections) {
    auto* list = new ui::FormListBox(panel_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxArrayString(2, std::array<wxString, 2>{"one", "two"}.data()));
    ASSERT_NE(list->RowsList(), nullptr);
    EXPECT_EQ(list->RowsList()->GetItemCount(), 2u);
    EXPECT_EQ(list->GetBestSize().y, 128);
    // Imitates a pick in the inner list. The event carries an index but no text, so the "two"
    // recorded by the panel has to be filled in by the outer control, and the inner event must not
    // arrive as a second one.
    wxCommandEvent pick(wxEVT_LISTBOX, list->RowsList()->GetId());
    pick.SetEventObject(list->RowsList());
    pick.SetInt(1);
    list->RowsList()->GetEventHandler()->ProcessEvent(pick);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].kind, "list");
    EXPECT_EQ(events_[0].text, "two");
    list->Append("three");
    EXPECT_EQ(list->RowsList()->GetItemCount(), 3u);
    // The picked row stays selected when an item is added behind it.
    EXPECT_EQ(list->RowsList()->GetSelection(), 1);
}

TEST_F(FormTest, NumberParsingRoundingAndClamping) {
    auto* fraction = new ui::FormNumber(panel_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, 0, 1, 0.7, 0.05);
    EXPECT_EQ(fraction->Text()->GetValue(), "0.70");
    // The value is clamped to the maximum of 1 at once, but the text stays as typed so that it
    // doesn't change under the user's hands. Only losing the focus rewrites it, as "1.00".
    fraction->Text()->SetValue("2");
    EXPECT_DOUBLE_EQ(fraction->Value(), 1.0);
    EXPECT_EQ(fraction->Text()->GetValue(), "2");
    wxFocusEvent lost(wxEVT_KILL_FOCUS, fraction->Text()->GetId());
    fraction->Text()->GetEventHandler()->ProcessEvent(lost);
    EXPECT_EQ(fraction->Text()->GetValue(), "1.00");
    // Text that is no number keeps the last good value.
    fraction->Text()->SetValue("abc");
    EXPECT_DOUBLE_EQ(fraction->Value(), 1.0);
    fraction->Text()->SetValue("inf");
    EXPECT_DOUBLE_EQ(fraction->Value(), 1.0);

    auto* whole = new ui::FormNumber(panel_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, -10, 10, 0, 1);
    struct Case {
        const char* typed;
        // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3; values beyond the range
        // of -10 to 10 stop at its ends.
        double stored;
    } cases[] = {{"2.5", 3}, {"-2.5", -3}, {"2.4", 2}, {"99", 10}, {"-99", -10}};
    for (const Case& c : cases) {
        whole->Text()->SetValue(c.typed);
        EXPECT_DOUBLE_EQ(whole->Value(), c.stored) << c.typed;
    }

    auto* integer = new ui::FormInteger(panel_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, -5, 5, 0);
    // The base class setter is named to pass in a fraction. Value() cuts it off, -1.7 to -1, while
    // the text shows it rounded, -2.
    integer->FormNumber::SetValue(-1.7);
    EXPECT_EQ(integer->Value(), -1);
    EXPECT_EQ(integer->Text()->GetValue(), "-2");
    integer->SetName("Line");
    EXPECT_EQ(integer->Text()->GetName(), "Line");
}

TEST_F(FormTest, NumberStepsReportFromThePanel) {
    auto* number = new ui::FormNumber(panel_, 55, "", wxDefaultPosition, wxDefaultSize, 0, 0, 2, 1.9, 0.05);
    // Starts the count from zero, whatever was reported during construction.
    events_.clear();
    number->SetValue(1.5);
    EXPECT_TRUE(events_.empty());
    Click(number->IncreaseButton());
    EXPECT_DOUBLE_EQ(number->Value(), 1.55);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].text, "1.55");
    SendKeyDown(number->Text(), WXK_DOWN);
    // 1.55 and 0.05 have no exact binary form, so the difference may miss 1.5 by a tiny amount.
    EXPECT_NEAR(number->Value(), 1.5, 1e-9);
    number->SetValue(1.98);
    // A full step would give 2.03, so the step stops at the maximum of 2.
    SendKeyDown(number->Text(), WXK_UP);
    EXPECT_DOUBLE_EQ(number->Value(), 2.0);
    EXPECT_EQ(number->GetMinSize(), wxSize(120, 38));
}

TEST_F(FormTest, CheckBoxAndSwitch) {
    auto* box = new ui::FormCheckBox(panel_, 9, "Enable thinking");
    box->SetSize(wxSize(200, 30));
    EXPECT_EQ(box->GetName(), "Enable thinking");
    box->SetChecked(true);
    EXPECT_TRUE(events_.empty());
    // Press inside, release outside: no toggle.
    SendMouse(box, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    // The box is 200 wide, so x = 500 lies well outside it.
    SendMouse(box, wxEVT_LEFT_UP, wxPoint(500, 5));
    EXPECT_TRUE(box->IsChecked());
    EXPECT_TRUE(events_.empty());
    Click(box, wxPoint(5, 5));
    EXPECT_FALSE(box->IsChecked());
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].value, 0);
    SendKeyDown(box, WXK_SPACE);
    EXPECT_TRUE(box->IsChecked());
    box->Enable(false);
    // A disabled box ignores even a call from code. The two events counted are the click and the
    // space key.
    box->Toggle();
    EXPECT_TRUE(box->IsChecked());
    EXPECT_EQ(events_.size(), 2u);

    auto* toggle = new ui::FormSwitch(panel_, wxID_ANY, "Use this model for new agents");
    toggle->SetSize(wxSize(300, 30));
    const wxRect track = toggle->BoxRect();
    EXPECT_EQ(track.width, 2 * track.height);
    EXPECT_EQ(toggle->KnobRect().x, track.x + 3);
    toggle->SetChecked(true);
    const wxRect knob = toggle->KnobRect();
    // GetRight gives the last pixel inside the rectangle, so adding 1 on both sides compares the
    // outer edges.
    EXPECT_EQ(knob.GetRight() + 1, track.GetRight() + 1 - 3);  // 3 px inside the track
    EXPECT_EQ(knob.y, track.y + 3);
    EXPECT_EQ(knob.height, track.height - 6);
}

TEST_F(FormTest, DisabledSwitchColours) {
    shared::currentTheme = shared::Theme::Dark();
    auto* toggle = new ui::FormSwitch(panel_, wxID_ANY, "Switch");
    toggle->SetSize(wxSize(200, 40));
    toggle->Move(20, 20);
    toggle->SetChecked(true);
    toggle->Enable(false);
    const wxRect knob = toggle->KnobRect();
    const wxPoint knobCentre(knob.x + knob.width / 2, knob.y + knob.height / 2);
    // A checked switch has its knob at the right end, so 5 px to its left is bare track.
    const wxPoint trackInside(knob.x - 5, knob.y + knob.height / 2);
    // Painting happens later, so the knob's colour is waited for. Once it is there the track has
    // been painted too and can be read directly.
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(toggle, knobCentre) == shared::currentTheme.mutedText; }));
    EXPECT_EQ(ScreenPixel(toggle, trackInside), shared::currentTheme.windowBackground);
}

TEST_F(FormTest, NotebookTabs) {
    auto* book = new ui::FormNotebook(panel_, wxID_ANY);
    wxWindow* pages[3];
    for (int i = 0; i < 3; ++i) {
        // The page starts as a child of the panel; AddPage moves it into the inner book, as the
        // parent check below shows.
        pages[i] = new wxPanel(panel_);
        book->AddPage(pages[i], wxString::Format("Page %d", i + 1));
    }
    book->SetSize(wxSize(500, 300));
    book->Layout();
    EXPECT_EQ(book->Book()->GetSelection(), 0);
    EXPECT_TRUE(book->Tabs()[0]->IsActive());
    EXPECT_EQ(pages[0]->GetParent(), book->Book());
    Click(book->Tabs()[2]);
    EXPECT_EQ(book->Book()->GetSelection(), 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(book->Tabs()[i]->IsActive(), i == 2) << i;
    // Switching tabs sends none of the four event kinds the panel records.
    EXPECT_TRUE(events_.empty());
}

}  // namespace
