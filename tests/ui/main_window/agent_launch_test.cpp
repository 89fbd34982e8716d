/*
 * Checks how a launch request is turned into a start command or refused, without opening a window
 * or running an agent. Tests start from a valid request made by the fixture, change what they are
 * about and pass it to Prepare. A refusal gives no value and publishes one error; a success gives
 * the command and, for a local agent, a socket path and a saved session record. StartFailed takes
 * that record back when the command could not be started.
 */
#include "ui/main_window/agent_launch.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "notifications/application/notification_service.h"
#include "projects/model/project_repository.h"
#include "shared/language.h"
#include "support/temp_dir.h"

namespace {

using agents::domain::Agent;
using agents::domain::Provider;
using notifications::model::Notification;
using notifications::model::NotificationKind;
using ui::main_window::AgentLaunch;
using ui::main_window::LaunchPaths;
using ui::main_window::LaunchRequest;

class AgentLaunchTest : public ::testing::Test {
protected:
    // Sets up what a launch needs to succeed: English texts, an existing project folder and a
    // session host file. An empty file will do, since nothing here runs it. Published
    // notifications are collected for the checks.
    void SetUp() override {
        shared::SetLanguage(shared::Language::English);
        std::filesystem::create_directories(project_);
        testsupport::WriteFile(exe_ / "brisquel_session_host", "");
        notifications_.Subscribe([this](const Notification& n) { published_.push_back(n); });
        paths_ = {exe_.str(), (exe_ / "no-resources").string()};
    }

    // Takes the agent by value, so a test gives only the fields it cares about. The name is always
    // set to "Builder", matching the label.
    LaunchRequest Request(Agent agent) {
        agent.name = "Builder";
        LaunchRequest request;
        request.config = agent;
        request.label = "Builder";
        request.hasProject = true;
        request.projectPath = project_.string();
        return request;
    }

    // Members are built in this order and destroyed in reverse: project_ needs dir_, and launch_
    // holds pointers to the repository and the notification service, so it has to come after them.
    testsupport::TempDir dir_;
    testsupport::TempDir exe_;
    std::filesystem::path project_ = dir_ / "project";
    projects::model::ProjectRepository repository_{":memory:"};
    notifications::application::NotificationService notifications_;
    std::vector<Notification> published_;
    LaunchPaths paths_;
    AgentLaunch launch_{&repository_, &notifications_};
};

TEST_F(AgentLaunchTest, EachRefusalPublishesItsErrorAndSavesNothing) {
    const std::string missing = (dir_ / "gone").string();
    struct Case {
        const char* what;
        // Breaks one thing in an otherwise valid launch. It works on copies made anew for each
        // case, so one case's change does not reach the next.
        std::function<void(LaunchRequest&, LaunchPaths&)> change;
        std::string title;
        std::string message;
    } cases[] = {
        {"project folder", [&](LaunchRequest& r, LaunchPaths&) { r.projectPath = missing; },
         "Project folder unavailable",
         "Restore the project folder at \"" + missing +
             "\", then launch the agent again. Previous terminal output was kept."},
        {"checkout", [&](LaunchRequest& r, LaunchPaths&) { r.config.checkout_path = missing; },
         "Workspace unavailable",
         "Restore the workspace at \"" + missing +
             "\", then launch the agent again. The project folder will not be used instead."},
        {"session id", [](LaunchRequest& r, LaunchPaths&) { r.config.session_id = "claude --resume x"; },
         "Agent launch failed", "Paste only a valid session ID for the selected provider, not a resume command."},
        {"local model", [](LaunchRequest& r, LaunchPaths&) { r.config.provider = Provider::ollama; },
         "Agent launch failed", "Choose and download a local model in agent settings, then launch again."},
        {"no model", [](LaunchRequest& r, LaunchPaths&) { r.config.provider = Provider::deepseek; },
         "Agent launch failed", "Choose a model in agent settings, then launch again."},
        {"no session host", [&](LaunchRequest&, LaunchPaths& p) { p.executableDir = missing; },
         "Agent launch failed", "Could not save a restorable session or find the session host."},
    };
    for (const Case& c : cases) {
        published_.clear();
        LaunchRequest request = Request(Agent{.provider = Provider::anthropic});
        LaunchPaths paths = paths_;
        c.change(request, paths);
        EXPECT_FALSE(launch_.Prepare(request, paths, {}).has_value()) << c.what;
        // Exactly one, so that a refusal neither goes unexplained nor is reported twice.
        ASSERT_EQ(published_.size(), 1u) << c.what;
        EXPECT_EQ(published_[0].kind, NotificationKind::Error) << c.what;
        EXPECT_EQ(published_[0].title, c.title) << c.what;
        EXPECT_EQ(published_[0].message, c.message) << c.what;
        // No session record may be left behind by a launch that never took place.
        EXPECT_TRUE(repository_.LoadOpenSessions().empty()) << c.what;
    }
}

TEST_F(AgentLaunchTest, RefusalsAreTranslated) {
    shared::SetLanguage(shared::Language::Spanish);
    LaunchRequest request = Request(Agent{.provider = Provider::anthropic});
    // An option where an ID belongs is refused just like a whole resume command, this time with
    // Spanish texts.
    request.config.session_id = "--resume";
    EXPECT_FALSE(launch_.Prepare(request, paths_, {}).has_value());
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0].title, "Falló el inicio del agente");
    EXPECT_EQ(published_[0].message,
              "Pega solo un ID de sesión válido para el proveedor elegido, no un comando de reanudación.");
}

