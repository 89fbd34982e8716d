/*
 * Exercises the workspace service with real Git repositories in temporary folders. Create checks
 * the project, picks a free name and adds a worktree on a branch of its own below the storage
 * folder; Discard takes the same project and workspace and removes both again. The remaining tests
 * cover refusals: which message each failure gives, and that nothing is created or deleted when a
 * call is rejected. The helpers set up repositories through Git itself, so they do not depend on
 * the service under test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <filesystem>

#include "projects/application/git_runner.h"
#include "projects/application/workspace_service.h"
#include "shared/core/process_runner.h"
#include "support/temp_dir.h"

namespace projects::application {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// Passes the arguments as a list, without a shell, and supplies an identity so that commits work
// on a machine with no Git configuration. The output keeps its final newline, unlike that of
// RunGitForOutput, so comparisons here add "\n".
std::string Git(const fs::path& folder, std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "-C", folder.string(), "-c", "user.name=Test", "-c",
                                     "user.email=test@example.invalid"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = shared::core::RunProcess(argv);
    EXPECT_TRUE(result.Succeeded()) << result.err;
    return result.out;
}

// Without a commit, HEAD points to a branch that does not exist yet, which CreateErrors uses as a
// failure case. Naming the branch keeps the result independent of the machine's default.
void MakeRepository(const fs::path& folder, bool with_commit = true) {
    fs::create_directories(folder);
    Git(folder, {"init", "-q", "-b", "main"});
    if (!with_commit) return;
    WriteFile(folder / "README.md", "hello\n");
    Git(folder, {"add", "README.md"});
    Git(folder, {"commit", "-q", "-m", "first"});
}

// A call that does not throw returns a marker text, so a comparison with an expected message fails
// readably.
std::string ThrownMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no exception>";
}

// Sets PATH for one scope.
class ScopedPath {
public:
    // The old value is copied before setenv runs, because the pointer from getenv may not stay
    // valid afterwards. PATH belongs to the whole process, so programs started during the scope
    // are looked up with the new value.
    explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

// Sixteen digits are two 32-bit random draws, each written as eight hexadecimal digits with
// leading zeros.
bool IsHexName(const std::string& text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Letters become lower case, and each run of other characters turns into one hyphen, with none
// left at either end. Bytes outside ASCII count as such characters, so the accented letter and the
// space in the fourth case make a single hyphen. If nothing usable remains, the part is "agent".
// The length limit is 38 characters.
TEST(WorkspaceNames, PartsFromDisplayNames) {
    struct Case {
        std::string display;
        std::string part;
    } cases[] = {
        {"My App", "my-app"},
        {"Fix #42", "fix-42"},
        {"--Lead and trail!!", "lead-and-trail"},
        {"caf\xc3\xa9 bar", "caf-bar"},
        {"\xc3\x89\xc3\xa9\xc3\xa8", "agent"},
        {"", "agent"},
        {"!!!", "agent"},
        {std::string(60, 'a'), std::string(38, 'a')},
        // A cut that ends on a separator keeps it.
        {std::string(37, 'b') + " tail", std::string(37, 'b') + "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(WorkspaceService::NamePart(c.display), c.part) << c.display;
}

class WorkspaceServiceTest : public testing::Test {
protected:
    TempDir dir_;
    // Not created here: tests rely on its absence to see whether a rejected call already touched
    // the storage.
    fs::path storage_ = dir_ / "state" / "workspaces";
};

// The name joins the project part, the agent part and the random digits. The prefix
// "my-app-fix-42-" has 14 characters, so the digits start at index 14. The branch carries the same
// name after a fixed prefix, and the storage folder must be open to its owner alone.
TEST_F(WorkspaceServiceTest, CreatesAWorktreeOnItsOwnBranchAndDiscardsIt) {
    const fs::path project = dir_ / "My App";
    MakeRepository(project);
    WorkspaceService service(storage_.string());
    AgentWorkspace workspace = service.Create(project.string(), "Fix #42");

    const std::string name = fs::path(workspace.path).filename().string();
    ASSERT_EQ(name.rfind("my-app-fix-42-", 0), 0u) << name;
    EXPECT_TRUE(IsHexName(name.substr(14))) << name;
    EXPECT_EQ(fs::path(workspace.path).parent_path(), storage_);
    EXPECT_EQ(workspace.branch, "brisquel/" + name);
    EXPECT_TRUE(fs::exists(fs::path(workspace.path) / "README.md"));
    EXPECT_EQ(fs::status(storage_).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(Git(workspace.path, {"rev-parse", "--abbrev-ref", "HEAD"}), workspace.branch + "\n");

    // Removes the folder and then the branch must be gone too; the empty listing shows that no
    // branch is left behind in the project.
    service.Discard(project.string(), workspace);
    EXPECT_FALSE(fs::exists(workspace.path));
    EXPECT_EQ(Git(project, {"branch", "--list", workspace.branch}), "");
}

// The folder name holds quotes, a variable, a backslash and backticks, which a shell would expand
// or run. Each run of them becomes one hyphen in the workspace name, while the project path itself
// must reach Git byte for byte.
TEST_F(WorkspaceServiceTest, ProjectPathWithShellCharactersReachesGitUnchanged) {
    const fs::path project = dir_ / "we\"ird $HOME \\back 'q' `x` sp";
    MakeRepository(project);
    WorkspaceService service(storage_.string());
    AgentWorkspace workspace = service.Create(project.string(), "agent \"one\"");
    EXPECT_EQ(fs::path(workspace.path).filename().string().rfind("we-ird-home-back-q-x-sp-agent-one-", 0), 0u)
        << workspace.path;
    EXPECT_NE(Git(project, {"worktree", "list"}).find(workspace.path), std::string::npos);
    service.Discard(project.string(), workspace);
    EXPECT_FALSE(fs::exists(workspace.path));
}

TEST_F(WorkspaceServiceTest, CreateErrors) {
    WorkspaceService service(storage_.string());
    // An empty path, a missing one and a plain file all give the same message, since none of them
    // is a usable folder.
    EXPECT_EQ(ThrownMessage([&] { service.Create("", "a"); }), "Project folder is unavailable.");
    EXPECT_EQ(ThrownMessage([&] { service.Create((dir_ / "missing").string(), "a"); }),
              "Project folder is unavailable.");
    WriteFile(dir_ / "file", "");
    EXPECT_EQ(ThrownMessage([&] { service.Create((dir_ / "file").string(), "a"); }),
              "Project folder is unavailable.");

    // Outside any repository: our text, not git's.
    fs::create_directories(dir_ / "plain");
    EXPECT_EQ(ThrownMessage([&] { service.Create((dir_ / "plain").string(), "a"); }),
              "Select a Git working directory.");

    // Inside a repository's own git folder git answers "false".
    MakeRepository(dir_ / "repo");
    EXPECT_EQ(ThrownMessage([&] { service.Create((dir_ / "repo" / ".git").string(), "a"); }),
              "Select a Git working directory.");

    // No commit yet: git's own error text.
    MakeRepository(dir_ / "empty", false);
    std::string empty = ThrownMessage([&] { service.Create((dir_ / "empty").string(), "a"); });
    // Git's wording differs between versions, so the test only requires some text that is not the
    // generic fallback.
    EXPECT_NE(empty, "<no exception>");
    EXPECT_FALSE(empty.empty());
    EXPECT_NE(empty, "Git command failed.");
    // None of the calls so far may create the storage folder, so the project has to be checked
    // before storage is prepared.
    EXPECT_FALSE(fs::exists(storage_));

    // A repository git refuses for another reason: git's words, which name
    // the cause, not ours.
    MakeRepository(dir_ / "broken");
    WriteFile(dir_ / "broken" / ".git" / "config", "[core\n");
    const std::string broken = ThrownMessage([&] { service.Create((dir_ / "broken").string(), "a"); });
    EXPECT_NE(broken.find("bad config"), std::string::npos) << broken;

    // Storage below a file cannot be created.
    WriteFile(dir_ / "blocker", "");
    // Uses the valid repository from above, so the call gets past the project checks and fails at
    // the storage step.
    WorkspaceService blocked((dir_ / "blocker" / "workspaces").string());
    EXPECT_EQ(ThrownMessage([&] { blocked.Create((dir_ / "repo").string(), "a"); }),
              "Cannot create workspace storage.");
}

// Each name takes two draws. Draws 1 and 2 give 0000000100000002, whose folder exists; 3 and 4
// give a name whose branch exists; 5 and 6 are free. A name therefore has to be unused both on
// disk and in Git.
TEST_F(WorkspaceServiceTest, CollidingNamesDrawAgainUpToSixteenTimes) {
    const fs::path project = dir_ / "proj";
    MakeRepository(project);
    std::vector<std::uint32_t> draws = {1, 2, 3, 4, 5, 6};
    std::size_t next = 0;
    WorkspaceService service(storage_.string(), [&] { return draws[next++ % draws.size()]; });
    // First name: its folder exists. Second name: its branch exists.
    fs::create_directories(storage_ / "proj-a-0000000100000002");
    Git(project, {"branch", "brisquel/proj-a-0000000300000004"});
    AgentWorkspace workspace = service.Create(project.string(), "a");
    EXPECT_EQ(workspace.path, (storage_ / "proj-a-0000000500000006").string());
    EXPECT_EQ(next, 6u);

    // Every draw collides: the error after exactly sixteen names.
    std::size_t calls = 0;
    // Always drawing zero repeats the same taken name. Sixteen attempts with two draws each make
    // the 32 calls checked below.
    WorkspaceService stuck(storage_.string(), [&] {
        ++calls;
        return 0u;
    });
    fs::create_directories(storage_ / "proj-b-0000000000000000");
    EXPECT_EQ(ThrownMessage([&] { stuck.Create(project.string(), "b"); }), "Could not allocate a workspace name.");
    EXPECT_EQ(calls, 32u);
}

TEST_F(WorkspaceServiceTest, DiscardRefusesUnmanagedWorkspacesWithoutRunningGit) {
    const fs::path project = dir_ / "proj";
    MakeRepository(project);
    WorkspaceService service(storage_.string());
    // A real worktree outside the storage root, and a managed one given the
    // wrong branch: both would be removed if git ran.
    const fs::path outside = dir_ / "elsewhere";
    Git(project, {"worktree", "add", "-q", "-b", "brisquel/outside", outside.string(), "HEAD"});
    AgentWorkspace managed = service.Create(project.string(), "a");
    // In order: a path outside the storage, a branch without the managed prefix, the prefix with
    // no name after it, a path that starts with the storage folder but leaves it through "..", and
    // the storage folder itself. Comparing path text alone would let the fourth one through.
    const AgentWorkspace refused[] = {
        {outside.string(), "brisquel/outside"},
        {managed.path, "feature"},
        {managed.path, "brisquel/"},
        {(storage_ / "x" / ".." / ".." / "elsewhere").string(), "brisquel/outside"},
        {storage_.string(), managed.branch},
    };
    for (const auto& workspace : refused)
        EXPECT_EQ(ThrownMessage([&] { service.Discard(project.string(), workspace); }),
                  "Refusing to remove an unmanaged workspace.")
            << workspace.path << " " << workspace.branch;
    // Both worktrees and the outside branch must have survived the refused calls.
    EXPECT_TRUE(fs::exists(outside / "README.md"));
    EXPECT_TRUE(fs::exists(fs::path(managed.path) / "README.md"));
    EXPECT_NE(Git(project, {"branch", "--list", "brisquel/outside"}), "");
}

// Discard does not force the removal: Git refuses a worktree with changes, its message is passed
// on, and the edited file stays. The branch must stay as well, so it may be deleted only after the
// worktree is gone.
TEST_F(WorkspaceServiceTest, DiscardKeepsADirtyWorktreeAndItsBranch) {
    const fs::path project = dir_ / "proj";
    MakeRepository(project);
    WorkspaceService service(storage_.string());
    AgentWorkspace workspace = service.Create(project.string(), "a");
    WriteFile(fs::path(workspace.path) / "README.md", "changed\n");
    std::string message = ThrownMessage([&] { service.Discard(project.string(), workspace); });
    EXPECT_NE(message.find("modified or untracked files"), std::string::npos) << message;
    EXPECT_EQ(testsupport::ReadFile(fs::path(workspace.path) / "README.md"), "changed\n");
    EXPECT_NE(Git(project, {"branch", "--list", workspace.branch}), "");
}

TEST_F(WorkspaceServiceTest, GitThatCannotStartOrFailsSilently) {
    const fs::path project = dir_ / "proj";
    fs::create_directories(project);
    WorkspaceService service(storage_.string());
    {
        // This folder does not exist, so no git program can be found and the process cannot start
        // at all.
        ScopedPath no_git((dir_ / "empty-bin").string());
        EXPECT_EQ(ThrownMessage([&] { service.Create(project.string(), "a"); }), "Git could not be launched.");
    }
    WriteFile(dir_ / "bin" / "git", "#!/bin/sh\nexit 1\n");
    fs::permissions(dir_ / "bin" / "git", fs::perms::owner_all);
    {
        // The folder with the script comes first, so it is found before a real git in the system
        // folders.
        ScopedPath silent_git((dir_ / "bin").string() + ":/usr/bin:/bin");
        EXPECT_EQ(ThrownMessage([&] { service.Create(project.string(), "a"); }), "Git command failed.");
    }
}

// The second format ends in an extra newline, so Git prints "first" and two line ends. One
// remains, which shows that a single line end is removed rather than all trailing white space.
TEST(WorkspaceGit, ReturnsOutputWithoutTheLastLineEnd) {
    TempDir dir;
    MakeRepository(dir / "r");
    EXPECT_EQ(RunGitForOutput((dir / "r").string(), {"rev-parse", "--is-inside-work-tree"}), "true");
    EXPECT_EQ(RunGitForOutput((dir / "r").string(), {"log", "--format=%s%n", "-1"}), "first\n");
}

}  // namespace
}  // namespace projects::application

namespace projects::application {
namespace {

// A repository of another user: git refuses it as of dubious ownership and
// says how to trust it; telling the user to pick a Git folder would be wrong.
TEST(WorkspaceServiceOwnership, RepositoryOfAnotherUserShowsGitsText) {
    // Only root may hand files to another user, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the repository to another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempDir dir;
    const fs::path project = dir / "theirs";
    MakeRepository(project);
    for (const auto& entry : fs::recursive_directory_iterator(project))
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // The iterator visits what is inside the project but not the folder itself, so that needs its
    // own call. lchown changes a link rather than its target.
    ASSERT_EQ(::lchown(project.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    WorkspaceService service((dir / "workspaces").string());
    const std::string message = ThrownMessage([&] { service.Create(project.string(), "a"); });
    // Both the cause and the setting that resolves it have to reach the user, so Git's text must
    // not be replaced by the service's own message about choosing a working directory.
    EXPECT_NE(message.find("dubious ownership"), std::string::npos) << message;
    EXPECT_NE(message.find("safe.directory"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "workspaces"));
}

}  // namespace
}  // namespace projects::application
