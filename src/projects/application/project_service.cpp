/*
 * Keeps the project list in step between the repository and the tree, and fills a project's node
 * with its files when asked. LoadAll and AddProject create project nodes; EnsureScanned runs the
 * scanner or reuses a cached scan and builds the child nodes. AttachRoot has to come first,
 * because without a root nothing is loaded or added. Tree changes are grouped in batches.
 */
#include "projects/application/project_service.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>

namespace projects::application {
namespace {

using model::ItemKind;
using model::TreeNode;

// Returns an empty string for an empty path or one that cannot be resolved, so callers need a
// single test.
std::string CanonicalPath(const std::string& path) {
    if (path.empty()) return {};
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string result = resolved;
    std::free(resolved);
    return result;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives an empty string for "/", which AddProject replaces with the path itself.
std::string LastComponent(const std::string& canonical) {
    auto slash = canonical.find_last_of('/');
    return slash == std::string::npos ? canonical : canonical.substr(slash + 1);
}

// "/a/b" gives "/a" and "/a" gives "/"; a path without a slash has no parent and gives an empty
// string.
std::string ParentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

ProjectService::ProjectService(model::ProjectRepository& repository, model::TreeMutator& tree, Scanner scanner)
    : repository_(repository), tree_(tree), scanner_(std::move(scanner)) {}

void ProjectService::AttachRoot(TreeNode* root) {
    root_ = root;
    // The set holds node pointers from the earlier tree. The scan cache is keyed by path and
    // stays, so a new tree can be filled without reading the disk again.
    scanned_.clear();
}

void ProjectService::LoadAll() {
    if (!root_ || !repository_.IsOpen()) return;
    tree_.BeginBatch();
    for (const auto& [name, path] : repository_.ListProjects()) {
        bool present = false;
        for (const auto& child : root_->children)
            if (child->kind == ItemKind::Project && child->path == path) present = true;
        // Skipping stored paths the tree already shows makes repeated calls harmless.
        if (present) continue;
        TreeNode* node = tree_.AddChild(root_, name, ItemKind::Project, path);
        node->expanded = true;
        if (on_project_added) on_project_added(node);
    }
    tree_.EndBatch();
}

int ProjectService::AddProjectFromDialog(const FolderChooser& choose_folder) {
    // A missing chooser counts as a cancelled dialog.
    std::optional<std::string> folder = choose_folder ? choose_folder() : std::nullopt;
    if (!folder) return kCancelled;
    return AddProject(*folder);
}

int ProjectService::AddProject(const std::string& folder) {
    if (folder.empty() || !root_ || !IsDirectory(folder)) return kFailed;
    const std::string canonical = CanonicalPath(folder);
    if (canonical.empty()) return kFailed;
    for (const auto& child : root_->children) {
        // Compares resolved paths, so a link to a listed project or another spelling of its path
        // selects the existing node. A listed folder that has vanished resolves to an empty string
        // and never matches.
        if (child->kind == ItemKind::Project && CanonicalPath(child->path) == canonical) {
            tree_.Select(child.get());
            return kAlreadyPresent;
        }
    }
    std::string name = LastComponent(canonical);
    if (name.empty()) name = canonical;
    // Stored before the tree changes, so a failed write leaves no node that would be gone after
    // the next load.
    if (!repository_.IsOpen() || !repository_.AddProject(name, canonical)) return kFailed;
    tree_.BeginBatch();
    TreeNode* node = tree_.AddChild(root_, name, ItemKind::Project, canonical);
    node->expanded = true;
    if (on_project_added) on_project_added(node);
    tree_.EndBatch();
    // The result is ignored on purpose of order only: the project stays added when its scan fails,
    // and a later call can try again.
    EnsureScanned(node, nullptr);
    tree_.Select(node);
    return kAdded;
}

bool ProjectService::EnsureScanned(TreeNode* project, std::string* failed_path) {
    if (!project || project->kind != ItemKind::Project || project->path.empty()) return false;
    // Checked even for a project already filled, so a folder that has since disappeared is
    // reported as a failure.
    const std::string canonical = CanonicalPath(project->path);
    if (canonical.empty() || !IsDirectory(canonical)) {
        if (failed_path) *failed_path = project->path;
        return false;
    }
    if (scanned_.count(project)) return true;

    const CachedScan* scan = nullptr;
    if (auto cached = scan_cache_.find(canonical); cached != scan_cache_.end()) {
        scan = &cached->second;
    } else {
        CachedScan fresh;
        ScanResult result = scanner_(project->path, [&fresh](const ScannedEntry& entry) {
            fresh.entries.push_back(entry);
        });
        // One unreadable folder fails the whole scan. Nothing is cached or added to the tree, so
        // the next call scans afresh.
        if (!result.ok) {
            if (failed_path) *failed_path = result.unreadable.empty() ? project->path : result.unreadable.front();
            return false;
        }
        fresh.partial = result.partial;
        scan = &(scan_cache_[canonical] = std::move(fresh));
    }

    tree_.BeginBatch();
    // Maps each folder path to its node. This relies on the scanner reporting a folder before its
    // contents: "/p/src" is entered first, then "/p/src/a.c" finds it as its parent.
    std::map<std::string, TreeNode*> folders{{project->path, project}};
    for (const ScannedEntry& entry : scan->entries) {
        auto parent = folders.find(ParentFolder(entry.path));
        TreeNode* parent_node = parent == folders.end() ? project : parent->second;
        TreeNode* node = tree_.AddChild(parent_node, entry.name,
                                        entry.directory ? ItemKind::Folder : ItemKind::File, entry.path);
        if (entry.directory) folders[entry.path] = node;
    }
    tree_.EndBatch();
    // Marked only after the nodes exist, so a second call returns early instead of adding them
    // twice.
    scanned_.insert(project);
    if (scan->partial && on_scan_partial) on_scan_partial(project);
    return true;
}

}  // namespace projects::application
