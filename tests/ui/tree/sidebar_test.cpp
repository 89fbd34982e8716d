// The sidebar: display kinds and their reports, the selector, the tree or
// hint, the action strip, the picker it opens, and the welcome pane.

#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/modern_button.h"
#include "ui/tree/project_picker_popup.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"

#include <wx/frame.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace testsupport::gui;
using projects::model::ItemKind;
using projects::model::TreeNode;
using ui::NavKind;

// Fixture that shows a sidebar in its own frame and swaps the tree's contents for two projects and
// one agent. Both callbacks write into one log, so a test can check the order of navigation and
// selection reports as well as what they say.
class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "sidebar", wxPoint(20, 20), wxSize(320, 800));
        sidebar = new ui::Sidebar(frame);
        frame->Show();
        PumpEvents();
        ui::ModernTree* tree = sidebar->tree;
        // Start from an empty tree, so that the nodes added below are the only ones the tests
        // meet.
        tree->Clear();
        TreeNode* ws = tree->AddRoot("Workspace", ItemKind::Workspace, "");
        alpha = tree->AddChild(ws, "alpha", ItemKind::Project, dir.path().string());
        // This path lies inside the temporary directory but is not created, which makes a project
        // whose folder is missing.
        gone = tree->AddChild(ws, "gone", ItemKind::Project, (dir.path() / "missing").string());
        agent = tree->AddChild(alpha, "builder", ItemKind::Agent, "");
        // Attached after the tree is filled, so the set-up leaves no entries in the log. An entry
        // holds the kind as its number and the label, such as "nav4:alpha" for Servers.
        sidebar->on_navigate = [this](NavKind kind, TreeNode* p) {
            log.push_back("nav" + std::to_string(static_cast<int>(kind)) + ":" + (p ? p->label : "null"));
        };
        sidebar->on_tree_selection = [this](TreeNode* p) { log.push_back("sel:" + (p ? p->label : "null")); };
    }
    void TearDown() override {
        // wxWidgets defers the deletion of a top-level window, so events are pumped while the
        // members that the callbacks write to still exist.
        frame->Destroy();
        PumpEvents();
    }
    // Its path serves as alpha's folder, so it has to live as long as the fixture.
    testsupport::TempDir dir;
    wxFrame* frame = nullptr;
    ui::Sidebar* sidebar = nullptr;
    TreeNode *alpha = nullptr, *gone = nullptr, *agent = nullptr;
    std::vector<std::string> log;
};

TEST_F(SidebarTest, StartsWithoutProject) {
    EXPECT_EQ(sidebar->currentKind, NavKind::NoProjectAgents);
    EXPECT_EQ(sidebar->currentProject, nullptr);
    EXPECT_EQ(sidebar->selector->GetLabel(), "Select project");
    // The tree and the hint take turns: one is shown while the other is hidden.
    EXPECT_FALSE(sidebar->tree->IsShown());
    EXPECT_TRUE(sidebar->emptyHint->IsShown());
    EXPECT_FALSE(sidebar->newAgentButton->IsEnabled());
    EXPECT_FALSE(sidebar->newWorkspaceButton->IsEnabled());
    EXPECT_EQ(sidebar->newAgentButton->GetToolTipText(), "Select a project before creating an agent.");
    for (const char* name : {"new-agent-button", "sidebar-actions", "sidebar-extra-actions", "agents-section-title",
                             "orchestrator-button", "quick-thought-button", "new-workspace-button",
                             "open-terminal-button", "Brisquel branding"})
        EXPECT_NE(FindWindowByName(name, sidebar), nullptr) << name;

    // Terminal sessions without a project keep the tree visible.
    TreeNode shell("zsh", ItemKind::Agent, nullptr, "/tmp");
    // The sidebar is given the address of a node on the stack, so the list has to be emptied again
    // before the test returns.
    sidebar->SetTerminalSessions({&shell});
    EXPECT_TRUE(sidebar->tree->IsShown());
    EXPECT_FALSE(sidebar->emptyHint->IsShown());
    sidebar->SetTerminalSessions({});
    EXPECT_FALSE(sidebar->tree->IsShown());
}

TEST_F(SidebarTest, ProjectInitials) {
    // Leading spaces are skipped and the first character is put in upper case; a label with
    // nothing left gives "?". The third name starts with a letter of two UTF-8 bytes, which must
    // be taken whole, and a digit stays as it is.
    struct Case {
        const char* label;
        const char* initial;
    } cases[] = {{"  alpha", "A"}, {"   ", "?"}, {"", "?"}, {"\u00f1and\u00fa", "\u00d1"}, {"9lives", "9"}};
    for (const Case& c : cases) {
        TreeNode node(c.label, ItemKind::Project, nullptr, "/x");
        // The table holds UTF-8 bytes; converting them explicitly keeps the comparison independent
        // of the current locale.
        EXPECT_EQ(ui::ProjectInitial(&node), wxString::FromUTF8(c.initial)) << c.label;
    }
}

