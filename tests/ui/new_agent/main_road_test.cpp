// The main road from an empty HOME, driven as a user would: add a project,
// create an agent in the new agent dialog, configure it, and see its output
// in its tab. The real session host runs a stand-in agent tool found first on
// the login shell's PATH; the same stand-in answers the model listing.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/dirdlg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "support/host_run.h"
#include "notifications/application/notification_service.h"
#include "projects/model/project_repository.h"
#include "shared/core/private_files.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/agent_config/agent_config_dialog.h"
#include "ui/form_controls.h"
#include "ui/main_window/main_frame.h"
#include "ui/modern_button.h"
#include "ui/new_agent/agent_model_picker.h"
#include "ui/new_agent/new_agent_dialog.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/project_picker_popup.h"
#include "ui/tree/sidebar.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::gui;
using agents::domain::Provider;
using projects::model::ItemKind;
using projects::model::TreeNode;

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Lists one model when asked for its models, in its own time as the real tool
// does (the configuration dialog waits for the list); otherwise prints its
// arguments and echoes what is typed.
const char kStandIn[] =
    "#!/bin/sh\n"
    "if [ \"$1\" = --print ]; then\n"
    "  sleep 1\n"
    "  echo '{\"type\":\"control_response\",\"response\":{\"request_id\":\"brisquel-models\",\"subtype\":"
    "\"success\",\"response\":{\"models\":[{\"value\":\"road-model\",\"displayName\":\"Road\"}]}}}'\n"
    "  exit 0\n"
    "fi\n"
    "printf 'ARGS:'; printf '%s|' \"$@\"; echo ':END'\n"
    "while read -r line; do echo \"GOT:$line\"; done\n";

class MainRoad : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::BecomeSubreaper();
        const fs::path bin = dir.path() / "bin";
        testsupport::WriteFile(bin / "claude", kStandIn);
        fs::permissions(bin / "claude", fs::perms::owner_all);
        oldPath = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
        // A user's shell has its start-up file; without one zsh would offer
        // to write it.
        testsupport::WriteFile(fs::path(std::getenv("HOME")) / ".zshrc", "");
        // The folder chooser records recent folders there.
        fs::create_directories(fs::path(std::getenv("HOME")) / ".local/share");
        project = fs::canonical(dir.path()).string() + "/road";
        fs::create_directories(project);
        testsupport::WriteFile(fs::path(project) / "README", "road\n");
        const std::string git = "git -C '" + project + "' ";
        ASSERT_EQ(Shell(git + "init -q"), 0);
        ASSERT_EQ(Shell(git + "add README"), 0);
        ASSERT_EQ(Shell(git + "-c user.name=T -c user.email=t@example.invalid commit -q -m init"), 0);
    }

    void TearDown() override {
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        PumpEvents();
        // Whatever failed, no session is left running.
        projects::model::ProjectRepository repository((shared::core::UserDataDir() / "state.db").string());
        std::vector<std::string> sockets;
        for (const auto& row : repository.LoadOpenSessions()) sockets.push_back(row.socket_path);
        testsupport::EndDaemons(sockets);
        ::setenv("PATH", oldPath.c_str(), 1);
    }

    testsupport::TempDir dir;
    std::string oldPath, project;
};

// Launches from the configuration dialog as a user does, once its button can
// be pressed: it waits for the agent's model list.
void LaunchOnceItCan(ui::AgentConfigDialog* dialog) {
    EXPECT_TRUE(PumpUntil([&] { return dialog->LaunchButton()->IsEnabled(); }, 30s))
        << "the launch button stayed disabled";
    Click(dialog->LaunchButton());
}

// Picks `model` in a model choice once the listing has arrived, as a click
// in the list would.
bool ChooseModel(ui::AgentModelPicker* picker, const wxString& model) {
    if (!PumpUntil([&] { return picker->ModelIds().Index(model) != wxNOT_FOUND; }, 10s)) return false;
    const int index = picker->ModelIds().Index(model);
    picker->ModelControl()->SetSelection(index);
    wxCommandEvent chosen(wxEVT_CHOICE, picker->ModelControl()->GetId());
    chosen.SetInt(index);
    chosen.SetEventObject(picker->ModelControl());
    picker->ModelControl()->ProcessWindowEvent(chosen);
    return true;
}

