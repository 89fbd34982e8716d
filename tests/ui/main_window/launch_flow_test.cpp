// Launching agents from the window: every refusal, the launch that cannot
// start, and launching again after the agent ended (from the tree or from
// the terminal's restart request).

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/host_run.h"
#include "support/gui/window_fixture.h"
#include "notifications/application/notification_service.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

// The agent records below name only the fields a case needs; the rest keep
// their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace std::chrono_literals;
using agents::domain::Agent;
using agents::domain::Provider;
using projects::model::ProjectRepository;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class LaunchFlow : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        gone_ = root_ + "/gone";
    }

    void SaveAgent(const std::string& project, const std::string& name, Agent config) {
        ProjectRepository repo(db_);
        ASSERT_TRUE(repo.SaveAgent(project, name));
        config.name = name;
        ASSERT_TRUE(repo.SaveAgentConfig(project, name, config, std::nullopt));
    }

    std::vector<ProjectRepository::OpenSession> Rows() const { return ProjectRepository(db_).LoadOpenSessions(); }

    std::string gone_;
};

TEST_F(LaunchFlow, EachRefusalPublishesItsNotificationAndLeavesNoTab) {
    {
        ProjectRepository repo(db_);
        std::filesystem::create_directories(gone_);
        ASSERT_TRUE(repo.AddProject("gone", gone_));
    }
    SaveAgent(gone_, "Gone", Agent{.provider = Provider::anthropic});
    SaveAgent(project_, "Checkout", Agent{.provider = Provider::anthropic, .checkout_path = root_ + "/no-checkout"});
    SaveAgent(project_, "BadId", Agent{.provider = Provider::anthropic, .session_id = "claude --resume abc"});
    SaveAgent(project_, "Local", Agent{.provider = Provider::ollama});
    SaveAgent(project_, "Deep", Agent{.provider = Provider::deepseek});
    SaveAgent(project_, "NoHost", Agent{.provider = Provider::anthropic});
    SaveAgent(project_, "Draft", Agent{.provider = Provider::anthropic, .configured = false});
    const testsupport::TempDir emptyBin;
    ui::MainFrame* frame = OpenWindow(emptyBin.str());
    // The project folder goes away while the window is open.
    std::filesystem::remove_all(gone_);

    struct Case {
        std::string agent;
        std::string expected;  // empty: nothing is published
    } cases[] = {
        {"Gone", "Project folder unavailable: Restore the project folder at \"" + gone_ +
                     "\", then launch the agent again. Previous terminal output was kept."},
        {"Checkout", "Workspace unavailable: Restore the workspace at \"" + root_ +
                         "/no-checkout\", then launch the agent again. The project folder will not be used instead."},
        {"BadId", "Agent launch failed: Paste only a valid session ID for the selected provider, not a resume command."},
        {"Local", "Agent launch failed: Choose and download a local model in agent settings, then launch again."},
        {"Deep", "Agent launch failed: Choose a model in agent settings, then launch again."},
        {"NoHost", "Agent launch failed: Could not save a restorable session or find the session host."},
        // Not configured: the configuration is asked for instead.
        {"Draft", ""},
    };
    for (const Case& c : cases) {
        published_.clear();
        projects::model::TreeNode* agent = FindAgent(frame, c.agent);
        ASSERT_NE(agent, nullptr) << c.agent;
        testsupport::gui::ModalAnswerer answer([](wxDialog*) { return wxID_CANCEL; });
        EXPECT_EQ(frame->LaunchAgent(agent), nullptr) << c.agent;
        EXPECT_EQ(published_, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected})
            << c.agent;
        EXPECT_EQ(frame->Tabs()->TabCount(), 0u) << c.agent;
        EXPECT_EQ(frame->PaneForAgent(agent), nullptr) << c.agent;
        EXPECT_TRUE(Rows().empty()) << c.agent;
    }
}

TEST_F(LaunchFlow, RefusalsAreTranslated) {
    SaveAgent(project_, "BadId", Agent{.provider = Provider::anthropic, .session_id = "--resume"});
    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* agent = FindAgent(frame, "BadId");
    ASSERT_NE(agent, nullptr);
    shared::SetLanguage(shared::Language::Spanish);
    EXPECT_EQ(frame->LaunchAgent(agent), nullptr);
    shared::SetLanguage(shared::Language::English);
    EXPECT_EQ(published_, std::vector<std::string>{"Falló el inicio del agente: Pega solo un ID de sesión válido para el "
                                                   "proveedor elegido, no un comando de reanudación."});
}

