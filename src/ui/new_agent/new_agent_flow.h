#pragma once

// Adding an agent to a project: the name (and, for a new agent, provider,
// model and options) from a dialog, a name check against the project's
// agents, an optional git worktree of its own, and the stored configuration.
// The main window supplies its parts through NewAgentFlowContext.

#include "agents/application/model_catalog_service.h"
#include "agents/domain/agent.h"
#include "projects/model/tree_node.h"

#include <wx/string.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class wxWindow;

namespace notifications::application {
class NotificationService;
}
namespace projects::model {
class ProjectRepository;
class TreeMutator;
}  // namespace projects::model

namespace ui {

class ModelCatalogSource;

struct NewAgentFlowContext {
    wxWindow* parent = nullptr;
    projects::model::ProjectRepository* repository = nullptr;  // null: nothing can be saved
    projects::model::TreeMutator* tree = nullptr;
    notifications::application::NotificationService* notifications = nullptr;  // null: no notification
    projects::model::TreeNode* current_project = nullptr;  // the sidebar's
    projects::model::TreeNode* selected = nullptr;         // the tree's
    // Brings the project's agent rows and configurations up to date from the
    // repository before a name is checked.
    std::function<void(projects::model::TreeNode* project)> reload_agents;
    // The new agent's node exists and is selected: record its configuration,
    // present its row, show the project's agents and reveal the row.
    std::function<void(projects::model::TreeNode* agent, const agents::domain::Agent& record)> agent_created;
    // The model lists of the dialog; empty: the catalog service of the project folder.
    std::function<std::unique_ptr<ModelCatalogSource>(const std::string& project_folder)> catalog;
};

// The project a new agent goes to: the sidebar's current project, else the
// project above the tree's selection; null when there is none.
projects::model::TreeNode* FindProjectForNewAgent(projects::model::TreeNode* current,
                                                  projects::model::TreeNode* selected);

// Where agents' worktrees live: beside the project database, else under the
// per-user data folder.
std::string WorkspacesFolder(const projects::model::ProjectRepository* repository);

// The refusal text when `name` is taken by an agent of `project` (exact,
// case-sensitive comparison after reloading the project's agents); empty
// when the name is free.
wxString DuplicateAgentNameError(const NewAgentFlowContext& context, projects::model::TreeNode* project,
                                 const wxString& name);

// Makes the workspace (when asked) and stores the configuration. On false
// the user has been told why, nothing was stored, and a workspace made here
// has been removed again when possible (otherwise `agent.checkout_path`
// still names it).
bool SaveNewAgent(const NewAgentFlowContext& context, projects::model::TreeNode* project,
                  agents::domain::Agent& agent, bool use_workspace, std::optional<bool> make_default);

// The whole flow; `workspace_mode` asks only for a name and always makes a
// workspace. Returns the new agent's node, or null when nothing was created.
projects::model::TreeNode* RunNewAgentFlow(const NewAgentFlowContext& context, bool workspace_mode);

}  // namespace ui