// Answers the folder chooser with `folder`.
std::unique_ptr<ModalAnswerer> ChooseFolder(const std::string& folder) {
    return std::make_unique<ModalAnswerer>([folder](wxDialog* d) {
        auto* chooser = dynamic_cast<wxDirDialog*>(d);
        if (!chooser) return static_cast<int>(wxID_CANCEL);
        chooser->wxDirDialogBase::SetPath(folder);
        return static_cast<int>(wxID_OK);
    });
}

// Answers the new agent dialog: name, provider Anthropic and the model the
// stand-in listed.
std::unique_ptr<ModalAnswerer> NameNewAgent(const wxString& name) {
    return std::make_unique<ModalAnswerer>([name](wxDialog* d) {
        auto* dialog = dynamic_cast<ui::NewAgentDialog*>(d);
        if (!dialog) return static_cast<int>(wxID_CANCEL);
        dialog->Text()->ChangeValue(name);
        wxCommandEvent provider(wxEVT_CHOICE, dialog->Picker()->ProviderControl()->GetId());
        provider.SetInt(1);
        dialog->Picker()->ProviderControl()->ProcessWindowEvent(provider);
        EXPECT_EQ(dialog->Picker()->CurrentProvider(), Provider::anthropic);
        EXPECT_TRUE(ChooseModel(dialog->Picker(), "road-model"));
        Click(dialog->ConfirmButton());
        return static_cast<int>(wxID_NONE);
    });
}

// The agent rows the tree shows, in order.
std::vector<std::string> AgentRows(const ui::ModernTree& tree) {
    std::vector<std::string> labels;
    for (const auto& row : tree.Rows())
        if (row.node && row.node->kind == ItemKind::Agent && !row.header && !row.subagent)
            labels.push_back(row.node->label);
    return labels;
}

// Opens the project picker with a click on the sidebar's selector and clicks
// the row of `project` in it.
void PickProject(ui::Sidebar* sidebar, TreeNode* project) {
    SendMouse(sidebar->selector, wxEVT_LEFT_DOWN, wxPoint(20, 20));
    ASSERT_TRUE(PumpUntil([&] { return sidebar->picker && sidebar->picker->IsShown(); }, 2s));
    ui::ProjectPickerPopup* picker = sidebar->picker;
    const auto& listed = picker->projectNodes;
    const auto it = std::find(listed.begin(), listed.end(), project);
    ASSERT_NE(it, listed.end()) << "the picker lists " << listed.size() << " projects";
    const int index = static_cast<int>(it - listed.begin());
    ASSERT_GE(index, picker->firstVisible);
    ASSERT_LT(index, picker->firstVisible + picker->visibleRows);
    const wxPoint row(picker->content->GetClientSize().x / 2, picker->MenuTop() + picker->margin +
                                                                  picker->rowHeight * (index - picker->firstVisible) +
                                                                  picker->rowHeight / 2);
    ASSERT_EQ(picker->RowAt(row), index);
    SendMouse(picker->content, wxEVT_LEFT_DOWN, row);
    ASSERT_TRUE(PumpUntil([&] { return !picker->IsShown(); }, 2s));
}

