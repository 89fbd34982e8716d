// Mouse, keyboard, menus and the inline rename of the tree, driven with
// events in a shown window.

#include "tree_fixture.h"

#include <set>

#include <wx/menu.h>
#include <wx/textctrl.h>

namespace treetest {
namespace {

using namespace testsupport::gui;
using Rows = std::vector<std::string>;

// Writes the tree's callbacks into one log as "what:label", which lets a test check what was
// called, for which node and in which order. The callbacks keep a pointer to this object, so it
// must stay in place while the tree can call them. Selection, deletion, sharing and renaming are
// not attached; tests that need them do so themselves.
struct Calls {
    std::vector<std::string> log;
    void Attach(ModernTree* tree) {
        auto rec = [this](const char* what) {
            // Only the pointer to the text is kept, which is fine for the string literals passed
            // below.
            return [this, what](TreeNode* n) { log.push_back(std::string(what) + ":" + (n ? n->label : "null")); };
        };
        tree->on_launch = rec("launch");
        tree->on_stop = rec("stop");
        tree->on_focus = rec("focus");
        tree->on_configure = rec("configure");
        tree->on_open_project = rec("open");
        tree->on_pipeline = rec("pipeline");
        tree->on_delete_pipeline = rec("delete-pipeline");
        tree->on_inspect_subagent = [this](TreeNode* n, const std::string& id) {
            log.push_back("inspect:" + n->label + "/" + id);
        };
    }
};

class TreeInputTest : public TreeFixture {
protected:
    void SetUp() override {
        TreeFixture::SetUp();
        calls.Attach(tree);
        tree->on_select = [this](TreeNode* n) { selections.push_back(n); };
        // Lists alpha's agents alone: a header in row 0, builder in row 1 and reviewer in row 2.
        // Many tests below use these indexes directly.
        tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    }
    wxPoint LaunchPoint(int index) const {
        // The rectangle is in content coordinates; the point lies 11 pixels inside its top left
        // corner and is then converted for the current scroll position.
        const wxRect r = tree->LaunchRect(tree->Rows().at(index));
        return tree->CalcScrolledPosition(wxPoint(r.x + 11, r.y + 11));
    }
    // Labels of the menu a right press at `pos` shows ("-" for separators,
    // "!" after a disabled item); empty when no menu appears.
    std::vector<std::string> MenuAt(wxPoint pos, const std::string& choose = "") {
        std::vector<std::string> labels;
        // The hook gets the menu in place of the screen, so no popup waits for a user. It works on
        // the locals of this call by reference.
        tree->popupMenuHook = [&](wxMenu& menu, const wxPoint&) {
            int chosen = wxID_NONE;
            for (wxMenuItem* item : menu.GetMenuItems()) {
                if (item->IsSeparator()) {
                    labels.push_back("-");
                    continue;
                }
                std::string label(item->GetItemLabel().utf8_str());
                // Compared with the full label before any "!" is added, so `choose` must include
                // the ellipsis and the part after a tab if the item has them.
                if (label == choose) chosen = item->GetId();
                labels.push_back(label + (item->IsEnabled() ? "" : "!"));
            }
            // The command is sent after the loop, so what its handler does cannot disturb the
            // collecting of labels.
            if (chosen != wxID_NONE) menu.SendEvent(chosen);
        };
        SendMouse(tree, wxEVT_RIGHT_DOWN, pos);
        // The hook refers to locals of this call and must not outlive it.
        tree->popupMenuHook = nullptr;
        return labels;
    }
    Calls calls;
    std::vector<TreeNode*> selections;
};

TEST_F(TreeInputTest, LaunchButtonLaunchesStopsAndClosesTerminals) {
    ASSERT_EQ(Describe(*tree), (Rows{"H:Not running/2", "builder@0", "reviewer@0"}));
    Click(tree, LaunchPoint(1));
    tree->MarkAgentRunning(a1, true);  // moves to the Running group (row 1 again)
    Click(tree, LaunchPoint(1));
    // With swiping enabled a launch click is still handled at once.
    tree->on_delete = [](TreeNode*) {};
    // With builder in its own Running group, the rows are a header, builder, a second header and
    // reviewer, so reviewer is now row 3.
    Click(tree, LaunchPoint(3));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"launch:builder", "stop:builder", "launch:reviewer"}));
    // The press on the launch button did not begin a swipe, although a delete callback is set.
    EXPECT_EQ(tree->SwipeNode(), nullptr);

    TreeNode shell("shell", ItemKind::Agent, alpha, "/tmp/alpha");
    // The tree now points at a node on this stack, so the sessions are cleared at the end of the
    // test.
    tree->SetTerminalSessions({&shell});
    const int row = RowOf(&shell);
    ASSERT_GE(row, 0);
    SendMouse(tree, wxEVT_MOTION, LaunchPoint(row));
    EXPECT_EQ(tree->GetToolTipText(), "Close terminal");
    Click(tree, LaunchPoint(row));
    // Closing a terminal goes through the same callback as stopping an agent.
    EXPECT_EQ(calls.log.back(), "stop:shell");
    tree->SetTerminalSessions({});
}

