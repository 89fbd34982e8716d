#pragma once

// What an agent launch decides before a terminal opens: the folder checks,
// the configuration and its session id, the local environment, the tool's
// command line, the saved session row and the session host's start command.
// The window only opens the tab, starts the plan and records the outcome.
// Every refusal the user must see is published as an Error notification.

#include <functional>
#include <optional>
#include <string>

#include "agents/domain/agent.h"
#include "terminal/application/agent_command_line.h"

namespace notifications::application {
class NotificationService;
}
namespace projects::application {
class EnvironmentService;
}
namespace projects::model {
class ProjectRepository;
}

namespace agents::application {

// Where the programs and resource files are.
struct LaunchPaths {
    std::string executableDir;
    std::string resourcesDir;
    // The folder new sessions' sockets go to when it can be used safely;
    // empty for the usual one (see terminal::application::ChooseSessionFolder).
    std::string sessionFolder = {};
};

struct LaunchRequest {
    std::optional<agents::domain::Agent> config;  // the agent's stored configuration, when it has one
    std::string label;                            // the agent row's label
    bool hasProject = false;
    std::string projectPath;
    std::string prompt;  // first message, may be empty
    bool capturedEnvironment = false;
};

enum class LaunchStep {
    Refused,                 // the reason was published (or needs no words)
    NeedsConfiguration,      // the agent was never configured: ask for it instead
    EnvironmentUnavailable,  // the checkout's local environment cannot be used: `error` says why
    Ready,
};

struct LaunchPlan {
    LaunchStep step = LaunchStep::Refused;
    agents::domain::Agent agent;  // the copy the launch runs (session id trimmed)
    bool remote = false;          // signs in through the system SSH client: no session host, no saved row
    std::string workingDirectory;
    std::string socketPath;                     // the saved session's socket; empty for a remote agent
    terminal::application::AgentCommand start;  // the session host's start command; empty for a remote agent
    std::string error;
    // For the tab, once started: the usual session folder could not be used
    // (which, and why) and where the session is instead. Empty otherwise.
    std::string notice;
};

// An agent's saved session whose command still runs.
struct LiveSession {
    std::string socketPath;
    bool heldElsewhere = false;  // another client is attached to it
};

// The note that tells an agent about its checkout's local environment.
std::string LocalEnvironmentNote(const std::string& checkout, const std::string& url);

// The folder a local agent's tool runs in: its checkout (real path) when it
// has one, else its project folder. A checkout that cannot be resolved (gone
// meanwhile) is given as stored.
std::string AgentFolder(const agents::domain::Agent& agent, const std::string& projectPath);

class AgentLaunch {
public:
    using Translate = std::function<std::string(const std::string&)>;
    // The environment service, created by its owner on first use.
    using Environments = std::function<projects::application::EnvironmentService*()>;

    // The repository and the notifications may be null: refusals are then
    // silent, and without a repository no session can be saved. Texts stay
    // English without `translate`.
    AgentLaunch(projects::model::ProjectRepository* repository,
                notifications::application::NotificationService* notifications, LaunchPaths paths,
                Translate translate = {}, Environments environments = {});

    // The project folder (not needed by a remote agent) and the checkout.
    // Comes first: a launch that passes it replaces the agent's previous
    // terminal, whatever the decision says next.
    bool CheckFolders(const LaunchRequest& request);
    // The agent's saved session that still runs, if any: a launch attaches
    // it instead of starting a second copy of the agent. Saved sessions of
    // the agent found ended or gone are forgotten on the way (an ended one's
    // daemon is told to stop), so that only the session a launch starts
    // next is left to restore.
    std::optional<LiveSession> FindLiveSession(const LaunchRequest& request);
    // Every further step up to opening the terminal. A Ready local plan has
    // its session row saved: the caller either starts it or gives it up
    // through StartFailed or Abandon.
    LaunchPlan Decide(const LaunchRequest& request, terminal::application::ToolResources resources = {});

    // The start failed: the saved row goes too, so the next start does not
    // offer a session that never ran. Publishes "Could not start".
    void StartFailed(const std::string& socketPath, const std::string& label);
    // The plan was not started and the user was told otherwise: its row goes.
    void Abandon(const LaunchPlan& plan);

private:
    void Refuse(const char* title, const char* message, const std::string& value = {});
    std::string Tr(const char* english) const;
    // Resources left empty are taken from the application: its resource
    // files, the pinned local models and the project folder's model catalog.
    std::optional<terminal::application::AgentCommand> ToolCommand(const agents::domain::Agent& agent,
                                                                   const std::string& prompt,
                                                                   const std::string& projectFolder,
                                                                   terminal::application::ToolResources resources);
    // A socket in a folder that can be used safely, saved as the request's
    // session; empty (the reason published) when there is none.
    std::string SaveSession(const LaunchRequest& request, std::string& notice);
    terminal::application::AgentCommand StartCommand(const terminal::application::AgentCommand& tool,
                                                     const std::string& socketPath, const std::string& exportText,
                                                     bool capturedEnvironment) const;

    projects::model::ProjectRepository* repository_;
    notifications::application::NotificationService* notifications_;
    LaunchPaths paths_;
    Translate translate_;
    Environments environments_;
};

}  // namespace agents::application
