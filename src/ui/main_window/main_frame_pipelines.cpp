/*
 * Runs, creates and deletes a project's pipelines from its tree rows. A click on a pipeline runs
 * it, while a click on a project opens a menu of its stored pipelines, or goes straight to
 * creation when there are none. Menus and dialogs can outlast the tree nodes they started from, so
 * the code keeps folder paths and names across them and looks the nodes up again afterwards. The
 * pipeline service does the actual work, and the tree is rebuilt after a creation or deletion.
 */
#include "ui/main_window/main_frame.h"

#include <string>
#include <vector>

#include <wx/menu.h>
#include <wx/weakref.h>

#include "agents/application/pipeline_service.h"
#include "projects/model/project_repository.h"
#include "shared/language.h"
#include "ui/main_window/modal_message.h"
#include "ui/modal_text_entry_dialog.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

namespace {

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

// The first pipeline child of `project` labelled exactly `name`, or null.
TreeNode* FindPipelineNode(TreeNode* project, const std::string& name) {
    // Null is accepted so that a failed project lookup can be passed straight in.
    if (!project) return nullptr;
    for (const auto& child : project->children)
        if (child->kind == ItemKind::Pipeline && child->label == name) return child.get();
    return nullptr;
}

// The labels of the project's agent rows, in tree order.
std::vector<std::string> AgentNames(const TreeNode* project) {
    // The order matters: a position in this list is the number the user types for a step. The
    // project must not be null.
    std::vector<std::string> names;
    for (const auto& child : project->children)
        if (child->kind == ItemKind::Agent) names.push_back(child->label);
    return names;
}

// One line per agent, "1. name", each ending in a line break.
wxString NumberedList(const std::vector<std::string>& names) {
    // Numbers start at 1, so "plan" and "code" become "1. plan" and "2. code".
    wxString list;
    for (std::size_t i = 0; i < names.size(); ++i) list += wxString::Format("%zu. %s\n", i + 1, FromUtf8(names[i]));
    return list;
}

}  // namespace

TreeNode* MainFrame::FindProjectNode(const std::string& path) const {
    // An empty path is refused up front, as it would otherwise match a project row that has no
    // folder.
    if (!sidebar_ || !sidebar_->Tree() || path.empty()) return nullptr;
    // Projects are looked for only among the direct children of the root's first child, not deeper
    // in the tree.
    TreeNode* workspace = sidebar_->Tree()->FirstChildOfRoot();
    if (!workspace) return nullptr;
    // Exact comparison: a path that differs in letter case is another folder.
    for (const auto& node : workspace->children)
        if (node->kind == ItemKind::Project && node->path == path) return node.get();
    return nullptr;
}

void MainFrame::OnPipelineRunClicked(TreeNode* node) {
    if (!node || !pipelines_) return;
    if (node->kind == ItemKind::Pipeline) {
        pipelines_->RunPipeline(node->parent, node);
        return;
    }
    // Other kinds of row, and projects without a folder, are ignored.
    if (node->kind != ItemKind::Project || node->path.empty()) return;
    if (repository_->LoadPipelinesForProject(node->path).empty()) {
        CreatePipeline(node);
        return;
    }
    wxMenu menu;
    PopulatePipelineMenu(menu, node);
    // When this callable is set it receives the filled menu in place of the popup.
    if (showPipelineMenu) {
        showPipelineMenu(menu);
    } else {
        PopupMenu(&menu);
    }
}

