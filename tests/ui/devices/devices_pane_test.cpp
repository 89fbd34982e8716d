// The Servers pane on its own, in a shown frame: what it lists for a search,
// its messages, its row buttons and its keys. Key hooks are delivered to the
// focused control, from where they travel up to the pane as the toolkit's do.

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "ui/devices/devices_pane.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

namespace ui {
namespace {

using namespace testsupport::gui;

// The session_open flag defaults to false, so a caller sets it only for a row whose terminal
// session counts as open. An id of 0 makes a row that has no saved device behind it.
DeviceRow Row(long long id, const std::string& name, const std::string& user, const std::string& host, int port,
              bool open = false) {
    DeviceRow row;
    row.id = id;
    row.name = name;
    row.connection.username = user;
    row.connection.host = host;
    row.connection.port = port;
    row.session_open = open;
    return row;
}

// The tests rely on this data. Each id is its index plus one, which tells apart code that mixes up
// row index and device id. Port 22 is also a substring of 2222, and "ga" occurs only in the Garage
// row.
std::vector<DeviceRow> ThreeDevices() {
    return {Row(1, "Kitchen Pi", "pi", "192.168.1.20", 22), Row(2, "Build box", "dev", "build.example", 2222),
            Row(3, "Garage", "root", "garage.local", 22)};
}

class DevicesPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the pane is built, because the tests compare English labels and messages.
        shared::SetLanguage(shared::Language::English);
        frame_ = new wxFrame(nullptr, wxID_ANY, "pane", wxDefaultPosition, wxSize(1000, 800));
        // The frame is the parent and so owns the pane; TearDown destroys only the frame.
        pane_ = new DevicesPane(frame_, 120);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(pane_, 1, wxEXPAND);
        frame_->SetSizer(sizer);
        frame_->Show();
        frame_->Layout();
        // The four callbacks write into one log, so a test can check which ones ran, with which id
        // and in what order.
        pane_->onConnect = [this](long long id) { calls_.push_back("connect " + std::to_string(id)); };
        pane_->onEdit = [this](long long id) { calls_.push_back("edit " + std::to_string(id)); };
        pane_->onForget = [this](long long id) { calls_.push_back("forget " + std::to_string(id)); };
        pane_->onRegister = [this] { calls_.push_back("register"); };
        PumpEvents();
    }
    void TearDown() override {
        frame_->Destroy();
        // Destroying a top-level window is deferred, so the events are pumped here to let it go
        // before the fixture, which the callbacks point to, is gone.
        PumpEvents();
    }

    void Search(const wxString& text) {
        pane_->SearchField()->SetValue(text);  // sends the text event, as typing does
        PumpEvents();
    }
    // Ids come in displayed order, so comparing them checks the order as well as the matches.
    std::vector<long long> VisibleIds() const {
        std::vector<long long> ids;
        for (const DeviceRow& row : pane_->Visible()) ids.push_back(row.id);
        return ids;
    }
    void Resize(int width) {
        frame_->SetSize(width, 800);
        frame_->Layout();
        PumpEvents(50ms);
    }

    wxFrame* frame_ = nullptr;
    DevicesPane* pane_ = nullptr;
    std::vector<std::string> calls_;
};

TEST_F(DevicesPaneTest, SearchMatchesEveryWordAnywhereInNameHostUserAndPort) {
    pane_->SetDevices(ThreeDevices(), true);
    struct Case {
        const char* query;
        std::vector<long long> ids;
    } cases[] = {
        {"", {1, 2, 3}},
        {"  \t ", {1, 2, 3}},
        {"kITCHEN 22", {1}},
        {"dev@build.example:2222", {2}},
        {"2222", {2}},
        {"22", {1, 2, 3}},
        {"pi 2222", {}},
        {"GARAGE.LOCAL root", {3}},
        {"pi@192.168.1.20:22", {1}},
    };
    for (const Case& c : cases) {
        Search(c.query);
        EXPECT_EQ(VisibleIds(), c.ids) << c.query;
        // The button follows the raw text, not the filter: a query of blanks lists all devices yet
        // still shows the button.
        EXPECT_EQ(pane_->ClearButton()->IsShown(), !wxString(c.query).empty()) << c.query;
    }
}

