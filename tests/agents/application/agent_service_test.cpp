/*
 * Runs AgentService against a RecordingTree, which counts the nodes added, keeps the order of
 * selections and prints the tree as indented lines. Agents hang below a project node handed in by
 * the caller, while projects and the sample go below the root, which the service must first be
 * given through SetRoot.
 */
#include <gtest/gtest.h>

#include "agents/application/agent_service.h"
#include "projects/model/recording_tree.h"

namespace agents::application {
namespace {

using projects::model::ItemKind;
using Lines = std::vector<std::string>;

TEST(AgentService, CreateAgentAddsAndSelectsAnAgentNode) {
    testsupport::RecordingTree tree;
    AgentService service(tree);
    // Without a parent the call gives null and leaves the tree alone.
    EXPECT_EQ(service.CreateAgent(nullptr, "x"), nullptr);
    EXPECT_EQ(tree.added, 0);

    auto* project = tree.AddRoot("Shop", ItemKind::Project, "/src/shop");
    auto* first = service.CreateAgent(project, "Fixer");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parent, project);
    EXPECT_EQ(first->kind, ItemKind::Agent);
    EXPECT_EQ(first->path, "");
    EXPECT_FALSE(first->expanded);
    EXPECT_EQ(tree.selected, first);
    // Names are not checked: empty and duplicate names give more nodes.
    auto* again = service.CreateAgent(project, "Fixer");
    auto* empty = service.CreateAgent(project, "");
    EXPECT_NE(again, first);
    EXPECT_EQ(tree.selections, (std::vector<projects::model::TreeNode*>{first, again, empty}));
    EXPECT_EQ(tree.Lines(), (Lines{"Shop (Project) /src/shop", "  Fixer (Agent)", "  Fixer (Agent)", "   (Agent)"}));
}

TEST(AgentService, ProjectsAndSampleNeedARoot) {
    testsupport::RecordingTree tree;
    AgentService service(tree);
    service.CreateProject("Lonely");
    service.SeedSample();
    EXPECT_EQ(tree.added, 0);

    // The tree had a root all along; the two calls above did nothing because the service had not
    // been told of it.
    service.SetRoot(tree.root());
    service.CreateProject("Mine");
    EXPECT_EQ(tree.selected, tree.FirstChildOfRoot());
    service.SeedSample();
    // Seeding again is not skipped: it appends the same five nodes, so 1 + 5 + 5 = 11 lines are
    // expected.
    service.SeedSample();
    const Lines sample = {"Application Redesign (Project)", "  Research (Agent)", "  Implementation (Agent)",
                          "Operations (Project)", "  Q3 Planning (Agent)"};
    Lines expected = {"Mine (Project)"};
    expected.insert(expected.end(), sample.begin(), sample.end());
    expected.insert(expected.end(), sample.begin(), sample.end());
    EXPECT_EQ(tree.Lines(), expected);
    // Index 1 is the first sample project, since "Mine" was added before it.
    EXPECT_TRUE(tree.root()->children[1]->expanded);
    EXPECT_EQ(tree.selections.size(), 1u);  // the sample selects nothing
}

}  // namespace
}  // namespace agents::application
