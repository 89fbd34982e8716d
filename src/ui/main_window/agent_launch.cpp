#include "ui/main_window/agent_launch.h"

#include <unistd.h>

#include <filesystem>

#include <wx/string.h>

#include "agents/domain/session_id.h"
#include "notifications/application/notification_service.h"
#include "projects/model/project_repository.h"
#include "shared/language.h"

namespace ui::main_window {
namespace {

namespace cl = terminal::application;

bool IsDirectory(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

bool Exists(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

std::string Trimmed(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

AgentLaunch::AgentLaunch(projects::model::ProjectRepository* repository,
                         notifications::application::NotificationService* notifications)
    : repository_(repository), notifications_(notifications) {}

void AgentLaunch::Refuse(const char* title, const char* message, const std::string& value) {
    if (!notifications_) return;
    wxString text = shared::Tr(message);
    text.Replace("%s", wxString::FromUTF8(value), false);
    notifications_->Publish(notifications::model::Notification::Error(shared::Tr(title).utf8_string(),
                                                                      text.utf8_string()));
}

std::optional<PreparedLaunch> AgentLaunch::Prepare(const LaunchRequest& request, const LaunchPaths& paths,
                                                   cl::ToolResources resources) {
    const agents::domain::Agent& config = request.config;
    if (request.hasProject && !IsDirectory(request.projectPath) && config.ssh_host.empty()) {
        Refuse("Project folder unavailable",
               "Restore the project folder at \"%s\", then launch the agent again. Previous terminal output was kept.",
               request.projectPath);
        return std::nullopt;
    }
    if (config.ssh_host.empty() && !config.checkout_path.empty() && !IsDirectory(config.checkout_path)) {
        Refuse("Workspace unavailable",
               "Restore the workspace at \"%s\", then launch the agent again. The project folder will not be used "
               "instead.",
               config.checkout_path);
        return std::nullopt;
    }

    PreparedLaunch launch;
    launch.agent = config;
    launch.agent.session_id = Trimmed(config.session_id);
    if (!agents::domain::ValidSessionId(launch.agent.provider, launch.agent.session_id)) {
        Refuse("Agent launch failed", "Paste only a valid session ID for the selected provider, not a resume command.");
        return std::nullopt;
    }
    launch.workingDirectory = request.workingDirectory.empty() ? request.projectPath : request.workingDirectory;
    // A remote agent signs in through the system SSH client: no tool command,
    // no session host and no saved session.
    if (!launch.agent.ssh_host.empty()) return launch;

    if (resources.claudeHooks.empty())
        resources.claudeHooks = cl::TerminalResource(cl::kClaudeHooksFile, paths.resourcesDir, paths.executableDir);
    if (resources.piExtension.empty())
        resources.piExtension = cl::TerminalResource(cl::kPiExtensionFile, paths.resourcesDir, paths.executableDir);
    if (resources.ollamaScript.empty())
        resources.ollamaScript = cl::TerminalResource(cl::kOllamaLaunchScript, paths.resourcesDir, paths.executableDir);
    cl::ToolCommand tool = cl::AgentLaunchCommand(launch.agent, request.prompt, resources);
    if (tool.refusal == cl::ToolRefusal::LocalModelUnavailable) {
        Refuse("Agent launch failed", "Choose and download a local model in agent settings, then launch again.");
        return std::nullopt;
    }
    if (tool.refusal == cl::ToolRefusal::NoModel) {
        Refuse("Agent launch failed", "Choose a model in agent settings, then launch again.");
        return std::nullopt;
    }

    std::string openCodeScript;
    if (tool.command.program == "opencode") {
        std::string script = cl::TerminalResource(cl::kOpenCodeLaunchScript, paths.resourcesDir, paths.executableDir);
        if (Exists(script)) openCodeScript = script;
    }

    launch.socketPath = cl::NewSessionSocketPath();
    const std::string sessionHost = paths.executableDir + "/" + cl::kSessionHostName;
    if (!Exists(sessionHost) || !repository_ ||
        !repository_->SaveOpenSession({request.projectPath, request.label, launch.socketPath})) {
        Refuse("Agent launch failed", "Could not save a restorable session or find the session host.");
        return std::nullopt;
    }
    std::string subagentHost = paths.executableDir + "/" + cl::kSubagentHostName;
    if (!Exists(subagentHost)) subagentHost.clear();
    const cl::AgentCommand wrapper = cl::ObservedCommand(tool.command, openCodeScript, subagentHost,
                                                         launch.socketPath, request.exportText,
                                                         request.capturedEnvironment);
    launch.start = cl::SessionStartCommand(sessionHost, launch.socketPath, wrapper);
    return launch;
}

void AgentLaunch::StartFailed(const PreparedLaunch& launch, const std::string& label) {
    if (repository_ && !launch.socketPath.empty()) repository_->DeleteOpenSession(launch.socketPath);
    Refuse("Agent launch failed", "Could not start \"%s\".", label);
}

}  // namespace ui::main_window
