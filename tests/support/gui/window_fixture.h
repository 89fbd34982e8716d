#pragma once

// A main window over a real state.db in a temporary folder, with one project
// and a folder for stand-in agent tools first on PATH. Every session daemon
// a test leaves behind is ended in TearDown.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_run.h"
#include "notifications/application/notification_service.h"
#include "projects/model/project_repository.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_frame.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace testsupport {

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        BecomeSubreaper();
        shared::SetLanguage(shared::Language::English);
        root_ = std::filesystem::canonical(dir_.path()).string();
        project_ = root_ + "/project";
        std::filesystem::create_directories(project_);
        std::filesystem::create_directories(dir_ / "bin");
        oldPath_ = std::getenv("PATH");
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath_).c_str(), 1);
        db_ = root_ + "/state.db";
        ASSERT_TRUE(projects::model::ProjectRepository(db_).AddProject("project", project_));
    }

    void TearDown() override {
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        gui::PumpEvents();
        std::vector<std::string> sockets;
        for (const auto& row : projects::model::ProjectRepository(db_).LoadOpenSessions())
            sockets.push_back(row.socket_path);
        EndDaemons(sockets);
        ::setenv("PATH", oldPath_.c_str(), 1);
    }

    // Saves agent `name` of the fixture's project, configured as `config`
    // (an Anthropic agent by default).
    void SaveConfiguredAgent(const std::string& name, agents::domain::Agent config = AnthropicAgent()) {
        projects::model::ProjectRepository repository(db_);
        ASSERT_TRUE(repository.SaveAgent(project_, name));
        config.name = name;
        ASSERT_TRUE(repository.SaveAgentConfig(project_, name, config, std::nullopt));
    }
    static agents::domain::Agent AnthropicAgent() {
        agents::domain::Agent agent;
        agent.provider = agents::domain::Provider::anthropic;
        return agent;
    }

    // The stand-in `claude`: a shell script with this body.
    void StandInTool(const std::string& script) {
        WriteFile(dir_ / "bin" / "claude", "#!/bin/sh\n" + script);
        std::filesystem::permissions(dir_ / "bin" / "claude", std::filesystem::perms::owner_all);
    }

    // A shown window whose programs are looked up in `executableDir`, with
    // its saved sessions attached again and the project on screen (so its
    // terminals are shown); every notification it publishes is kept as
    // "title: message".
    ui::MainFrame* OpenWindow(const std::string& executableDir = BinDir().string()) {
        auto* frame =
            new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(db_),
                              agents::application::LaunchPaths{executableDir, (BinDir() / "resources").string()});
        frame->Show();
        // Saved sessions are attached while the shown window is idle.
        gui::PumpUntil([&] { return !frame->RestoringSessions(); }, std::chrono::seconds(60));
        for (const auto& project : frame->GetSidebar()->tree->FirstChildOfRoot()->children)
            if (project->path == project_) frame->GetSidebar()->Navigate(ui::NavKind::ProjectAgents, project.get());
        frame->Notifications().Subscribe(
            [this](const notifications::model::Notification& n) { published_.push_back(n.title + ": " + n.message); });
        return frame;
    }

    static projects::model::TreeNode* FindAgent(ui::MainFrame* frame, const std::string& label) {
        for (const auto& project : frame->GetSidebar()->tree->FirstChildOfRoot()->children)
            for (const auto& child : project->children)
                if (child->kind == projects::model::ItemKind::Agent && child->label == label) return child.get();
        return nullptr;
    }

    TempDir dir_;
    std::string root_, project_, db_, oldPath_;
    std::vector<std::string> published_;
};

}  // namespace testsupport
