// The project picker: items, placement, scrolling, keys with type-ahead,
// choices and fading.

#include "support/gui/gui_test.h"
#include "ui/modern_button.h"
#include "ui/tree/project_picker_popup.h"

#include <wx/frame.h>
#include <wx/panel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace testsupport::gui;
using projects::model::ItemKind;
using projects::model::TreeNode;
using ui::ProjectPickerPopup;

// Gives each test a shown frame with an anchor button, and records what the picker reports. Tests
// add projects first and then call Make, which hands over the list as it stands at that moment;
// Labels reads through picker and so needs Make to have run.
class PickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "picker", wxPoint(40, 40), wxSize(320, 400));
        auto* panel = new wxPanel(frame);
        anchor = new ui::ModernButton(panel, "Select project", ui::ModernButton::Style::Selector);
        anchor->SetSize(0, 0, 300, 44);
        frame->Show();
        PumpEvents();
    }
    void TearDown() override {
        // Destroy only queues a top-level window for deletion; pumping lets it go before the
        // fixture's nodes and counters are destroyed.
        frame->Destroy();
        PumpEvents();
    }
    TreeNode* Project(const std::string& label, const std::string& path) {
        // Each node has its own allocation, so the pointers given out stay valid when the vector
        // grows.
        nodes.push_back(std::make_unique<TreeNode>(label, ItemKind::Project, nullptr, path));
        return nodes.back().get();
    }
    std::vector<TreeNode*> All() const {
        // Creation order is kept, and the tests rely on it: the n-th project made is row n of the
        // picker, with the fixed items after the last one.
        std::vector<TreeNode*> out;
        for (auto& n : nodes) out.push_back(n.get());
        return out;
    }
    ProjectPickerPopup* Make(TreeNode* current = nullptr) {
        picker = new ProjectPickerPopup(
            anchor, All(), current, [this](TreeNode* n) { picks.push_back(n); }, [this] { ++addExisting; },
            [this] { ++createNew; });
        return picker;
    }
    std::vector<std::string> Labels() const {
        std::vector<std::string> out;
        for (int i = 0; i < picker->ItemCount(); ++i) out.push_back(std::string(picker->ItemLabel(i).utf8_str()));
        return out;
    }

    wxFrame* frame = nullptr;
    ui::ModernButton* anchor = nullptr;
    ProjectPickerPopup* picker = nullptr;
    std::vector<std::unique_ptr<TreeNode>> nodes;
    std::vector<TreeNode*> picks;
    int addExisting = 0, createNew = 0;
};

TEST_F(PickerTest, NoProjectsGivesTheThreeFixedItems) {
    Make();
    EXPECT_EQ(Labels(), (std::vector<std::string>{"No project", "Add existing project", "Create new project"}));
    // Without a current project the cursor starts on "No project", the row right after the
    // projects, which is row 0 here.
    EXPECT_EQ(picker->keyboardIndex, 0);
    EXPECT_EQ(picker->ItemLabel(3), "");
    EXPECT_EQ(picker->ItemLabel(-1), "");
    // "Add existing project" is listed, yet the prefix "a" does not select it.
    EXPECT_FALSE(picker->SelectPrefix("a", 0));
    EXPECT_EQ(picker->content->GetName(), "No project");
}

TEST_F(PickerTest, DuplicateLabelsShowTheirPaths) {
    Project("app", "/work/one/app");
    Project("app", "/work/two/app");
    TreeNode* other = Project("App", "/work/App");
    Make(other);
    // Only labels that are exactly equal get a path added; "App" differs from "app" by case and
    // stays short. Its path still appears in the tooltip checked below.
    EXPECT_EQ(Labels(), (std::vector<std::string>{"app \u2014 /work/one/app", "app \u2014 /work/two/app", "App",
                                                  "No project", "Add existing project", "Create new project"}));
    EXPECT_EQ(picker->keyboardIndex, 2);
    EXPECT_EQ(picker->content->GetToolTipText(), "App\n/work/App");
}