void MainFrame::PopulatePipelineMenu(wxMenu& menu, TreeNode* project) {
    if (!project || project->path.empty()) return;
    // Each handler holds its own copies: the menu outlives neither this
    // list nor, possibly, the nodes it was filled from.
    const wxWeakRef<MainFrame> self(this);
    const std::string projectPath = project->path;
    for (const agents::domain::Pipeline& pipeline : repository_->LoadPipelinesForProject(projectPath)) {
        wxString label = shared::Tr("Run \"%s\"");
        // Only the first placeholder is replaced, and the name goes in as plain text, whatever
        // characters it holds.
        label.Replace("%s", FromUtf8(pipeline.name), false);
        wxMenuItem* item = menu.Append(wxID_ANY, label);
        const std::string name = pipeline.name;
        // Bound to the item's own id, which wxID_ANY had generated, so each entry runs just its
        // own pipeline.
        menu.Bind(
            wxEVT_MENU,
            [self, projectPath, name](wxCommandEvent&) {
                // Window, service, project and pipeline are all checked at the time of the click;
                // if one has gone, the click does nothing.
                if (!self || !self->pipelines_) return;
                TreeNode* current = self->FindProjectNode(projectPath);
                TreeNode* node = FindPipelineNode(current, name);
                if (node) self->pipelines_->RunPipeline(current, node);
            },
            item->GetId());
    }
    menu.AppendSeparator();
    wxMenuItem* create = menu.Append(wxID_ANY, shared::Tr("New pipeline..."));
    menu.Bind(
        wxEVT_MENU,
        [self, projectPath](wxCommandEvent&) {
            if (!self) return;
            if (TreeNode* current = self->FindProjectNode(projectPath)) self->CreatePipeline(current);
        },
        create->GetId());
}

// Asks for a name and then a step order, and creates nothing if either dialog is cancelled, the
// name is blank or the order does not parse.
void MainFrame::CreatePipeline(TreeNode* project) {
    if (!project || project->kind != ItemKind::Project || project->path.empty() || !pipelines_) return;
    // Copied once, before the dialogs: the numbered prompt and the parsing share this list, so a
    // number keeps its meaning even if the tree changes in between.
    const std::vector<std::string> agents = AgentNames(project);
    if (agents.empty()) {
        main_window::ShowModalMessage(shared::Tr("This project has no agents. Create one first."),
                                      shared::Tr("No agents"), wxOK | wxICON_INFORMATION, this);
        return;
    }
    // The tree may change while a dialog is open: the project is found again
    // by its folder afterwards.
    const std::string projectPath = project->path;

    ModalTextEntryDialog nameDialog(this, shared::Tr("Pipeline name:"), shared::Tr("New pipeline"),
                                    shared::Tr("Pipeline 1"), shared::Tr("OK"));
    if (nameDialog.ShowModal() != wxID_OK) return;
    // Trimmed at both ends: "  Build " becomes "Build", and a name of spaces alone ends the flow
    // without a message.
    const std::string name = nameDialog.GetValue().Trim(true).Trim(false).utf8_string();
    if (name.empty()) return;

    wxString order;
    {
        wxString prompt = shared::Tr("Step order (comma-separated indices):\n%s");
        prompt.Replace("%s", NumberedList(agents), false);
        ModalTextEntryDialog stepDialog(this, prompt, shared::Tr("Pipeline steps"), "1", shared::Tr("OK"));
        if (stepDialog.ShowModal() != wxID_OK) return;
        order = stepDialog.GetValue();
    }

    std::vector<std::string> steps;
    // The typed text is checked against the same list the prompt showed: with "plan" and "code"
    // listed, 2 refers to "code".
    if (!agents::application::PipelineService::ParseStepOrder(order.utf8_string(), agents, steps)) {
        main_window::ShowModalMessage(
            shared::Tr("Enter valid agent numbers separated by commas. Every number must match an agent in the list."),
            shared::Tr("Pipeline not created"), wxOK | wxICON_WARNING, this);
        return;
    }
    // The service is tested again as well, since the dialogs ran the event loop after the first
    // check.
    TreeNode* current = FindProjectNode(projectPath);
    if (!current || !pipelines_) return;
    pipelines_->CreatePipeline(current, name, steps);
    if (sidebar_) sidebar_->Tree()->Rebuild();
}

void MainFrame::OnPipelineDeleteClicked(TreeNode* node) {
    // The parent is required because deletion is addressed by project and name, not by the node
    // itself.
    if (!node || node->kind != ItemKind::Pipeline || !node->parent || !pipelines_) return;
    // The node goes with the pipeline: keep what is needed first.
    TreeNode* project = node->parent;
    const std::string name = node->label;
    pipelines_->DeletePipeline(project, name);
    if (sidebar_) sidebar_->Tree()->Rebuild();
}

}  // namespace ui
