#include "support/temp_dir.h"
#include "ui/main_window/terminal_session_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using projects::model::ItemKind;
using projects::model::TreeNode;
using ui::ShellTab;

TEST(PlainTerminals, RowsFollowTheTabs) {
    TreeNode project("p", ItemKind::Project, nullptr, "/srv/p");
    int a = 0, b = 0;
    ui::TerminalSessionRows rows;
    auto listed = rows.Refresh({{&a, "Terminal 1", &project, ""}, {&b, "Terminal 2", nullptr, "/tmp/x"}});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->label, "Terminal 1");
    EXPECT_EQ(listed[0]->parent, &project);
    EXPECT_EQ(listed[0]->path, "/srv/p");
    EXPECT_EQ(listed[0]->kind, ItemKind::Agent);
    EXPECT_EQ(listed[1]->parent, nullptr);
    EXPECT_EQ(listed[1]->path, "/tmp/x");
    TreeNode* first = listed[0];

    // Renaming a tab renames its row (same node); closing one drops its row.
    listed = rows.Refresh({{&a, "build", &project, ""}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], first);
    EXPECT_EQ(first->label, "build");
    EXPECT_EQ(rows.RowFor(&b), nullptr);
    EXPECT_EQ(rows.size(), 1u);

    // No project and no launch folder: the home folder, no parent.
    listed = rows.Refresh({{&b, "Terminal 3", nullptr, ""}});
    EXPECT_EQ(listed[0]->path, std::getenv("HOME"));
    EXPECT_EQ(rows.RowFor(&a), nullptr);
}

}  // namespace
