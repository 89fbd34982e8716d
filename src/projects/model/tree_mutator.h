#pragma once

#include <string>

#include "projects/model/item_kind.h"
#include "projects/model/tree_node.h"

namespace projects::model {

// How services change the project tree without knowing the widget. The tree
// widget implements it; services only call it.
class TreeMutator {
public:
    virtual ~TreeMutator() = default;

    // Appends a new top-level node (child of the invisible root).
    virtual TreeNode* AddRoot(const std::string& label, ItemKind kind, const std::string& path) = 0;
    // Appends a new collapsed, childless node as the last child of `parent`.
    virtual TreeNode* AddChild(TreeNode* parent, const std::string& label, ItemKind kind,
                               const std::string& path) = 0;
    // Frees every node below the invisible root and resets selection state.
    virtual void Clear() = 0;
    // Recomputes the visible rows and redraws.
    virtual void Rebuild() = 0;
    // Batches nest by count; the outermost EndBatch rebuilds once if anything changed.
    virtual void BeginBatch() = 0;
    virtual void EndBatch() = 0;
    virtual void ExpandAll() = 0;
    // Selects the node (nothing when it already is) and reports the selection.
    virtual void Select(TreeNode* node) = 0;
    // The first top-level node, or null.
    virtual TreeNode* FirstChildOfRoot() const = 0;
    // Detaches `node` (with its subtree) from its parent, drops every piece
    // of per-node state the tree keeps for them (selection, hover, drag,
    // animations) and frees them; pointers to them become invalid. Nodes are
    // only ever removed this way, never erased from a child list directly.
    virtual void Remove(TreeNode* node) = 0;
};

}  // namespace projects::model