TEST_F(AgentLaunchTest, SshAgentNeedsNoProjectFolderAndSavesNoSession) {
    LaunchRequest request = Request(Agent{.provider = Provider::anthropic, .ssh_host = "pi.local"});
    // The same missing folder stops a local agent in the refusal cases above; with an SSH host set
    // it is not required.
    request.projectPath = (dir_ / "gone").string();
    auto prepared = launch_.Prepare(request, paths_, {});
    ASSERT_TRUE(prepared.has_value());
    // An empty socket path goes with the absence of a saved session.
    EXPECT_TRUE(prepared->socketPath.empty());
    EXPECT_TRUE(published_.empty());
    EXPECT_TRUE(repository_.LoadOpenSessions().empty());
}

TEST_F(AgentLaunchTest, PreparedLaunchSavesItsSessionAndAFailedStartRemovesIt) {
    // Added only in this test; the expected command then runs claude through this second host.
    testsupport::WriteFile(exe_ / "brisquel_subagent_host", "");
    // The ID has a blank at each end, and both the prepared agent and the command must carry it
    // without them.
    LaunchRequest request = Request(Agent{.provider = Provider::anthropic, .session_id = " 0123abcd-0123-4567-89ab-0123456789ab "});
    request.prompt = "Hello";
    auto prepared = launch_.Prepare(request, paths_, {});
    ASSERT_TRUE(prepared.has_value());
    EXPECT_TRUE(published_.empty());
    EXPECT_EQ(prepared->agent.session_id, "0123abcd-0123-4567-89ab-0123456789ab");
    EXPECT_EQ(prepared->workingDirectory, project_.string());
    const std::string socket = prepared->socketPath;
    EXPECT_EQ(repository_.LoadOpenSessions(),
              (std::vector<projects::model::ProjectRepository::OpenSession>{{project_.string(), "Builder", socket}}));
    EXPECT_EQ(prepared->start.program, exe_.str() + "/brisquel_session_host");
    // The shell takes the word after the -c script as $0, so "agent-runner" is only a name and
    // "$@" starts at the subagent host. The "--" ends the options, so a prompt that begins with a
    // dash is still read as text.
    std::vector<std::string> expected{"start", socket, "/bin/zsh", "-lic", "exec \"$@\"", "agent-runner",
                                      exe_.str() + "/brisquel_subagent_host", "claude", socket + ".agents",
                                      "--name", "Builder", "--resume", "0123abcd-0123-4567-89ab-0123456789ab",
                                      "--", "Hello"};
    EXPECT_EQ(prepared->start.arguments, expected);

    // Prepare has already saved the session by now, so a failed start must remove the record as
    // well as publish the error.
    launch_.StartFailed(*prepared, "Builder");
    EXPECT_TRUE(repository_.LoadOpenSessions().empty());
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0].title, "Agent launch failed");
    EXPECT_EQ(published_[0].message, "Could not start \"Builder\".");
}

TEST_F(AgentLaunchTest, ClosedRepositoryCannotSaveTheSession) {
    // The folders on this path do not exist and SQLite does not create folders, so the repository
    // stays closed.
    projects::model::ProjectRepository closed((dir_ / "no/such/folder/state.db").string());
    ASSERT_FALSE(closed.IsOpen());
    AgentLaunch launch(&closed, &notifications_);
    EXPECT_FALSE(launch.Prepare(Request(Agent{.provider = Provider::openai}), paths_, {}).has_value());
    ASSERT_EQ(published_.size(), 1u);
    // The same message covers a missing session host, but here that file exists, so the closed
    // repository is the cause.
    EXPECT_EQ(published_[0].message, "Could not save a restorable session or find the session host.");
}

}  // namespace
