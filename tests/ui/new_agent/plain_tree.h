/*
 * Implements the tree mutator interface over plain heap nodes, so code written against it can run
 * with no window. Nodes hang off one unlabelled workspace root. Each parent owns its children
 * through unique_ptr and hands out raw pointers, which hold until the node or an ancestor is
 * removed or the tree is cleared.
 */
#pragma once

// The project tree as the services see it, without the widget.

#include "projects/model/tree_mutator.h"

#include <algorithm>
#include <memory>

namespace testsupport {

class PlainTree : public projects::model::TreeMutator {
public:
    using ItemKind = projects::model::ItemKind;
    using TreeNode = projects::model::TreeNode;

    TreeNode root{"", ItemKind::Workspace, nullptr, ""};
    TreeNode* selected = nullptr;

    TreeNode* AddRoot(const std::string& label, ItemKind kind, const std::string& path) override {
        return AddChild(&root, label, kind, path);
    }
    TreeNode* AddChild(TreeNode* parent, const std::string& label, ItemKind kind, const std::string& path) override {
        parent->children.push_back(std::make_unique<TreeNode>(label, kind, parent, path));
        return parent->children.back().get();
    }
    void Clear() override { root.children.clear(); }
    void Rebuild() override {}
    void BeginBatch() override {}
    void EndBatch() override {}
    void ExpandAll() override {}
    void Select(TreeNode* node) override { selected = node; }
    TreeNode* FirstChildOfRoot() const override {
        return root.children.empty() ? nullptr : root.children.front().get();
    }
    // Matches the node by address, not label, and erasing it destroys its subtree too. The root
    // has a null parent, so it must not be passed.
    void Remove(TreeNode* node) override {
        auto& siblings = node->parent->children;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                      [node](const auto& c) { return c.get() == node; }),
                       siblings.end());
    }
};

}  // namespace testsupport