TEST_F(PickerTest, TwelveProjectsScrollByRows) {
    for (int i = 0; i < 12; ++i) Project("p" + std::to_string(i), "/p" + std::to_string(i));
    Make();
    // A fixed display rectangle keeps the row counts independent of the screen the test runs on.
    picker->FitToAnchor(wxRect(0, 0, 1920, 1080));
    EXPECT_TRUE(picker->opensBelow);
    EXPECT_EQ(picker->visibleRows, 10);
    // There are 15 rows, 12 projects and 3 fixed items, and 10 fit. Row 12 is the last one visible
    // when the first is 12 - 10 + 1 = 3.
    EXPECT_EQ(picker->firstVisible, 3);  // the cursor ("No project", 12) is kept in view
    picker->ScrollBy(-100);
    EXPECT_EQ(picker->firstVisible, 0);
    EXPECT_EQ(picker->keyboardIndex, 9);  // clamped into the view
    picker->ScrollBy(100);
    // The scroll stops with the last row at the bottom: 15 - 10 = 5.
    EXPECT_EQ(picker->firstVisible, 5);
    // One pixel past the top margin lies in the first visible row, which is row 5 after the
    // scroll; a point inside the margin belongs to no row.
    EXPECT_EQ(picker->RowAt(wxPoint(50, picker->MenuTop() + picker->margin + 1)), 5);
    EXPECT_EQ(picker->RowAt(wxPoint(50, picker->MenuTop() + 2)), -1);
}

TEST_F(PickerTest, OpensAboveWhenThereIsLittleRoomBelow) {
    for (int i = 0; i < 3; ++i) Project("p" + std::to_string(i), "/p" + std::to_string(i));
    // Moves the frame down so that there is room above the anchor for the menu.
    frame->Move(40, 500);
    PumpEvents();
    Make();
    const wxPoint a = anchor->GetScreenPosition();
    // A display whose bottom is 100 px below the anchor's top.
    picker->FitToAnchor(wxRect(0, 0, 1920, a.y + 100));
    EXPECT_FALSE(picker->opensBelow);
    EXPECT_EQ(picker->MenuTop(), 0);
    // The rows, a margin at each end and one more pixel. The menu's top is this far above the
    // anchor's, so its lower edge meets the button.
    const int menuHeight = picker->visibleRows * picker->rowHeight + 2 * picker->margin + 1;
    EXPECT_EQ(picker->visibleRows, 6);
    EXPECT_EQ(picker->GetPosition().y, a.y - menuHeight);
    // Opening upwards puts the header, as tall as the anchor, at the bottom of the content instead
    // of the top.
    EXPECT_EQ(picker->HeaderRect().y, picker->content->GetClientSize().y - picker->anchorHeight);
}

TEST_F(PickerTest, KeysMoveWrapAndTypeAhead) {
    for (const char* name : {"alpha", "beta", "bravo", "brisk", "charlie"}) Project(name, std::string("/") + name);
    Make(nodes[0].get());
    // Time moves only when the test advances it, so the type-ahead pauses are exact and need no
    // sleeping.
    auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    picker->now = [&] { return clock; };
    auto type = [&](wxChar c) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = c;
        key.m_uniChar = c;
        key.SetEventObject(picker->content);
        picker->content->GetEventHandler()->ProcessEvent(key);
    };
    // Five projects and three fixed items make rows 0 to 7; the cursor starts at 0 on the current
    // project, alpha.
    SendKeyDown(picker->content, WXK_UP);
    EXPECT_EQ(picker->keyboardIndex, 7);  // wraps to "Create new project"
    SendKeyDown(picker->content, WXK_DOWN);
    EXPECT_EQ(picker->keyboardIndex, 0);
    // Arrows and letters held with a modifier are not taken by the picker, and the cursor stays.
    EXPECT_FALSE(SendKeyDown(picker->content, WXK_DOWN, wxMOD_SHIFT));
    EXPECT_EQ(picker->keyboardIndex, 0);
    EXPECT_FALSE(SendKeyDown(picker->content, 'B', wxMOD_CONTROL));
    SendKeyDown(picker->content, WXK_END);
    EXPECT_EQ(picker->keyboardIndex, 7);
    // Back to alpha, so that the type-ahead below starts from a known row.
    SendKeyDown(picker->content, WXK_HOME);

    type('b');
    EXPECT_EQ(picker->keyboardIndex, 1);  // beta
    clock += std::chrono::milliseconds(300);
    type('r');
    EXPECT_EQ(picker->keyboardIndex, 2);  // bravo: "br" from the current one on
    clock += std::chrono::milliseconds(300);
    type('i');
    EXPECT_EQ(picker->keyboardIndex, 3);  // brisk
    // Long enough to drop "bri". The search for "b" goes on after brisk (3), passes charlie and
    // wraps round to beta (1).
    clock += std::chrono::milliseconds(901);
    type('b');  // a new prefix after the pause: the next b
    EXPECT_EQ(picker->keyboardIndex, 1);
    clock += std::chrono::milliseconds(100);
    type('b');  // the same letter again moves on
    EXPECT_EQ(picker->keyboardIndex, 2);
    clock += std::chrono::milliseconds(100);
    type('z');  // no match: nothing moves
    EXPECT_EQ(picker->keyboardIndex, 2);
}

