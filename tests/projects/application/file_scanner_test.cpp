/*
 * Builds small folder trees in temporary directories, scans them and compares what the scanner
 * reports with an exact list. ScanTree turns each reported entry into one text line in the order
 * of the callbacks, so a single comparison covers content, kind and order.
 * ScanWithUnreadableFolder yields the same structure, but when running as root it scans in a
 * forked child and rebuilds the result from text sent through a pipe.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "projects/application/file_scanner.h"
#include "support/temp_dir.h"

namespace projects::application {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;
using Lines = std::vector<std::string>;

struct Scanned {
    Lines lines;  // "D <path relative to the project>" or "F <...>"
    ScanResult result;
};

// The slash is part of the compared prefix, so with root /t/proj the path /t/proj/a gives "a",
// while /t/project/a does not match. A path outside the root comes back whole and therefore shows
// up in a failed comparison.
std::string Relative(const std::string& path, const std::string& root) {
    return path.compare(0, root.size() + 1, root + "/") == 0 ? path.substr(root.size() + 1) : path;
}

// Besides collecting lines, it checks for every entry that the path lies below the root exactly as
// the root was spelled, and that the name equals the last path component. Each test using it gets
// these checks too.
Scanned ScanTree(const std::string& root, std::size_t limit = FileScanner::kDefaultMaxEntries) {
    Scanned scanned;
    scanned.result = FileScanner::ScanWithLimit(root, [&](const ScannedEntry& entry) {
        EXPECT_EQ(entry.path.compare(0, root.size() + 1, root + "/"), 0) << entry.path;
        EXPECT_EQ(fs::path(entry.path).filename().string(), entry.name);
        scanned.lines.push_back(std::string(entry.directory ? "D " : "F ") + Relative(entry.path, root));
    }, limit);
    return scanned;
}

void MakeDir(const fs::path& path) { fs::create_directories(path); }

TEST(FileScanner, JunkNamesAreWholeAndCaseSensitive) {
    for (const char* name : {".git", ".DS_Store", "node_modules", "build", "dist", "target", ".next", ".venv",
                             "__pycache__", ".idea", ".vscode", ".cache", "out", ".gradle", ".parcel-cache"})
        EXPECT_TRUE(FileScanner::IsJunkName(name)) << name;
    // Near misses on purpose: other case, extra trailing characters and the empty name must not
    // match.
    for (const char* name : {"Build", "OUT", "builds", "node_modules2", ".git2", "", "src"})
        EXPECT_FALSE(FileScanner::IsJunkName(name)) << name;
}

// The plain file "out" is dropped, so junk names apply to files as well as folders. The folder
// .github goes because it is hidden, while the hidden file .env stays. "Build" and "Out" survive
// because the junk match respects case.
TEST(FileScanner, SkipsJunkAndHiddenFoldersKeepsHiddenFiles) {
    TempDir dir;
    const fs::path root = dir / "proj";
    for (const char* folder : {"node_modules/pkg", ".git/objects", "build", "Build", "Out", ".github/workflows"})
        MakeDir(root / folder);
    for (const char* file : {"out", ".env", ".DS_Store", "Build/log.txt"}) WriteFile(root / file, "x");
    auto scanned = ScanTree(root.string());
    EXPECT_TRUE(scanned.result.ok);
    EXPECT_FALSE(scanned.result.partial);
    EXPECT_EQ(scanned.lines, (Lines{"D Build", "F Build/log.txt", "D Out", "F .env"}));
}

// At each level the folders come before the files, and a folder's whole content follows it before
// its next sibling. That is why src/lib/z.h precedes src/main.cpp, and both precede A.txt in the
// root.
TEST(FileScanner, FoldersFirstThenCaseInsensitiveNamesInPreOrder) {
    TempDir dir;
    const fs::path root = dir / "proj";
    WriteFile(root / "b.txt", "");
    WriteFile(root / "A.txt", "");
    WriteFile(root / "src" / "main.cpp", "");
    WriteFile(root / "src" / "lib" / "z.h", "");
    WriteFile(root / "Docs" / "guide.md", "");
    WriteFile(root / "\xc3\x89t\xc3\xa9.txt", "");  // "Été.txt" sorts after the ASCII names
    auto scanned = ScanTree(root.string());
    EXPECT_EQ(scanned.lines, (Lines{"D Docs", "F Docs/guide.md", "D src", "D src/lib", "F src/lib/z.h",
                                    "F src/main.cpp", "F A.txt", "F b.txt", "F \xc3\x89t\xc3\xa9.txt"}));
}

// Eight nested folders are made, but d8 is missing from the expected list. The content of d6 is
// still reported, so d7 appears as an entry without being opened itself.
TEST(FileScanner, StopsSixLevelsDown) {
    TempDir dir;
    const fs::path root = dir / "proj";
    fs::path deep = root;
    for (int level = 1; level <= 8; ++level) deep /= "d" + std::to_string(level);
    MakeDir(deep);
    WriteFile(root / "d1/d2/d3/d4/d5/d6/six.txt", "");
    auto scanned = ScanTree(root.string());
    EXPECT_TRUE(scanned.result.ok);
    EXPECT_EQ(scanned.lines, (Lines{"D d1", "D d1/d2", "D d1/d2/d3", "D d1/d2/d3/d4", "D d1/d2/d3/d4/d5",
                                    "D d1/d2/d3/d4/d5/d6", "D d1/d2/d3/d4/d5/d6/d7", "F d1/d2/d3/d4/d5/d6/six.txt"}));
}

// A link to a folder is reported as a folder whether or not it is entered. Only alias has content
// below it, because its target lies inside the project and is no ancestor of the link. The refused
// links are not counted as unreadable, and the scan stays ok. A link whose target is missing is
// reported as a file.
TEST(FileScanner, LinksToFoldersAreListedButNeverLoopOrLeaveTheProject) {
    TempDir dir;
    const fs::path root = dir / "proj";
    WriteFile(root / "src" / "a.txt", "");
    WriteFile(dir / "outside" / "secret.txt", "");
    MakeDir(root / "sub");
    fs::create_directory_symlink(root, root / "sub" / "loop");        // back to the project
    fs::create_directory_symlink("..", root / "sub" / "up");          // back to an ancestor
    fs::create_directory_symlink(dir.path(), root / "parent");        // above the project
    fs::create_directory_symlink(dir / "outside", root / "elsewhere");
    fs::create_directory_symlink("/", root / "rootfs");
    fs::create_directory_symlink(root / "src", root / "alias");       // inside: entered
    fs::create_symlink(dir / "missing", root / "dangling");
    auto scanned = ScanTree(root.string());
    EXPECT_TRUE(scanned.result.ok);
    EXPECT_TRUE(scanned.result.unreadable.empty());
    EXPECT_EQ(scanned.lines, (Lines{"D alias", "F alias/a.txt", "D elsewhere", "D parent", "D rootfs", "D src",
                                    "F src/a.txt", "D sub", "D sub/loop", "D sub/up", "F dangling"}));
}

// Scans with an identity that cannot open a folder. Tests run as root in CI,
// where permission bits do not stop reads: the scan then runs in a child
// that has given up root.
Scanned ScanWithUnreadableFolder(const fs::path& root, const fs::path& locked) {
    // For an ordinary user, clearing the permission bits is enough. They are restored after the
    // scan so that the folder can be opened and deleted again.
    if (::geteuid() != 0) {
        fs::permissions(locked, fs::perms::none);
        Scanned scanned = ScanTree(root.string());
        fs::permissions(locked, fs::perms::owner_all);
        return scanned;
    }
    // Opens the project and its parent to other users; for /tmp/x/proj that is proj and /tmp/x,
    // and the loop stops at /tmp. Without this the child could not reach the project at all after
    // giving up root.
    for (fs::path p = root; p != root.parent_path().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // Access for the owner alone, here root, is what shuts out the child's new identity.
    fs::permissions(locked, fs::perms::owner_all);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Groups must go before the user id, since changing groups needs the privilege that
        // setresuid gives up. Setting the real, effective and saved ids leaves no way back to
        // root. Exit code 2 makes the parent's status check fail.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        std::string text;
        // Calls the scanner directly rather than through ScanTree, whose expectations would be
        // recorded only in the child and lost when it exits.
        ScanResult result = FileScanner::Scan(root.string(), [&](const ScannedEntry& entry) {
            text += std::string(entry.directory ? "D " : "F ") + Relative(entry.path, root.string()) + "\n";
        });
        text += result.ok ? "ok\n" : "failed\n";
        for (const auto& path : result.unreadable) text += "unreadable " + path + "\n";
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reads until end of file, which arrives only because the parent has already closed its own
    // write end. Reading comes before waitpid, so a child with more text than the pipe holds
    // cannot block forever.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Scanned scanned;
    // Starts as ok and is cleared only by a "failed" line. A child that died early is caught by
    // the exit status check above, not by this flag.
    scanned.result.ok = true;
    std::size_t start = 0;
    // Undoes the child's format, one newline-terminated record at a time. Entry lines already have
    // the form ScanTree produces and are kept unchanged; the 11 characters cut from an unreadable
    // record are its prefix including the space.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "ok") continue;
        if (line == "failed") scanned.result.ok = false;
        else if (line.rfind("unreadable ", 0) == 0) scanned.result.unreadable.push_back(line.substr(11));
        else scanned.lines.push_back(line);
    }
    return scanned;
}

// The locked folder is still listed, because its parent could be read, but its content is not. The
// scan goes on with z and top.txt, yet the overall result is not ok.
TEST(FileScanner, UnreadableFolderIsReportedAndTheRestStillScanned) {
    TempDir dir;
    const fs::path root = dir / "proj";
    WriteFile(root / "a" / "one.txt", "");
    WriteFile(root / "locked" / "hidden.txt", "");
    WriteFile(root / "z" / "two.txt", "");
    WriteFile(root / "top.txt", "");
    auto scanned = ScanWithUnreadableFolder(root, root / "locked");
    EXPECT_FALSE(scanned.result.ok);
    EXPECT_EQ(scanned.result.unreadable, Lines{(root / "locked").string()});
    EXPECT_EQ(scanned.lines, (Lines{"D a", "F a/one.txt", "D locked", "D z", "F z/two.txt", "F top.txt"}));
}

// A root that cannot be opened is itself the unreadable path, and the callback is never called.
TEST(FileScanner, MissingFolderReportsNothing) {
    TempDir dir;
    const std::string missing = (dir / "nope").string();
    auto scanned = ScanTree(missing);
    EXPECT_FALSE(scanned.result.ok);
    EXPECT_EQ(scanned.result.unreadable, Lines{missing});
    EXPECT_TRUE(scanned.lines.empty());
}

// Folders count towards the limit like files: a limit of 3 yields d, d/1 and d/2. Reaching the
// limit is not a failure, so ok stays true. A limit equal to the tree's seven entries reports them
// all and is not partial.
TEST(FileScanner, StopsAtTheEntryLimitAndMarksThePartialScan) {
    TempDir dir;
    const fs::path root = dir / "proj";
    for (const char* file : {"d/1", "d/2", "d/3", "e/4", "f"}) WriteFile(root / file, "");
    const Lines all = {"D d", "F d/1", "F d/2", "F d/3", "D e", "F e/4", "F f"};
    auto limited = ScanTree(root.string(), 3);
    EXPECT_TRUE(limited.result.ok);
    EXPECT_TRUE(limited.result.partial);
    EXPECT_EQ(limited.lines, Lines(all.begin(), all.begin() + 3));
    auto exact = ScanTree(root.string(), all.size());
    EXPECT_FALSE(exact.result.partial);
    EXPECT_EQ(exact.lines, all);
}

}  // namespace
}  // namespace projects::application
