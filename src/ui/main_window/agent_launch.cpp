/*
 * Turns an agent's stored configuration into the command that starts it under a session host, or
 * ends with a published error. Prepare runs the steps in order: folders, session id, tool command,
 * saved row, start command; an empty result from a step ends the launch. The row is saved after
 * the other checks, so a refusal before it leaves nothing to undo. If the process then fails to
 * start, StartFailed deletes the row by its socket path.
 */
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

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool IsDirectory(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// F_OK tests that the path exists, not that it is a regular file or may be run. A link whose
// target is gone counts as missing.
bool Exists(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

std::string Trimmed(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    std::size_t first = text.find_first_not_of(space);
    // Text of nothing but white space ends here, because substr with npos as its start would
    // throw.
    if (first == std::string::npos) return {};
    // For "  abc \n" the first kept index is 2 and the last is 4, so the length is 4 - 2 + 1 = 3.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

// The leading line break lets the note follow other text directly. The variable names stay
// literal, for the agent's shell to expand.
std::string LocalEnvironmentNote(const std::string& checkout, const std::string& url) {
    return "\nLocal environment (Beta): your checkout is " + checkout + ". Its local URL is " + url +
           ". Run \"$BRISQUEL_ENV_RUN\" to prepare and serve it using saved commands. Use PORT and BRISQUEL_PORT_1 "
           "through BRISQUEL_PORT_9 for services. Keep databases and storage checkout-local.";
}

AgentLaunch::AgentLaunch(projects::model::ProjectRepository* repository,
                         notifications::application::NotificationService* notifications)
    : repository_(repository), notifications_(notifications) {}

void AgentLaunch::Refuse(const char* title, const char* message, const std::string& value) {
    if (!notifications_) return;
    // The message is translated with its "%s" still in place, because that text is the lookup key;
    // the value is filled in afterwards, at the first "%s". A message without one is published
    // unchanged.
    wxString text = shared::Tr(message);
    text.Replace("%s", wxString::FromUTF8(value), false);
    notifications_->Publish(notifications::model::Notification::Error(shared::Tr(title).utf8_string(),
                                                                      text.utf8_string()));
}

bool AgentLaunch::CheckFolders(const LaunchRequest& request) {
    const agents::domain::Agent& config = request.config;
    // With an SSH host set, neither folder is tested, since this machine's file system says
    // nothing about the remote one.
    if (request.hasProject && !IsDirectory(request.projectPath) && config.ssh_host.empty()) {
        Refuse("Project folder unavailable",
               "Restore the project folder at \"%s\", then launch the agent again. Previous terminal output was kept.",
               request.projectPath);
        return false;
    }
    // An empty checkout path passes, as it means that the agent works in the project folder.
    if (config.ssh_host.empty() && !config.checkout_path.empty() && !IsDirectory(config.checkout_path)) {
        Refuse("Workspace unavailable",
               "Restore the workspace at \"%s\", then launch the agent again. The project folder will not be used "
               "instead.",
               config.checkout_path);
        return false;
    }
    return true;
}

std::optional<agents::domain::Agent> AgentLaunch::WithCheckedSessionId(const agents::domain::Agent& config) {
    agents::domain::Agent copy = config;
    // Trimming comes before the check, so an id pasted with a line break is judged by its real
    // characters. The change is made to a copy, and the stored configuration keeps its text.
    copy.session_id = Trimmed(config.session_id);
    if (!agents::domain::ValidSessionId(copy.provider, copy.session_id)) {
        Refuse("Agent launch failed", "Paste only a valid session ID for the selected provider, not a resume command.");
        return std::nullopt;
    }
    return copy;
}

std::optional<cl::AgentCommand> AgentLaunch::ToolCommand(const agents::domain::Agent& agent, const std::string& prompt,
                                                         const LaunchPaths& paths, cl::ToolResources resources) {
    // The subagent host is set here whatever the caller passed, while the three resource paths
    // below are filled in just when empty, so a caller can supply its own.
    resources.subagentHost = cl::SubagentHostPath(paths.executableDir);
    if (resources.claudeHooks.empty())
        resources.claudeHooks = cl::TerminalResource(cl::kClaudeHooksFile, paths.resourcesDir, paths.executableDir);
    if (resources.piExtension.empty())
        resources.piExtension = cl::TerminalResource(cl::kPiExtensionFile, paths.resourcesDir, paths.executableDir);
    if (resources.ollamaScript.empty())
        resources.ollamaScript = cl::TerminalResource(cl::kOllamaLaunchScript, paths.resourcesDir, paths.executableDir);
    cl::ToolCommand tool = cl::AgentLaunchCommand(agent, prompt, resources);
    // The command builder reports a problem as a refusal value; the two tested here get a message
    // that tells the user what to set.
    if (tool.refusal == cl::ToolRefusal::LocalModelUnavailable) {
        Refuse("Agent launch failed", "Choose and download a local model in agent settings, then launch again.");
        return std::nullopt;
    }
    if (tool.refusal == cl::ToolRefusal::NoModel) {
        Refuse("Agent launch failed", "Choose a model in agent settings, then launch again.");
        return std::nullopt;
    }
    return tool.command;
}

std::string AgentLaunch::SaveSession(const LaunchRequest& request, const LaunchPaths& paths) {
    std::string socketPath = cl::NewSessionSocketPath();
    const std::string sessionHost = paths.executableDir + "/" + cl::kSessionHostName;
    // The tests run left to right, so a missing session host ends the step before a row is
    // written. A null repository is refused as well, because the session could not be restored.
    if (!Exists(sessionHost) || !repository_ ||
        !repository_->SaveOpenSession({request.projectPath, request.label, socketPath})) {
        Refuse("Agent launch failed", "Could not save a restorable session or find the session host.");
        return {};
    }
    return socketPath;
}

cl::AgentCommand AgentLaunch::StartCommand(const cl::AgentCommand& tool, const std::string& socketPath,
                                           const LaunchRequest& request, const LaunchPaths& paths) const {
    std::string openCodeScript;
    if (tool.program == "opencode") {
        std::string script = cl::TerminalResource(cl::kOpenCodeLaunchScript, paths.resourcesDir, paths.executableDir);
        // A missing script is not a refusal: the string stays empty and the launch goes on without
        // it.
        if (Exists(script)) openCodeScript = script;
    }
    const std::string subagentHost = cl::SubagentHostPath(paths.executableDir);
    // The command is built from the inside out: the tool is wrapped first, then the session host
    // is put around the wrapper. Both get the same socket path that the saved row holds, which is
    // how a restore finds the running session.
    const cl::AgentCommand wrapper = cl::ObservedCommand(tool, openCodeScript, subagentHost, socketPath,
                                                         request.exportText, request.capturedEnvironment);
    return cl::SessionStartCommand(paths.executableDir + "/" + cl::kSessionHostName, socketPath, wrapper);
}

std::optional<PreparedLaunch> AgentLaunch::Prepare(const LaunchRequest& request, const LaunchPaths& paths,
                                                   cl::ToolResources resources) {
    if (!CheckFolders(request)) return std::nullopt;
    std::optional<agents::domain::Agent> copy = WithCheckedSessionId(request.config);
    if (!copy) return std::nullopt;
    PreparedLaunch launch;
    launch.agent = *copy;
    launch.workingDirectory = request.workingDirectory.empty() ? request.projectPath : request.workingDirectory;
    // A remote agent signs in through the system SSH client: no tool command,
    // no session host and no saved session.
    if (!launch.agent.ssh_host.empty()) return launch;

    // Uses the checked copy, not request.config, so the tool gets the trimmed session id.
    std::optional<cl::AgentCommand> tool = ToolCommand(launch.agent, request.prompt, paths, std::move(resources));
    if (!tool) return std::nullopt;
    launch.socketPath = SaveSession(request, paths);
    // An empty path here means that the step was refused, whereas the empty path of a remote
    // agent's result above is a normal outcome.
    if (launch.socketPath.empty()) return std::nullopt;
    launch.start = StartCommand(*tool, launch.socketPath, request, paths);
    return launch;
}

// A remote launch has an empty socket path, so there is no row to delete, but the error is still
// published.
void AgentLaunch::StartFailed(const std::string& socketPath, const std::string& label) {
    if (repository_ && !socketPath.empty()) repository_->DeleteOpenSession(socketPath);
    Refuse("Agent launch failed", "Could not start \"%s\".", label);
}

}  // namespace ui::main_window
