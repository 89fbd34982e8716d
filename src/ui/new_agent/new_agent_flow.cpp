/*
 * Takes a new agent from the choice of a project, through a dialog, to a stored configuration and
 * a node in the tree. RunNewAgentFlow keeps one dialog alive and shows it again after a duplicate
 * name or a failed save, so the user's entries survive; it leaves the loop on cancel or once the
 * save has succeeded. SaveNewAgent makes the worktree before it stores the record, because the
 * record holds the worktree's path, and takes the worktree back if storing fails. The tree, the
 * callback and the notification come after the save, so they don't show an agent that was not
 * stored.
 */
#include "ui/new_agent/new_agent_flow.h"

#include "agents/application/agent_service.h"
#include "agents/domain/default_eligibility.h"
#include "notifications/application/notification_service.h"
#include "notifications/model/notification.h"
#include "projects/application/workspace_service.h"
#include "projects/model/project_repository.h"
#include "shared/core/private_files.h"
#include "shared/language.h"
#include "ui/agent_config/model_service_sources.h"
#include "ui/agent_config/session_option.h"
#include "ui/form_controls.h"
#include "ui/new_agent/agent_model_picker.h"
#include "ui/new_agent/new_agent_dialog.h"

#include <wx/utils.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace ui {
namespace {

using agents::domain::Agent;
using projects::model::ItemKind;
using projects::model::TreeNode;

std::string Utf8(const wxString& text) { return text.utf8_string(); }

// Carries an already translated message to the catch block in SaveNewAgent, where it is handled
// together with exceptions from the workspace service.
class SaveFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

TreeNode* FindProjectForNewAgent(TreeNode* current, TreeNode* selected) {
    // A non-null current project decides alone: the selection is not consulted even if ProjectOf
    // finds nothing for it.
    return projects::model::ProjectOf(current ? current : selected);
}

std::string WorkspacesFolder(const projects::model::ProjectRepository* repository) {
    const std::string database = repository ? repository->DatabasePath() : std::string();
    // A null repository counts as an empty path, and an in-memory database has no folder to sit
    // beside. With a database at /data/app.db the result is /data/workspaces.
    if (database.empty() || database == ":memory:")
        return (shared::core::UserDataDir() / "workspaces").string();
    return (std::filesystem::path(database).parent_path() / "workspaces").string();
}

wxString DuplicateAgentNameError(const NewAgentFlowContext& context, TreeNode* project, const wxString& name) {
    if (!project) return wxString();
    // Must run before the loop below, which reads the children this call may have replaced or
    // added.
    if (context.reload_agents) context.reload_agents(project);
    const std::string wanted = Utf8(name);
    bool taken = false;
    // Children of other kinds don't block a name; an agent's label has to match byte for byte in
    // UTF-8, so "Bot" and "bot" can coexist.
    for (const auto& child : project->children)
        if (child->kind == ItemKind::Agent && child->label == wanted) taken = true;
    // Rows another window stored are as good as rows in the tree.
    if (!taken && context.repository)
        for (const std::string& stored : context.repository->LoadAgentNamesForProject(project->path))
            if (stored == wanted) taken = true;
    return taken ? shared::Tr("This name is already used in this project. Choose another name.") : wxString();
}

bool SaveNewAgent(const NewAgentFlowContext& context, TreeNode* project, Agent& agent, bool use_workspace,
                  std::optional<bool> make_default) {
    const projects::application::WorkspaceService workspaces(WorkspacesFolder(context.repository));
    // Stays empty until Create has returned, which tells the clean-up below whether this call has
    // a worktree to discard.
    std::optional<projects::application::AgentWorkspace> made;
    std::string message;
    try {
        // Checked before Create, so no worktree is made for an agent that could not be stored
        // anyway.
        if (!project || !context.repository || project->path.empty())
            throw SaveFailure(Utf8(shared::Tr("Choose a saved project and try creating the agent again.")));
        if (use_workspace) {
            // Lives in this block alone, so the normal cursor is back before an error box opens.
            wxBusyCursor busy;
            made = workspaces.Create(project->path, agent.name);
            // Set before saving, because the agent passed to SaveAgentConfig must already name its
            // checkout.
            agent.checkout_path = made->path;
        }
        if (context.repository->SaveAgentConfig(project->path, agent.name, agent, make_default)) return true;
        throw SaveFailure(Utf8(shared::Tr("Could not save the agent. Please try again.")));
    } catch (const std::exception& failure) {
        // Copied out because the exception is gone after the handler, while the clean-up and the
        // message box still need its text.
        message = failure.what();
    }

    wxString text = wxString::FromUTF8(message);
    // A failing Discard must not hide the first error: its text is appended with the kept path,
    // and checkout_path is cleared only after a successful discard.
    if (made) {
        try {
            workspaces.Discard(project->path, *made);
            agent.checkout_path.clear();
        } catch (const std::exception&) {
            text += "\n\n" + wxString::Format(shared::Tr("The workspace was kept at \"%s\" to protect its files."),
                                              wxString::FromUTF8(made->path));
        }
    }
    if (use_workspace)
        text += "\n\n" + shared::Tr("Workspaces require Git and a repository with at least one commit. Fix the "
                                    "problem or turn off Use workspace to work in the project folder.");
    ModalMessageDialog box(context.parent, text, shared::Tr("Agent not created"), wxOK | wxICON_ERROR);
    box.ShowModal();
    return false;
}

TreeNode* RunNewAgentFlow(const NewAgentFlowContext& context, bool workspace_mode) {
    TreeNode* project = FindProjectForNewAgent(context.current_project, context.selected);
    if (!project) {
        ModalMessageDialog box(context.parent, shared::Tr("Select a project before creating an agent."),
                               shared::Tr("No project selected"), wxOK | wxICON_INFORMATION);
        box.ShowModal();
        return nullptr;
    }

    // Without a repository the dialog starts from empty defaults; the missing repository is
    // reported when SaveNewAgent runs.
    const agents::domain::AgentDefaults defaults =
        context.repository ? context.repository->LoadAgentDefaults() : agents::domain::AgentDefaults{};
    std::unique_ptr<ModalTextEntryDialog> dialog;
    // A non-owning view of the dialog held above. It stays null in workspace mode, and the loop
    // uses that to skip the provider and model read-outs.
    NewAgentDialog* agentDialog = nullptr;
    if (workspace_mode) {
        dialog = std::make_unique<ModalTextEntryDialog>(context.parent, shared::Tr("Workspace name"),
                                                        shared::Tr("New workspace"), wxString(),
                                                        shared::Tr("Create"));
        dialog->SetName("new-workspace-dialog");
    } else {
        std::unique_ptr<ModelCatalogSource> catalog;
        if (context.catalog) catalog = context.catalog(project->path);
        // Covers both an unset supplier and one that returned null.
        if (!catalog) {
            agents::application::ModelCatalogService::Options options;
            options.working_directory = project->path;
            catalog = std::make_unique<CatalogServiceSource>(std::move(options));
        }
        auto created = std::make_unique<NewAgentDialog>(context.parent, defaults, std::move(catalog));
        // Taken before the move, which leaves `created` empty.
        agentDialog = created.get();
        dialog = std::move(created);
    }
    // Holding the context by reference is sound because the dialog is destroyed before this
    // function returns.
    dialog->name_check_ = [&context, project](const wxString& name) {
        return DuplicateAgentNameError(context, project, name);
    };

    while (true) {
        if (dialog->ShowModal() != wxID_OK) return nullptr;
        const wxString name = dialog->GetValue();
        if (name.empty()) continue;
        // Asked again after the dialog has closed, since the reload can bring in names stored in
        // the meantime.
        const wxString duplicate = DuplicateAgentNameError(context, project, name);
        if (!duplicate.empty()) {
            dialog->ShowError(duplicate);
            continue;
        }

        // A fresh record on each pass, so a checkout path left by a failed attempt does not leak
        // into the next one.
        Agent agent;
        agent.name = Utf8(name);
        agent.configured = false;
        agent.updated_at = std::chrono::system_clock::now();
        // These starting values are what workspace mode saves with: a worktree is required and no
        // default choice is passed on.
        bool useWorkspace = true;
        std::optional<bool> makeDefault;
        if (agentDialog) {
            agent.provider = agentDialog->Provider();
            agent.model = Utf8(agentDialog->Model());
            agent.session_id = Utf8(agentDialog->SessionId());
            agent.configured = true;
            useWorkspace = agentDialog->UseWorkspace();
            makeDefault = agentDialog->MakeDefault();
            // Only providers the preset may hold are offered, but never ask
            // the repository for a preset it would refuse (the whole save
            // would roll back).
            if (*makeDefault && !agents::domain::EligibleAsDefault(agent)) makeDefault.reset();
        }
        // SaveNewAgent has already told the user why, so the dialog simply reopens with its
        // entries intact.
        if (!SaveNewAgent(context, project, agent, useWorkspace, makeDefault)) continue;

        TreeNode* node = nullptr;
        if (context.tree) {
            agents::application::AgentService service(*context.tree);
            node = service.CreateAgent(project, agent.name);
        }
        if (node && context.agent_created) context.agent_created(node, agent);
        if (context.notifications)
            context.notifications->Publish(notifications::model::Notification::Success(
                Utf8(shared::Tr(workspace_mode ? "Workspace created" : "Agent created")),
                Utf8(wxString::Format(shared::Tr("Saved \"%s\" to this project."), name))));
        return node;
    }
}

}  // namespace ui
