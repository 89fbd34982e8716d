// Flattening of the node tree into rows, and the per-agent state the main
// window pushes into the tree.

#include "tree_fixture.h"

#include <memory>
#include <thread>

namespace treetest {
namespace {

using Rows = std::vector<std::string>;
using testsupport::gui::PumpEvents;

// Expected rows are written as text: "H:" opens a header, "/n" gives the size of its group and
// "@n" the depth of a node. In the full listing projects stand at depth 2, with agents one level
// below them, or two when an Agents header stands between. With a single project as context the
// depth starts again at 0.
TEST_F(TreeFixture, RowsPerDisplayContext) {
    struct Case {
        NavKind kind;
        TreeNode* project;
        bool openFiles;
        bool openAgents;
        Rows expected;
    };
    TreeNode* none = nullptr;
    const Case cases[] = {
        {NavKind::NoProjectFiles, none, false, false, {}},
        {NavKind::NoProjectAgents, alpha, false, false, {}},
        {NavKind::NoProjectFiles, alpha, false, false, {"H:Files", "nightly@0"}},
        {NavKind::ProjectFiles, alpha, true, false,
         {"H:Files", "nightly@0", "src@1", "README.md@1"}},
        // A Workspace node given as project gives the full listing.
        {NavKind::ProjectFiles, workspace, false, false,
         {"alpha@2", "H:Agents", "nightly@3", "src@3", "README.md@3", "beta@2"}},
        {NavKind::ProjectFiles, none, false, true,
         {"alpha@2", "H:Agents", "builder@4", "reviewer@4", "nightly@3", "src@3", "README.md@3", "beta@2"}},
        {NavKind::ProjectAgents, none, false, false, {"alpha@2", "builder@3", "reviewer@3", "nightly@3", "src@3", "README.md@3", "beta@2"}},
        {NavKind::ProjectAgents, beta, false, false, {"H:Not running/1", "fixer@0"}},
        {NavKind::Servers, none, false, false, {"alpha@2", "builder@3", "reviewer@3", "nightly@3", "src@3", "README.md@3", "beta@2"}},
        {NavKind::AgentsView, none, false, false, {"alpha@2", "builder@3", "reviewer@3", "nightly@3", "src@3", "README.md@3", "beta@2"}},
    };
    for (const Case& c : cases) {
        // The sets of open sections outlive a change of context, so each case empties both first.
        // They are filled before SetDisplayContext, which builds the rows from them: with alpha in
        // the file set, src and README.md appear at depth 1, and with alpha in the agent set,
        // builder and reviewer appear at depth 4 under the Agents header.
        tree->OpenFileSections().clear();
        tree->OpenAgentSections().clear();
        if (c.openFiles) tree->OpenFileSections().insert(alpha);
        if (c.openAgents) tree->OpenAgentSections().insert(alpha);
        alpha->expanded = true;
        tree->SetDisplayContext(c.kind, c.project);
        EXPECT_EQ(Describe(*tree), c.expected) << "context " << static_cast<int>(c.kind);
    }
}

TEST_F(TreeFixture, RowTopsFollowRowHeights) {
    tree->SetDisplayContext(NavKind::ProjectFiles, nullptr);
    const auto& rows = tree->Rows();
    ASSERT_GE(rows.size(), 3u);
    int top = 0;
    // Each row starts where the one above it ends, so the running sum of RowHeight must match
    // every top. The sum left after the last row is the height of the whole content.
    for (const auto& row : rows) {
        EXPECT_EQ(row.top, top);
        top += tree->RowHeight(row);
    }
    // Content shorter than the window still gets a virtual height equal to the client height,
    // hence the maximum of the two.
    EXPECT_EQ(tree->GetVirtualSize().y, std::max(top, tree->GetClientSize().y));
    // An expanded folder shows its children one level deeper.
    src->expanded = true;
    // Writing to expanded only changes the node. The flat rows stay as they were until Rebuild
    // walks the tree again.
    tree->Rebuild();
    EXPECT_EQ(Describe(*tree), (Rows{"alpha@2", "H:Agents", "nightly@3", "src@3", "main.cpp@4", "README.md@3",
                                     "beta@2"}));
}

TEST_F(TreeFixture, AgentGroupsSplitByRunningAndListServerSessionsOnce) {
    // A server session below the project (not its child) and one that is
    // also a child of the project.
    TreeNode outsider("device-shell", ItemKind::Agent, src, "");
    // The tree is given the address of a local node here, so the list has to be emptied before the
    // test returns and outsider goes out of scope.
    tree->SetServerSessions({&outsider, a2});
    tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    // The count is 3, not 4: reviewer comes in both as a child of alpha and as a server session
    // but gets one row. device-shell hangs under src, yet it is listed flat at depth 0 with the
    // agents of the project.
    EXPECT_EQ(Describe(*tree), (Rows{"H:Not running/3", "builder@0", "reviewer@0", "device-shell@0"}));

    // Marking an agent rebuilds the rows at once. The three entries split into 1 running and 2 not
    // running, and the "+g" on the second header stands for the gap that separates it from the
    // group above. The first header has nothing above it and so no gap.
    tree->MarkAgentRunning(a2, true);
    EXPECT_EQ(Describe(*tree),
              (Rows{"H:Running/1", "reviewer@0", "H:Not running/2+g", "builder@0", "device-shell@0"}));
    EXPECT_EQ(tree->Rows()[0].gapAbove, 0);
    tree->SetServerSessions({});
}

// Both sessions are held by the tree all along, and the context decides which one gets a row:
// without a project only the parentless one, with alpha only the one that belongs to alpha.
TEST_F(TreeFixture, TerminalsGroupFollowsTheContextProject) {
    TreeNode loose("zsh", ItemKind::Agent, nullptr, "/home/me");
    TreeNode inAlpha("build shell", ItemKind::Agent, alpha, "/tmp/alpha");
    tree->SetTerminalSessions({&loose, &inAlpha});
    tree->SetDisplayContext(NavKind::NoProjectAgents, nullptr);
    EXPECT_EQ(Describe(*tree), (Rows{"H:Terminals/1", "zsh@0"}));
    EXPECT_TRUE(tree->HasTerminalSessions());
    tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    // A terminal session is counted in its own group, so "Not running" stays at 2 although build
    // shell also has alpha as its parent.
    EXPECT_EQ(Describe(*tree), (Rows{"H:Not running/2", "builder@0", "reviewer@0", "H:Terminals/1+g", "build shell@0"}));
    EXPECT_TRUE(tree->IsTerminalSession(&inAlpha));
    EXPECT_FALSE(tree->IsTerminalSession(a1));
    tree->SetTerminalSessions({});
    EXPECT_FALSE(tree->HasTerminalSessions());
}

// A device terminal's session belongs to no project: it keeps a row to
// come back to in every context, above the terminals.
TEST_F(TreeFixture, ServerSessionsOutsideProjectsHaveAGroupInEveryContext) {
    // The null parent is what sends this session to the Servers group. A server session with a
    // parent inside the project is listed among the running or not running agents instead.
    TreeNode device("pi@garden", ItemKind::Agent, nullptr, "");
    TreeNode shell("zsh", ItemKind::Agent, nullptr, "/home/me");
    tree->SetServerSessions({&device});
    tree->SetTerminalSessions({&shell});
    tree->SetDisplayContext(NavKind::NoProjectAgents, nullptr);
    EXPECT_EQ(Describe(*tree), (Rows{"H:Servers/1", "pi@garden@0", "H:Terminals/1+g", "zsh@0"}));
    tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    EXPECT_EQ(Describe(*tree), (Rows{"H:Not running/2", "builder@0", "reviewer@0", "H:Servers/1+g", "pi@garden@0"}));
    // Running state does not move the device: it stays in the Servers group, which closes the list
    // in the file context as well.
    tree->MarkAgentRunning(&device, true);
    tree->SetDisplayContext(NavKind::ProjectFiles, alpha);
    const Rows files = Describe(*tree);
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ((Rows{files[files.size() - 2], files.back()}), (Rows{"H:Servers/1+g", "pi@garden@0"}));
    tree->SetTerminalSessions({});
    tree->SetServerSessions({});
    // With both session lists empty the header and its row go away, and the row that stood just
    // above them, third from the end before, is now the last.
    EXPECT_EQ(Describe(*tree).back(), files[files.size() - 3]);
}

TEST_F(TreeFixture, SubagentRowsNestCapDepthAndSurviveCycles) {
    tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    // r has a chain of six below it; x and y name each other as parent.
    tree->SetSubagents(a1, {Sub("r", "builder-root"), Sub("c1", "r"), Sub("c2", "c1"), Sub("c3", "c2"),
                            Sub("c4", "c3"), Sub("c5", "c4"), Sub("c6", "c5"), Sub("x", "y"), Sub("y", "x")});
    // r names a parent that is not in the list, so it counts as a top entry at depth 1. Each link
    // of the chain adds one level until the cap: c4 reaches 5, and c5 and c6 stay there. In the
    // cycle x comes first and is taken as the top, y follows below it, and x is not visited a
    // second time. All nine entries thus get exactly one row.
    EXPECT_EQ(Describe(*tree), (Rows{"H:Not running/2", "builder@0", "~r@1", "~c1@2", "~c2@3", "~c3@4", "~c4@5",
                                     "~c5@5", "~c6@5", "~x@1", "~y@2", "reviewer@0"}));
    // The stored list keeps the order and the parent ids as they were reported; capping and
    // breaking the cycle only affect the rows. Index 7 is x.
    EXPECT_EQ(tree->GetSubagents(a1).size(), 9u);
    EXPECT_EQ(tree->GetSubagents(a1)[7].parentId, "y");

    // Collapsing hides the rows once the section has closed.
    tree->ToggleSubagents(a1);
    // The toggle starts an animation, and the rows remain while SubagentOpen runs down to 0. The
    // event loop has to run for that, so describing the tree right after the toggle would be too
    // early.
    ASSERT_TRUE(testsupport::gui::PumpUntil([&] { return tree->SubagentOpen(a1) == 0.0f; }));
    EXPECT_EQ(Describe(*tree), (Rows{"H:Not running/2", "builder@0", "reviewer@0"}));
}

TEST_F(TreeFixture, SubagentTimesFollowIdsAndStatus) {
    tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    tree->SetSubagents(a1, {Sub("s1", ""), Sub("s2", "")});
    // Looks the entry up by id on every call, because SetSubagents rebuilds the rows and an old
    // row reference would not survive that. The times are returned by value: first is when the id
    // appeared, second is since when it has had its status.
    auto times = [&](size_t i) {
        for (const auto& row : tree->Rows())
            if (row.subagent && row.subagent->id == "s" + std::to_string(i))
                return std::pair{row.subagent->appearedAt, row.subagent->statusSince};
        return std::pair<ModernTree::Clock::time_point, ModernTree::Clock::time_point>{};
    };
    const auto first1 = times(1), first2 = times(2);
    // The pause makes sure that a freshly taken time is later than the first ones, as the checks
    // below compare with a strict "greater than".
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    tree->SetSubagents(a1, {Sub("s1", ""), Sub("s2", "", "completed")});
    // s1 comes back with the same id and status and keeps both times. s2 changes its status, so
    // only its second time moves on.
    EXPECT_EQ(times(1), first1);
    EXPECT_EQ(times(2).first, first2.first);
    EXPECT_GT(times(2).second, first2.second);
    // An id that vanishes and comes back is new again.
    tree->SetSubagents(a1, {Sub("s2", "", "completed")});
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    tree->SetSubagents(a1, {Sub("s1", ""), Sub("s2", "", "completed")});
    EXPECT_GT(times(1).first, first1.first);
}

TEST_F(TreeFixture, EmptySubagentListRemovesRowsAndToggleWithoutReport) {
    tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    int toggled = 0;
    tree->on_subagents_toggled = [&] { ++toggled; };
    tree->ToggleSubagents(a1);  // no list yet
    EXPECT_EQ(toggled, 0);
    tree->SetSubagents(a1, {Sub("s1", "")});
    tree->ToggleSubagents(a1);
    EXPECT_EQ(toggled, 1);
    // The section may still be closing from the toggle above. An empty list does not wait for
    // that: the rows are gone at once, without running the event loop.
    tree->SetSubagents(a1, {});
    EXPECT_TRUE(tree->GetSubagents(a1).empty());
    EXPECT_EQ(Describe(*tree), (Rows{"H:Not running/2", "builder@0", "reviewer@0"}));
    // Row 0 is the group header, so row 1 is builder. With no subagents left it offers no area to
    // click for the toggle.
    EXPECT_TRUE(tree->SubagentToggleRect(tree->Rows()[1]).IsEmpty());
}

TEST_F(TreeFixture, RunningAndActiveMarks) {
    tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    tree->MarkAgentActive(a1, true);
    EXPECT_TRUE(tree->IsActive(a1));
    EXPECT_TRUE(tree->PulseTimerRunning());
    // Only active, not running: clears the mark without changing groups.
    const auto before = Describe(*tree);
    // Taking away the running mark also takes away the active one, even if the agent was never
    // marked as running. The pulse timer has nothing else to animate then and stops.
    tree->MarkAgentRunning(a1, false);
    EXPECT_FALSE(tree->IsActive(a1));
    EXPECT_EQ(Describe(*tree), before);
    EXPECT_FALSE(tree->PulseTimerRunning());

    tree->MarkAgentRunning(a1, true);
    tree->MarkAgentActive(a1, true);
    EXPECT_EQ(Describe(*tree), (Rows{"H:Running/1", "builder@0", "H:Not running/1+g", "reviewer@0"}));
    tree->MarkAgentRunning(a1, false);
    EXPECT_FALSE(tree->IsRunning(a1));
    EXPECT_FALSE(tree->IsActive(a1));
    EXPECT_FALSE(tree->PulseTimerRunning());

    // A working subagent pulses too; a finished list stops the pulse.
    tree->SetSubagents(a2, {Sub("s", "", "active")});
    // No agent is marked active at this point, so the status of this one subagent alone keeps the
    // timer going.
    EXPECT_TRUE(tree->HasWorkingSubagents());
    EXPECT_TRUE(tree->PulseTimerRunning());
    tree->SetSubagents(a2, {Sub("s", "", "completed")});
    EXPECT_FALSE(tree->PulseTimerRunning());

    // Null nodes are ignored.
    tree->MarkAgentRunning(nullptr, true);
    tree->MarkAgentActive(nullptr, true);
    tree->SetSubagents(nullptr, {Sub("s", "")});
    tree->SetAgentMetadata(nullptr, "x", wxDateTime(), std::nullopt, "", "", "");
}

TEST_F(TreeFixture, RemoveAgentReplacesTheSelection) {
    std::vector<TreeNode*> reports;
    tree->on_select = [&](TreeNode* node) { reports.push_back(node); };
    tree->Select(a1);
    ASSERT_EQ(reports, (std::vector<TreeNode*>{a1}));
    reports.clear();

    // Only agents can be removed this way. A project or a null node is refused with false, and the
    // tree stays untouched: alpha keeps its two agents, the pipeline, the folder and the file.
    EXPECT_FALSE(tree->RemoveAgent(alpha));
    EXPECT_FALSE(tree->RemoveAgent(nullptr));
    EXPECT_EQ(alpha->children.size(), 5u);

    EXPECT_TRUE(tree->RemoveAgent(a1));  // next agent sibling
    EXPECT_EQ(reports, (std::vector<TreeNode*>{a2}));
    EXPECT_EQ(tree->Selected(), a2);
    reports.clear();
    // alpha still has a pipeline, a folder and a file, but only agents count as a replacement, so
    // the selection becomes null and that is reported too.
    EXPECT_TRUE(tree->RemoveAgent(a2));  // none left: null
    EXPECT_EQ(reports, (std::vector<TreeNode*>{nullptr}));
    EXPECT_EQ(tree->Selected(), nullptr);

    // The previous sibling when there is no next one.
    TreeNode* first = tree->AddChild(beta, "first", ItemKind::Agent, "");
    (void)first;
    TreeNode* last = tree->AddChild(beta, "last", ItemKind::Agent, "");
    tree->Select(last);
    reports.clear();
    // The nearest agent before the removed one is chosen, which is "first" and not the older agent
    // of beta.
    EXPECT_TRUE(tree->RemoveAgent(last));
    EXPECT_EQ(reports, (std::vector<TreeNode*>{first}));
}

TEST_F(TreeFixture, BatchesDeferRebuildsAndClearKeepsTheDepth) {
    tree->SetDisplayContext(NavKind::ProjectFiles, nullptr);
    const size_t before = tree->Rows().size();
    tree->BeginBatch();
    tree->AddChild(beta, "docs", ItemKind::Folder, "/tmp/beta/docs");
    beta->expanded = true;
    // Neither the new child nor the expanded flag shows while the batch is open. EndBatch rebuilds
    // once and picks up both.
    EXPECT_EQ(tree->Rows().size(), before);
    tree->EndBatch();
    EXPECT_EQ(tree->Rows().size(), before + 2);  // Agents header and docs

    tree->BeginBatch();
    // Clear inside a batch leaves the batch open, so the EndBatch below still has its partner. The
    // nodes of the fixture are gone after this, and the rest of the test works with new ones.
    tree->Clear();
    EXPECT_EQ(tree->BatchDepth(), 1);
    EXPECT_TRUE(tree->Rows().empty());
    TreeNode* ws = tree->AddRoot("Workspace", ItemKind::Workspace, "");
    tree->AddChild(ws, "gamma", ItemKind::Project, "/tmp/gamma");
    EXPECT_TRUE(tree->Rows().empty());
    tree->EndBatch();
    EXPECT_EQ(Describe(*tree), (Rows{}));  // context 0 without project after Clear
    tree->SetDisplayContext(NavKind::ProjectAgents, nullptr);
    EXPECT_EQ(Describe(*tree), (Rows{"gamma@2"}));
    EXPECT_EQ(tree->FirstChildOfRoot(), ws);
}

TEST_F(TreeFixture, ExpandAllOpensEveryNodeWithChildren) {
    // Collapsed first, so that the check on alpha proves a change. Leaves such as main and pipe
    // have nothing to open and keep their flag at false.
    alpha->expanded = false;
    tree->ExpandAll();
    EXPECT_TRUE(alpha->expanded);
    EXPECT_TRUE(src->expanded);
    EXPECT_TRUE(beta->expanded);
    EXPECT_FALSE(main->expanded);
    EXPECT_FALSE(pipe->expanded);
}

TEST_F(TreeFixture, RemoveFreesAnyNodeAndItsState) {
    tree->SetDisplayContext(NavKind::ProjectFiles, alpha);
    tree->OpenFileSections().insert(alpha);
    tree->Rebuild();
    // The selection is made before on_select is set, so reports holds only what Remove causes.
    tree->Select(main);
    std::vector<TreeNode*> reports;
    tree->on_select = [&](TreeNode* node) { reports.push_back(node); };
    // The selected node lies inside the removed folder and goes with it. Unlike RemoveAgent, this
    // picks no neighbour: null is reported once, and the rows are rebuilt without a call to
    // Rebuild.
    tree->Remove(src);
    EXPECT_EQ(tree->Selected(), nullptr);
    EXPECT_EQ(reports, (std::vector<TreeNode*>{nullptr}));
    EXPECT_EQ(Describe(*tree), (Rows{"H:Files", "nightly@0", "README.md@1"}));
}

}  // namespace
}  // namespace treetest
