/*
 * Links a checkout folder to its stored environment and the files made from it. Get resolves the
 * path, builds a name from folder and branch and obtains the record from the repository; Save
 * stores a record and rewrites its run.sh through Runner. The port identifies an environment on
 * disk, as RuntimeDir is named after it. Worktrees and CreateWorktree go through git, and new
 * checkouts are placed under the same root folder.
 */
#include "projects/application/environment_service.h"

#include "projects/application/git_runner.h"
#include "projects/application/environment_presets.h"
#include "projects/application/port_availability.h"
#include "shared/core/private_files.h"
#include "shared/core/text_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace projects::application {
namespace {

namespace fs = std::filesystem;

// The folder of the running executable, from /proc/self/exe.
std::string ExecutableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return exe.parent_path().string();
}

void EnsurePrivateFolder(const fs::path& dir) {
    std::string error;
    if (!shared::core::EnsurePrivateDir(dir, &error))
        throw fs::filesystem_error(error, dir, std::make_error_code(std::errc::io_error));
}

// Creates the environments folder, makes it private and names its database.
std::string PrepareStorage(const std::string& root) {
    EnsurePrivateFolder(root);
    if (::chmod(root.c_str(), 0700) != 0) throw std::runtime_error("Cannot protect environment storage.");
    return root + "/environments.db";
}

std::string LastComponent(const std::string& path) {
    fs::path p = fs::path(path).lexically_normal();
    // A trailing slash leaves the file name empty: "/w/app/" goes back to "/w/app" and gives
    // "app".
    if (p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

}  // namespace

std::string EnvironmentUrl(const projects::model::LocalEnvironment& environment) {
    return "http://" + environment.hostname + ":" + std::to_string(environment.port);
}

// Each run of other characters becomes one hyphen, and none is put at the start: "My App (v2)"
// gives "my-app-v2". Text without ASCII letters or digits gives "workspace".
std::string EnvironmentSlug(const std::string& text) {
    std::string slug;
    for (unsigned char c : text) {
        if (std::isalnum(c) && c < 0x80) {
            slug.push_back(static_cast<char>(std::tolower(c)));
        } else if (!slug.empty() && slug.back() != '-') {
            slug.push_back('-');
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    if (slug.empty()) return "workspace";
    return slug.substr(0, 38);
}

// PrepareStorage supplies the argument of repository_, so the private folder exists before the
// database is used.
EnvironmentService::EnvironmentService(const std::string& root, const std::string& helper)
    : root_(root),
      helper_(helper.empty() ? ExecutableDir() + "/brisquel_environment_helper" : helper),
      repository_(PrepareStorage(root)) {}

// One checkout reached through different links must give one path, as its record is looked up by
// that path.
std::string EnvironmentService::Canonical(const std::string& path) {
    std::error_code ec;
    if (!path.empty() && fs::is_directory(path, ec)) {
        fs::path canonical = fs::canonical(path, ec);
        if (!ec) return canonical.string();
    }
    throw std::runtime_error("Checkout folder is unavailable: " + path);
}

std::string EnvironmentService::Quote(const std::string& text) { return shared::core::ShellQuote(text); }

bool EnvironmentService::PortsAvailable(int port) { return EnvironmentPortsAvailable(port); }

// With -z each line ends in a NUL, so paths may contain newlines. A worktree line opens an entry,
// and a branch line after it replaces "detached", which stays when git prints no branch. 9 and 18
// are the lengths of the two prefixes.
std::vector<Worktree> EnvironmentService::Worktrees(const std::string& repository) const {
    std::string output =
        RunGit(repository, {"-c", "core.quotePath=false", "worktree", "list", "--porcelain", "-z"});
    std::vector<Worktree> worktrees;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\0', start);
        if (end == std::string::npos) end = output.size();
        std::string_view record(output.data() + start, end - start);
        if (record.starts_with("worktree ")) {
            worktrees.push_back({std::string(record.substr(9)), "detached"});
        } else if (record.starts_with("branch refs/heads/") && !worktrees.empty()) {
            worktrees.back().branch = std::string(record.substr(18));
        }
        start = end + 1;
    }
    return worktrees;
}

// Folder and branch share a number that is free for both: for the repository /w/shop and the name
// "Fix Cart" the first try is shop-fix-cart-1, and the number rises while either exists.
Worktree EnvironmentService::CreateWorktree(const std::string& repository, const std::string& name) const {
    fs::path folder_root = fs::path(root_) / "worktrees";
    EnsurePrivateFolder(folder_root);
    std::string base = EnvironmentSlug(LastComponent(repository)) + "-" + EnvironmentSlug(name);
    for (int n = 1; n <= 9999; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        std::string folder = (folder_root / candidate).string();
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as taken.
        if (fs::exists(fs::symlink_status(folder, ec))) continue;
        std::string branch = "codex/" + candidate;
        if (!RunGit(repository, {"branch", "--list", branch}).empty()) continue;
        RunGit(repository, {"worktree", "add", "-b", branch, "--", folder, "HEAD"});
        return {Canonical(folder), branch};
    }
    throw std::runtime_error("Could not allocate a worktree name.");
}

projects::model::LocalEnvironment EnvironmentService::Get(const std::string& checkout) {
    std::string canonical = Canonical(checkout);
    std::string name = fs::path(canonical).filename().string();
    try {
        // The folder shop on the branch feature/cart gives "shop-feature/cart", which
        // EnvironmentSlug turns into "shop-feature-cart".
        for (const Worktree& worktree : Worktrees(canonical))
            if (Canonical(worktree.path) == canonical) name += "-" + worktree.branch;
    } catch (const std::exception&) {
        // Not a repository, git missing or a listed folder gone: the name
        // stays as built so far.
    }
    projects::model::LocalEnvironment environment =
        repository_.GetOrCreate(canonical, EnvironmentSlug(name), &EnvironmentService::PortsAvailable);
    // Proposed commands are only in the returned copy until it is passed to Save.
    if (environment.command.empty()) ProposeDefaultCommands(canonical, environment);
    return environment;
}

// The script holds the environment's values as text, so it has to be written anew whenever they
// change.
void EnvironmentService::Save(const projects::model::LocalEnvironment& environment) {
    repository_.Save(environment);
    Runner(environment);
}

std::string EnvironmentService::RuntimeDir(const projects::model::LocalEnvironment& environment) const {
    return root_ + "/runtime/" + std::to_string(environment.port);
}

}  // namespace projects::application
