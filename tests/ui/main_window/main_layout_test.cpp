#include <filesystem>

#include <wx/splitter.h>

#include <gtest/gtest.h>

#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/main_frame.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"

namespace {

using testsupport::gui::FindWindowByName;
using testsupport::gui::PumpEvents;

class MainLayout : public ::testing::Test {
protected:
    void TearDown() override {
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        PumpEvents();
    }
};

TEST_F(MainLayout, SidebarLeftContentRightWelcomeFirst) {
    auto* frame = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(":memory:"));
    frame->Show();
    PumpEvents(std::chrono::milliseconds(100));

    auto* splitter = dynamic_cast<wxSplitterWindow*>(FindWindowByName("splitter", frame));
    ASSERT_NE(splitter, nullptr);
    EXPECT_TRUE(splitter->IsSplit());
    EXPECT_EQ(splitter->GetSplitMode(), wxSPLIT_VERTICAL);
    EXPECT_EQ(splitter->GetMinimumPaneSize(), 240);
    ASSERT_NE(frame->GetSidebar(), nullptr);
    EXPECT_EQ(frame->GetSidebar()->GetParent(), splitter->GetWindow1());
    EXPECT_EQ(frame->ContentPanel(), splitter->GetWindow2());
    EXPECT_EQ(splitter->GetSashPosition(), 320);

    wxWindow* header = FindWindowByName("workspace-header-actions", frame);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->GetParent(), frame->ContentPanel());
    EXPECT_NE(FindWindowByName("orchestrator-view-toggle", header), nullptr);
    EXPECT_NE(header->FindWindow(wxID_PREFERENCES), nullptr);

    // One content view at a time: the welcome pane, then the tabs.
    ASSERT_NE(frame->Welcome(), nullptr);
    EXPECT_EQ(FindWindowByName("workspace-welcome", frame), frame->Welcome());
    ASSERT_NE(frame->Tabs(), nullptr);
    EXPECT_TRUE(frame->Welcome()->IsShown());
    EXPECT_FALSE(frame->Tabs()->IsShown());
    std::filesystem::create_directories(testsupport::gui::ScreenshotDir());
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "main_layout.png");

    EXPECT_FALSE(frame->Tutorial()->IsShown());
    frame->Welcome()->on_start();
    EXPECT_FALSE(frame->Welcome()->IsShown());
    EXPECT_TRUE(frame->Tutorial()->IsShown());
    EXPECT_FALSE(frame->Tabs()->IsShown());
    frame->ShowAgentContent();
    EXPECT_FALSE(frame->Tutorial()->IsShown());
    EXPECT_TRUE(frame->Tabs()->IsShown());
    frame->ShowWelcome();
    EXPECT_TRUE(frame->Welcome()->IsShown());
    EXPECT_FALSE(frame->Tutorial()->IsShown());
    EXPECT_FALSE(frame->Tabs()->IsShown());

    EXPECT_NE(frame->Projects(), nullptr);
    EXPECT_NE(frame->Agents(), nullptr);
    EXPECT_NE(frame->Pipelines(), nullptr);

    // A second build (from the document commands) adds nothing.
    wxSplitterWindow* before = splitter;
    frame->ShowMain();
    EXPECT_EQ(FindWindowByName("splitter", frame), before);
}

TEST_F(MainLayout, FillsTheTreeAndReselectsTheLastProject) {
    testsupport::TempDir dir;
    const std::filesystem::path first = dir.path() / "alpha";
    const std::filesystem::path second = dir.path() / "beta";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    const std::string db = (dir.path() / "state.db").string();
    {
        projects::model::ProjectRepository repo(db);
        ASSERT_TRUE(repo.AddProject("alpha", first.string()));
        ASSERT_TRUE(repo.AddProject("beta", second.string()));
        ASSERT_TRUE(repo.SaveSelectedProjectPath(second.string()));
    }
    auto* frame = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(db));
    ui::ModernTree* tree = frame->GetSidebar()->tree;
    ASSERT_NE(tree, nullptr);
    std::vector<std::string> paths;
    for (const auto& child : tree->Root()->children) paths.push_back(child->path);
    EXPECT_EQ(paths, (std::vector<std::string>{first.string(), second.string()}));
    ASSERT_NE(frame->GetSidebar()->currentProject, nullptr);
    EXPECT_EQ(frame->GetSidebar()->currentProject->path, second.string());
}

}  // namespace
