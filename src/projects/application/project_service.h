#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "projects/application/file_scanner.h"
#include "projects/model/project_repository.h"
#include "projects/model/tree_mutator.h"

namespace projects::application {

// Puts the stored projects into the project tree, registers new project
// folders and fills a project's folders and files from a scan the first time
// it is opened. Works only through the tree's mutator interface.
class ProjectService {
public:
    using Scanner = std::function<ScanResult(const std::string&,
                                             const std::function<void(const ScannedEntry&)>&)>;
    // Asks the user for a folder; nullopt when dismissed.
    using FolderChooser = std::function<std::optional<std::string>()>;

    enum AddResult : int { kAdded = 0, kAlreadyPresent = 1, kCancelled = 2, kFailed = 3 };

    ProjectService(model::ProjectRepository& repository, model::TreeMutator& tree, Scanner scanner);

    // Remembers the tree's invisible root; forgets which nodes were filled
    // (the old nodes are gone) but keeps the scan cache.
    void AttachRoot(model::TreeNode* root);
    void LoadAll();
    // The chooser stands for the folder dialog ("Add project folder").
    int AddProjectFromDialog(const FolderChooser& choose_folder);
    int AddProject(const std::string& folder);
    bool EnsureScanned(model::TreeNode* project, std::string* failed_path);

    // Called for every project node the service adds.
    std::function<void(model::TreeNode*)> on_project_added;
    // Called when a project is filled from a scan that stopped at its entry
    // limit (the tree shows only part of the folder).
    std::function<void(model::TreeNode*)> on_scan_partial;

private:
    struct CachedScan {
        std::vector<ScannedEntry> entries;
        bool partial = false;
    };

    model::ProjectRepository& repository_;
    model::TreeMutator& tree_;
    model::TreeNode* root_ = nullptr;
    std::unordered_map<std::string, CachedScan> scan_cache_;
    std::unordered_set<model::TreeNode*> scanned_;
    Scanner scanner_;
};

}  // namespace projects::application
