// The selection marker, the row entrance and reduced motion.

#include "platform/native_looks.h"
#include "tree_fixture.h"

#include <gtk/gtk.h>

namespace treetest {
namespace {

using namespace testsupport::gui;

TEST_F(TreeFixture, SelectionMarkerAppearsInPlaceSlidesAndFades) {
    tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    const float top1 = static_cast<float>(tree->Rows()[RowOf(a1)].top);
    const float top2 = static_cast<float>(tree->Rows()[RowOf(a2)].top);
    tree->Select(a1);
    EXPECT_EQ(tree->SelectionTop(), top1);  // an invisible marker does not slide in
    ASSERT_TRUE(PumpUntil([&] { return tree->SelectionOpacity() == 1.0f; }));
    tree->Select(a2);
    EXPECT_EQ(tree->SelectionTop(), top1);
    ASSERT_TRUE(PumpUntil([&] { return tree->SelectionTop() == top2; }));
    // A project is no agent: the marker fades where it is.
    tree->Select(alpha);
    ASSERT_TRUE(PumpUntil([&] { return tree->SelectionOpacity() == 0.0f; }));
    EXPECT_EQ(tree->SelectionTop(), top2);
    // After a rebuild the marker jumps to the agent's new row.
    tree->Select(a2);
    ASSERT_TRUE(PumpUntil([&] { return tree->SelectionOpacity() == 1.0f; }));
    tree->MarkAgentRunning(a2, true);  // a2 moves to the top group
    EXPECT_EQ(tree->SelectionTop(), static_cast<float>(tree->Rows()[RowOf(a2)].top));
    // The connected agent leads the marker.
    tree->SetConnectedAgent(a1);
    ASSERT_TRUE(PumpUntil([&] { return tree->SelectionTop() == tree->Rows()[RowOf(a1)].top; }));
}

TEST_F(TreeFixture, RowsEnterStaggeredBySixAtMost) {
    tree->SetDisplayContext(NavKind::ProjectFiles, nullptr);
    tree->OpenAgentSections().insert(alpha);
    tree->Rebuild();
    ASSERT_GE(tree->Rows().size(), 8u);
    tree->AnimateRowsIn();
    const auto& rows = tree->Rows();
    // Row 2 (an agent) starts 16 ms after the first row; the project's own
    // time is that of its last row (its Agents header, row 1).
    const auto row2 = tree->FindRowAnim(rows[2].node)->appearAt;
    auto offset = [&](size_t i) {
        return 16 + std::chrono::duration_cast<std::chrono::milliseconds>(tree->FindRowAnim(rows[i].node)->appearAt -
                                                                          row2)
                        .count();
    };
    EXPECT_EQ(offset(0), 8);
    EXPECT_EQ(offset(3), 24);
    EXPECT_EQ(offset(6), 48);
    EXPECT_EQ(offset(7), 48);
    ASSERT_TRUE(PumpUntil([&] {
        return tree->FindRowAnim(rows[7].node)->appearAt + std::chrono::milliseconds(140) < ModernTree::Clock::now();
    }));
}

class ReducedMotion : public TreeFixture {
protected:
    void SetUp() override {
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        TreeFixture::SetUp();
    }
    void TearDown() override {
        TreeFixture::TearDown();
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    }
};

TEST_F(ReducedMotion, NothingPulsesAndRowsJumpToTheirEnd) {
    ASSERT_TRUE(ui::PrefersReducedMotion());
    tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    tree->MarkAgentActive(a1, true);
    tree->SetSubagents(a1, {Sub("s", "")});
    EXPECT_FALSE(tree->PulseTimerRunning());
    EXPECT_EQ(tree->RowHeight(tree->Rows()[RowOf(a1) + 1]), 56);  // full height at once
    tree->ToggleSubagents(a1);
    PumpEvents(40ms);  // a 0 ms section tween finishes at the next tick
    EXPECT_EQ(tree->SubagentOpen(a1), 0.0f);
    tree->Select(a2);
    EXPECT_EQ(tree->SelectionOpacity(), 1.0f);  // the marker is placed at once
}

}  // namespace
}  // namespace treetest
