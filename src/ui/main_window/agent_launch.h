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

class AgentLaunch {
public:
    // Either may be null: refusals are then silent, and without a repository
    // no session can be saved.
    AgentLaunch(projects::model::ProjectRepository* repository,
                notifications::application::NotificationService* notifications);

    // Checks the project and checkout folders, the session id and the tool
    // command, saves the session row and builds the start command. Nothing
    // when refused (the refusal was published).
    std::optional<PreparedLaunch> Prepare(const LaunchRequest& request, const LaunchPaths& paths,
                                          terminal::application::ToolResources resources);

    // The start failed: the saved row goes too, so the next start does not
    // offer a session that never ran. Publishes "Could not start".
    void StartFailed(const PreparedLaunch& launch, const std::string& label);

    // Publishes an Error with translated texts; "%s" in the message becomes
    // `value`.
    void Refuse(const char* title, const char* message, const std::string& value = {});

private:
    projects::model::ProjectRepository* repository_;
    notifications::application::NotificationService* notifications_;
};

}  // namespace ui::main_window
