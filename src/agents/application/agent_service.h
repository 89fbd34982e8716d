#pragma once

#include <string>

#include "projects/model/tree_mutator.h"

namespace agents::application {

// Adds project and agent nodes to the project tree through its mutator.
// Stores nothing: agents are persisted by the project repository.
class AgentService {
public:
    explicit AgentService(projects::model::TreeMutator& tree) : tree_(tree) {}

    // Adds an Agent node (empty path) under `project` and selects it; null
    // when `project` is null. The name is not checked.
    projects::model::TreeNode* CreateAgent(projects::model::TreeNode* project, const std::string& name);

    // The node under which CreateProject and SeedSample add projects; while
    // it is null both do nothing.
    void SetRoot(projects::model::TreeNode* root) { root_ = root; }
    void CreateProject(const std::string& name);
    // A fixed sample tree of two projects and three agents, then ExpandAll.
    void SeedSample();

private:
    projects::model::TreeMutator& tree_;
    projects::model::TreeNode* root_ = nullptr;
};

}  // namespace agents::application