TEST_F(LaunchFlow, RemoteAgentNeedsNoProjectFolderAndSavesNoSession) {
    SaveAgent(project_, "Remote",
              Agent{.provider = Provider::anthropic, .ssh_host = "pi.local", .ssh_user = "pi", .ssh_port = 22,
                    .ssh_password = true});
    ui::MainFrame* frame = OpenWindow(testsupport::BinDir().string());
    std::filesystem::remove_all(project_);
    projects::model::TreeNode* agent = FindAgent(frame, "Remote");
    ASSERT_NE(agent, nullptr);
    frame->OnLaunchAgent(agent, nullptr, "First task", nullptr);
    // The folder is not needed; the terminal asks for the SSH password before
    // anything connects.
    EXPECT_TRUE(published_.empty());
    ASSERT_EQ(frame->Tabs()->TabCount(), 1u);
    ui::TerminalPane* pane = frame->Tabs()->TerminalAt(0);
    EXPECT_EQ(frame->PaneForAgent(agent), pane);
    EXPECT_TRUE(pane->IsSshPane());
    EXPECT_TRUE(pane->IsSshLoginVisible());
    EXPECT_FALSE(pane->IsRunning());
    EXPECT_EQ(pane->ssh_connection->host, "pi.local");
    EXPECT_TRUE(pane->session_socket.empty());
    EXPECT_TRUE(Rows().empty());
    // Launching again while the sign-in shows keeps that terminal.
    frame->OnLaunchAgent(agent, nullptr, wxString(), nullptr);
    ASSERT_EQ(frame->Tabs()->TabCount(), 1u);
    EXPECT_EQ(frame->Tabs()->TerminalAt(0), pane);
}

TEST_F(LaunchFlow, StartFailureKeepsTheTabAndForgetsTheSession) {
    SaveAgent(project_, "Builder", Agent{.provider = Provider::anthropic});
    // A session host that cannot run.
    const testsupport::TempDir brokenBin;
    testsupport::WriteFile(brokenBin / "brisquel_session_host", "not a program");
    std::filesystem::permissions(brokenBin / "brisquel_session_host", std::filesystem::perms::owner_read);
    ui::MainFrame* frame = OpenWindow(brokenBin.str());
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(frame->LaunchAgent(agent), nullptr);
    EXPECT_EQ(published_, std::vector<std::string>{"Agent launch failed: Could not start \"Builder\"."});
    ASSERT_EQ(frame->Tabs()->TabCount(), 1u);
    ui::TerminalPane* failed = frame->PaneForAgent(agent);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(frame->IsAgentBusy(agent));
    EXPECT_TRUE(Rows().empty()) << "a session that never ran is not offered at the next start";

    // The next launch replaces the failed tab and draws a new socket.
    frame->SetLaunchPaths({testsupport::BinDir().string(), (testsupport::BinDir() / "resources").string()});
    StandInTool("exec cat\n");
    published_.clear();
    const std::string oldSocket = failed->session_socket;
    ui::TerminalPane* pane = frame->LaunchAgent(agent);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(published_.empty());
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
    EXPECT_NE(pane->session_socket, oldSocket);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].socket_path, pane->session_socket);
    EXPECT_TRUE(pane->IsRunning());
}

TEST_F(LaunchFlow, EndedAgentKeepsItsTabAndLaunchesAgainFromTreeOrRestart) {
    SaveAgent(project_, "Builder", Agent{.provider = Provider::anthropic});
    // The tool ends with an error once it gets a line.
    StandInTool("echo DONE; touch \"$0.ran\"; read line; exit 3\n");
    const std::filesystem::path ran = dir_ / "bin" / "claude.ran";
    ui::MainFrame* frame = OpenWindow(testsupport::BinDir().string());
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);

    ui::TerminalPane* first = frame->LaunchAgent(agent);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(ran); }, 10s));
    ASSERT_TRUE(first->Write("\r"));
    // The window has handled the exit.
    ASSERT_TRUE(PumpUntil([&] { return !frame->GetSidebar()->tree->IsRunning(agent) && !first->IsRunning(); }, 10s));
    EXPECT_NE(first->TailLines(200).find("DONE"), std::string::npos) << "the tab keeps the last output";
    PumpEvents(100ms);
    // A natural exit keeps the tab and the saved row and says nothing.
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
    EXPECT_EQ(frame->PaneForAgent(agent), first);
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_TRUE(published_.empty());

    // From the tree: the old tab and its row go, a new session is saved.
    const std::string firstSocket = first->session_socket;
    std::filesystem::remove(ran);
    ui::TerminalPane* second = frame->LaunchAgent(agent);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_NE(Rows()[0].socket_path, firstSocket);
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(ran); }, 10s));
    ASSERT_TRUE(second->Write("\r"));
    ASSERT_TRUE(
        PumpUntil([&] { return !frame->GetSidebar()->tree->IsRunning(agent) && !second->IsRunning(); }, 10s));
    PumpEvents(100ms);

    // From the terminal's restart request.
    const std::string secondSocket = second->session_socket;
    ASSERT_TRUE(second->CanRestart());
    second->RequestRestart();
    // The replaced pane is gone (its memory may be reused): compare sockets.
    ASSERT_TRUE(PumpUntil(
        [&] { return frame->PaneForAgent(agent) && frame->PaneForAgent(agent)->session_socket != secondSocket; }, 20s));
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_NE(Rows()[0].socket_path, secondSocket);
    EXPECT_TRUE(published_.empty());
}