TEST_F(TreeInputTest, RowClicksSelectAndReportAgain) {
    Click(tree, RowPoint(1));
    Click(tree, RowPoint(1));
    EXPECT_EQ(selections, (std::vector<TreeNode*>{a1, a1}));
    // Group headers do nothing.
    Click(tree, RowPoint(0, 100, 20));
    EXPECT_EQ(selections.size(), 2u);

    // Files listing: the header opens and closes the file rows.
    tree->SetDisplayContext(NavKind::ProjectFiles, alpha);
    // The section starts closed, yet the pipeline is listed; only folders and files depend on it.
    ASSERT_EQ(Describe(*tree), (Rows{"H:Files", "nightly@0"}));
    Click(tree, RowPoint(0));
    // main.cpp is missing because its folder src is still collapsed.
    EXPECT_EQ(Describe(*tree), (Rows{"H:Files", "nightly@0", "src@1", "README.md@1"}));
    // A folder row expands anywhere; a project row only on its chevron.
    Click(tree, RowPoint(2, 150));
    EXPECT_TRUE(src->expanded);
    EXPECT_EQ(tree->Selected(), src);

    tree->SetDisplayContext(NavKind::ProjectAgents, nullptr);  // full listing
    const int projectRow = RowOf(beta);
    Click(tree, RowPoint(projectRow, 150));
    EXPECT_FALSE(beta->expanded);
    // Look the row up first: the click above selected the project without opening it, so its index
    // still holds.
    const wxRect chevron = tree->ChevronRect(tree->Rows()[projectRow]);
    Click(tree, tree->CalcScrolledPosition(chevron.GetPosition() + wxPoint(8, 8)));
    EXPECT_TRUE(beta->expanded);

    // An Agents header goes to the owner when it listens.
    tree->SetDisplayContext(NavKind::ProjectFiles, nullptr);
    Click(tree, RowPoint(1));
    EXPECT_EQ(calls.log.back(), "open:alpha");
}