TEST_F(SidebarTest, NavigateToANewProjectReportsInOrder) {
    sidebar->Navigate(NavKind::ProjectFiles, alpha);
    // Changing the project comes first and reports the agents kind (3) for alpha, then the tree
    // selection follows, and only then comes the files kind (2) that was asked for. A listener
    // therefore sees the new project with a passing kind.
    EXPECT_EQ(log, (std::vector<std::string>{"nav3:alpha", "sel:alpha", "nav2:alpha"}));
    EXPECT_EQ(sidebar->currentKind, NavKind::ProjectFiles);
    EXPECT_EQ(sidebar->currentProject, alpha);
    EXPECT_EQ(sidebar->selector->GetLabel(), "alpha");
    EXPECT_EQ(sidebar->selector->GetToolTipText(), "alpha\n" + wxString(dir.path().string()));
    EXPECT_TRUE(sidebar->tree->IsShown());
    EXPECT_TRUE(sidebar->newAgentButton->IsEnabled());
    EXPECT_EQ(sidebar->newAgentButton->GetToolTipText(), "Create agent");
    EXPECT_EQ(sidebar->tree->DisplayContext(), NavKind::ProjectFiles);

    log.clear();
    sidebar->Navigate(NavKind::NoProjectAgents, nullptr);
    // Leaving the project gives no passing kind: the selection is cleared first, then one
    // navigation report with a null project follows.
    EXPECT_EQ(log, (std::vector<std::string>{"sel:null", "nav1:null"}));

    // A missing folder is still selected; the tooltip says so.
    sidebar->Navigate(NavKind::ProjectAgents, gone);
    EXPECT_EQ(sidebar->currentProject, gone);
    EXPECT_TRUE(sidebar->selector->GetToolTipText().EndsWith("\nProject folder unavailable"));
}

TEST_F(SidebarTest, ServersAndAgentsViewOverlayTheProjectView) {
    sidebar->Navigate(NavKind::ProjectAgents, alpha);
    log.clear();
    sidebar->Navigate(NavKind::Servers, gone);
    // The project handed in with Servers is ignored: gone was passed, yet alpha is reported and
    // stays current.
    EXPECT_EQ(log, (std::vector<std::string>{"nav4:alpha"}));
    EXPECT_EQ(sidebar->currentProject, alpha);
    // The tree keeps the listing of the view below the overlay.
    EXPECT_EQ(sidebar->tree->DisplayContext(), NavKind::ProjectAgents);

    sidebar->Navigate(NavKind::ProjectAgents, alpha);
    log.clear();
    sidebar->LeaveOrchestrator();  // kind 3: nothing
    EXPECT_EQ(sidebar->currentKind, NavKind::ProjectAgents);
    // The button event is built by hand and given to the button's handler, which runs the
    // sidebar's reaction without a real pointer.
    wxCommandEvent click(wxEVT_BUTTON, sidebar->agentsViewButton->GetId());
    click.SetEventObject(sidebar->agentsViewButton);
    sidebar->agentsViewButton->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(sidebar->currentKind, NavKind::AgentsView);
    EXPECT_TRUE(sidebar->agentsViewButton->IsActive());
    sidebar->LeaveOrchestrator();
    EXPECT_EQ(sidebar->currentKind, NavKind::ProjectAgents);
    EXPECT_FALSE(sidebar->agentsViewButton->IsActive());
    // Only opening the view was reported; going back to the project's agents added no entry.
    EXPECT_EQ(log, (std::vector<std::string>{"nav5:alpha"}));
}

TEST_F(SidebarTest, TreeSelectionNavigatesOnlyToOtherProjects) {
    sidebar->Navigate(NavKind::ProjectAgents, alpha);
    // Drops the selection that Navigate made while alpha stays the current project, so selecting
    // alpha below is a real change of selection without a change of project.
    sidebar->tree->Select(nullptr);
    log.clear();
    sidebar->tree->Select(alpha);  // the current project, kind 3
    EXPECT_EQ(log, (std::vector<std::string>{"sel:alpha"}));
    log.clear();
    sidebar->tree->Select(agent);
    // An agent inside the current project is only a selection and starts no navigation.
    EXPECT_EQ(log, (std::vector<std::string>{"sel:builder"}));
    log.clear();
    sidebar->tree->Select(gone);
    // A different project is navigated to before its selection is reported, the same order as in a
    // direct Navigate call.
    EXPECT_EQ(log, (std::vector<std::string>{"nav3:gone", "sel:gone"}));
}