TEST_F(MainRoad, AddProjectNewAgentConfigureAndSeeItsOutput) {
    auto* frame = new ui::MainFrame(nullptr, agents::application::LaunchPaths{
                                                 testsupport::BinDir().string(),
                                                 (testsupport::BinDir() / "resources").string()});
    frame->Show();
    std::vector<std::string> published;
    frame->Notifications().Subscribe(
        [&](const notifications::model::Notification& n) { published.push_back(n.title + ": " + n.message); });
    PumpEvents();
    ui::ModernTree& tree = *frame->GetSidebar()->tree;
    ASSERT_TRUE(tree.FirstChildOfRoot()->children.empty());

    // Add the project: the folder chooser is answered with its folder.
    {
        auto answer = ChooseFolder(project);
        frame->OnAddProjectRequested();
    }
    ASSERT_EQ(published, std::vector<std::string>{"Project added: New project folder added to workspace."});
    TreeNode* projectRow = frame->GetSidebar()->currentProject;
    ASSERT_NE(projectRow, nullptr);
    EXPECT_EQ(projectRow->path, project);

    // New agent (Ctrl+N): name, provider and a model the stand-in listed.
    {
        auto answer = NameNewAgent("Road");
        SendCharHook(frame, 'N', wxMOD_CONTROL);
        ASSERT_EQ(answer->Count(), 1);
    }
    TreeNode* agent = nullptr;
    for (const auto& child : projectRow->children)
        if (child->kind == ItemKind::Agent && child->label == "Road") agent = child.get();
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(tree.Selected(), agent);
    EXPECT_EQ(published.back(), "Agent created: Saved \"Road\" to this project.");
    const std::string checkout = frame->Repository()->LoadAgentConfig(project, "Road").checkout_path;
    ASSERT_FALSE(checkout.empty());

    // Configure: the dialog shows the agent's choice; confirming launches it.
    wxString configuredModel;
    {
        ModalAnswerer answer([&](wxDialog* d) {
            auto* dialog = dynamic_cast<ui::AgentConfigDialog*>(d);
            if (!dialog) return static_cast<int>(wxID_CANCEL);
            EXPECT_EQ(dialog->SelectedProvider(), Provider::anthropic);
            configuredModel = dialog->SelectedModel();
            LaunchOnceItCan(dialog);
            return static_cast<int>(wxID_NONE);
        });
        frame->ConfigureAgent(agent);
        ASSERT_EQ(answer.Count(), 1);
    }
    EXPECT_EQ(configuredModel, "road-model");
    EXPECT_EQ(published.back(), "Agent configured: Saved settings for \"Road\" (Anthropic).");
    ui::TerminalPane* pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->session_socket.empty());

    // Launching from the tree brings the running agent's tab forward.
    tree.on_launch(agent);
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
    EXPECT_TRUE(frame->Tabs()->IsShown());

    // Its output is on screen and it takes typed input.
    // The stand-in prints "ARGS:", its arguments and ":END" in writes of
    // their own: the line is read once it has ended.
    std::string args;
    ASSERT_TRUE(PumpUntil(
        [&] { return !(args = testsupport::gui::EndedLine(pane->TailLines(200), "ARGS:", ":END")).empty(); }, 30s))
        << pane->TailLines(200) << ::testing::PrintToString(published);
    EXPECT_NE(args.find("--model|road-model|"), std::string::npos) << args;
    pane->Write("hello road\r");
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("GOT:hello road") != std::string::npos; }, 30s))
        << pane->TailLines(200);
    // The agent works in its own worktree.
    EXPECT_EQ(pane->saved_launch.directory, checkout);
    PumpEvents(300ms);
    SaveScreenshot(frame, ScreenshotDir() / "main-road-agent-running.png");

    // A second project with its own agent; the picker switches between the
    // two and the tree shows each project's agents.
    const std::string second = fs::canonical(dir.path()).string() + "/second";
    fs::create_directories(second);
    testsupport::WriteFile(fs::path(second) / "README", "second\n");
    const std::string git = "git -C '" + second + "' ";
    ASSERT_EQ(Shell(git + "init -q"), 0);
    ASSERT_EQ(Shell(git + "add README"), 0);
    ASSERT_EQ(Shell(git + "-c user.name=T -c user.email=t@example.invalid commit -q -m init"), 0);
    {
        ModalAnswerer answer([&](wxDialog* d) {
            auto* chooser = dynamic_cast<wxDirDialog*>(d);
            if (!chooser) return static_cast<int>(wxID_CANCEL);
            chooser->wxDirDialogBase::SetPath(second);
            return static_cast<int>(wxID_OK);
        });
        frame->OnAddProjectRequested();
    }
    TreeNode* secondRow = frame->GetSidebar()->currentProject;
    ASSERT_NE(secondRow, nullptr);
    ASSERT_EQ(secondRow->path, second);
    int answered = 0;
    {
        ModalAnswerer answer([&](wxDialog* d) {
            auto* dialog = dynamic_cast<ui::NewAgentDialog*>(d);
            if (!dialog || answered++ > 0) return static_cast<int>(wxID_CANCEL);
            dialog->Text()->ChangeValue("Other");
            wxCommandEvent provider(wxEVT_CHOICE, dialog->Picker()->ProviderControl()->GetId());
            provider.SetInt(1);
            dialog->Picker()->ProviderControl()->ProcessWindowEvent(provider);
            EXPECT_TRUE(ChooseModel(dialog->Picker(), "road-model"));
            Click(dialog->ConfirmButton());
            return static_cast<int>(wxID_NONE);
        });
        SendCharHook(frame, 'N', wxMOD_CONTROL);
        ASSERT_EQ(answer.Count(), 1);
    }
    EXPECT_EQ(AgentRows(tree), std::vector<std::string>{"Other"});

    PickProject(frame->GetSidebar(), projectRow);
    EXPECT_EQ(frame->GetSidebar()->currentProject, projectRow);
    EXPECT_EQ(AgentRows(tree), std::vector<std::string>{"Road"});
    PumpEvents(300ms);
    SaveScreenshot(frame, ScreenshotDir() / "main-road-switched-project.png");

    PickProject(frame->GetSidebar(), secondRow);
    EXPECT_EQ(frame->GetSidebar()->currentProject, secondRow);
    EXPECT_EQ(AgentRows(tree), std::vector<std::string>{"Other"});
}


