#pragma once

#include <memory>
#include <string>
#include <vector>

#include "projects/model/item_kind.h"

namespace projects::model {

// One node of the project tree. The tree widget creates and owns every node;
// everyone else holds plain pointers, valid until the node is removed or the
// tree is cleared. Text is UTF-8.
struct TreeNode {
    std::string label;  // row text
    std::string path;   // project: canonical folder; scanned entry: full path; pipeline: empty
    ItemKind kind = ItemKind::Folder;
    TreeNode* parent = nullptr;  // top-level nodes point to the tree's invisible root
    std::vector<std::unique_ptr<TreeNode>> children;  // owned, in display order
    bool expanded = false;

    TreeNode() = default;
    TreeNode(std::string label_, ItemKind kind_, TreeNode* parent_, std::string path_)
        : label(std::move(label_)), path(std::move(path_)), kind(kind_), parent(parent_) {}
};

// The project a node belongs to: the node itself when it is a project, else
// the nearest project above it; null for none.
inline TreeNode* ProjectOf(TreeNode* node) {
    for (; node; node = node->parent)
        if (node->kind == ItemKind::Project) return node;
    return nullptr;
}

}  // namespace projects::model