TEST_F(LaunchFlow, WorkspaceAgentRunsInItsCheckoutWithQuotedExportsAndTheEnvironmentNote) {
    // A folder name that would run a command if it were pasted unquoted.
    const std::string checkout = root_ + "/co'$(touch " + root_ + "/pwned)`touch " + root_ + "/pwned`";
    std::filesystem::create_directories(checkout);
    SaveAgent(project_, "Worker", Agent{.provider = Provider::openai, .checkout_path = checkout});
    testsupport::WriteFile(dir_ / "bin" / "codex",
                           "#!/bin/sh\n"
                           "[ \"$1\" = app-server ] && exit 0\n"  // the subagent host's own use
                           "printf '%s' \"$PWD\" > '" + root_ + "/cwd'\n"
                           "printf '%s' \"$BRISQUEL_CHECKOUT\" > '" + root_ + "/checkout'\n"
                           "printf '%s' \"$*\" > '" + root_ + "/arguments.tmp'\n"
                           "mv '" + root_ + "/arguments.tmp' '" + root_ + "/arguments'\n"
                           "exec cat\n");
    std::filesystem::permissions(dir_ / "bin" / "codex", std::filesystem::perms::owner_all);
    ui::MainFrame* frame = OpenWindow(testsupport::BinDir().string());
    projects::model::TreeNode* agent = FindAgent(frame, "Worker");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = frame->LaunchAgent(agent);
    ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
    EXPECT_EQ(pane->saved_launch.directory, checkout);
    ASSERT_TRUE(PumpUntil([&] { return !testsupport::ReadFile(root_ + "/arguments").empty(); }, 10s));
    // Written before it: the tool has started.
    EXPECT_NE(testsupport::ReadFile(root_ + "/arguments").find("Local environment (Beta): your checkout is " + checkout),
              std::string::npos)
        << testsupport::ReadFile(root_ + "/arguments");
    EXPECT_EQ(testsupport::ReadFile(root_ + "/cwd"), checkout);
    EXPECT_EQ(testsupport::ReadFile(root_ + "/checkout"), checkout);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/pwned")) << "the checkout path ran a command";
    // The environment lives beside the project database.
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/environments"));
}

TEST_F(LaunchFlow, StopAsksOnlyForARunningAgentAndAGonePaneChangesNothing) {
    SaveAgent(project_, "Builder", Agent{.provider = Provider::anthropic});
    SaveAgent(project_, "Idle", Agent{.provider = Provider::anthropic});
    StandInTool("exec cat\n");
    ui::MainFrame* frame = OpenWindow(testsupport::BinDir().string());
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);

    {
        testsupport::gui::ModalAnswerer answer([](wxDialog*) { return wxID_YES; });
        frame->StopAgent(FindAgent(frame, "Idle"));
        EXPECT_EQ(answer.Count(), 0) << "an agent that does not run is not asked about";
    }

    ui::TerminalPane* pane = frame->LaunchAgent(agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return pane->IsRunning(); }, 30s));
    const std::string socket = pane->session_socket;
    {
        // The tab goes while the question is open: the answer stops nothing.
        testsupport::gui::ModalAnswerer answer([&](wxDialog*) {
            frame->Tabs()->DeletePage(0);
            return wxID_YES;
        });
        frame->StopAgent(agent);
        EXPECT_EQ(answer.Count(), 1);
    }
    EXPECT_EQ(frame->Tabs()->TabCount(), 0u);
    EXPECT_TRUE(published_.empty());
    EXPECT_TRUE(Rows().empty()) << "the closed tab's row is gone";

    // Closing a running agent's tab asks the same question first.
    pane = frame->LaunchAgent(agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return pane->IsRunning(); }, 30s));
    for (int answerId : {wxID_NO, wxID_YES}) {
        testsupport::gui::ModalAnswerer answer([&](wxDialog* dialog) {
            EXPECT_EQ(dialog->GetTitle(), "Stop agent");
            return answerId;
        });
        frame->Tabs()->CloseTab(0);
        EXPECT_EQ(answer.Count(), 1);
        EXPECT_EQ(frame->Tabs()->TabCount(), answerId == wxID_NO ? 1u : 0u);
    }
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(frame->PaneForAgent(agent), nullptr);
}

TEST_F(LaunchFlow, UnusableEnvironmentStorageIsExplainedAndStartsNothing) {
    const std::string checkout = root_ + "/checkout";
    std::filesystem::create_directories(checkout);
    // A file where the environments folder belongs.
    testsupport::WriteFile(root_ + "/environments", "");
    SaveAgent(project_, "Worker", Agent{.provider = Provider::openai, .checkout_path = checkout});
    ui::MainFrame* frame = OpenWindow(testsupport::BinDir().string());
    projects::model::TreeNode* agent = FindAgent(frame, "Worker");
    ASSERT_NE(agent, nullptr);
    wxString caption;
    testsupport::gui::ModalAnswerer answer([&](wxDialog* dialog) {
        caption = dialog->GetTitle();
        return wxID_OK;
    });
    EXPECT_EQ(frame->LaunchAgent(agent), nullptr);
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(caption, "Local environment unavailable");
    EXPECT_EQ(frame->Tabs()->TabCount(), 0u);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(published_.empty());
}

}  // namespace
