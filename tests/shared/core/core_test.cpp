/*
 * Checks the helpers for private files and folders and those for shell quoting, process ids and
 * UTF-8. Most of the file tests work in a temporary folder of their own and look at modes and
 * folder entries through system calls, so that a helper's return value is not the only evidence.
 * The text tests are mainly tables of inputs and expected results.
 */
#include "shared/core/private_files.h"
#include "shared/core/text_utils.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace shared::core;

// With the umask at 0 nothing is masked off for the function, so a folder created here is 0700
// only if the function asks for that itself. The umask is set to 022 again before the first
// assertion, which could otherwise leave the test early with it still at 0.
TEST(PrivateFiles, UserDataDirIsCreatedPrivate) {
    ::umask(0);
    std::string error;
    auto dir = EnsureUserDataDir(&error);
    ::umask(022);
    ASSERT_FALSE(dir.empty()) << error;
    EXPECT_EQ(dir, std::filesystem::path(std::getenv("HOME")) / ".tamberlode");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A data folder an earlier version left readable by others is tightened;
// what is not the user's own folder is left alone.
TEST(PrivateFiles, TightenTakesGroupAndOtherBitsOffTheUsersFolderOnly) {
    testsupport::TempDir tmp;
    // lstat looks at the entry itself and does not follow a link. The mask 07777 keeps the setuid,
    // setgid and sticky bits, so a stray one would fail the comparison too.
    auto mode = [](const std::filesystem::path& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    };
    std::filesystem::create_directories(tmp / "open");
    ::chmod((tmp / "open").c_str(), 0755);
    std::filesystem::create_directories(tmp / "private");
    ::chmod((tmp / "private").c_str(), 0700);
    EXPECT_TRUE(TightenPrivateDir(tmp / "open"));
    EXPECT_EQ(mode(tmp / "open"), 0700u);
    EXPECT_TRUE(TightenPrivateDir(tmp / "private"));
    EXPECT_EQ(mode(tmp / "private"), 0700u);

    // A link to an open folder: neither the link nor its target changes.
    std::filesystem::create_directories(tmp / "target");
    ::chmod((tmp / "target").c_str(), 0755);
    std::filesystem::create_directory_symlink(tmp / "target", tmp / "link");
    std::string error;
    EXPECT_FALSE(TightenPrivateDir(tmp / "link", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(mode(tmp / "target"), 0755u);

    // Giving a folder to another user takes root, so for other users this part is skipped.
    if (::geteuid() == 0) {
        std::filesystem::create_directories(tmp / "theirs");
        ::chmod((tmp / "theirs").c_str(), 0755);
        ASSERT_EQ(::chown((tmp / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(TightenPrivateDir(tmp / "theirs"));
        EXPECT_EQ(mode(tmp / "theirs"), 0755u);
    }
}

TEST(PrivateFiles, AFileWhereAFolderShouldBeIsAnError) {
    testsupport::TempDir tmp;
    testsupport::WriteFile(tmp / "blocker", "x");
    std::string error;
    // The parent of "sub" is a regular file, so the folder cannot be made, and the error text has
    // to say something.
    EXPECT_FALSE(EnsurePrivateDir(tmp / "blocker" / "sub", &error));
    EXPECT_FALSE(error.empty());
}

TEST(PrivateFiles, AtomicWriteReplacesWithPrivateModeAndLeavesNoTemporary) {
    testsupport::TempDir tmp;
    auto target = tmp / "state.json";
    testsupport::WriteFile(target, "old");
    ASSERT_TRUE(WriteFileAtomically(target, "new content"));
    EXPECT_EQ(testsupport::ReadFile(target), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Counting the entries finds a leftover temporary file whatever its name is: only state.json
    // may remain.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(PrivateFiles, FailedAtomicWriteKeepsTheOldFileAndNoTemporary) {
    testsupport::TempDir tmp;
    std::filesystem::create_directories(tmp / "dir-in-the-way");
    std::string error;
    // Renaming a file over a folder fails: the folder stays, no temp file remains.
    EXPECT_FALSE(WriteFileAtomically(tmp / "dir-in-the-way", "x", &error));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "dir-in-the-way"));
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(PrivateFiles, ReadSmallFileRefusesFoldersFifosAndLargeFiles) {
    testsupport::TempDir tmp;
    std::string out;
    testsupport::WriteFile(tmp / "a", "12345");
    EXPECT_TRUE(ReadSmallFile(tmp / "a", out));
    EXPECT_EQ(out, "12345");
    // The same five bytes that were read above are refused once the limit is 4.
    EXPECT_FALSE(ReadSmallFile(tmp / "a", out, 4));
    EXPECT_FALSE(ReadSmallFile(tmp.path(), out));
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so
    // a reader that did not guard against it would hang the test.
    EXPECT_FALSE(ReadSmallFile(tmp / "fifo", out));
    EXPECT_FALSE(ReadSmallFile(tmp / "missing", out));
}

TEST(TextUtils, ShellQuote) {
    EXPECT_EQ(ShellQuote(""), "''");
    EXPECT_EQ(ShellQuote("/tmp/café dir"), "'/tmp/café dir'");
    // A single quote cannot be escaped inside single quotes, so the quoting closes, adds \' and
    // opens again. $(x) stays within quotes and is not expanded.
    EXPECT_EQ(ShellQuote("it's $(x)"), "'it'\\''s $(x)'");
}

// The table holds both edges of the range: 2 is the lowest id accepted, and 2147483647, the
// largest 32-bit int, the highest. Whitespace around the number is allowed, but a sign or trailing
// letters are not.
TEST(TextUtils, ParseProcessIdIsStrict) {
    struct Case { const char* text; std::optional<int> want; };
    const Case cases[] = {
        {"123", 123}, {" 42\n", 42}, {"2", 2}, {"1", std::nullopt}, {"0", std::nullopt},
        {"-5", std::nullopt}, {"12a", std::nullopt}, {"", std::nullopt},
        {"2147483647", 2147483647}, {"2147483648", std::nullopt}, {"+7", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseProcessId(c.text), c.want) << c.text;
}

// The invalid cases have the right lead and continuation bytes but break other rules: C0 AF would
// spell "/" in two bytes, ED A0 80 is U+D800, and F4 90 80 80 is U+110000. FF and a lone 80 can
// never start a character.
TEST(TextUtils, IsValidUtf8) {
    struct Case { std::string text; bool valid; };
    const Case cases[] = {
        {"", true}, {"plain", true}, {"café ✓ 𝄞", true},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false}, {"a\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}
