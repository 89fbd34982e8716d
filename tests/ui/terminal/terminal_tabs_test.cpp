/*
 * Drives a real TerminalTabs inside the fixture's frame and checks what its owner can observe:
 * titles, selection, visibility and callbacks. Tabs of different projects share one list, so an
 * index counts across projects, while selection and Ctrl+Tab stay within the current project.
 * Tests that start a process first pump events until the pane's page is ready, then run a shell
 * command in it. Callbacks are plain members that a test assigns just before the action it wants
 * to observe, so the order of set-up and action matters.
 */
#include "terminal_fixture.h"

#include "shared/language.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_tabs.h"

namespace ui::testing {
namespace {

using projects::model::TreeNode;

class TerminalTabsTest : public TerminalTest {
protected:
    // The frame is the wxWidgets parent and so owns the result; tests must not delete it. No
    // project is set here: a test that leaves it so works with tabs that belong to no project, and
    // those can be selected as usual.
    TerminalTabs* MakeTabs() {
        auto* tabs = new TerminalTabs(frame_);
        frame_->GetSizer()->Add(tabs, 1, wxEXPAND);
        frame_->Layout();
        return tabs;
    }
    // Reads the label of the button, which is what the user sees. The index counts tabs of every
    // project and is not checked here.
    static wxString Title(TerminalTabs* tabs, size_t index) {
        return tabs->Sessions()[index].tab_button->GetLabel();
    }
    // Goes through the same translation as the interface, so the expectation does not depend on
    // the active language.
    static wxString Numbered(size_t n) { return wxString::Format(shared::Tr("Terminal %zu"), n); }

