/*
 * Drives the project service with a real database file, a recording tree in place of the user
 * interface and a scanner that each test can replace. Adding a project stores it in the
 * repository, puts a node into the tree and fills that node from a scan; loading recreates the
 * nodes of stored projects, and EnsureScanned fills them later. The tests check the three sides
 * together: stored rows, tree lines and the number of scans. The service needs AttachRoot before
 * it can add anything, which the fixture does for its own instance.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "projects/application/project_service.h"
#include "projects/model/recording_tree.h"
#include "support/temp_dir.h"

namespace projects::application {
namespace {

namespace fs = std::filesystem;
using model::ItemKind;
using testsupport::TempDir;
using testsupport::WriteFile;
using Lines = std::vector<std::string>;

// Member order matters: the service is built from the repository and the tree, and its scan
// callback uses the counter and scan_, so it is declared after all of them and destroyed before
// them. The temporary folder comes first because the database file lives in it.
class ProjectServiceTest : public testing::Test {
protected:
    ProjectServiceTest() {
        service_.AttachRoot(tree_.root());
        service_.on_project_added = [this](model::TreeNode* node) { added_.push_back(node); };
    }

    // The service stores canonical paths, so expected text must use them too, or a temporary
    // folder reached through a link would break the comparison.
    std::string Canonical(const fs::path& path) { return fs::canonical(path).string(); }

    TempDir dir_;
    model::ProjectRepository repository_{(dir_ / "state.db").string()};
    testsupport::RecordingTree tree_;
    int scans_ = 0;
    // The real scanner by default; tests swap in their own results.
    std::function<ScanResult(const std::string&, const std::function<void(const ScannedEntry&)>&)> scan_ =
        [](const std::string& folder, const std::function<void(const ScannedEntry&)>& report) {
            return FileScanner::Scan(folder, report);
        };
    // Looks up scan_ at the time of each call instead of copying it, so a test can assign another
    // scanner after the service exists. The counter is raised for replacements too.
    ProjectService service_{repository_, tree_,
                            [this](const std::string& folder, const std::function<void(const ScannedEntry&)>& report) {
                                ++scans_;
                                return scan_(folder, report);
                            }};
    std::vector<model::TreeNode*> added_;
};

// One call must do it all: store the folder under its last path component, fill the tree, expand
// and select the node, and notify once. A batch depth of zero shows that each tree batch that was
// opened was also closed.
TEST_F(ProjectServiceTest, AddProjectRegistersScansAndSelects) {
    WriteFile(dir_ / "My App" / "src" / "main.cpp", "");
    WriteFile(dir_ / "My App" / "README.md", "");
    const std::string project = Canonical(dir_ / "My App");
    EXPECT_EQ(service_.AddProject((dir_ / "My App").string()), ProjectService::kAdded);
    EXPECT_EQ(repository_.ListProjects(), (std::vector<model::ProjectRepository::ProjectRow>{{"My App", project}}));
    EXPECT_EQ(tree_.Lines(), (Lines{"My App (Project) " + project, "  src (Folder) " + project + "/src",
                                    "    main.cpp (File) " + project + "/src/main.cpp",
                                    "  README.md (File) " + project + "/README.md"}));
    model::TreeNode* node = tree_.FirstChildOfRoot();
    EXPECT_TRUE(node->expanded);
    EXPECT_EQ(tree_.selected, node);
    EXPECT_EQ(added_, std::vector<model::TreeNode*>{node});
    EXPECT_EQ(tree_.batch_depth, 0);
}

// A symbolic link, a path through ".." and a trailing slash all resolve to the folder already
// added. No second row or node may appear.
TEST_F(ProjectServiceTest, SameFolderByAnyPathIsAlreadyPresent) {
    fs::create_directories(dir_ / "proj" / "sub");
    fs::create_directory_symlink(dir_ / "proj", dir_ / "link");
    ASSERT_EQ(service_.AddProject((dir_ / "proj").string()), ProjectService::kAdded);
    model::TreeNode* node = tree_.FirstChildOfRoot();
    for (const fs::path& again : {dir_ / "link", dir_ / "proj" / "sub" / "..", dir_ / "proj/"}) {
        // Clears the selection first, so the check below proves that the repeated call selects the
        // existing node again.
        tree_.Select(nullptr);
        EXPECT_EQ(service_.AddProject(again.string()), ProjectService::kAlreadyPresent) << again;
        EXPECT_EQ(tree_.selected, node);
    }
    EXPECT_EQ(repository_.ListProjects().size(), 1u);
    EXPECT_EQ(tree_.root()->children.size(), 1u);
}

// Covers bad folders first, then a service in a bad state given a valid folder. The final checks
// show that neither the tree nor the repository was touched by any of these calls.
TEST_F(ProjectServiceTest, FailuresAddNothing) {
    WriteFile(dir_ / "file.txt", "");
    EXPECT_EQ(service_.AddProject(""), ProjectService::kFailed);
    EXPECT_EQ(service_.AddProject((dir_ / "file.txt").string()), ProjectService::kFailed);
    EXPECT_EQ(service_.AddProject((dir_ / "missing").string()), ProjectService::kFailed);

    // No root is attached to this one, so there is no place for a node and the call must fail
    // before storing a row.
    ProjectService detached(repository_, tree_, scan_);
    EXPECT_EQ(detached.AddProject(dir_.str()), ProjectService::kFailed);

    // The database path points into a folder that does not exist, so it cannot be opened.
    // Capturing stderr around the constructor keeps its message out of the test output.
    testing::internal::CaptureStderr();
    model::ProjectRepository closed((dir_ / "no" / "state.db").string());
    testing::internal::GetCapturedStderr();
    ProjectService with_closed(closed, tree_, scan_);
    with_closed.AttachRoot(tree_.root());
    EXPECT_EQ(with_closed.AddProject(dir_.str()), ProjectService::kFailed);

    EXPECT_EQ(tree_.added, 0);
    EXPECT_TRUE(repository_.ListProjects().empty());
}

// The path "/" has no last component to use as a name, so the path itself becomes the name. The
// replaced scanner reports nothing, which avoids walking the whole computer.
TEST_F(ProjectServiceTest, FileSystemRootIsNamedByItsPath) {
    scan_ = [](const std::string&, const std::function<void(const ScannedEntry&)>&) { return ScanResult{}; };
    EXPECT_EQ(service_.AddProject("/"), ProjectService::kAdded);
    EXPECT_EQ(repository_.ListProjects(), (std::vector<model::ProjectRepository::ProjectRow>{{"/", "/"}}));
}

// The chooser returns an optional path: no value means the user cancelled, and a value is added
// just like a path passed to AddProject.
TEST_F(ProjectServiceTest, DialogCancelAndChoice) {
    fs::create_directories(dir_ / "chosen");
    EXPECT_EQ(service_.AddProjectFromDialog([] { return std::nullopt; }), ProjectService::kCancelled);
    EXPECT_EQ(service_.AddProjectFromDialog([&] { return std::optional<std::string>((dir_ / "chosen").string()); }),
              ProjectService::kAdded);
}

// Projects appear in the order they were stored, B before A, not sorted by name. The second load
// finds both already in the tree, so it adds no nodes and sends no notifications.
TEST_F(ProjectServiceTest, LoadAllAddsStoredProjectsOnce) {
    ASSERT_TRUE(repository_.AddProject("B", "/b"));
    ASSERT_TRUE(repository_.AddProject("A", "/a"));
    service_.LoadAll();
    const int rebuilds = tree_.rebuilds;
    service_.LoadAll();
    EXPECT_EQ(tree_.Lines(), (Lines{"B (Project) /b", "A (Project) /a"}));
    EXPECT_EQ(added_.size(), 2u);
    EXPECT_TRUE(added_[0]->expanded);
    EXPECT_EQ(tree_.rebuilds, rebuilds);  // nothing changed, nothing rebuilt
    EXPECT_EQ(rebuilds, 1);               // one rebuild for the whole batch
}

// A folder, an agent, a project without a path and a null node are all refused before the scanner
// runs. The output text keeps its old value then; it is written only once a scan has failed, as
// for the missing folder at the end.
TEST_F(ProjectServiceTest, EnsureScannedOnlyFillsProjects) {
    auto* project = tree_.AddRoot("P", ItemKind::Project, dir_.str());
    std::string failed = "unchanged";
    auto* folder = tree_.AddChild(project, "F", ItemKind::Folder, dir_.str());
    auto* agent = tree_.AddChild(project, "A", ItemKind::Agent, "");
    auto* empty = tree_.AddRoot("E", ItemKind::Project, "");
    // The cast gives null the same type as the other elements, which the braced list needs to
    // deduce one element type.
    for (auto* node : {folder, agent, empty, static_cast<model::TreeNode*>(nullptr)})
        EXPECT_FALSE(service_.EnsureScanned(node, &failed));
    EXPECT_EQ(failed, "unchanged");
    EXPECT_EQ(scans_, 0);

    auto* missing = tree_.AddRoot("M", ItemKind::Project, (dir_ / "gone").string());
    EXPECT_FALSE(service_.EnsureScanned(missing, &failed));
    EXPECT_EQ(failed, (dir_ / "gone").string());
}

// AddProject already scans, so the first EnsureScanned succeeds without a second scan. After the
// tree is cleared, loading brings back only the bare project line, and EnsureScanned fills it from
// the stored listing; the scan count stays at 1 throughout.
TEST_F(ProjectServiceTest, ScansOnceAndRefillsFromTheCacheAfterARebuild) {
    WriteFile(dir_ / "proj" / "a" / "x.txt", "");
    WriteFile(dir_ / "proj" / "b.txt", "");
    ASSERT_EQ(service_.AddProject((dir_ / "proj").string()), ProjectService::kAdded);
    model::TreeNode* node = tree_.FirstChildOfRoot();
    EXPECT_TRUE(service_.EnsureScanned(node, nullptr));
    EXPECT_EQ(scans_, 1);
    const Lines before = tree_.Lines();

    // New files are not seen: the listing is cached for the service's life.
    WriteFile(dir_ / "proj" / "late.txt", "");
    // Clearing discards the nodes, so the root must be attached again and the project node fetched
    // anew instead of reusing the earlier pointer.
    tree_.Clear();
    service_.AttachRoot(tree_.root());
    service_.LoadAll();
    EXPECT_EQ(tree_.Lines(), Lines{before.front()});
    EXPECT_TRUE(service_.EnsureScanned(tree_.FirstChildOfRoot(), nullptr));
    EXPECT_EQ(scans_, 1);
    EXPECT_EQ(tree_.Lines(), before);
}

// The scanner reports an entry and then fails, yet the project must stay without children, so
// entries may reach the tree only after the outcome is known. A failed scan is not cached: the
// second call scans again, which makes two.
TEST_F(ProjectServiceTest, UnreadableScanAddsNothingAndIsRetried) {
    fs::create_directories(dir_ / "proj");
    const std::string locked = (dir_ / "proj" / "locked").string();
    scan_ = [&](const std::string& folder, const std::function<void(const ScannedEntry&)>& report) {
        report({folder + "/locked", "locked", true});
        ScanResult result;
        result.ok = false;
        result.unreadable = {locked};
        return result;
    };
    auto* project = tree_.AddRoot("proj", ItemKind::Project, (dir_ / "proj").string());
    std::string failed;
    EXPECT_FALSE(service_.EnsureScanned(project, &failed));
    EXPECT_EQ(failed, locked);
    EXPECT_TRUE(project->children.empty());
    EXPECT_FALSE(service_.EnsureScanned(project, &failed));
    EXPECT_EQ(scans_, 2);

    // When a failed scan names no unreadable path, the project's own folder is reported instead.
    scan_ = [](const std::string&, const std::function<void(const ScannedEntry&)>&) {
        ScanResult result;
        result.ok = false;
        return result;
    };
    EXPECT_FALSE(service_.EnsureScanned(project, &failed));
    EXPECT_EQ(failed, (dir_ / "proj").string());
}

// Hitting the entry limit still counts as success: the entries found are kept and the call returns
// true. The separate callback is how the caller learns that the list is incomplete, and it
// receives the project node once.
TEST_F(ProjectServiceTest, PartialScanIsShownAndReported) {
    fs::create_directories(dir_ / "proj");
    scan_ = [](const std::string& folder, const std::function<void(const ScannedEntry&)>& report) {
        report({folder + "/first.txt", "first.txt", false});
        ScanResult result;
        result.partial = true;
        return result;
    };
    std::vector<model::TreeNode*> partial;
    service_.on_scan_partial = [&](model::TreeNode* node) { partial.push_back(node); };
    auto* project = tree_.AddRoot("proj", ItemKind::Project, (dir_ / "proj").string());
    EXPECT_TRUE(service_.EnsureScanned(project, nullptr));
    ASSERT_EQ(project->children.size(), 1u);
    EXPECT_EQ(partial, std::vector<model::TreeNode*>{project});
}

TEST(ItemKindText, Labels) {
    EXPECT_EQ(model::ItemKindLabel(ItemKind::Workspace), "Workspace");
    EXPECT_EQ(model::ItemKindLabel(ItemKind::Pipeline), "Pipeline");
    // A value without a label gives empty text rather than an error.
    EXPECT_EQ(model::ItemKindLabel(static_cast<ItemKind>(6)), "");
}

}  // namespace
}  // namespace projects::application