TEST_F(PickerTest, ChoicesReportProjectsAtOnceAndActionsLater) {
    TreeNode* alpha = Project("alpha", "/alpha");
    Make();
    picker->Open();
    ASSERT_TRUE(picker->IsShown());
    // Picking a project reports it during the call, while the popup is still fading out.
    picker->Activate(0);
    EXPECT_EQ(picks, (std::vector<TreeNode*>{alpha}));
    EXPECT_EQ(picker->current, alpha);
    picker->Activate(0);  // ignored while closing
    EXPECT_EQ(picks.size(), 1u);
    // The fade has to end before the popup is opened again for the next part.
    ASSERT_TRUE(PumpUntil([&] { return !picker->IsShown(); }));

    // Rows are now alpha 0, "No project" 1, "Add existing project" 2 and "Create new project" 3;
    // the indices below depend on this.
    picker->SetProjects(All(), alpha);
    picker->Open();
    picker->Activate(2);  // Add existing project
    // An action hides the popup without a fade, and its callback runs only once events are
    // processed, hence the zero before the pump and the one after.
    EXPECT_FALSE(picker->IsShown());
    EXPECT_EQ(addExisting, 0);
    PumpEvents();
    EXPECT_EQ(addExisting, 1);

    picker->Open();
    SendKeyDown(picker->content, WXK_END);
    SendKeyDown(picker->content, WXK_RETURN);
    PumpEvents();
    EXPECT_EQ(createNew, 1);
    picker->Open();
    picker->Activate(1);  // No project
    // "No project" is reported as a null pick, so the callback has to accept nullptr.
    EXPECT_EQ(picks.back(), nullptr);
    EXPECT_EQ(picker->current, nullptr);
}

TEST_F(PickerTest, PressOnTheAnchorWhileFadingOutReopens) {
    Project("alpha", "/alpha");
    Make();
    picker->Open();
    picker->Close();
    EXPECT_TRUE(picker->IsClosing());
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    // The handler expects positions relative to the popup, so the point on the anchor is converted
    // by way of the screen.
    press.SetPosition(picker->ScreenToClient(anchor->GetScreenPosition() + wxPoint(10, 10)));
    EXPECT_TRUE(picker->ProcessLeftDown(press));
    EXPECT_FALSE(picker->IsClosing());
    // Gives a fade-out that was still running time to finish; the popup staying shown means the
    // press really cancelled it.
    PumpEvents(400ms);
    EXPECT_TRUE(picker->IsShown());
    // A press elsewhere is left to the window system.
    press.SetPosition(picker->ScreenToClient(wxPoint(1500, 900)));
    EXPECT_FALSE(picker->ProcessLeftDown(press));
    picker->Dismiss();
}

}  // namespace
