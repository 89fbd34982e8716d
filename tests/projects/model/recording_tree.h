/*
 * Gives tests an in-memory tree whose changes can be counted and inspected afterwards. Adding,
 * clearing and removing nodes end in Changed(), which counts a rebuild at once or, inside a batch,
 * only marks the tree dirty; the EndBatch() that closes the outermost batch then counts one
 * rebuild for all of them. Node pointers handed out belong to the tree and become invalid once
 * Clear() or Remove() destroys the node.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "projects/model/tree_mutator.h"

namespace testsupport {

// A tree that keeps the tree widget's contract (owns its nodes, nested
// batches, one rebuild per outermost batch, select once) and records what the
// services asked of it.
class RecordingTree : public projects::model::TreeMutator {
public:
    using TreeNode = projects::model::TreeNode;
    using ItemKind = projects::model::ItemKind;

    RecordingTree() : root_("", ItemKind::Workspace, nullptr, "") {}

    TreeNode* AddRoot(const std::string& label, ItemKind kind, const std::string& path) override {
        return Append(&root_, label, kind, path);
    }
    TreeNode* AddChild(TreeNode* parent, const std::string& label, ItemKind kind,
                       const std::string& path) override {
        return Append(parent, label, kind, path);
    }
    void Clear() override {
        // Destroys all nodes below the root, so selected has to be reset with them or it would
        // dangle.
        root_.children.clear();
        selected = nullptr;
        Changed();
    }
    void Rebuild() override { ++rebuilds; }
    void BeginBatch() override { ++batch_depth; }
    void EndBatch() override {
        // An EndBatch() without a matching BeginBatch() is ignored, so the depth does not drop
        // below zero.
        if (batch_depth == 0) return;
        // With two nested batches and one added node, the depth goes from 2 to 1 without effect,
        // then to 0 and counts one rebuild. A batch without changes counts none.
        if (--batch_depth == 0 && dirty_) {
            dirty_ = false;
            ++rebuilds;
        }
    }
    void ExpandAll() override {
        std::function<void(TreeNode&)> expand = [&](TreeNode& node) {
            if (!node.children.empty()) node.expanded = true;
            for (auto& child : node.children) expand(*child);
        };
        expand(root_);
        // Counted directly, even inside a batch, unlike changes that go through Changed().
        ++rebuilds;
    }
    void Select(TreeNode* node) override {
        // Selecting the current node again is not recorded, so selections lists changes only.
        if (node == selected) return;
        selected = node;
        selections.push_back(node);
    }
    TreeNode* FirstChildOfRoot() const override {
        return root_.children.empty() ? nullptr : root_.children.front().get();
    }

    void Remove(TreeNode* node) override {
        // The root has no parent and therefore cannot be removed.
        if (!node || !node->parent) return;
        auto& siblings = node->parent->children;
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (it->get() != node) continue;
            // Must run before the erase: IsWithin() climbs from selected through nodes that the
            // erase destroys.
            if (selected && IsWithin(selected, node)) selected = nullptr;
            removed.push_back(node->label);
            siblings.erase(it);
            Changed();
            // The erase invalidated the iterator, so the loop must not go on.
            return;
        }
    }

    TreeNode* root() { return &root_; }

    // One line per node below the root, indented two spaces per level:
    // "label (Kind) path".
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::function<void(const TreeNode&, int)> walk = [&](const TreeNode& node, int depth) {
            for (const auto& child : node.children) {
                lines.push_back(std::string(depth * 2, ' ') + child->label + " (" +
                                projects::model::ItemKindLabel(child->kind) + ")" +
                                (child->path.empty() ? "" : " " + child->path));
                walk(*child, depth + 1);
            }
        };
        walk(root_, 0);
        return lines;
    }

    int batch_depth = 0;
    int rebuilds = 0;
    int added = 0;
    TreeNode* selected = nullptr;
    // Entries stay when their node is removed or cleared, so they must not be dereferenced after
    // that.
    std::vector<TreeNode*> selections;
    std::vector<std::string> removed;  // labels of removed nodes, in order

private:
    TreeNode* Append(TreeNode* parent, const std::string& label, ItemKind kind, const std::string& path) {
        // Each node has its own allocation, so returned pointers stay valid when the vector of
        // children grows.
        parent->children.push_back(std::make_unique<TreeNode>(label, kind, parent, path));
        ++added;
        Changed();
        return parent->children.back().get();
    }
    // A node counts as within itself, so removing the selected node also clears the selection.
    static bool IsWithin(const TreeNode* node, const TreeNode* ancestor) {
        for (; node; node = node->parent)
            if (node == ancestor) return true;
        return false;
    }
    void Changed() {
        if (batch_depth > 0) dirty_ = true;
        else ++rebuilds;
    }

    TreeNode root_;
    bool dirty_ = false;
};

}  // namespace testsupport
