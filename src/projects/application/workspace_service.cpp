/*
 * Drives the git command line to give an agent its own worktree and branch, and to take both away
 * again. Create checks the project folder and its commit first, then prepares the storage folder,
 * then draws random names until neither the path nor the branch is in use. Discard works out the
 * storage root the same way and compares the workspace with it before git removes anything. No
 * list of workspaces is kept: the returned path and branch are what ties the two calls together.
 */
#include "projects/application/workspace_service.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "projects/application/git_runner.h"
#include "shared/core/private_files.h"

namespace projects::application {
namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 16;
// Bounds the folder name: two parts of 38, a dash between them and 17 characters of random suffix
// make at most 94, well under the usual 255-byte limit for one file name.
constexpr std::size_t kMaxPartLength = 38;
constexpr const char* kBranchPrefix = "brisquel/";

std::uint32_t SystemRandom() {
    // One device per thread, opened on the first draw, so threads never share the object.
    static thread_local std::random_device device("/dev/urandom");
    return static_cast<std::uint32_t>(device());
}

// Absolute, "~" expanded, "." and ".." resolved, no trailing separator.
std::string NormalisedRoot(const std::string& root) {
    std::string expanded = root;
    // Only "~" alone or before a slash means the home folder; "~bob/x" stays as written and is
    // taken as a relative path.
    if (!expanded.empty() && expanded[0] == '~' && (expanded.size() == 1 || expanded[1] == '/')) {
        const char* home = std::getenv("HOME");
        expanded = std::string(home ? home : "") + expanded.substr(1);
    }
    // Works on the text alone, so the folder need not exist yet and symbolic links stay
    // unresolved.
    fs::path path = fs::absolute(fs::path(expanded)).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string ProjectFolderName(const std::string& project) {
    // A trailing slash leaves the last component empty: "/src/app/" steps up to "/src/app" and
    // gives "app", while "/" stops at the root and gives "project".
    fs::path path(project);
    while (!path.empty() && !path.has_filename() && path != path.root_path()) path = path.parent_path();
    std::string name = path.filename().string();
    return name.empty() ? "project" : name;
}

// Uses lstat so that a dangling symbolic link counts as something. Errors other than ENOENT also
// count as occupied, which makes Create pass over the name.
bool NothingAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

WorkspaceService::WorkspaceService(std::string storage_root, RandomSource random)
    : storage_root_(std::move(storage_root)), random_(random ? std::move(random) : RandomSource(SystemRandom)) {}

std::string WorkspaceService::NamePart(const std::string& display_name) {
    std::string part;
    // Goes by bytes, so the two UTF-8 bytes of "ë" and the space after it in "Zoë 2" fold into one
    // dash: "zo-2".
    for (unsigned char byte : display_name) {
        if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
            part.push_back(static_cast<char>(byte));
        } else if (byte >= 'A' && byte <= 'Z') {
            part.push_back(static_cast<char>(byte + 32));
        } else if (!part.empty() && part.back() != '-') {
            part.push_back('-');
        }
    }
    while (!part.empty() && part.back() == '-') part.pop_back();
    if (part.empty()) part = "agent";
    if (part.size() > kMaxPartLength) part.resize(kMaxPartLength);
    return part;
}

AgentWorkspace WorkspaceService::Create(const std::string& project_folder, const std::string& agent_name) const {
    struct stat st;
    if (project_folder.empty() || ::stat(project_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("Project folder is unavailable.");
    // Only a folder that git says is no repository gets our words; any other
    // refusal (dubious ownership, a corrupt repository, no permission) is
    // shown in git's, since ours would send the user the wrong way.
    std::string inside;
    try {
        inside = RunGitForOutput(project_folder, {"rev-parse", "--is-inside-work-tree"});
    } catch (const std::runtime_error& error) {
        if (std::string(error.what()).find("not a git repository") == std::string::npos) throw;
    }
    // Catches both the swallowed error, which leaves the text empty, and the "false" git prints
    // inside a .git folder.
    if (inside != "true") throw std::runtime_error("Select a Git working directory.");
    // The worktree starts from HEAD, so a repository without a commit stops here, before any
    // storage is created.
    RunGitForOutput(project_folder, {"rev-parse", "--verify", "HEAD^{commit}"});

    const std::string root = NormalisedRoot(storage_root_);
    if (!shared::core::EnsurePrivateDir(root)) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) throw std::runtime_error("Cannot create workspace storage.");
    }

    const std::string base = NamePart(ProjectFolderName(project_folder)) + "-" + NamePart(agent_name);
    const std::string prefix = root == "/" ? root : root + "/";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char digits[24];
        // Two separate statements fix the order of the draws; as function arguments their order
        // would be unspecified.
        std::uint32_t high = random_();
        std::uint32_t low = random_();
        std::snprintf(digits, sizeof digits, "-%08x%08x", high, low);
        const std::string name = base + digits;
        AgentWorkspace workspace{prefix + name, kBranchPrefix + name};
        if (!NothingAt(workspace.path)) continue;
        // Git prints nothing when no branch matches. The name holds only letters, digits, dashes
        // and the prefix's slash, so the pattern has no wildcards.
        if (!RunGitForOutput(project_folder, {"branch", "--list", workspace.branch}).empty()) continue;
        RunGitForOutput(project_folder, {"worktree", "add", "-b", workspace.branch, "--", workspace.path, "HEAD"});
        return workspace;
    }
    throw std::runtime_error("Could not allocate a workspace name.");
}

void WorkspaceService::Discard(const std::string& project_folder, const AgentWorkspace& workspace) const {
    // Both sides are resolved through symbolic links, so a linked storage root still matches. The
    // workspace must lie directly below it: "<root>/a/b" is refused.
    const fs::path root = fs::weakly_canonical(fs::path(NormalisedRoot(storage_root_)));
    const fs::path path = fs::weakly_canonical(fs::path(workspace.path));
    if (path.parent_path() != root || workspace.branch.rfind(kBranchPrefix, 0) != 0 ||
        workspace.branch.size() == std::string(kBranchPrefix).size())
        throw std::runtime_error("Refusing to remove an unmanaged workspace.");
    // The worktree goes first because git will not delete a branch that is checked out in one. If
    // the branch deletion then fails, the folder is already gone and the branch remains.
    RunGitForOutput(project_folder, {"worktree", "remove", "--", workspace.path});
    RunGitForOutput(project_folder, {"branch", "-d", "--", workspace.branch});
}

}  // namespace projects::application
