#pragma once

// The part of an agent launch that decides and prepares, without a window:
// folder checks, the session id check, the tool command, the saved session
// row and the session host's start command. Every refusal is published as
// an Error notification with its translated title and message.

#include <optional>
#include <string>

#include "agents/domain/agent.h"
#include "terminal/application/agent_command_line.h"

namespace notifications::application {
class NotificationService;
}
namespace projects::model {
class ProjectRepository;
}

namespace ui::main_window {

struct LaunchRequest {
    agents::domain::Agent config;  // the agent's stored configuration
    std::string label;             // the agent row's label
    bool hasProject = false;
    std::string projectPath;
    std::string prompt;            // first message, may be empty
    std::string exportText;        // local environment exports, quoted
    std::string workingDirectory;  // empty: the project folder
    bool capturedEnvironment = false;
};

// Where the programs and resource files are.
struct LaunchPaths {
    std::string executableDir;
    std::string resourcesDir;
};

struct PreparedLaunch {
    agents::domain::Agent agent;  // the copy the launch runs (session id trimmed)
    std::string socketPath;  // empty for a remote (SSH) agent, which has no session host
    std::string workingDirectory;
    terminal::application::AgentCommand start;
};

// The note that tells an agent about its checkout's local environment.
std::string LocalEnvironmentNote(const std::string& checkout, const std::string& url);

class AgentLaunch {
public:
    // Either may be null: refusals are then silent, and without a repository
    // no session can be saved.
    AgentLaunch(projects::model::ProjectRepository* repository,
                notifications::application::NotificationService* notifications);

    // All steps below in order, for a launch that needs no window in
    // between. Nothing when refused (the refusal was published).
    std::optional<PreparedLaunch> Prepare(const LaunchRequest& request, const LaunchPaths& paths,
                                          terminal::application::ToolResources resources);

    // The project folder (not needed by a remote agent) and the checkout.
    bool CheckFolders(const LaunchRequest& request);
    // The configuration with its session id trimmed, when that id is valid.
    std::optional<agents::domain::Agent> WithCheckedSessionId(const agents::domain::Agent& config);
    // The tool with its resume and prompt arguments, when it can run.
    std::optional<terminal::application::AgentCommand> ToolCommand(const agents::domain::Agent& agent,
                                                                    const std::string& prompt,
                                                                    const LaunchPaths& paths,
                                                                    terminal::application::ToolResources resources);
    // Draws a socket path and saves the session row under it; empty when
    // the session host is missing or the row could not be saved.
    std::string SaveSession(const LaunchRequest& request, const LaunchPaths& paths);
    // The session host's start command for `tool`: the subagent host in front
    // when it is beside the application, inside the login shell.
    terminal::application::AgentCommand StartCommand(const terminal::application::AgentCommand& tool,
                                                     const std::string& socketPath, const LaunchRequest& request,
                                                     const LaunchPaths& paths) const;

    // The start failed: the saved row goes too, so the next start does not
    // offer a session that never ran. Publishes "Could not start".
    void StartFailed(const std::string& socketPath, const std::string& label);
    void StartFailed(const PreparedLaunch& launch, const std::string& label) { StartFailed(launch.socketPath, label); }

    // Publishes an Error with translated texts; "%s" in the message becomes
    // `value`.
    void Refuse(const char* title, const char* message, const std::string& value = {});

private:
    projects::model::ProjectRepository* repository_;
    notifications::application::NotificationService* notifications_;
};

}  // namespace ui::main_window