TEST_F(SidebarTest, ButtonsCallBackOnlyWithAProject) {
    int newAgent = 0, workspace = 0, terminal = 0;
    sidebar->on_new_agent = [&] { ++newAgent; };
    sidebar->on_new_workspace = [&] { ++workspace; };
    sidebar->on_open_terminal = [&] { ++terminal; };
    // Delivers the event directly. A disabled window gets no mouse clicks, so a simulated pointer
    // could not show whether the callbacks themselves are held back without a project.
    auto press = [](ui::ModernButton* b) {
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->GetEventHandler()->ProcessEvent(click);
    };
    press(sidebar->newAgentButton);
    press(sidebar->newWorkspaceButton);
    press(sidebar->openTerminalButton);
    // The counters only grow, so a sum of zero means that neither callback ran. The terminal
    // button, checked next, needs no project.
    EXPECT_EQ(newAgent + workspace, 0);
    EXPECT_EQ(terminal, 1);
    sidebar->Navigate(NavKind::ProjectAgents, alpha);
    press(sidebar->newAgentButton);
    press(sidebar->newWorkspaceButton);
    EXPECT_EQ(newAgent, 1);
    EXPECT_EQ(workspace, 1);
}

TEST_F(SidebarTest, ActionStripOpensAndClosesOnTheThirdTickAway) {
    wxPoint pointer = sidebar->actions->GetScreenRect().GetPosition() + wxPoint(20, 20);
    // The sidebar asks this function where the pointer is. It reads the local variable by
    // reference, so assigning to that variable moves the pointer.
    sidebar->pointerPosition = [&] { return pointer; };
    SendMouse(sidebar->actions, wxEVT_ENTER_WINDOW, wxPoint(20, 20));
    EXPECT_TRUE(sidebar->actionsExpanded);
    EXPECT_TRUE(sidebar->extraActions->IsShown());
    // The panel slides open, so its final place and size can be checked only once the progress has
    // reached 1.
    ASSERT_TRUE(PumpUntil([&] { return sidebar->actionsProgress == 1.0f; }));
    const wxRect extra = sidebar->extraActions->GetRect();
    // GetBottom is the last pixel row inside a wxRect: with y 100 and height 176 it is 275. Adding
    // one gives the first row below, where the action strip has to begin without gap or overlap.
    EXPECT_EQ(extra.GetBottom() + 1, sidebar->actions->GetPosition().y);
    EXPECT_EQ(extra.height, 176);
    EXPECT_TRUE(sidebar->serversButton->IsShown());

    // The running watch notes, as each tick arrives, whether the strip is
    // still open: it is at three ticks away, and the third closes it.
    auto openAtTick = std::make_shared<std::vector<bool>>();
    // wxWidgets calls the handler bound last first, so this one notes the state before the sidebar
    // handles the same tick. Skip passes the event on; without it the strip would not close. The
    // handler stays bound after the test body, hence the shared vector.
    sidebar->Bind(wxEVT_TIMER, [this, openAtTick](wxTimerEvent& e) {
        openAtTick->push_back(sidebar->actionsExpanded);
        e.Skip();
    }, sidebar->actionsTimer.GetId());
    // No events are pumped between the binding and this move, so the ticks noted are counted from
    // the moment the pointer leaves.
    pointer = wxPoint(5000, 5000);
    ASSERT_TRUE(PumpUntil([&] { return !sidebar->actionsExpanded; }, 2s));
    // The third entry is still true because it was noted just before that tick closed the strip.
    EXPECT_EQ(*openAtTick, (std::vector<bool>{true, true, true}));
    // actionsExpanded drops as soon as closing starts, while the panel stays shown until its
    // animation ends, hence the second wait.
    ASSERT_TRUE(PumpUntil([&] { return !sidebar->extraActions->IsShown(); }));
    EXPECT_FALSE(sidebar->quickIdeaButton->IsShown());
}

