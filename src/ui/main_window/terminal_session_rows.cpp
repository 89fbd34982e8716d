/*
 * Keeps one tree node per terminal pane, keyed by the pane's address, so a row keeps its pointer
 * from one refresh to the next while its contents are updated.
 */
#include "ui/main_window/terminal_session_rows.h"

#include <set>

#include "terminal/application/plain_terminal.h"

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

std::vector<TreeNode*> TerminalSessionRows::Refresh(const std::vector<ShellTab>& tabs) {
    // Rows dropped by the previous refresh are freed only now, so pointers to them stay valid for
    // one round after they leave the list.
    retired_.clear();
    std::vector<TreeNode*> listed;
    std::set<const void*> seen;
    for (const ShellTab& tab : tabs) {
        seen.insert(tab.pane);
        auto& row = rows_[tab.pane];
        if (!row) row = std::make_unique<TreeNode>();
        row->label = tab.label;
        row->kind = ItemKind::Agent;
        row->parent = tab.project;
        // The launch directory wins; without it the project's path, or an empty string, goes to
        // FolderOrHome.
        row->path = !tab.launch_directory.empty()
                        ? tab.launch_directory
                        : terminal::application::FolderOrHome(tab.project ? tab.project->path : std::string());
        listed.push_back(row.get());
    }
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        retired_.push_back(std::move(it->second));
        it = rows_.erase(it);
    }
    return listed;
}

TreeNode* TerminalSessionRows::RowFor(const void* pane) const {
    const auto it = rows_.find(pane);
    return it == rows_.end() ? nullptr : it->second.get();
}

// Frees listed and retired rows at once, so no pointer handed out earlier may be used afterwards.
void TerminalSessionRows::Clear() {
    rows_.clear();
    retired_.clear();
}

}  // namespace ui