TEST_F(TreeInputTest, SwipeRevealsDeleteOnlyPastFortyPercent) {
    std::vector<TreeNode*> deleted;
    tree->on_delete = [&](TreeNode* n) { deleted.push_back(n); };
    const int width = tree->SwipeWidth();
    ASSERT_GT(width, 20);
    // Plays a whole gesture: press, one move to the left by dx, release.
    auto drag = [&](int row, int dx) {
        const wxPoint start = RowPoint(row, 200, 20);
        SendMouse(tree, wxEVT_LEFT_DOWN, start);
        SendMouse(tree, wxEVT_MOTION, start - wxPoint(dx, 0));
        SendMouse(tree, wxEVT_LEFT_UP, start - wxPoint(dx, 0));
    };
    // A press alone selects nothing; the release on the same row clicks.
    SendMouse(tree, wxEVT_LEFT_DOWN, RowPoint(2, 200, 20));
    EXPECT_TRUE(selections.empty());
    SendMouse(tree, wxEVT_LEFT_UP, RowPoint(2, 200, 20));
    EXPECT_EQ(selections, (std::vector<TreeNode*>{a2}));

    // Thirty percent is too little: with a width of 100 the row moves 30 pixels, below the 40
    // needed, and slides back until no row is swiped.
    drag(1, width * 3 / 10);
    ASSERT_TRUE(PumpUntil([&] { return tree->SwipeNode() == nullptr; }));
    // Just over half is enough: with a width of 100 this is 52 pixels, and the row slides on by
    // itself to the full 100.
    drag(1, width / 2 + 2);
    ASSERT_TRUE(PumpUntil([&] { return tree->SwipeOffset() == static_cast<float>(width); }));
    EXPECT_EQ(tree->SwipeNode(), a1);
    EXPECT_EQ(selections.size(), 1u);  // swiping is no click

    const wxRect del = tree->SwipeDeleteRect(tree->Rows()[1]);
    // The middle of the uncovered delete area, converted from content to window coordinates.
    const wxPoint on = tree->CalcScrolledPosition(del.GetPosition() + wxPoint(del.width / 2, del.height / 2));
    SendMouse(tree, wxEVT_LEFT_DOWN, on);
    SendMouse(tree, wxEVT_LEFT_UP, on);
    EXPECT_EQ(deleted, (std::vector<TreeNode*>{a1}));
    // Reporting the deletion also ends the swipe. The callback here only records the node, so the
    // row itself stays.
    EXPECT_EQ(tree->SwipeNode(), nullptr);
}

TEST_F(TreeInputTest, KeyboardTable) {
    tree->MarkAgentRunning(a1, true);
    TreeNode shell("shell", ItemKind::Agent, alpha, "/tmp/alpha");
    tree->SetTerminalSessions({&shell});
    // The keys walk builder, reviewer and shell in this order and pass over the headers.
    ASSERT_EQ(Describe(*tree), (Rows{"H:Running/1", "builder@0", "H:Not running/1+g", "reviewer@0",
                                     "H:Terminals/1+g", "shell@0"}));
    tree->on_delete = [this](TreeNode* n) { calls.log.push_back("delete:" + n->label); };
    struct Step {
        int key;
        TreeNode* selected;  // afterwards
        std::string call;    // last callback afterwards ("" none new)
    };
    // The steps build on each other: each starts from the selection the one before it left. Return
    // launches reviewer because it is idle, while Space focuses builder because it is running.
    const Step steps[] = {
        {WXK_UP, &shell, ""},          // no selection: from the last row
        {WXK_UP, a2, ""},
        {WXK_RETURN, a2, "launch:reviewer"},
        {WXK_UP, a1, ""},
        {WXK_SPACE, a1, "focus:builder"},
        {WXK_UP, &shell, ""},          // wraps
        {WXK_DOWN, a1, ""},            // wraps
        {WXK_F2, a1, "configure:builder"},
        {WXK_END, &shell, ""},
        {WXK_F2, &shell, ""},          // nothing for terminals
        {WXK_NUMPAD_ENTER, &shell, "focus:shell"},
        {WXK_DELETE, &shell, "stop:shell"},
        {WXK_HOME, a1, ""},
        {WXK_BACK, a1, "delete:builder"},
        {WXK_PAGEDOWN, &shell, ""},    // everything fits: the last agent row
        {WXK_PAGEUP, a1, ""},
    };
    for (const Step& step : steps) {
        // The size before the key tells a new call from an old one; the last log entry alone would
        // also be there after a key that did nothing.
        const size_t before = calls.log.size();
        SendKey(tree, step.key);
        EXPECT_EQ(tree->Selected(), step.selected) << "key " << step.key;
        const std::string last = calls.log.size() > before ? calls.log.back() : "";
        EXPECT_EQ(last, step.call) << "key " << step.key;
    }
    // Six steps expect a call, so six entries also prove that no key called back twice.
    EXPECT_EQ(calls.log.size(), 6u);
    // Modifiers pass the key on.
    EXPECT_FALSE(SendKeyDown(tree, WXK_DOWN, wxMOD_SHIFT));
    tree->SetTerminalSessions({});
}

