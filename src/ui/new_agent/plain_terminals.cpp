/*
 * Builds the command for a plain shell in a project's folder, or in the home folder without one,
 * and keeps a tree row for each open shell tab. Refresh matches rows to tabs by pane address, so a
 * row keeps its own address while its pane stays listed. Rows whose pane has gone wait in retired_
 * until the next Refresh or Clear, so pointers handed out earlier outlive the refresh that drops
 * them.
 */
#include "ui/new_agent/plain_terminals.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace ui {
namespace {

using projects::model::ItemKind;
using projects::model::TreeNode;

std::string HomeFolder() {
    // A HOME that is set but empty counts as missing and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// The shell the command names; the user's login shell where it is missing.
std::string LoginShell() {
    if (::access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_shell && *entry->pw_shell)
        return entry->pw_shell;
    return "/bin/sh";
}

std::string ProjectFolderOrHome(const TreeNode* project) {
    return project && !project->path.empty() ? project->path : HomeFolder();
}

}  // namespace

PlainTerminalCommand PlainTerminalFor(const TreeNode* project) {
    return PlainTerminalCommand{LoginShell(), {"-l"}, ProjectFolderOrHome(project)};
}

std::vector<TreeNode*> TerminalSessionRows::Refresh(const std::vector<ShellTab>& tabs) {
    retired_.clear();
    std::vector<TreeNode*> listed;
    std::set<const void*> seen;
    for (const ShellTab& tab : tabs) {
        seen.insert(tab.pane);
        // Indexing inserts a null pointer for a new pane, which the next line fills; a known pane
        // gets its existing row updated in place.
        auto& row = rows_[tab.pane];
        if (!row) row = std::make_unique<TreeNode>();
        row->label = tab.label;
        row->kind = ItemKind::Agent;
        row->parent = tab.project;
        row->path = !tab.launch_directory.empty() ? tab.launch_directory : ProjectFolderOrHome(tab.project);
        listed.push_back(row.get());
    }
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        // Moved out before the erase, which would otherwise destroy the row at once.
        retired_.push_back(std::move(it->second));
        it = rows_.erase(it);
    }
    return listed;
}

TreeNode* TerminalSessionRows::RowFor(const void* pane) const {
    const auto it = rows_.find(pane);
    return it == rows_.end() ? nullptr : it->second.get();
}

void TerminalSessionRows::Clear() {
    rows_.clear();
    retired_.clear();
}

}  // namespace ui
