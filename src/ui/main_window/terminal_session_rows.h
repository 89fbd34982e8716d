#pragma once

// The rows of the plain terminal tabs in the sidebar's terminal list.

#include "projects/model/tree_node.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// One plain terminal tab as the tabs list it, in tab order.
struct ShellTab {
    const void* pane = nullptr;  // identity of the tab's terminal pane
    std::string label;
    projects::model::TreeNode* project = nullptr;
    std::string launch_directory;  // folder of the pane's last start; may be empty
};

// The sidebar rows of the plain terminals: one node per listed tab, owned
// here. Refresh() rewrites every row from the tabs; rows of tabs no longer
// listed live until the next Refresh() so that the sidebar may still hold
// them while it takes the new list.
class TerminalSessionRows {
public:
    std::vector<projects::model::TreeNode*> Refresh(const std::vector<ShellTab>& tabs);
    // The row of a pane; null when it has none.
    projects::model::TreeNode* RowFor(const void* pane) const;
    void Clear();
    std::size_t size() const { return rows_.size(); }

private:
    std::map<const void*, std::unique_ptr<projects::model::TreeNode>> rows_;
    std::vector<std::unique_ptr<projects::model::TreeNode>> retired_;
};

}  // namespace ui