// What the first start, adding a project, creating an agent and launching it
// leave in ~/.tamberlode is the user's alone, under the usual umask: folders
// 0700, files 0600 (databases with their journal and WAL files included),
// and a data folder an earlier version left 0755 is 0700 after the start.
TEST_F(MainRoad, EverythingTheRoadLeavesInTheDataFolderIsPrivate) {
    const mode_t oldMask = ::umask(022);
    const fs::path data = shared::core::UserDataDir();
    fs::create_directories(data);
    ::chmod(data.c_str(), 0755);

    auto* frame = new ui::MainFrame(nullptr, agents::application::LaunchPaths{
                                                 testsupport::BinDir().string(),
                                                 (testsupport::BinDir() / "resources").string()});
    frame->Show();
    PumpEvents();
    {
        auto answer = ChooseFolder(project);
        frame->OnAddProjectRequested();
    }
    TreeNode* projectRow = frame->GetSidebar()->currentProject;
    ASSERT_NE(projectRow, nullptr);
    {
        auto answer = NameNewAgent("Private");
        SendCharHook(frame, 'N', wxMOD_CONTROL);
        ASSERT_EQ(answer->Count(), 1);
    }
    TreeNode* agent = nullptr;
    for (const auto& child : projectRow->children)
        if (child->kind == ItemKind::Agent && child->label == "Private") agent = child.get();
    ASSERT_NE(agent, nullptr);
    {
        ModalAnswerer answer([&](wxDialog* d) {
            auto* dialog = dynamic_cast<ui::AgentConfigDialog*>(d);
            if (!dialog) return static_cast<int>(wxID_CANCEL);
            LaunchOnceItCan(dialog);
            return static_cast<int>(wxID_NONE);
        });
        frame->ConfigureAgent(agent);
    }
    ui::TerminalPane* pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("ARGS:") != std::string::npos; }, 30s))
        << pane->TailLines(200);
    PumpEvents(300ms);
    // A write in progress on state.db has its journal beside it; it lasts only
    // as long as the write, so one is held open while the folder is looked at.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open((data / "state.db").c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO app_state VALUES ('probe', 'x');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);

    // Every entry of ours is closed to group and others (databases 0600,
    // scripts 0700). An agent's checkout is a copy of the project that git
    // makes with the project's modes; it is reached only through the private
    // workspaces folder, so it is not looked into.
    std::vector<std::string> open;
    std::vector<std::string> seen;
    const fs::path workspaces = data / "workspaces";
    for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
        const std::string name = fs::relative(it->path(), data).string();
        seen.push_back(name);
        if (it->path().parent_path() == workspaces && S_ISDIR(st.st_mode)) {
            it.disable_recursion_pending();
            continue;
        }
        const bool database = S_ISREG(st.st_mode) && name.find(".db") != std::string::npos;
        if ((st.st_mode & 077) != 0 || (database && (st.st_mode & 0777) != 0600)) open.push_back(name);
    }
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(open.empty()) << ::testing::PrintToString(open);
    for (const char* made : {"state.db", "state.db-journal", "notifications.db", "workspaces"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), made), seen.end())
            << made << " " << ::testing::PrintToString(seen);
    sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    ::umask(oldMask);
}

}  // namespace