TEST_F(DevicesPaneTest, SelectionFollowsTheDeviceWhileItStaysVisible) {
    pane_->SetDevices(ThreeDevices(), true);
    pane_->Rows()->SetSelection(2);
    EXPECT_EQ(pane_->SelectedId(), 3);
    // Garage moves from index 2 to index 0 here, so a selection kept by index would be lost.
    Search("ga");
    EXPECT_EQ(pane_->SelectedId(), 3);
    // Garage is now filtered out, and the selection passes to the one row left.
    Search("build");
    EXPECT_EQ(pane_->SelectedId(), 2);
    // New rows from the window keep the selected device too.
    pane_->Rows()->SetSelection(0);
    Search("");
    pane_->Rows()->SetSelection(1);
    pane_->SetDevices(ThreeDevices(), true);
    EXPECT_EQ(pane_->SelectedId(), 2);
}

TEST_F(DevicesPaneTest, MessagesForNoDevicesNoMatchAndAnUnreadableRegistry) {
    // True with an empty list means the registry was read and holds nothing; false, further down,
    // means the read failed.
    pane_->SetDevices({}, true);
    EXPECT_FALSE(pane_->Rows()->IsShown());
    EXPECT_TRUE(pane_->EmptyMessage()->IsShown());
    EXPECT_EQ(pane_->EmptyMessage()->GetLabel(),
              "No registered devices yet.\nRegister a Pi or SSH server to connect again later.");
    EXPECT_TRUE(pane_->RegisterButton()->IsEnabled());

    pane_->SetDevices(ThreeDevices(), true);
    EXPECT_TRUE(pane_->Rows()->IsShown());
    EXPECT_FALSE(pane_->EmptyMessage()->IsShown());
    Search("nothing-like-this");
    EXPECT_TRUE(pane_->EmptyMessage()->IsShown());
    EXPECT_EQ(pane_->EmptyMessage()->GetLabel(), "No saved devices match this search.");

    Search("");
    // Three rows are passed along with the failure flag, to show that the flag wins and none of
    // them is listed. The search was emptied first so that it cannot be the cause.
    pane_->SetDevices(ThreeDevices(), false);
    EXPECT_TRUE(pane_->Visible().empty());
    EXPECT_FALSE(pane_->Rows()->IsShown());
    EXPECT_EQ(pane_->EmptyMessage()->GetLabel(),
              "Saved devices could not be read. Check access to your local database, then reopen Servers.");
    EXPECT_FALSE(pane_->RegisterButton()->IsEnabled());
}

TEST_F(DevicesPaneTest, RowButtonsReportTheirDeviceAndFollowTheSessionState) {
    auto rows = ThreeDevices();
    rows[1].session_open = true;
    pane_->SetDevices(rows, true);
    // The row buttons are waited for instead of being assumed to exist right after SetDevices. The
    // assertion ends the test before a null button could be used.
    ASSERT_TRUE(PumpUntil([&] { return pane_->Rows()->ForgetButton(2) != nullptr; }));

    ModernButton* view = pane_->Rows()->ConnectButton(1);
    EXPECT_EQ(view->GetLabel(), "View session");
    EXPECT_EQ(view->GetName(), "View session for Build box");
    EXPECT_EQ(pane_->Rows()->ConnectButton(0)->GetName(), "Connect to Kitchen Pi");
    EXPECT_EQ(pane_->Rows()->EditButton(2)->GetName(), "Edit Garage");
    EXPECT_EQ(pane_->Rows()->ForgetButton(0)->GetName(), "Forget Kitchen Pi");

    Click(pane_->Rows()->EditButton(2));
    Click(pane_->Rows()->ForgetButton(0));
    Click(view);
    // Row indexes 2, 0 and 1 come back as ids 3, 1 and 2, and "View session" reports through
    // onConnect just as "Connect" does.
    EXPECT_EQ(calls_, (std::vector<std::string>{"edit 3", "forget 1", "connect 2"}));
    // The click selected the open session's row: its status line shows.
    EXPECT_EQ(pane_->SelectedId(), 2);
    EXPECT_TRUE(pane_->StatusMessage()->IsShown());
    EXPECT_EQ(pane_->StatusMessage()->GetLabel(), "A terminal session is open in Brisquel.");

    // The session closes: the same button, relabelled; the status line goes.
    rows[1].session_open = false;
    pane_->SetDevices(rows, true);
    PumpEvents(50ms);
    EXPECT_EQ(pane_->Rows()->ConnectButton(1), view);
    EXPECT_EQ(view->GetLabel(), "Connect");
    EXPECT_FALSE(pane_->StatusMessage()->IsShown());

    Click(pane_->RegisterButton());
    EXPECT_EQ(calls_.back(), "register");
}

