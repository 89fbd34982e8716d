#include "shared/core/private_files.h"
#include "shared/core/text_utils.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

using namespace shared::core;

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

TEST(PrivateFiles, AFileWhereAFolderShouldBeIsAnError) {
    testsupport::TempDir tmp;
    testsupport::WriteFile(tmp / "blocker", "x");
    std::string error;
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
    EXPECT_FALSE(ReadSmallFile(tmp / "a", out, 4));
    EXPECT_FALSE(ReadSmallFile(tmp.path(), out));
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadSmallFile(tmp / "fifo", out));
    EXPECT_FALSE(ReadSmallFile(tmp / "missing", out));
}

TEST(TextUtils, ShellQuote) {
    EXPECT_EQ(ShellQuote(""), "''");
    EXPECT_EQ(ShellQuote("/tmp/café dir"), "'/tmp/café dir'");
    EXPECT_EQ(ShellQuote("it's $(x)"), "'it'\\''s $(x)'");
}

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
