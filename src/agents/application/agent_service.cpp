/*
 * Grows the project tree through its TreeMutator. A single new agent or project is selected at
 * once, while the sample is added without a selection and then expanded as a whole.
 */
#include "agents/application/agent_service.h"

namespace agents::application {

using projects::model::ItemKind;
using projects::model::TreeNode;

TreeNode* AgentService::CreateAgent(TreeNode* project, const std::string& name) {
    if (!project) return nullptr;
    TreeNode* node = tree_.AddChild(project, name, ItemKind::Agent, "");
    tree_.Select(node);
    return node;
}

void AgentService::CreateProject(const std::string& name) {
    if (!root_) return;
    tree_.Select(tree_.AddChild(root_, name, ItemKind::Project, ""));
}

void AgentService::SeedSample() {
    // Nothing here checks for an earlier sample, so the caller decides when to seed.
    if (!root_) return;
    TreeNode* redesign = tree_.AddChild(root_, "Application Redesign", ItemKind::Project, "");
    tree_.AddChild(redesign, "Research", ItemKind::Agent, "");
    tree_.AddChild(redesign, "Implementation", ItemKind::Agent, "");
    TreeNode* operations = tree_.AddChild(root_, "Operations", ItemKind::Project, "");
    tree_.AddChild(operations, "Q3 Planning", ItemKind::Agent, "");
    tree_.ExpandAll();
}

}  // namespace agents::application
