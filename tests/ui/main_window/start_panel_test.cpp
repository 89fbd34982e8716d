// The agent start panel with a real session host and a stand-in agent tool:
// its button starts a stopped agent and, once the agent runs, stops it.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <wx/stattext.h>

#include <gtest/gtest.h>

#include "support/host_run.h"
#include "shared/language.h"
#include "shared/phosphor.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_frame.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

// A name that would be read as markup if it were not escaped.
constexpr const char* kAgent = "R&D <bot>";

class StartPanel : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::BecomeSubreaper();
        shared::SetLanguage(shared::Language::English);
        static const bool iconFont = shared::phosphor::Load();
        (void)iconFont;
        const auto bin = dir_ / "bin";
        testsupport::WriteFile(bin / "claude", "#!/bin/sh\necho READY\nwhile read -r line; do echo \"GOT:$line\"; done\n");
        std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
        oldPath_ = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
        project_ = std::filesystem::canonical(std::filesystem::path(dir_.path())).string() + "/project";
        std::filesystem::create_directories(project_);
        db_ = (dir_ / "state.db").string();
        projects::model::ProjectRepository repo(db_);
        ASSERT_TRUE(repo.AddProject("project", project_));
        ASSERT_TRUE(repo.SaveAgent(project_, kAgent));
        agents::domain::Agent config;
        config.name = kAgent;
        config.provider = agents::domain::Provider::anthropic;
        ASSERT_TRUE(repo.SaveAgentConfig(project_, kAgent, config, std::nullopt));
        ASSERT_TRUE(repo.SaveSelectedProjectPath(project_));
    }

    void TearDown() override {
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        PumpEvents();
        projects::model::ProjectRepository repo(db_);
        std::vector<std::string> sockets;
        for (const auto& row : repo.LoadOpenSessions()) sockets.push_back(row.socket_path);
        testsupport::EndDaemons(sockets);
        ::setenv("PATH", oldPath_.c_str(), 1);
    }

    testsupport::TempDir dir_;
    std::string oldPath_, project_, db_;
};

TEST_F(StartPanel, StartsAStoppedAgentAndStopsARunningOne) {
    auto* frame = new ui::MainFrame(
        std::make_unique<projects::model::ProjectRepository>(db_),
        agents::application::LaunchPaths{testsupport::BinDir().string(), (testsupport::BinDir() / "resources").string()});
    frame->SetSize(1600, 1000);
    frame->Show();
    PumpEvents(50ms);
    ui::ModernTree* tree = frame->GetSidebar()->tree;
    ASSERT_FALSE(tree->FirstChildOfRoot()->children.empty());
    projects::model::TreeNode* project = tree->FirstChildOfRoot()->children.front().get();
    ASSERT_EQ(frame->GetSidebar()->currentProject, project) << "the saved project is selected again";
    ASSERT_FALSE(project->children.empty());
    projects::model::TreeNode* agent = project->children.front().get();
    ASSERT_EQ(agent->label, kAgent);

    auto* button = dynamic_cast<ui::ModernButton*>(testsupport::gui::FindWindowByName("start-agent", frame));
    ASSERT_NE(button, nullptr);
    wxStaticText* title = nullptr;
    for (wxWindow* child : frame->StartPanel()->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child)) title = text;
    ASSERT_NE(title, nullptr);

    // Selecting the stopped agent shows its start panel.
    tree->Select(agent);
    EXPECT_TRUE(frame->StartPanel()->IsShown());
    EXPECT_EQ(frame->StartStateAgent(), agent);
    EXPECT_EQ(button->GetLabel(), "Start agent");
    EXPECT_EQ(title->GetLabel(), "Start R&D <bot>");
    // The label was accepted as markup (bold by markup, not by the fallback
    // font), so its characters were escaped.
    EXPECT_EQ(title->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_EQ(tree->Connected(), agent);
    PumpEvents(100ms);
    std::filesystem::create_directories(testsupport::gui::ScreenshotDir());
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "start_panel.png");

    // The button launches it into a tab.
    button->Activate();
    ui::TerminalPane* pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(frame->Tabs()->IsShown());
    EXPECT_FALSE(frame->StartPanel()->IsShown());
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("READY") != std::string::npos; }, 30s))
        << pane->TailLines(200);
    EXPECT_TRUE(frame->IsAgentBusy(agent));

    // The tree's focus action brings its terminal back to the front, and the
    // tree marks it as the connected agent.
    frame->ShowAgentEmptyState(project);
    EXPECT_EQ(tree->Connected(), nullptr);
    tree->on_focus(agent);
    EXPECT_TRUE(frame->Tabs()->IsShown());
    EXPECT_EQ(frame->Tabs()->GetCurrentTerminal(), pane);
    EXPECT_EQ(tree->Connected(), agent);

    // Shown again while it runs, the panel offers to stop it.
    frame->ShowAgentStartState(agent);
    EXPECT_EQ(button->GetLabel(), "Stop agent");
    EXPECT_EQ(title->GetLabel(), "Stop R&D <bot>");

    // A running agent selected in the tree brings its terminal forward.
    tree->Select(project);
    tree->Select(agent);
    EXPECT_TRUE(frame->Tabs()->IsShown());
    EXPECT_FALSE(frame->StartPanel()->IsShown());

    frame->ShowAgentStartState(agent);
    testsupport::gui::ModalAnswerer answer([](wxDialog* d) {
        auto* dialog = dynamic_cast<ui::ModalMessageDialog*>(d);
        if (!dialog) return wxID_CANCEL;
        testsupport::gui::Click(dialog->YesButton());
        return wxID_NONE;
    });
    button->Activate();
    EXPECT_EQ(answer.Count(), 1) << "stopping asks first";
    ASSERT_TRUE(PumpUntil([&] { return frame->PaneForAgent(agent) == nullptr; }, 10s));
    EXPECT_FALSE(frame->IsAgentBusy(agent));
}

}  // namespace
