// Row heights, scrollbar geometry, and what a painted sidebar looks like.

#include "shared/theme.h"
#include "tree_fixture.h"
#include "ui/app_icons.h"
#include "ui/tree/sidebar.h"

#include <wx/image.h>

namespace treetest {
namespace {

using namespace testsupport::gui;

// The rows are built by hand rather than taken from the tree, since RowHeight works from the
// fields of the row it is given and from what the tree holds about its node.
TEST_F(TreeFixture, RowHeightsByKind) {
    tree->SetDisplayContext(NavKind::ProjectFiles, nullptr);
    ModernTree::FlatRow row;
    int meta = 0, title = 0;
    {
        // The two line heights the tree measured, read back from rows.
        row.header = true;
        // A group header has no node. Its height is the meta line, at least 22, plus 12, and the
        // gap above is part of the row: a gap of 20 makes it exactly 20 taller.
        row.section = ModernTree::Section::Running;
        const int group = tree->RowHeight(row);
        row.gapAbove = 20;
        EXPECT_EQ(tree->RowHeight(row), group + 20);
        meta = group - 12;  // max(metaLineHeight, 22)
        ASSERT_GE(meta, 22);
    }
    // Only the node is set, so the result depends on its kind and, for an agent, on the metadata
    // and subagents stored for it.
    auto height = [&](TreeNode* node) {
        ModernTree::FlatRow r;
        r.node = node;
        return tree->RowHeight(r);
    };
    ModernTree::FlatRow files;
    files.header = true;
    files.node = alpha;
    files.section = ModernTree::Section::Files;
    EXPECT_EQ(tree->RowHeight(files), 40);
    // A row with neither header nor node falls back to 40.
    EXPECT_EQ(tree->RowHeight(ModernTree::FlatRow{}), 40);
    EXPECT_EQ(height(alpha), 40);
    EXPECT_EQ(height(pipe), 40);
    EXPECT_EQ(height(workspace), 40);
    EXPECT_EQ(height(src), 32);
    EXPECT_EQ(height(readme), 28);

    const int plain = height(a1);
    title = plain;  // title + (meta line + 6) + 24
    tree->SetAgentMetadata(a1, "OpenAI \u00B7 gpt", wxDateTime::Now(), std::nullopt, "", "", "main");
    // Text and branch share the meta line that is reserved anyway, so filling them in changes
    // nothing. The ticket passed next needs a line of its own, which makes the row taller by more
    // than the 6 px of spacing.
    EXPECT_EQ(height(a1), plain);
    tree->SetAgentMetadata(a1, "OpenAI", wxDateTime::Now(), std::nullopt, "", "PROJ-12", "main");
    const int ticketLine = height(a1) - plain;
    EXPECT_GT(ticketLine, 6);
    // An empty list still reserves the 28-px toggle line.
    tree->SetSubagents(a2, {Sub("s", "")});
    tree->ToggleSubagents(a2);
    tree->SetSubagents(a2, {});
    EXPECT_EQ(height(a2), plain);  // after holding subagents: toggle hidden
    TreeNode fresh("fresh", ItemKind::Agent, alpha, "");
    (void)title;
    tree->SetSubagents(b1, {Sub("s", "")});
    // A non-empty list adds the 28 px toggle line. The value of plain was taken before a1 got its
    // ticket, so it also fits b1, which has none.
    EXPECT_EQ(height(b1), plain + 28);
}

TEST_F(TreeFixture, ScrollbarGeometry) {
    tree->SetDisplayContext(NavKind::ProjectAgents, nullptr);
    EXPECT_TRUE(tree->ScrollTrackRect().IsEmpty());  // everything fits
    EXPECT_TRUE(tree->ScrollThumbRect().IsEmpty());

    // The batch turns 1500 additions into one rebuild. src is expanded only after it, hence the
    // explicit Rebuild.
    tree->BeginBatch();
    for (int i = 0; i < 1500; ++i) tree->AddChild(src, "file" + std::to_string(i) + ".txt", ItemKind::File, "");
    tree->EndBatch();
    src->expanded = true;
    tree->Rebuild();
    PumpEvents();
    const wxSize client = tree->GetClientSize();
    const wxRect track = tree->ScrollTrackRect();
    // The track is 8 px wide and keeps 6 px from the right, top and bottom edges. In a client area
    // of 300 by 600 that gives x = 286, y = 6 and a height of 588.
    EXPECT_EQ(track, wxRect(client.x - 14, 6, 8, client.y - 12));
    wxRect thumb = tree->LogicalScrollThumbRect();
    // At 28 px a row, the files alone take 42000 px. In a 600 px window a proportional thumb would
    // be about 8 px high, so the lower limit of 24 applies.
    EXPECT_EQ(thumb.height, 24);  // content many times the window
    EXPECT_EQ(thumb.y, 6);

    // Dragging to the bottom of the track reaches the end of the content.
    tree->ScrollThumbTo(client.y);
    thumb = tree->LogicalScrollThumbRect();
    EXPECT_EQ(thumb.y + thumb.height, client.y - 6);
    // A row revealed from the bottom scrolls back into view.
    tree->Select(a1);
    tree->RevealSelection();
    // Unscrolling the window's origin gives the content position at its top edge. The agent's row
    // was above the view, so that edge must now be at or above the top of the row.
    const int view = tree->CalcUnscrolledPosition(wxPoint(0, 0)).y;
    EXPECT_LE(view, tree->Rows()[RowOf(a1)].top);

    // Content a little taller than a large window: the longest thumb.
    tree->BeginBatch();
    while (src->children.size() > 18) tree->Remove(src->children.back().get());
    tree->EndBatch();
    PumpEvents();
    // Whether 18 files still overflow depends on the size of the window the test gets. The upper
    // limit of 64 is checked only if there is a thumb and the track has room for it.
    if (tree->ScrollTrackRect().height >= 64 && !tree->LogicalScrollThumbRect().IsEmpty()) {
        EXPECT_EQ(tree->LogicalScrollThumbRect().height, 64);
    }
}

TEST_F(TreeFixture, PaintHookRunsAndPulseOnlyWhileSomethingMoves) {
    int paints = 0;
    tree->on_painted = [&] { ++paints; };
    tree->SetDisplayContext(NavKind::ProjectAgents, alpha);
    // Lets the paints caused by the new context run out before counting starts. The 50 ms after
    // the mark is cleared serve the same purpose.
    PumpEvents(100ms);
    paints = 0;
    PumpEvents(150ms);
    EXPECT_EQ(paints, 0);  // nothing moves: no repaint
    tree->MarkAgentActive(a1, true);
    PumpEvents(150ms);
    EXPECT_GE(paints, 2);  // about nine at 16 ms; fewer on a loaded machine
    tree->MarkAgentActive(a1, false);
    PumpEvents(50ms);
    paints = 0;
    PumpEvents(150ms);
    EXPECT_EQ(paints, 0);
}

// Agent rows draw their provider's icon tinted in the row's colour.
TEST(AgentRowIcons, ProviderIconsLoadTintedAndTranslucent) {
    for (auto provider : {agents::domain::Provider::openai, agents::domain::Provider::anthropic,
                          agents::domain::Provider::meta}) {
        // The same colour is tried opaque and with an alpha of 120, as both kinds of tint have to
        // give a usable bitmap.
        EXPECT_TRUE(ui::LoadProviderIcon(provider, wxColour(147, 156, 167, 255), 12).IsOk());
        EXPECT_TRUE(ui::LoadProviderIcon(provider, wxColour(147, 156, 167, 120), 12).IsOk());
    }
}

// A sidebar showing every row kind, painted in a dark and a light theme.
class SidebarPicture : public ::testing::Test {
protected:
    // The theme is a global that other tests read as well. Resetting it here also covers the case
    // where an ASSERT leaves Shoot early.
    void TearDown() override {
        shared::currentTheme = shared::Theme::Dark();
        PumpEvents();
    }
    void Shoot(const shared::Theme& theme, const std::string& name) {
        // Set before the window is built, so that nothing in it is created under the previous
        // theme.
        shared::currentTheme = theme;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "sidebar", wxPoint(0, 0), wxSize(340, 1000));
        auto* sidebar = new ui::Sidebar(frame);
        frame->Show();
        ModernTree* tree = sidebar->tree;
        tree->Clear();
        TreeNode* ws = tree->AddRoot("Workspace", ItemKind::Workspace, "");
        TreeNode* project = tree->AddChild(ws, "brisquel", ItemKind::Project, "/tmp");
        TreeNode* builder = tree->AddChild(project, "builder", ItemKind::Agent, "");
        TreeNode* reviewer = tree->AddChild(project, "reviewer", ItemKind::Agent, "");
        TreeNode* idle = tree->AddChild(project, "docs writer", ItemKind::Agent, "");
        tree->AddChild(project, "nightly", ItemKind::Pipeline, "");
        // These two sessions live on the stack and name project as their parent without being
        // among its children. They reach the tree only through the session lists.
        TreeNode shell("zsh", ItemKind::Agent, project, "/tmp/brisquel");
        TreeNode device("pi@garden", ItemKind::Agent, project, "");
        sidebar->Navigate(NavKind::ProjectAgents, project);
        sidebar->SetServerSessions({&device});
        sidebar->SetTerminalSessions({&shell});
        tree->MarkAgentRunning(builder, true);
        tree->MarkAgentActive(builder, true);
        tree->SetAgentMetadata(builder, "OpenAI \u00B7 gpt-5 \u00B7 /tmp", wxDateTime::Now(),
                               agents::domain::Provider::openai, "", "", "feature/tree");
        tree->SetAgentMetadata(reviewer, "Anthropic \u00B7 opus", wxDateTime(1, wxDateTime::Mar, 2024, 9, 30),
                               agents::domain::Provider::anthropic, "", "PROJ-7", "");
        // The four entries cover different states and two levels: b and c hang below a, while d
        // stands beside it.
        tree->SetSubagents(builder, {Sub("a", ""), Sub("b", "a", "completed"), Sub("c", "a", "waiting"),
                                     Sub("d", "", "failed")});
        tree->Select(builder);
        tree->SetConnectedAgent(builder);
        PumpEvents(400ms);
        // Hover the reviewer to show the hover fill.
        const auto& rows = tree->Rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].node == idle && !rows[i].header) {
                // Row tops are content coordinates, and mouse events need window coordinates. The
                // 20 px put the pointer well inside the row instead of on its edge.
                SendMouse(tree, wxEVT_MOTION, tree->CalcScrolledPosition(wxPoint(120, rows[i].top + 20)));
                break;
            }
        // Swipe the device row open to show its delete button.
        tree->on_delete = [](TreeNode*) {};
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].node == &device) {
                wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
                wheel.m_wheelAxis = wxMOUSE_WHEEL_HORIZONTAL;
                wheel.m_wheelRotation = 120;
                wheel.SetPosition(tree->CalcScrolledPosition(wxPoint(120, rows[i].top + 20)));
                // The event is handled before the call returns, so SwipeNode can be checked
                // without running the event loop. The row still needs the 300 ms below to slide
                // open for the picture.
                tree->GetEventHandler()->ProcessEvent(wheel);
                break;
            }
        EXPECT_EQ(tree->SwipeNode(), &device);
        PumpEvents(300ms);
        const auto path = ScreenshotDir() / name;
        ASSERT_TRUE(SaveScreenshot(frame, path));
        wxImage image;
        ASSERT_TRUE(image.LoadFile(path.string(), wxBITMAP_TYPE_PNG));
        // The surface is the sidebar colour, not black.
        const wxColour& surface = theme.sidebarBackground;
        // A point near the left edge and 100 px above the bottom, chosen to hit bare background
        // instead of a row. The tolerance of 12 per channel allows for small differences in the
        // captured colour.
        const int x = 3, y = image.GetHeight() - 100;
        EXPECT_NEAR(image.GetRed(x, y), surface.Red(), 12);
        EXPECT_NEAR(image.GetGreen(x, y), surface.Green(), 12);
        EXPECT_NEAR(image.GetBlue(x, y), surface.Blue(), 12);
        // Both lists are emptied while device and shell still exist, since the tree holds pointers
        // to them.
        sidebar->SetTerminalSessions({});
        sidebar->SetServerSessions({});
        // Destroy only schedules the deletion of a top-level window. The pump after it lets that
        // happen before the next picture is taken.
        frame->Destroy();
        PumpEvents();
    }
};

TEST_F(SidebarPicture, DarkAndLight) {
    Shoot(shared::Theme::Dark(), "sidebar-dark.png");
    Shoot(shared::Theme::Light(), "sidebar-light.png");
}

}  // namespace
}  // namespace treetest