TEST_F(TreeInputTest, HomeAndEndIgnoreRowsThatAreNoAgents) {
    tree->SetDisplayContext(NavKind::ProjectFiles, alpha);
    // The set is changed directly, behind the tree's back, so the rows have to be rebuilt
    // afterwards.
    tree->OpenFileSections().insert(alpha);
    tree->Rebuild();
    SendKey(tree, WXK_HOME);
    SendKey(tree, WXK_END);
    SendKey(tree, WXK_DOWN);
    // The listing holds only a header, a pipeline, a folder and a file, so there is no agent for
    // the keys to land on.
    EXPECT_EQ(tree->Selected(), nullptr);
    EXPECT_TRUE(selections.empty());
}

TEST_F(TreeInputTest, LeftAndRightOpenAndCloseSubagents) {
    tree->SetSubagents(a1, {Sub("s1", "")});
    tree->Select(a1);
    int toggled = 0;
    tree->on_subagents_toggled = [&] { ++toggled; };
    EXPECT_TRUE(SendKeyDown(tree, WXK_RIGHT));  // already open: nothing, still handled
    EXPECT_EQ(toggled, 0);
    EXPECT_TRUE(SendKeyDown(tree, WXK_LEFT));
    EXPECT_EQ(toggled, 1);
    EXPECT_TRUE(SendKeyDown(tree, WXK_LEFT));
    // The list is already closed: the key is still taken, but nothing is toggled a second time.
    EXPECT_EQ(toggled, 1);
    EXPECT_TRUE(SendKeyDown(tree, WXK_RIGHT));
    EXPECT_EQ(toggled, 2);
    // Without a list the keys pass on.
    tree->Select(a2);
    EXPECT_FALSE(SendKeyDown(tree, WXK_LEFT));
}

TEST_F(TreeInputTest, SubagentRowsInspectAndToggleLine) {
    tree->SetSubagents(a1, {Sub("s1", ""), Sub("s2", "s1")});
    // Subagent rows grow to their full height of 56 in an animation. Points taken earlier would
    // land on the wrong row.
    ASSERT_TRUE(PumpUntil([&] { return tree->RowHeight(tree->Rows()[2]) == 56; }));
    // Row 1 is builder, row 2 is s1 and row 3 is s2, which hangs below s1. The press alone is
    // enough to inspect.
    SendMouse(tree, wxEVT_LEFT_DOWN, RowPoint(3, 150, 20));
    ASSERT_TRUE(PumpUntil([&] { return !calls.log.empty(); }));
    EXPECT_EQ(calls.log.back(), "inspect:builder/s2");
    SendMouse(tree, wxEVT_MOTION, RowPoint(2, 150, 20));
    // The tooltip joins the label, the detail and the model, one per line.
    EXPECT_EQ(tree->GetToolTipText(), "Sub s1\nreading files\nmodel-x");

    const wxRect toggle = tree->SubagentToggleRect(tree->Rows()[1]);
    ASSERT_FALSE(toggle.IsEmpty());
    const wxPoint on = tree->CalcScrolledPosition(toggle.GetPosition() + wxPoint(10, 12));
    SendMouse(tree, wxEVT_MOTION, on);
    EXPECT_EQ(tree->GetToolTipText(), "Collapse subagents");
    SendMouse(tree, wxEVT_LEFT_DOWN, on);
    SendMouse(tree, wxEVT_LEFT_UP, on);
    // Five rows shrink to three: the header, builder and reviewer. Both subagent rows go once the
    // closing animation is over.
    ASSERT_TRUE(PumpUntil([&] { return tree->Rows().size() == 3; }));

    // Without an inspector a subagent click focuses the agent.
    tree->on_inspect_subagent = nullptr;
    tree->ToggleSubagents(a1);
    // Wait until the list is fully open again, because the click point below depends on the row
    // heights.
    ASSERT_TRUE(PumpUntil([&] { return tree->SubagentOpen(a1) == 1.0f; }));
    SendMouse(tree, wxEVT_LEFT_DOWN, RowPoint(2, 150, 20));
    EXPECT_EQ(calls.log.back(), "focus:builder");
}

