/*
 * Takes a launch request to a command that can be started, or to a reason why not. CheckFolders
 * comes first, FindLiveSession may then offer a session that still runs, and otherwise Decide
 * builds the plan: validate, prepare the checkout's environment, build the tool's command, save a
 * session row, wrap the command in the session host. The tool's command is built before the row is
 * saved, so a refusal there leaves no row behind. A Ready local plan does have one, which
 * StartFailed or Abandon removes again.
 */
#include "agents/application/agent_launch.h"

#include <unistd.h>

#include <filesystem>

#include "agents/application/local_model_service.h"
#include "agents/application/model_catalog_service.h"
#include "agents/domain/session_id.h"
#include "agents/model/local_model.h"
#include "notifications/application/notification_service.h"
#include "projects/application/environment_service.h"
#include "projects/model/project_repository.h"
#include "terminal/application/hardware_arguments.h"
#include "terminal/application/hardware_settings.h"
#include "terminal/application/session_folder.h"
#include "terminal/application/session_socket.h"
#include "shared/core/text_utils.h"

namespace agents::application {
namespace {

namespace cl = terminal::application;

// The error_code overload makes a missing or unreadable path false instead of an exception.
bool IsDirectory(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

bool Exists(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

// The base-model alias of the first pinned model whose tag is the agent's
// model; empty for a model the catalogue does not pin.
std::string PinnedAlias(const agents::domain::Agent& agent) {
    for (const agents::model::LocalModel& model : agents::model::LocalModels())
        if (model.tag == agent.model) return agents::model::PinnedName(model);
    return {};
}

// The models the provider lists for the project folder, as the configuration
// windows last cached them. Reading the cache starts no listing tool, so a
// launch never waits on one.
std::vector<std::string> CachedModels(const std::string& projectFolder, agents::domain::Provider provider) {
    ModelCatalogService::Options options;
    options.working_directory = projectFolder;
    return ModelCatalogService(options).Models(provider);
}

}  // namespace

// Starts with a line break because it is appended to a system prompt. The variable names stay
// plain text; nothing is expanded here.
std::string LocalEnvironmentNote(const std::string& checkout, const std::string& url) {
    return "\nLocal environment (Beta): your checkout is " + checkout + ". Its local URL is " + url +
           ". Run \"$BRISQUEL_ENV_RUN\" to prepare and serve it using saved commands. Use PORT and BRISQUEL_PORT_1 "
           "through BRISQUEL_PORT_9 for services. Keep databases and storage checkout-local.";
}

std::string AgentFolder(const agents::domain::Agent& agent, const std::string& projectPath) {
    if (agent.checkout_path.empty()) return projectPath;
    std::error_code error;
    // canonical follows symbolic links and fails when the path does not exist, which the error
    // code reports without throwing.
    const std::filesystem::path real = std::filesystem::canonical(agent.checkout_path, error);
    return error ? agent.checkout_path : real.string();
}

AgentLaunch::AgentLaunch(projects::model::ProjectRepository* repository,
                         notifications::application::NotificationService* notifications, LaunchPaths paths,
                         Translate translate, Environments environments)
    : repository_(repository),
      notifications_(notifications),
      paths_(std::move(paths)),
      translate_(std::move(translate)),
      environments_(std::move(environments)) {}

std::string AgentLaunch::Tr(const char* english) const { return translate_ ? translate_(english) : english; }

void AgentLaunch::Refuse(const char* title, const char* message, const std::string& value) {
    if (!notifications_) return;
    std::string text = Tr(message);
    // The value goes in after translation, so a translated text must keep its %s; without one the
    // value is left out. Only the first %s is replaced.
    if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    notifications_->Publish(notifications::model::Notification::Error(Tr(title), text));
}

bool AgentLaunch::CheckFolders(const LaunchRequest& request) {
    const agents::domain::Agent config = request.config.value_or(agents::domain::Agent{});
    // A remote agent skips both checks, as its folders are not looked for on this machine.
    if (request.hasProject && !IsDirectory(request.projectPath) && config.ssh_host.empty()) {
        Refuse("Project folder unavailable",
               "Restore the project folder at \"%s\", then launch the agent again. Previous terminal output was kept.",
               request.projectPath);
        return false;
    }
    if (config.ssh_host.empty() && !config.checkout_path.empty() && !IsDirectory(config.checkout_path)) {
        Refuse("Workspace unavailable",
               "Restore the workspace at \"%s\", then launch the agent again. The project folder will not be used "
               "instead.",
               config.checkout_path);
        return false;
    }
    return true;
}

LaunchPlan AgentLaunch::Decide(const LaunchRequest& request, cl::ToolResources resources) {
    // The step starts as Refused, so a bare return below is a refusal unless another step was set
    // just before it.
    LaunchPlan plan;
    if (!request.config || !request.config->configured) {
        plan.step = LaunchStep::NeedsConfiguration;
        return plan;
    }
    plan.agent = *request.config;
    // Trimmed before the check, so blanks around a pasted id do not refuse the launch. The plan's
    // copy changes, the request does not.
    plan.agent.session_id = shared::core::TrimmedAscii(plan.agent.session_id);
    if (!agents::domain::ValidSessionId(plan.agent.provider, plan.agent.session_id)) {
        Refuse("Agent launch failed", "Paste only a valid session ID for the selected provider, not a resume command.");
        return plan;
    }
    plan.remote = !plan.agent.ssh_host.empty();
    plan.workingDirectory = request.projectPath;
    if (plan.remote) {
        // Settings that do not validate end the launch without a message.
        if (cl::HardwareArguments(cl::HardwareSettings(plan.agent), "").empty()) return plan;
        // A remote plan ends here: no tool command is built and no row saved, so socketPath and
        // start stay empty.
        plan.step = LaunchStep::Ready;
        return plan;
    }

    plan.workingDirectory = AgentFolder(plan.agent, request.projectPath);
    std::string exportText;
    if (!plan.agent.checkout_path.empty()) {
        // A std::exception from the environment service becomes plan.error, and the caller gets
        // EnvironmentUnavailable instead. A missing service takes the same path through the throw
        // below.
        try {
            projects::application::EnvironmentService* environments = environments_ ? environments_() : nullptr;
            if (!environments) throw std::runtime_error("No local environment storage.");
            const projects::model::LocalEnvironment local = environments->Get(plan.agent.checkout_path);
            environments->Runner(local);
            exportText = environments->Exports(local);
            // Added to the plan's copy of the agent, so the note does not pile up in the request's
            // settings. It must be in place before ToolCommand reads that copy.
            plan.agent.system_prompt +=
                LocalEnvironmentNote(plan.workingDirectory, projects::application::EnvironmentUrl(local));
        } catch (const std::exception& error) {
            plan.step = LaunchStep::EnvironmentUnavailable;
            plan.error = error.what();
            return plan;
        }
    }

    std::optional<cl::AgentCommand> tool =
        ToolCommand(plan.agent, request.prompt, request.projectPath, std::move(resources));
    if (!tool) return plan;
    // Once this returns a path, the row is saved and the caller answers for it through the plan.
    plan.socketPath = SaveSession(request, plan.notice);
    if (plan.socketPath.empty()) return plan;
    plan.start = StartCommand(*tool, plan.socketPath, exportText, request.capturedEnvironment);
    plan.step = LaunchStep::Ready;
    return plan;
}

std::optional<cl::AgentCommand> AgentLaunch::ToolCommand(const agents::domain::Agent& agent, const std::string& prompt,
                                                         const std::string& projectFolder,
                                                         cl::ToolResources resources) {
    // The subagent host is always derived from the executable folder; the other resources are
    // filled only where the caller left them empty.
    resources.subagentHost = cl::SubagentHostPath(paths_.executableDir);
    if (resources.claudeHooks.empty())
        resources.claudeHooks = cl::TerminalResource(cl::kClaudeHooksFile, paths_.resourcesDir, paths_.executableDir);
    if (resources.piExtension.empty())
        resources.piExtension = cl::TerminalResource(cl::kPiExtensionFile, paths_.resourcesDir, paths_.executableDir);
    if (resources.ollamaScript.empty())
        resources.ollamaScript =
            cl::TerminalResource(cl::kOllamaLaunchScript, paths_.resourcesDir, paths_.executableDir);
    if (!resources.localModelRequest) resources.localModelRequest = &LocalModelService::LaunchRequest;
    if (!resources.localModelAlias) resources.localModelAlias = &PinnedAlias;
    // Captures the folder by value and reads the cached models only when the callback is called.
    if (!resources.catalogModels)
        resources.catalogModels = [projectFolder](agents::domain::Provider provider) {
            return CachedModels(projectFolder, provider);
        };
    cl::ToolCommand tool = cl::AgentLaunchCommand(agent, prompt, resources);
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

std::string AgentLaunch::SaveSession(const LaunchRequest& request, std::string& notice) {
    const cl::SessionFolderChoice folder =
        cl::ChooseSessionFolder(paths_.sessionFolder.empty() ? cl::UsualSessionFolder() : paths_.sessionFolder);
    // Refusals with no usable folder left become an error; refusals with one become the notice for
    // the tab, and the launch goes on.
    if (!folder.refused.empty()) {
        // Said in the interface language: every folder tried, and why it was
        // not taken.
        std::string line;
        for (const cl::RefusedSessionFolder& refused : folder.refused) {
            std::string said =
                Tr(refused.reason == cl::kSocketPathsTooLong ? cl::kUnusableSessionFolder : cl::kUnsafeSessionFolder);
            // Each pass fills the first %s still left, so the folder goes in first and the reason
            // second.
            for (const std::string& value : {refused.folder, Tr(refused.reason)})
                if (const std::size_t at = said.find("%s"); at != std::string::npos) said.replace(at, 2, value);
            line += (line.empty() ? "" : " ") + said;
        }
        if (folder.folder.empty()) {
            if (notifications_)
                notifications_->Publish(notifications::model::Notification::Error(Tr("Agent launch failed"), line));
            return {};
        }
        std::string instead = Tr("This agent's session is kept in %s instead.");
        if (const std::size_t at = instead.find("%s"); at != std::string::npos) instead.replace(at, 2, folder.folder);
        notice = line + " " + instead;
    }
    std::string socketPath = cl::NewSessionSocketPath(folder.folder);
    const std::string sessionHost = paths_.executableDir + "/" + cl::kSessionHostName;
    // The session host is looked for before the row is written, so a missing program leaves no row
    // to restore. A null repository fails here too.
    if (!Exists(sessionHost) || !repository_ ||
        !repository_->SaveOpenSession({request.projectPath, request.label, socketPath})) {
        Refuse("Agent launch failed", "Could not save a restorable session or find the session host.");
        return {};
    }
    return socketPath;
}

cl::AgentCommand AgentLaunch::StartCommand(const cl::AgentCommand& tool, const std::string& socketPath,
                                           const std::string& exportText, bool capturedEnvironment) const {
    std::string openCodeScript;
    // Only the opencode tool gets a launch script, and a missing script file leaves the path empty
    // instead of naming a file that is not there.
    if (tool.program == "opencode") {
        std::string script = cl::TerminalResource(cl::kOpenCodeLaunchScript, paths_.resourcesDir, paths_.executableDir);
        if (Exists(script)) openCodeScript = script;
    }
    const std::string subagentHost = cl::SubagentHostPath(paths_.executableDir);
    const cl::AgentCommand wrapper =
        cl::ObservedCommand(tool, openCodeScript, subagentHost, socketPath, exportText, capturedEnvironment);
    // Two layers: the session host is given the observing wrapper, which was built around the
    // tool's own command.
    return cl::SessionStartCommand(paths_.executableDir + "/" + cl::kSessionHostName, socketPath, wrapper);
}

std::optional<LiveSession> AgentLaunch::FindLiveSession(const LaunchRequest& request) {
    if (!repository_ || !request.hasProject) return std::nullopt;
    // Remote launches save no row, so there is nothing to look up.
    if (request.config && !request.config->ssh_host.empty()) return std::nullopt;
    for (const auto& row : repository_->LoadOpenSessions()) {
        // A row belongs to the agent only when project path and label both match exactly.
        if (row.project_path != request.projectPath || row.agent_name != request.label) continue;
        using cl::SessionState;
        // Within a frame: a daemon that does not answer so soon (stopped,
        // swapped out) still holds its session, which is then attached.
        switch (cl::ProbeSession(row.socket_path, cl::kProbeWithinFrameMs).state) {
            case SessionState::Running:
                return LiveSession{row.socket_path, false};
            case SessionState::HeldElsewhere:
                return LiveSession{row.socket_path, true};
            case SessionState::Ended:
                // The command is over but its daemon may remain, so it is told to stop before the
                // row with its socket path goes.
                cl::SendStopFrame(row.socket_path);
                repository_->DeleteOpenSession(row.socket_path);
                break;
            case SessionState::Gone:
                cl::RemoveDeadSession(row.socket_path);
                repository_->DeleteOpenSession(row.socket_path);
                break;
        }
    }
    return std::nullopt;
}

void AgentLaunch::StartFailed(const std::string& socketPath, const std::string& label) {
    // An empty path means no row was saved, as for a remote agent; the message is published either
    // way.
    if (repository_ && !socketPath.empty()) repository_->DeleteOpenSession(socketPath);
    Refuse("Agent launch failed", "Could not start \"%s\".", label);
}

void AgentLaunch::Abandon(const LaunchPlan& plan) {
    // Does nothing for a plan without a socket path, such as a remote or refused one.
    if (repository_ && !plan.socketPath.empty()) repository_->DeleteOpenSession(plan.socketPath);
}

}  // namespace agents::application
