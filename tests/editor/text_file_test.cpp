/*
 * Checks reading and saving of text files against real files in temporary folders. The reading
 * tests write exact bytes and expect either a result with raw bytes, text and a byte order mark
 * flag, or no result at all. The saving tests look at the returned status and then at what is left
 * behind: content, links, and the mode and entry count that ModeOf and EntriesIn supply.
 */
#include "editor/model/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using editor::model::ReadTextFile;
using editor::model::SaveResult;
using editor::model::SaveTextFile;

TEST(TextFiles, ReadingRules) {
    testsupport::TempDir dir("editor-read");
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
        std::string text;
        bool bom;
    } cases[] = {
        {"empty", "", true, "", false},
        {"only-bom", bom, true, "", true},
        {"bom-text", bom + "héllo\n", true, "héllo\n", true},
        {"plain", "a\r\nb\n", true, "a\r\nb\n", false},
        {"four-byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", false},
        {"nul", std::string("ab\0cd", 5), false, "", false},
        {"nul-last", std::string("abcd\0", 5), false, "", false},
        {"latin1", "caf\xE9", false, "", false},
        {"truncated", "ok \xE2\x82", false, "", false},
        {"overlong", "\xC0\xAF", false, "", false},
        {"surrogate", "\xED\xA0\x80", false, "", false},
        {"above-max", "\xF4\x90\x80\x80", false, "", false},
        {"bom-then-invalid", bom + "\xFF", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(dir / c.name, c.bytes);
        auto file = ReadTextFile((dir / c.name).string());
        ASSERT_EQ(file.has_value(), c.opens);
        if (!file) continue;
        // The raw bytes keep the mark and the text drops it: for bom-text, bytes is three longer
        // than text. Line endings stay as they are, so the carriage return in plain survives.
        EXPECT_EQ(file->bytes, c.bytes);
        EXPECT_EQ(file->text, c.text);
        EXPECT_EQ(file->has_bom, c.bom);
    }
    EXPECT_FALSE(ReadTextFile((dir / "missing").string()));
    EXPECT_FALSE(ReadTextFile(dir.str()));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadTextFile((dir / "fifo").string()));  // refused without waiting for a writer
}

TEST(TextFiles, SizeLimitIsOneByteUnderFiftyMebibytes) {
    testsupport::TempDir dir("editor-size");
    const std::string largest = (dir / "largest").string();
    {
        // The inner block closes the stream before the file is read; otherwise buffered bytes
        // could still be missing from it.
        std::ofstream out(largest, std::ios::binary);
        std::string block(1 << 20, 'a');
        for (int i = 0; i < 49; ++i) out << block;
        // 49 blocks of 1048576 bytes make 51380224; with the 52428799 expected below, this adds
        // the last 1048575.
        out << std::string(editor::model::kMaxTextFileBytes - 49 * (1 << 20), 'a');
    }
    auto file = ReadTextFile(largest);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->text.size(), 52428799u);
    file.reset();
    // Growing the same file by one byte gives 52428800, exactly 50 times 1048576, the first size
    // past the limit.
    ASSERT_EQ(::truncate(largest.c_str(), 52428800), 0);
    EXPECT_FALSE(ReadTextFile(largest));
}

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    return info.st_mode & 07777;
}

// Counts direct entries, hidden ones too, but nothing inside subfolders.
size_t EntriesIn(const std::filesystem::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(TextFiles, SafeSaveKeepsModeAndWritesThroughLinks) {
    testsupport::TempDir dir("editor-save");
    const auto file = dir / "script.sh";
    testsupport::WriteFile(file, "old");
    ::chmod(file.c_str(), 0750);
    ASSERT_EQ(SaveTextFile(file.string(), "new text\n"), SaveResult::Saved);
    EXPECT_EQ(testsupport::ReadFile(file), "new text\n");
    EXPECT_EQ(ModeOf(file), 0750u);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);  // no temporary file left

    // A new file gets the creation mask's bits.
    const mode_t old = ::umask(027);
    ASSERT_EQ(SaveTextFile((dir / "fresh.txt").string(), "x"), SaveResult::Saved);
    ::umask(old);
    // 0640 is 0666 with the bits of 027 cleared.
    EXPECT_EQ(ModeOf(dir / "fresh.txt"), 0640u);

    // Through a link: the target changes, the link stays a link.
    std::filesystem::create_directories(dir / "real");
    testsupport::WriteFile(dir / "real" / "target.md", "# old\n");
    // A relative link target is resolved from the link's own folder, not from the working
    // directory.
    std::filesystem::create_symlink("real/target.md", dir / "link.md");
    ASSERT_EQ(SaveTextFile((dir / "link.md").string(), "# new\n"), SaveResult::Saved);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.md"));
    EXPECT_EQ(testsupport::ReadFile(dir / "real" / "target.md"), "# new\n");

    // Neither the target nor its folder exists, and that has its own result, apart from
    // WriteFailed.
    std::filesystem::create_symlink("nowhere/none.md", dir / "dangling.md");
    EXPECT_EQ(SaveTextFile((dir / "dangling.md").string(), "x"), SaveResult::LinkUnresolved);
}

TEST(TextFiles, FailedSaveLeavesTheFileAndNoTemporary) {
    testsupport::TempDir dir("editor-save-fail");
    // The folder of the path is a file: nothing can be created there.
    testsupport::WriteFile(dir / "plain", "content");
    EXPECT_EQ(SaveTextFile((dir / "plain" / "x.txt").string(), "x"), SaveResult::WriteFailed);
    // The target is a folder: the rename fails and the temporary goes.
    std::filesystem::create_directories(dir / "folder" / "inner");
    EXPECT_EQ(SaveTextFile((dir / "folder").string(), "x"), SaveResult::WriteFailed);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    // The two are plain and folder; inner lies deeper and isn't counted, so a temporary left
    // beside them would make three.
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
    EXPECT_EQ(testsupport::ReadFile(dir / "plain"), "content");
}

}  // namespace