TEST_F(TreeInputTest, ContextMenus) {
    tree->SetSubagents(a1, {Sub("s1", "")});
    ASSERT_TRUE(PumpUntil([&] { return tree->RowHeight(tree->Rows()[2]) == 56; }));
    // Builder is idle, so stopping is disabled. Choosing launch only writes to the log and leaves
    // builder idle for the checks that follow.
    EXPECT_EQ(MenuAt(RowPoint(1), "Launch agent"),
              (std::vector<std::string>{"Collapse subagents", "-", "Launch agent", "Stop agent!", "-",
                                        "Configure agent\u2026\tF2", "-", "Delete agent\u2026"}));
    EXPECT_EQ(calls.log.back(), "launch:builder");
    // Running agents move to a group of their own, so from here rows are looked up with RowOf.
    tree->MarkAgentRunning(a2, true);
    EXPECT_EQ(MenuAt(RowPoint(RowOf(a2)), "Stop agent"),
              (std::vector<std::string>{"Open terminal", "Stop agent", "-", "Configure agent\u2026\tF2", "-",
                                        "Delete agent\u2026"}));
    EXPECT_EQ(calls.log.back(), "stop:reviewer");
    // With sharing wired, the share item follows whether the agent is shared.
    std::set<TreeNode*> shared;
    // The callback and the status query share one set, so choosing "Go remote" turns the item into
    // "Disconnect remote" the next time the menu opens.
    tree->on_share = [&](TreeNode* n) {
        calls.log.push_back("share:" + n->label);
        shared.insert(n);
    };
    tree->on_sharing_status = [&](TreeNode* n) { return shared.count(n) > 0; };
    EXPECT_EQ(MenuAt(RowPoint(RowOf(a2)), "Go remote\u2026"),
              (std::vector<std::string>{"Open terminal", "Stop agent", "Go remote\u2026", "-",
                                        "Configure agent\u2026\tF2", "-", "Delete agent\u2026"}));
    EXPECT_EQ(calls.log.back(), "share:reviewer");
    EXPECT_EQ(MenuAt(RowPoint(RowOf(a2))),
              (std::vector<std::string>{"Open terminal", "Stop agent", "Disconnect remote", "-",
                                        "Configure agent\u2026\tF2", "-", "Delete agent\u2026"}));
    // Both callbacks refer to the local set, so they are removed before it goes away.
    tree->on_share = nullptr;
    tree->on_sharing_status = nullptr;
    // The row right after builder is its subagent, whose menu offers only the collapse item.
    EXPECT_EQ(MenuAt(RowPoint(RowOf(a1) + 1, 150, 20)), (std::vector<std::string>{"Collapse subagents"}));
    EXPECT_EQ(MenuAt(RowPoint(0, 100, 20)), (std::vector<std::string>{}));  // group header

    TreeNode shell("shell", ItemKind::Agent, alpha, "/tmp/alpha");
    tree->SetTerminalSessions({&shell});
    EXPECT_EQ(MenuAt(RowPoint(RowOf(&shell)), "Close terminal"),
              (std::vector<std::string>{"Open terminal", "Close terminal"}));
    EXPECT_EQ(calls.log.back(), "stop:shell");
    tree->SetTerminalSessions({});

    tree->SetDisplayContext(NavKind::ProjectFiles, alpha);
    tree->OpenFileSections().insert(alpha);
    tree->Rebuild();
    ASSERT_EQ(Describe(*tree), (Rows{"H:Files", "nightly@0", "src@1", "README.md@1"}));
    EXPECT_EQ(MenuAt(RowPoint(0), "New pipeline\u2026"), (std::vector<std::string>{"New pipeline\u2026"}));
    // The Files header stands for its project, so the new pipeline is requested for alpha.
    EXPECT_EQ(calls.log.back(), "pipeline:alpha");
    EXPECT_EQ(MenuAt(RowPoint(1), "Delete pipeline"),
              (std::vector<std::string>{"Run pipeline", "-", "Delete pipeline"}));
    EXPECT_EQ(calls.log.back(), "delete-pipeline:nightly");
    // Folder and file rows have no menu.
    EXPECT_TRUE(MenuAt(RowPoint(2)).empty());
    EXPECT_TRUE(MenuAt(RowPoint(3)).empty());
}

