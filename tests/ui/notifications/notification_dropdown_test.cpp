// The dropdown under the bell: where it opens, what it shows, and its
// pointer, wheel and keyboard rules.

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "center_fixture.h"
#include "ui/notifications/notification_center.h"
#include "ui/notifications/notification_details_dialog.h"

namespace {

using namespace std::chrono_literals;
using notifications::model::Notification;
using testsupport::gui::Click;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpEvents;
using testsupport::gui::SendCharHook;
using testsupport::gui::SendMouse;
using ui::NotificationCenter;

// Drives one center mostly through hand-made events sent to its list panel, then reads the result
// back from the center. Such events are handled before the helper returns, so these tests need no
// waiting; the one using real input has to poll.
class DropdownTest : public testsupport::CenterFixture {
protected:
    void SetUp() override {
        CenterFixture::SetUp();
        center_ = MakeCenter();
    }

    // The list shows the newest entry first, so after Push(20) display row 0 is "Title 19" and row
    // 19 is "Title 0". Every pushed entry starts unread.
    void Push(int count) {
        for (int i = 0; i < count; ++i)
            center_->Push(Notification::Info("Title " + std::to_string(i), "Message " + std::to_string(i)));
    }
    wxWindow* List() const { return center_->ListPanel(); }
    // True means the key was consumed, false that it goes on to other handlers. Tests check the
    // false case as well, so the list doesn't swallow keys it has no use for.
    bool Key(int key, int modifiers = wxMOD_NONE) { return SendCharHook(List(), key, modifiers); }
    // One notch is a rotation equal to delta, so 120 moves one row by default and 60 half a row.
    // Positive rotation scrolls toward row 0, negative toward older entries.
    void Wheel(int rotation, int delta = 120) {
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.SetEventObject(List());
        wheel.m_wheelRotation = rotation;
        wheel.m_wheelDelta = delta;
        wheel.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        List()->GetEventHandler()->ProcessEvent(wheel);
    }
    // The row's centre in the list panel.
    static wxPoint RowPoint(int screenRow) { return wxPoint(200, NotificationCenter::kListTop + 76 * screenRow + 38); }