    // Passed by address and compared by address: a project is identified by its node, not by its
    // name or path.
    TreeNode alpha_{"alpha", projects::model::ItemKind::Folder, nullptr, "/tmp/alpha"};
    TreeNode beta_{"beta", projects::model::ItemKind::Folder, nullptr, "/tmp/beta"};
};

TEST_F(TerminalTabsTest, DefaultTitlesCountAcrossProjectsAndAreNotReused) {
    TerminalTabs* tabs = MakeTabs();
    tabs->SetProject(&alpha_);
    // An empty title asks for a numbered one, and a null project means the current one, here
    // alpha_.
    tabs->NewTab("", false, nullptr, std::nullopt);
    tabs->NewTab("", false, &beta_, std::nullopt);
    EXPECT_EQ(Title(tabs, 0), Numbered(1));
    EXPECT_EQ(Title(tabs, 1), Numbered(2));
    // One tab is left after this. A number taken from the count of open tabs would be 2 again; the
    // expected 3 shows that the counter only goes up.
    ASSERT_TRUE(tabs->DeletePage(1));
    tabs->NewTab("", false, nullptr, std::nullopt);
    EXPECT_EQ(Title(tabs, 1), Numbered(3));
    tabs->NewTab("Named", false, nullptr, std::nullopt);
    EXPECT_EQ(Title(tabs, 2), "Named");
    EXPECT_EQ(tabs->Sessions()[2].stop_button->GetName(), shared::Tr("Stop agent") + ": Named");
}

TEST_F(TerminalTabsTest, ProjectSwitchShowsItsTabsAndRemembersTheLastSelected) {
    TerminalTabs* tabs = MakeTabs();
    tabs->SetProject(&alpha_);
    std::vector<TerminalPane*> changes;
    // Only the last entry is compared, so the test does not fix how many notifications a switch
    // may send.
    tabs->on_page_changed = [&](TerminalPane* pane) { changes.push_back(pane); };
    TerminalPane* a1 = tabs->NewTab("a1", false, nullptr, std::nullopt);
    TerminalPane* a2 = tabs->NewTab("a2", false, nullptr, std::nullopt);
    // Lands at index 2 of the shared list, although alpha_ is current and its bar shows only two
    // tabs.
    TerminalPane* b1 = tabs->NewTab("b1", false, &beta_, std::nullopt);

    // A tab of another project is neither selected nor shown.
    EXPECT_EQ(tabs->GetCurrentTerminal(), a2);
    EXPECT_FALSE(tabs->Sessions()[2].tab_panel->IsShown());
    EXPECT_FALSE(b1->IsShown());

    tabs->SetSelection(0);
    EXPECT_EQ(tabs->GetCurrentTerminal(), a1);
    tabs->SetSelection(2);  // not of the current project: ignored
    EXPECT_EQ(tabs->GetCurrentTerminal(), a1);
    tabs->SetSelection(99);
    EXPECT_EQ(tabs->GetCurrentTerminal(), a1);

    // No tab of beta_ was ever selected by hand; switching to the project picks b1 all the same.
    tabs->SetProject(&beta_);
    EXPECT_EQ(tabs->GetCurrentTerminal(), b1);
    EXPECT_TRUE(tabs->Sessions()[2].tab_panel->IsShown());
    EXPECT_FALSE(tabs->Sessions()[0].tab_panel->IsShown());
    EXPECT_EQ(changes.back(), b1);

    // a2 is the newer tab of alpha_, so getting a1 back shows that the choice is remembered per
    // project.
    tabs->SetProject(&alpha_);
    EXPECT_EQ(tabs->GetCurrentTerminal(), a1) << "the tab last selected in the project";

    TreeNode empty{"empty", projects::model::ItemKind::Folder, nullptr, "/tmp/empty"};
    tabs->SetProject(&empty);
    EXPECT_EQ(tabs->GetCurrentTerminal(), nullptr);
    EXPECT_FALSE(tabs->TabBar()->IsShown());
    EXPECT_FALSE(tabs->RestartButton()->IsShown());
    // The owner is told about a project without tabs through a null pane, so its handler has to
    // accept null.
    EXPECT_EQ(changes.back(), nullptr);

    // The list spans all projects, even while the current one has no tabs.
    std::vector<TerminalTabs::ShellTab> shells = tabs->ShellTabs();
    ASSERT_EQ(shells.size(), 3u);
    EXPECT_EQ(shells[2].label, "b1");
    EXPECT_EQ(shells[2].project, &beta_);
}

TEST_F(TerminalTabsTest, CtrlTabSwitchesWithinTheProjectOnly) {
    TerminalTabs* tabs = MakeTabs();
    tabs->SetProject(&alpha_);
    tabs->NewTab("a1", false, nullptr, std::nullopt);
    // A single tab, and a second one only in another project: nothing moves.
    EXPECT_FALSE(tabs->HandleTabKey(WXK_TAB, wxMOD_CONTROL));
    tabs->NewTab("b1", false, &beta_, std::nullopt);
    EXPECT_FALSE(tabs->HandleTabKey(WXK_TAB, wxMOD_CONTROL));
    EXPECT_EQ(tabs->Selection(), 0);

    tabs->NewTab("a2", false, nullptr, std::nullopt);
    tabs->NewTab("a3", false, nullptr, std::nullopt);
    tabs->SetSelection(0);
    // The cases run in sequence, each starting from the selection the one before left. The shared
    // list is a1, b1, a2, a3, so the first step goes from index 0 to index 2.
    struct Case {
        int key;
        int modifiers;
        bool handled;
        wxString selected;
    } cases[] = {
        {WXK_TAB, wxMOD_CONTROL, true, "a2"},                   // skips b1
        {WXK_TAB, wxMOD_CONTROL, true, "a3"},
        {WXK_TAB, wxMOD_CONTROL, true, "a1"},                   // wraps
        {WXK_TAB, wxMOD_CONTROL | wxMOD_SHIFT, true, "a3"},     // backwards, wraps
        {WXK_TAB, wxMOD_CONTROL | wxMOD_ALT, false, "a3"},      // Alt passes on
        {WXK_TAB, wxMOD_NONE, false, "a3"},                     // plain Tab is the terminal's
        {'A', wxMOD_CONTROL, false, "a3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tabs->HandleTabKey(c.key, c.modifiers), c.handled);
        EXPECT_EQ(Title(tabs, static_cast<size_t>(tabs->Selection())), c.selected);
    }

    // The same rule through the char hook the window sends.
    wxKeyEvent hook(wxEVT_CHAR_HOOK);
    hook.m_keyCode = WXK_TAB;
    hook.m_controlDown = true;
    hook.SetEventObject(tabs);
    tabs->GetEventHandler()->ProcessEvent(hook);
    // An event that is not skipped was consumed, so the key does not travel on. The selection was
    // a3, and one step forward wraps to a1.
    EXPECT_FALSE(hook.GetSkipped());
    EXPECT_EQ(Title(tabs, static_cast<size_t>(tabs->Selection())), "a1");

    // A pane asks for navigation only while it is the selected, shown tab.
    TerminalPane* hidden = tabs->TerminalAt(2);
    // Index 2 is a2, which belongs to the current project but is not selected, so its request is
    // dropped.
    hidden->WebView()->on_tab_navigation(1);
    EXPECT_EQ(Title(tabs, static_cast<size_t>(tabs->Selection())), "a1");
    tabs->GetCurrentTerminal()->WebView()->on_tab_navigation(1);
    EXPECT_EQ(Title(tabs, static_cast<size_t>(tabs->Selection())), "a2");
}

TEST_F(TerminalTabsTest, DeletingKeepsASensibleSelection) {
    TerminalTabs* tabs = MakeTabs();
    // Each new tab becomes the selected one, so t3 is selected when the deletions begin.
    for (const char* title : {"t0", "t1", "t2", "t3"}) tabs->NewTab(title, false, nullptr, std::nullopt);
    std::vector<TerminalPane*> closed;
    int changed = 0;
    tabs->on_terminal_closed = [&](TerminalPane* pane) { closed.push_back(pane); };
    tabs->on_tabs_changed = [&] { ++changed; };

    // Taken before any deletion because indexes shift; later it is only compared, never
    // dereferenced.
    TerminalPane* t0 = tabs->TerminalAt(0);
    ASSERT_TRUE(tabs->DeletePage(3));  // the selected last tab
    EXPECT_EQ(Title(tabs, static_cast<size_t>(tabs->Selection())), "t2");
    tabs->SetSelection(1);
    // t1 moves from index 1 to index 0, and the selection has to follow the tab rather than keep
    // its number.
    ASSERT_TRUE(tabs->DeletePage(0));  // before the selection
    EXPECT_EQ(Title(tabs, static_cast<size_t>(tabs->Selection())), "t1");
    // An index out of range returns false and calls neither callback, which is why both counts
    // below stay at 2.
    EXPECT_FALSE(tabs->DeletePage(7));
    EXPECT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[1], t0);
    EXPECT_EQ(changed, 2);

    tabs->SetHeaderActionsWidth(-5);
    EXPECT_EQ(tabs->HeaderActionsWidth(), 0);
    tabs->SetHeaderActionsWidth(120);
    EXPECT_EQ(tabs->HeaderActionsWidth(), 120);
}

TEST_F(TerminalTabsTest, CloseAsksTheOwnerAndStopsTheProcessOnlyWhenConfirmed) {
    TerminalTabs* tabs = MakeTabs();
    TerminalPane* pane = tabs->NewTab("agent", false, nullptr, agents::domain::Provider::anthropic);
    ASSERT_TRUE(PumpUntil([&] { return pane->WebView()->IsReady(); }, 20s));
    ASSERT_TRUE(RunShell(pane, "sleep 30"));

    int asked = 0;
    // Returning false refuses the close; the tab and its process must both survive that.
    tabs->on_confirm_close = [&](TerminalPane* p) {
        ++asked;
        EXPECT_EQ(p, pane);
        return false;
    };
    EXPECT_FALSE(tabs->CloseTab(0));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(tabs->TabCount(), 1u);
    // Gives a stop that was wrongly requested time to take effect before the process is checked.
    PumpEvents(50ms);
    EXPECT_TRUE(pane->IsRunning());

    // The stop button closes through the same question.
    tabs->Sessions()[0].stop_button->Activate();
    PumpEvents(50ms);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(tabs->TabCount(), 1u);

    // Nobody to ask: the tab closes at once and its process is stopped.
    tabs->on_confirm_close = nullptr;
    int exits = 0;
    // Set while the process still runs, so an exit reported during or after the close would be
    // counted.
    pane->on_exit = [&](int) { ++exits; };
    TerminalPane* closed = nullptr;
    tabs->on_terminal_closed = [&](TerminalPane* p) { closed = p; };
    EXPECT_TRUE(tabs->CloseCurrentTab());
    EXPECT_EQ(closed, pane);
    EXPECT_EQ(tabs->TabCount(), 0u);
    EXPECT_FALSE(tabs->CloseCurrentTab());
    PumpEvents(100ms);
    EXPECT_EQ(exits, 0) << "a deleted tab reports no exit";
}

TEST_F(TerminalTabsTest, RestartMovesTheTabToTheEndWithTheSameTitleAndLaunch) {
    TerminalTabs* tabs = MakeTabs();
    TerminalPane* first = tabs->NewTab("", false, nullptr, std::nullopt);
    tabs->NewTab("", false, nullptr, std::nullopt);
    ASSERT_TRUE(PumpUntil([&] { return first->WebView()->IsReady(); }, 20s));
    // The sleep keeps the shell alive, so the restart acts on a running process.
    ASSERT_TRUE(RunShell(first, "echo restarted-run; sleep 30"));
    ASSERT_TRUE(WaitForText(first, "restarted-run"));
    tabs->SetSelection(0);
    EXPECT_TRUE(tabs->RestartButton()->IsShown());

    TerminalPane* closed = nullptr;
    tabs->on_terminal_closed = [&](TerminalPane* p) { closed = p; };
    // Must exist before the button is activated: the restart asks through a modal dialog, which
    // would otherwise wait for a user.
    testsupport::gui::ModalAnswerer yes([](wxDialog*) { return wxID_YES; });
    tabs->RestartButton()->Activate();
    EXPECT_EQ(yes.Count(), 1);
    ASSERT_TRUE(PumpUntil([&] { return closed == first; }, 5s));

    ASSERT_EQ(tabs->TabCount(), 2u);
    // The old first tab is gone and its replacement is appended, so the numbers 1, 2 become 2, 1.
    // The new tab keeps number 1 instead of drawing 3 from the counter.
    EXPECT_EQ(Title(tabs, 0), Numbered(2));
    EXPECT_EQ(Title(tabs, 1), Numbered(1));
    TerminalPane* fresh = tabs->TerminalAt(1);
    EXPECT_EQ(fresh->saved_launch.arguments, (std::vector<std::string>{"-c", "echo restarted-run; sleep 30"}));
    EXPECT_TRUE(fresh->IsRunning());
    ASSERT_TRUE(PumpUntil([&] { return fresh->WebView()->IsReady(); }, 20s));
    EXPECT_TRUE(WaitForText(fresh, "restarted-run"));
    fresh->Stop();
}

TEST_F(TerminalTabsTest, TaskResultsReachTheOwnerWithTheCurrentTitle) {
    TerminalTabs* tabs = MakeTabs();
    TerminalPane* pane = tabs->NewTab("before", false, nullptr, agents::domain::Provider::anthropic);
    tabs->RenameTab(pane, "after");
    std::vector<std::pair<wxString, terminal::domain::TaskResult>> seen;
    tabs->on_task_result = [&](TerminalPane* p, const wxString& title, terminal::domain::TaskResult r) {
        EXPECT_EQ(p, pane);
        seen.emplace_back(title, r);
    };
    // Calls the pane's callback directly, so no agent has to run. The title is looked up when the
    // result arrives, hence "after".
    pane->on_task_result(terminal::domain::TaskResult::Failed);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "after");
    EXPECT_EQ(seen[0].second, terminal::domain::TaskResult::Failed);
    EXPECT_TRUE(tabs->ShellTabs().empty()) << "agent tabs are not plain terminals";
}

TEST_F(TerminalTabsTest, ReorderMovesTheCellAndKeepsTheSelection) {
    TerminalTabs* tabs = MakeTabs();
    for (const char* title : {"t0", "t1", "t2"}) tabs->NewTab(title, false, nullptr, std::nullopt);
    tabs->SetSelection(1);
    int changed = 0;
    tabs->on_tabs_changed = [&] { ++changed; };
    // The second argument is the final index: t0, t1, t2 becomes t1, t2, t0, and the selected t1
    // goes from index 1 to index 0.
    tabs->MoveTab(0, 2);
    EXPECT_EQ(Title(tabs, 0), "t1");
    EXPECT_EQ(Title(tabs, 2), "t0");
    EXPECT_EQ(Title(tabs, static_cast<size_t>(tabs->Selection())), "t1");
    EXPECT_EQ(changed, 1);
    // Lets the layout run, so that the positions on screen can be compared as well as the order of
    // the list.
    PumpEvents(50ms);
    EXPECT_LT(tabs->Sessions()[0].tab_panel->GetPosition().x, tabs->Sessions()[2].tab_panel->GetPosition().x);
}

TEST_F(TerminalTabsTest, DeviceTerminalRunsTheCommandThenALoginShell) {
    // The newline after the command lets the message and the shell follow even when the command
    // fails. exec replaces the running shell, and /bin/sh steps in when SHELL is unset or empty.
    EXPECT_EQ(TerminalTabs::DeviceRemoteCommand("uptime"),
              "uptime\nprintf '\\n[Command finished]\\n'; exec \"${SHELL:-/bin/sh}\" -l");
}

TEST_F(TerminalTabsTest, ScreenshotOfTabsWithAShell) {
    TerminalTabs* tabs = MakeTabs();
    tabs->SetProject(&alpha_);
    TerminalPane* pane = tabs->NewTab("", false, nullptr, std::nullopt);
    tabs->NewTab("Agent", false, nullptr, agents::domain::Provider::anthropic);
    // Creating the agent tab selected it; the shell's tab has to be back in front for the picture.
    tabs->SetSelection(0);
    ASSERT_TRUE(PumpUntil([&] { return pane->WebView()->IsReady(); }, 20s));
    ASSERT_TRUE(RunShell(pane, "echo tabs screenshot; ls /; sleep 30"));
    ASSERT_TRUE(WaitForText(pane, "tabs screenshot"));
    PumpEvents(2000ms);
    auto file = testsupport::gui::ScreenshotDir() / "terminal_tabs.png";
    std::filesystem::create_directories(file.parent_path());
    EXPECT_TRUE(testsupport::gui::SaveScreenshot(frame_, file));
    EXPECT_TRUE(pane->IsShownOnScreen());
    // A view squeezed flat by the layout would still count as shown, so its height is checked too;
    // the message prints the geometry for diagnosis.
    EXPECT_GT(pane->WebView()->GetSize().y, 300) << pane->GetRect().x << "," << pane->GetRect().y << " " << pane->GetSize().x << "x" << pane->GetSize().y << " view " << pane->WebView()->GetSize().x << "x" << pane->WebView()->GetSize().y;
    tabs->CloseAllTabs();
    EXPECT_EQ(tabs->TabCount(), 0u);
}

}  // namespace
}  // namespace ui::testing