class RenameTest : public TreeInputTest {
protected:
    void SetUp() override {
        TreeInputTest::SetUp();
        // Plays the owner of the names: it stores an accepted name in the node itself, and its
        // result tells the tree whether the editor may close. The name is recorded before the
        // refusal, so refused attempts count too.
        tree->on_rename = [this](TreeNode* node, const wxString& name) {
            renames.push_back(std::string(name.utf8_str()));
            if (!accept) return false;
            node->label = name.utf8_str();
            return true;
        };
    }
    // Double-clicks the name in the given row and returns the editor, or null if none opened. The
    // point is three pixels above the name rectangle, so the place that reacts is a little taller
    // than the text.
    wxTextCtrl* Open(int row) {
        const wxRect name = tree->AgentNameRect(tree->Rows()[row]);
        SendMouse(tree, wxEVT_LEFT_DCLICK, tree->CalcScrolledPosition(name.GetPosition() + wxPoint(10, -3)));
        return tree->NameEditor();
    }
    void Enter(wxTextCtrl* editor) {
        // Sends the event that Enter in the text field would cause, without needing keyboard
        // focus.
        wxCommandEvent enter(wxEVT_TEXT_ENTER, editor->GetId());
        enter.SetEventObject(editor);
        editor->GetEventHandler()->ProcessEvent(enter);
    }
    std::vector<std::string> renames;
    bool accept = true;
};

TEST_F(RenameTest, CommitCancelAndRefusal) {
    wxTextCtrl* editor = Open(1);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetValue(), "builder");
    EXPECT_EQ(editor->GetName(), "Agent name");
    EXPECT_EQ(tree->Selected(), a1);
    editor->ChangeValue("  builder ");  // same name after trimming
    Enter(editor);
    EXPECT_EQ(tree->NameEditor(), nullptr);
    // The trimmed name equals the old one, so the editor closes without asking the callback.
    EXPECT_TRUE(renames.empty());

    editor = Open(1);
    ASSERT_NE(editor, nullptr);
    editor->ChangeValue("  renamed  ");
    Enter(editor);
    // The callback receives the name without the spaces around it.
    EXPECT_EQ(renames, (std::vector<std::string>{"renamed"}));
    EXPECT_EQ(a1->label, "renamed");
    EXPECT_EQ(tree->NameEditor(), nullptr);

    accept = false;
    editor = Open(1);
    editor->ChangeValue("refused");
    Enter(editor);
    EXPECT_EQ(tree->NameEditor(), editor);  // stays open with the text
    // The refused text is selected as a whole, so typing replaces it.
    EXPECT_EQ(editor->GetStringSelection(), "refused");
    // Escape is sent as a char hook, the event wxWidgets delivers before ordinary key handling.
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(editor);
    editor->GetEventHandler()->ProcessEvent(escape);
    EXPECT_EQ(tree->NameEditor(), nullptr);
    // The two entries are "renamed" and "refused"; the unchanged name and the Escape added none.
    EXPECT_EQ(renames.size(), 2u);
    EXPECT_EQ(a1->label, "renamed");
    PumpEvents();
}

TEST_F(RenameTest, EditorClosesWhenItsRowGoesAndIsNeverOpenedForTerminals) {
    wxTextCtrl* editor = Open(2);
    ASSERT_NE(editor, nullptr);
    editor->ChangeValue("never stored");
    // Removing the agent takes its row away and closes the editor. The typed text is dropped, not
    // committed.
    tree->RemoveAgent(a2);
    EXPECT_EQ(tree->NameEditor(), nullptr);
    EXPECT_TRUE(renames.empty());

    TreeNode shell("shell", ItemKind::Agent, alpha, "/tmp/alpha");
    tree->SetTerminalSessions({&shell});
    EXPECT_EQ(Open(RowOf(&shell)), nullptr);
    tree->SetTerminalSessions({});
    tree->on_rename = nullptr;
    // Without a rename callback the double click opens no editor, even on an ordinary agent.
    EXPECT_EQ(Open(1), nullptr);
    PumpEvents();
}

}  // namespace
}  // namespace treetest