    NotificationCenter* center_ = nullptr;
};

TEST_F(DropdownTest, OpensUnderTheBellSizedToItsRows) {
    ASSERT_NE(center_->Dropdown(), nullptr) << "built hidden right after construction";
    EXPECT_FALSE(center_->DropdownIsOpen());
    EXPECT_EQ(center_->ListPanel()->GetName(), "Notification list");

    // Empty: the empty state at 260 px.
    center_->OpenDropdown();
    ASSERT_TRUE(center_->DropdownIsOpen());
    // The bell's client area in screen coordinates, to compare with the popup's screen rectangle.
    const wxRect bell(center_->ClientToScreen(wxPoint(0, 0)), center_->GetClientSize());
    wxRect popup = center_->Dropdown()->GetScreenRect();
    EXPECT_EQ(popup.GetSize(), wxSize(440, 260));
    EXPECT_EQ(center_->SelectedRow(), -1);
    // Tab from the list goes to "Read all".
    Key(WXK_TAB);
    // FocusedAction is 0 for "Read all", 1 for "Clear" and -1 while the list itself has the keys.
    EXPECT_EQ(center_->FocusedAction(), 0);
    center_->CloseDropdown();

    Push(40);
    center_->OpenDropdown();
    const wxRect area = wxDisplay(static_cast<unsigned>(wxDisplay::GetFromPoint(bell.GetTopLeft()))).GetClientArea();
    // Rows are 76 px high, 114 px go to the rest of the popup and 16 px to the margins. A 1080 px
    // area gives 950 / 76 = 12, capped at 6; a 500 px area gives 370 / 76 = 4. The popup is then 6
    // * 76 + 114 = 570 px high in the first case.
    const int capacity = std::min(6, (area.height - 16 - 114) / 76);
    EXPECT_EQ(center_->RowCapacity(), capacity);
    popup = center_->Dropdown()->GetScreenRect();
    EXPECT_EQ(popup.width, 440);
    EXPECT_EQ(popup.height, capacity * 76 + 114);
    EXPECT_EQ(popup.x + popup.width, bell.x + bell.width) << "right edges line up";
    EXPECT_EQ(popup.y, bell.y + bell.height + 8);
    EXPECT_EQ(center_->SelectedRow(), 0);
    EXPECT_EQ(center_->VisibleRowCount(), capacity);
}

TEST(DropdownBounds, PlacesThePopupInsideTheArea) {
    struct Case {
        const char* what;
        wxRect area, anchor;
        int height;
        wxRect expected;
    };
    // The right edges are aligned first: 1000 + 36 - 440 = 596, and the top is 110 + 36 + 8 = 154.
    // Below a bell at 944 the popup would end at 1558, so it goes above: 944 - 8 - 570 = 366. A
    // left edge of 100 + 36 - 440 = -304 is moved to the 8 px margin, and a 300 px area narrows
    // the popup to 300 - 16 = 284. When neither side has room, the top is held at 8.
    const Case cases[] = {
        {"below the bell", {0, 0, 1920, 1080}, {1000, 110, 36, 36}, 570, {596, 154, 440, 570}},
        {"above when it does not fit below", {0, 0, 1920, 1080}, {1000, 944, 36, 36}, 570, {596, 366, 440, 570}},
        {"kept inside the left edge", {0, 0, 1920, 1080}, {100, 110, 36, 36}, 260, {8, 154, 440, 260}},
        {"narrow area", {0, 0, 300, 600}, {250, 10, 36, 36}, 260, {8, 54, 284, 260}},
        {"fits neither way", {0, 0, 1920, 400}, {1000, 150, 36, 36}, 384, {596, 8, 440, 384}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NotificationCenter::DropdownBounds(c.area, c.anchor, 440, c.height), c.expected) << c.what;
}

TEST_F(DropdownTest, TheBellOpensAndClosesItByPointerAndKeys) {
    Push(2);
    Click(center_);
    EXPECT_TRUE(center_->DropdownIsOpen());
    EXPECT_FALSE(center_->BellPressed());
    // While open, a press on the bell reaches the popup first (it holds the
    // pointer) and only closes it.
    wxWindow* popup = center_->Dropdown();
    // The bell's point goes through screen coordinates into the popup's, because the event is
    // delivered on the popup's side and not to the bell.
    const wxPoint onBell = popup->ScreenToClient(center_->ClientToScreen(wxPoint(18, 18)));
    SendMouse(center_->ListPanel(), wxEVT_LEFT_DOWN, onBell);
    EXPECT_FALSE(center_->DropdownIsOpen());
    EXPECT_FALSE(center_->BellPressed());
    // A release outside the bell is no click.
    SendMouse(center_, wxEVT_LEFT_DOWN, wxPoint(10, 10));
    EXPECT_TRUE(center_->BellPressed());
    SendMouse(center_, wxEVT_LEFT_UP, wxPoint(100, 100));
    EXPECT_FALSE(center_->DropdownIsOpen());
    EXPECT_FALSE(center_->BellPressed());

    EXPECT_TRUE(SendCharHook(center_, WXK_RETURN));
    EXPECT_TRUE(center_->DropdownIsOpen());
    EXPECT_TRUE(SendCharHook(center_, WXK_ESCAPE));
    EXPECT_FALSE(center_->DropdownIsOpen());
    EXPECT_FALSE(SendCharHook(center_, WXK_ESCAPE)) << "closed: Escape goes on";
    EXPECT_TRUE(SendCharHook(center_, WXK_SPACE));
    EXPECT_TRUE(center_->DropdownIsOpen());
    // Even with the dropdown open, the bell passes on keys that mean nothing to it.
    EXPECT_FALSE(SendCharHook(center_, 'A'));
}

TEST_F(DropdownTest, KeyboardMovesTheSelectionAndTheButtonFocus) {
    Push(20);
    center_->OpenDropdown();
    // The row numbers below hold only for six visible rows, so on a display too low for them the
    // test stops here.
    ASSERT_EQ(center_->RowCapacity(), 6);
    EXPECT_EQ(center_->SelectedRow(), 0);

    Key(WXK_PAGEDOWN);
    // Page Down moves by the capacity, 0 + 6 = 6. Showing row 6 as the last of six rows makes the
    // first one 6 - 6 + 1 = 1.
    EXPECT_EQ(center_->SelectedRow(), 6);
    EXPECT_EQ(center_->FirstVisibleRow(), 1) << "scrolled so row 6 shows";
    Key(WXK_END);
    EXPECT_EQ(center_->SelectedRow(), 19);
    Key(WXK_DOWN);
    EXPECT_EQ(center_->SelectedRow(), 19) << "stays on the last row";
    // With 20 rows and six visible, the largest first row is 20 - 6 = 14.
    EXPECT_EQ(center_->FirstVisibleRow(), 14);
    Key(WXK_HOME);
    EXPECT_EQ(center_->SelectedRow(), 0);
    EXPECT_EQ(center_->FirstVisibleRow(), 0);
    Key(WXK_UP);
    EXPECT_EQ(center_->SelectedRow(), 0);

    // Tab: list → "Read all" → "Clear" → list; Shift+Tab the other way.
    Key(WXK_TAB);
    EXPECT_EQ(center_->FocusedAction(), 0);
    // The selection reads -1 while a button has the focus, and row 0 is selected again once Tab
    // returns to the list.
    EXPECT_EQ(center_->SelectedRow(), -1);
    Key(WXK_TAB);
    EXPECT_EQ(center_->FocusedAction(), 1);
    Key(WXK_TAB);
    EXPECT_EQ(center_->FocusedAction(), -1);
    EXPECT_EQ(center_->SelectedRow(), 0);
    Key(WXK_TAB, wxMOD_SHIFT);
    EXPECT_EQ(center_->FocusedAction(), 1);
    Key(WXK_LEFT);
    EXPECT_EQ(center_->FocusedAction(), 0);
    Key(WXK_RIGHT);
    EXPECT_EQ(center_->FocusedAction(), 1);
    // From a button, Down only leads back to the list. It doesn't also move the selection, which
    // would have given row 1.
    Key(WXK_DOWN);
    EXPECT_EQ(center_->FocusedAction(), -1);
    EXPECT_EQ(center_->SelectedRow(), 0);

    // Space reads, Delete removes, Enter on "Read all" reads all.
    Key(WXK_SPACE);
    EXPECT_TRUE(center_->NotificationAtDisplayIndex(0)->read);
    EXPECT_EQ(center_->UnreadCount(), 19);
    // The id is kept before the deletion because display indexes shift: what was row 1 must be row
    // 0 afterwards.
    const std::uint64_t second = center_->NotificationAtDisplayIndex(1)->id;
    Key(WXK_DELETE);
    EXPECT_EQ(center_->Items().size(), 19u);
    EXPECT_EQ(center_->NotificationAtDisplayIndex(0)->id, second);
    EXPECT_FALSE(Key(WXK_SPACE, wxMOD_SHIFT | wxMOD_ALT)) << "Alt goes on";
    EXPECT_FALSE(Key(WXK_DELETE, wxMOD_SHIFT)) << "Shift+Delete goes on";
    // The two refused key combinations must also have left the list alone.
    EXPECT_EQ(center_->Items().size(), 19u);
    Key(WXK_TAB);
    Key(WXK_RETURN);
    EXPECT_EQ(center_->UnreadCount(), 0);

    // "Clear" by keyboard, then the list is empty and keys go on.
    Key(WXK_RIGHT);
    Key(WXK_SPACE);
    EXPECT_TRUE(center_->Items().empty());
    // With no rows Down isn't consumed, yet Escape below still is, since the dropdown remains
    // open.
    EXPECT_FALSE(Key(WXK_DOWN));

    // Escape closes and gives the bell the focus.
    EXPECT_TRUE(Key(WXK_ESCAPE));
    EXPECT_FALSE(center_->DropdownIsOpen());
}

TEST_F(DropdownTest, CopyPutsTheSelectedEntryOnTheClipboard) {
    center_->Push(Notification::Error("Build failed", "Line one\nLine two"));
    center_->OpenDropdown();
    auto clipboardText = [] {
        wxClipboardLocker locker;
        wxTextDataObject data;
        return !!locker && wxTheClipboard->GetData(data) ? data.GetText() : wxString("<none>");
    };
    {
        // The inner scope releases this lock before the keys are sent, so the copy can open the
        // clipboard itself. The clipboard takes ownership of the data object passed to SetData.
        wxClipboardLocker locker;
        wxTheClipboard->SetData(new wxTextDataObject("before"));
    }
    Key(WXK_TAB, wxMOD_SHIFT);  // "Clear" focused: nothing is copied
    // The key is consumed although a focused button leaves nothing to copy, and the old clipboard
    // text must survive.
    EXPECT_TRUE(Key('C', wxMOD_CONTROL));
    EXPECT_EQ(clipboardText(), "before");
    Key(WXK_TAB);
    EXPECT_TRUE(Key('c', wxMOD_CONTROL));
    // Title and message are joined by an empty line, and the message keeps its own line breaks.
    // Lower-case 'c' works like 'C'.
    EXPECT_EQ(clipboardText(), "Build failed\n\nLine one\nLine two");
    EXPECT_FALSE(Key('C', wxMOD_CONTROL | wxMOD_SHIFT));
}

TEST_F(DropdownTest, WheelScrollsWholeRowsAndKeepsTheRest) {
    Push(20);
    center_->OpenDropdown();
    for (int i = 0; i < 10; ++i) Key(WXK_DOWN);
    // Ten steps down select row 10, the last of visible rows 5 to 10.
    ASSERT_EQ(center_->FirstVisibleRow(), 5);
    Wheel(120);
    EXPECT_EQ(center_->FirstVisibleRow(), 4);
    // The wheel moved only the view, to rows 4 to 9, and left row 10 selected. Down therefore
    // selects row 11, and the view follows to 11 - 6 + 1 = 6.
    Key(WXK_DOWN);  // row 11 scrolls into view
    ASSERT_EQ(center_->FirstVisibleRow(), 6);
    Wheel(120);
    ASSERT_EQ(center_->FirstVisibleRow(), 5);
    // Half a notch moves nothing but is remembered, so the second half completes one row. The
    // third half leaves 60 over for the mixed turn below.
    Wheel(60);
    EXPECT_EQ(center_->FirstVisibleRow(), 5);
    Wheel(60);
    EXPECT_EQ(center_->FirstVisibleRow(), 4);
    Wheel(60);
    EXPECT_EQ(center_->FirstVisibleRow(), 4);
    EXPECT_EQ(center_->WheelRemainder(), 60);
    Wheel(-60 - 240);  // with the remainder: -240 → 2 rows toward older ones
    EXPECT_EQ(center_->FirstVisibleRow(), 6);
    // Twenty rows from row 6 would be 26; the view stops at 20 - 6 = 14.
    Wheel(-2400);
    EXPECT_EQ(center_->FirstVisibleRow(), 14) << "the largest first row";
}

TEST_F(DropdownTest, PointerSelectsReadsAndOpensDetails) {
    Push(8);
    center_->OpenDropdown();
    SendMouse(List(), wxEVT_MOTION, RowPoint(2));
    EXPECT_EQ(center_->HoveredRow(), 2);
    // The height is that of row 2, so the hit test must check the horizontal position as well.
    EXPECT_EQ(center_->RowAtPoint(wxPoint(10, RowPoint(2).y)), -1) << "left margin";
    EXPECT_EQ(center_->RowAtPoint(wxPoint(200, 90)), -1) << "header";
    // A single press both selects the row and marks it read, which takes the unread count from 8
    // to 7.
    SendMouse(List(), wxEVT_LEFT_DOWN, RowPoint(2));
    EXPECT_EQ(center_->SelectedRow(), 2);
    EXPECT_TRUE(center_->NotificationAtDisplayIndex(2)->read);
    EXPECT_EQ(center_->UnreadCount(), 7);
    SendMouse(List(), wxEVT_LEAVE_WINDOW, wxPoint(0, 0));
    EXPECT_EQ(center_->HoveredRow(), -1);

    // A push while open keeps the same notification selected.
    const std::uint64_t selected = center_->NotificationAtDisplayIndex(2)->id;
    // The new entry takes row 0 and shifts the others down, so the selection must go from row 2 to
    // row 3 to stay on the same id.
    center_->Push(Notification::Info("new", ""));
    EXPECT_EQ(center_->SelectedRow(), 3);
    EXPECT_EQ(center_->NotificationAtDisplayIndex(3)->id, selected);

    // Double-click: the details of that row, read, dropdown closed.
    wxString title, text;
    ModalAnswerer answer([&](wxDialog* d) {
        title = d->GetTitle();
        if (auto* label = wxWindow::FindWindowByName("notification-detail-text", d)) text = label->GetLabel();
        return static_cast<int>(wxID_OK);
    });
    SendMouse(List(), wxEVT_LEFT_DCLICK, RowPoint(0));
    ASSERT_EQ(answer.Count(), 1);
    EXPECT_EQ(title, "new");
    EXPECT_TRUE(center_->NotificationAtDisplayIndex(0)->read);
    EXPECT_FALSE(center_->DropdownIsOpen());
    // Focus is back on the bell once the details have closed, so the keyboard can open the
    // dropdown again.
    EXPECT_TRUE(center_->HasFocus());

    // "Read all" and "Clear" by pointer.
    center_->OpenDropdown();
    // Height 70 lies in the header above the rows. There x = 40 hits "Read all" and x = 400,
    // below, hits "Clear".
    SendMouse(List(), wxEVT_LEFT_DOWN, wxPoint(40, 70));
    EXPECT_EQ(center_->UnreadCount(), 0);
    EXPECT_EQ(center_->FocusedAction(), 0);
    SendMouse(List(), wxEVT_LEFT_DOWN, wxPoint(400, 70));
    EXPECT_TRUE(center_->Items().empty());
    // Emptying the list takes the popup back to its empty-state height without opening it again.
    EXPECT_EQ(center_->Dropdown()->GetSize().y, 260);
}

// Sends real input with xdotool, so it covers what hand-made events bypass: whether the display
// delivers keys and presses to the open popup at all. It needs an X display and xdotool on the
// path.
TEST_F(DropdownTest, KeysAndPressesOnTheDisplayReachTheOpenList) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Push(3);
    center_->OpenDropdown();
    // Lets the popup appear and take the input before the first key is sent.
    PumpEvents(100ms);
    ASSERT_EQ(std::system("xdotool key Down"), 0);
    // Real keys arrive through the event loop some time after xdotool returns, so each result is
    // polled for up to two seconds instead of checked at once.
    ASSERT_TRUE(testsupport::gui::PumpUntil([&] { return center_->SelectedRow() == 1; }, 2s))
        << "selected " << center_->SelectedRow();
    ASSERT_EQ(std::system("xdotool key space"), 0);
    ASSERT_TRUE(testsupport::gui::PumpUntil([&] { return center_->UnreadCount() == 2; }, 2s));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    ASSERT_TRUE(testsupport::gui::PumpUntil([&] { return !center_->DropdownIsOpen(); }, 2s));

    // Real presses on the bell: the first opens, the second (which the open
    // popup receives) only closes.
    const wxPoint bell = center_->ClientToScreen(wxPoint(18, 18));
    const std::string click =
        "xdotool mousemove " + std::to_string(bell.x) + " " + std::to_string(bell.y) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(testsupport::gui::PumpUntil([&] { return center_->DropdownIsOpen(); }, 2s));
    // Lets the opening settle, so that the second press meets a popup that already holds the
    // pointer.
    PumpEvents(200ms);
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(testsupport::gui::PumpUntil([&] { return !center_->DropdownIsOpen(); }, 2s));
    // If the closing press also reached the bell, the dropdown would open again a moment later.
    // The wait gives that time to show before the last check.
    PumpEvents(300ms);
    EXPECT_FALSE(center_->DropdownIsOpen());
    // The pointer stays where it is after the test ends, so it is moved away from the windows.
    EXPECT_EQ(std::system("xdotool mousemove 0 1000"), 0);
}

// The list holds 200 entries. The 201st push drops the oldest, which is the selected row 199, and
// the selection is cleared instead of passing to a neighbour.
TEST_F(DropdownTest, FullListLosesTheSelectionOfTheDroppedRow) {
    Push(200);
    center_->OpenDropdown();
    Key(WXK_END);
    ASSERT_EQ(center_->SelectedRow(), 199);
    center_->Push(Notification::Info("201st", ""));
    EXPECT_EQ(center_->SelectedRow(), -1);
}

TEST_F(DropdownTest, DetailsOfAnIdNoLongerListedOpenNothing) {
    Push(1);
    ModalAnswerer answer([](wxDialog*) { return static_cast<int>(wxID_OK); });
    center_->ShowNotificationDetails(center_->Items().back().id + 1000);
    EXPECT_EQ(answer.Count(), 0);
    // The same call with a listed id opens one dialog, which proves that the zero above came from
    // the id and not from the answerer.
    center_->ShowNotificationDetails(center_->Items().back().id);
    EXPECT_EQ(answer.Count(), 1);
}

}  // namespace