TEST_F(SidebarTest, ActionStripWatchesThePointerOnlyWhileOpen) {
    // Closed, nothing is watched; the pointer arriving on the button opens it.
    PumpEvents(200ms);
    EXPECT_FALSE(sidebar->actionsTimer.IsRunning());
    wxPoint pointer = sidebar->newAgentButton->GetScreenRect().GetPosition() + wxPoint(10, 10);
    // Set before the enter event, because the watch that the event starts reads the position from
    // here.
    sidebar->pointerPosition = [&] { return pointer; };
    SendMouse(sidebar->newAgentButton, wxEVT_ENTER_WINDOW, wxPoint(10, 10));
    EXPECT_TRUE(sidebar->actionsExpanded);
    EXPECT_TRUE(sidebar->actionsTimer.IsRunning());
    PumpEvents(400ms);
    // The timer ran during the 400 ms, but with the pointer still on the button the strip stays
    // open.
    EXPECT_TRUE(sidebar->actionsExpanded);
    ASSERT_TRUE(SaveScreenshot(frame, ScreenshotDir() / "sidebar-actions-open.png"));

    // The pointer leaves: the strip closes by its timer, which then rests.
    pointer = wxPoint(5000, 5000);
    ASSERT_TRUE(PumpUntil([&] { return !sidebar->actionsExpanded; }, 2s));
    // No events are pumped after the wait above, so the timer was stopped in the same step that
    // closed the strip.
    EXPECT_FALSE(sidebar->actionsTimer.IsRunning());
    ASSERT_TRUE(PumpUntil([&] { return !sidebar->extraActions->IsShown(); }));
}

TEST_F(SidebarTest, SelectorOpensThePickerAndItsChoiceNavigates) {
    sidebar->ShowProjectPicker();
    ui::ProjectPickerPopup* picker = sidebar->picker;
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->IsShown());
    // Only projects are offered, in tree order; the workspace and the agent are left out.
    EXPECT_EQ(picker->projectNodes, (std::vector<TreeNode*>{alpha, gone}));
    // Keys typed on the real display reach the popup.
    const char* display = std::getenv("DISPLAY");
    // xdotool sends its keys to an X display and cannot work without one.
    ASSERT_NE(display, nullptr);
    picker->content->SetFocus();
    PumpEvents(100ms);
    // The key goes to whatever window has the focus, so the content was focused and events were
    // pumped before this.
    ASSERT_EQ(std::system("xdotool key Up"), 0);
    ASSERT_TRUE(PumpUntil([&] { return picker->keyboardIndex == 1; }, 2s))
        << "keyboard index " << picker->keyboardIndex;
    // Picks by the index given, not by the keyboard index: entry 0 is alpha although the keyboard
    // stands on 1.
    picker->Activate(0);
    EXPECT_EQ(sidebar->currentProject, alpha);
    EXPECT_EQ(sidebar->currentKind, NavKind::ProjectAgents);
    // The popup fades out, so it is still shown for a while after the choice.
    ASSERT_TRUE(PumpUntil([&] { return !picker->IsShown(); }));
    // The next opening reuses the popup.
    sidebar->ShowProjectPicker();
    EXPECT_EQ(static_cast<ui::ProjectPickerPopup*>(sidebar->picker), picker);
    // The reused popup has taken over the project chosen in the first round.
    EXPECT_EQ(picker->current, alpha);
    sidebar->ShowProjectPicker();  // toggles closed
    EXPECT_TRUE(picker->IsClosing());
    sidebar->ShowProjectPicker();  // brought back while fading
    EXPECT_FALSE(picker->IsClosing());
    picker->Dismiss();
}

// Tests create the frame themselves, so TearDown has to cope with one that was never made.
class WelcomeTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (frame) frame->Destroy();
        PumpEvents();
    }
    wxFrame* frame = nullptr;
};

TEST_F(WelcomeTest, StartRunsAfterTheClickOncePerClick) {
    frame = new wxFrame(nullptr, wxID_ANY, "welcome", wxPoint(0, 0), wxSize(800, 600));
    int starts = 0;
    auto* pane = new ui::WelcomePane(frame, [&] { ++starts; });
    frame->Show();
    PumpEvents();
    auto* button = dynamic_cast<ui::ModernButton*>(FindWindowByName("welcome-start", pane));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetLabel(), "Start working");
    EXPECT_EQ(button->CornerRadius(), 14);
    button->Activate();
    button->Activate();
    // Activating the button only queues the callback. Nothing has run before events are pumped,
    // and then both clicks count; they are not merged into one.
    EXPECT_EQ(starts, 0);
    PumpEvents();
    EXPECT_EQ(starts, 2);
    // The group is centred in the pane.
    const wxRect b = button->GetRect();
    // Halving whole pixels can round on either side, so two pixels of difference are allowed.
    EXPECT_NEAR(b.x + b.width / 2, pane->GetClientSize().x / 2, 2);
    ASSERT_TRUE(SaveScreenshot(frame, ScreenshotDir() / "welcome.png"));

    // A pane without a callback must take the click quietly. The count of 2 comes from the first
    // pane and must not move.
    auto* quiet = new ui::WelcomePane(frame, nullptr);
    auto* other = dynamic_cast<ui::ModernButton*>(FindWindowByName("welcome-start", quiet));
    ASSERT_NE(other, nullptr);
    other->Activate();
    PumpEvents();
    EXPECT_EQ(starts, 2);
}

}  // namespace