TEST_F(DevicesPaneTest, KeysOfThePane) {
    auto rows = ThreeDevices();
    rows.push_back(Row(0, "Unsaved", "u", "unsaved.example", 22));
    pane_->SetDevices(rows, true);

    // Ctrl+F focuses the search and selects its text.
    pane_->SearchField()->ChangeValue("garage");
    // ChangeValue sends no text event, so the list is still unfiltered. Focus starts in the list
    // to show that the shortcut works from there.
    pane_->Rows()->SetFocus();
    EXPECT_TRUE(SendCharHook(pane_->Rows(), 'F', wxMOD_CONTROL));
    EXPECT_EQ(wxWindow::FindFocus(), pane_->SearchField());
    long from = 0, to = 0;
    pane_->SearchField()->GetSelection(&from, &to);
    EXPECT_EQ(to - from, 6);

    // Escape clears a search (and filters again); in an empty search it goes on.
    Search("garage");
    EXPECT_EQ(VisibleIds(), (std::vector<long long>{3}));
    EXPECT_TRUE(SendCharHook(pane_->SearchField(), WXK_ESCAPE));
    EXPECT_TRUE(pane_->SearchField()->GetValue().empty());
    EXPECT_EQ(pane_->Visible().size(), 4u);
    // False means the key was not consumed, so a handler further up can still act on it.
    EXPECT_FALSE(SendCharHook(pane_->SearchField(), WXK_ESCAPE));

    // Down from the search moves into the list.
    pane_->SearchField()->SetFocus();
    EXPECT_TRUE(SendCharHook(pane_->SearchField(), WXK_DOWN));
    EXPECT_EQ(wxWindow::FindFocus(), pane_->Rows());

    // Enter and double click connect a saved row, never one without an id.
    pane_->Rows()->SetSelection(1);
    SendKey(pane_->Rows(), WXK_RETURN);
    pane_->Rows()->SetSelection(3);
    SendKey(pane_->Rows(), WXK_RETURN);
    // The event names no row, so the pane has to take the device from the current selection. That
    // lets the same event be sent twice: first on index 3, whose id is 0, then on index 2.
    wxCommandEvent doubleClick(wxEVT_LISTBOX_DCLICK, pane_->Rows()->GetId());
    doubleClick.SetEventObject(pane_->Rows());
    pane_->Rows()->GetEventHandler()->ProcessEvent(doubleClick);
    pane_->Rows()->SetSelection(2);
    pane_->Rows()->GetEventHandler()->ProcessEvent(doubleClick);
    // Four attempts leave two entries, as Enter and double click on the row with id 0 report
    // nothing.
    EXPECT_EQ(calls_, (std::vector<std::string>{"connect 2", "connect 3"}));
}

TEST_F(DevicesPaneTest, NarrowListsStackTheButtonsUnderTheTexts) {
    pane_->SetDevices(ThreeDevices(), true);
    Resize(1000);
    // Measured while the buttons still sit beside the texts, as the baseline for the stacked
    // height.
    const int wideHeight = pane_->Rows()->GetItemRect(0).height;
    EXPECT_FALSE(pane_->Rows()->ActionsBelow(0));

    Resize(560);
    EXPECT_LT(pane_->Rows()->GetClientSize().x, 600);
    EXPECT_TRUE(pane_->Rows()->ActionsBelow(0));
    EXPECT_GT(pane_->Rows()->GetItemRect(0).height, wideHeight);

    // So narrow that only one button fits a line: three lines, each button
    // ending 16 px before the list's right edge.
    Resize(230);
    const std::vector<wxRect> layout = pane_->Rows()->ActionLayout(0);
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_LT(layout[0].y, layout[1].y);
    EXPECT_LT(layout[1].y, layout[2].y);
    // GetRight is the last pixel inside the rectangle, hence the plus one. In a list 200 px wide,
    // GetRight would be 183 and the edge 184.
    for (const wxRect& r : layout) EXPECT_EQ(r.GetRight() + 1, pane_->Rows()->GetClientSize().x - 16);
}

TEST_F(DevicesPaneTest, ANarrowPaneStacksItsHeader) {
    Resize(1000);
    wxWindow* title = FindWindowsOfType<wxStaticText>(pane_).front();
    // The title is taken as the first static text found, so its label is checked before its
    // position is used.
    ASSERT_EQ(title->GetLabel(), "Servers");
    // A button top above the title's bottom means the two share a line; once stacked, it starts at
    // or below that bottom.
    EXPECT_LT(pane_->RegisterButton()->GetPosition().y, title->GetRect().GetBottom());
    Resize(360);
    EXPECT_GE(pane_->RegisterButton()->GetPosition().y, title->GetRect().GetBottom());
}

}  // namespace
}  // namespace ui
