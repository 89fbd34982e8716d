/*
 * Feeds diff texts to ParseUnifiedDiff and checks the files and lines that come back. The table
 * tests pair a diff with the text Describe makes of its parse, or expect no files when a hunk's
 * counts don't add up. LineText turns a parsed line back into text with the help of the diff, so
 * the checks hand it the same string that was parsed. The later tests cover line ends, a parse on
 * a small stack, and the memory behind a large diff's lines, which is looked up in Linux's
 * /proc/self/maps.
 */
#include "reviews/application/review_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using reviews::application::ParseUnifiedDiff;
using reviews::domain::LineText;
using reviews::domain::ReviewFile;

// "path <- oldPath [binary]" per file, then "kind old new |text| hits" per line.
std::string Describe(std::string const& diff, std::vector<ReviewFile> const& files) {
    std::string out;
    for (auto const& file : files) {
        out += file.path + " <- " + file.oldPath + (file.binary ? " [binary]" : "") + "\n";
        for (auto const& line : file.lines) {
            // The bars make a stray space or carriage return at the end of a line visible in a
            // failure. A hits value of -1 prints nothing, so the expected texts, which name no
            // hits, also check that the parser leaves it at -1.
            out += std::string(1, line.kind) + " " + std::to_string(line.oldLine) + " " +
                   std::to_string(line.newLine) + " |" + std::string(LineText(diff, line)) + "|" +
                   (line.hits == -1 ? "" : " hits=" + std::to_string(line.hits)) + "\n";
        }
    }
    return out;
}

// The parse of `diff`, described.
std::string Describe(std::string const& diff) { return Describe(diff, ParseUnifiedDiff(diff)); }

// Line numbers count per side and are 0 on the side a line isn't part of. With @@ -10,3 +10,3 @@
// the first context line is 10 10, the removed line takes old 11, the added line takes new 11, and
// the last context line is 12 12. The header itself is a line of kind @ with 0 0.
TEST(UnifiedDiff, ParsesGitAndPlainDiffs) {
    struct Case {
        char const* name;
        std::string diff;
        std::string expected;
    };
    // The first case expects a leading file with two empty paths, which the bare mail separator
    // leaves behind. A new file keeps /dev/null as its old path, while a deleted one takes its
    // path from the old side. Hunk counts decide what a line is: under @@ -1 +1 @@ the line "---
    // a" is the removed text "-- a", and once the counts are used up, further + and - lines are
    // dropped.
    std::vector<Case> const cases = {
        {"git diff with an added second file",
         "From 123 Mon Sep 17 00:00:00 2001\n"
         "Subject: [PATCH] change\n"
         "--- \n"  // mail separator before the first file header: opens nothing useful
         "diff --git a/src/a.c b/src/a.c\n"
         "index 1..2 100644\n"
         "--- a/src/a.c\n"
         "+++ b/src/a.c\n"
         "@@ -10,3 +10,3 @@ int main()\n"
         " keep\n"
         "-old\n"
         "+new\n"
         " tail\n"
         "diff --git a/docs/new.md b/docs/new.md\n"
         "new file mode 100644\n"
         "--- /dev/null\n"
         "+++ b/docs/new.md\n"
         "@@ -0,0 +1,2 @@\n"
         "+one\n"
         "+two\n",
         " <- \n"
         "src/a.c <- src/a.c\n"
         "@ 0 0 |@@ -10,3 +10,3 @@ int main()|\n"
         "  10 10 |keep|\n"
         "- 11 0 |old|\n"
         "+ 0 11 |new|\n"
         "  12 12 |tail|\n"
         "docs/new.md <- /dev/null\n"
         "@ 0 0 |@@ -0,0 +1,2 @@|\n"
         "+ 0 1 |one|\n"
         "+ 0 2 |two|\n"},
        {"deleted file",
         "diff --git a/gone.txt b/gone.txt\n--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-bye\n",
         "gone.txt <- gone.txt\n@ 0 0 |@@ -1 +0,0 @@|\n- 1 0 |bye|\n"},
        {"plain diff -u with timestamps",
         "--- old/x.txt\t2024-01-01 10:00:00.000000000 +0100\n"
         "+++ new/x.txt\t2024-01-02 10:00:00.000000000 +0100\n"
         "@@ -1,2 +1,2 @@\n a\n-b\n+c\n"
         "--- a/y.txt\t2024-01-01\n+++ b/y.txt\t2024-01-01\n@@ -1 +1 @@\n-y\n+z\n",
         "new/x.txt <- old/x.txt\n@ 0 0 |@@ -1,2 +1,2 @@|\n  1 1 |a|\n- 2 0 |b|\n+ 0 2 |c|\n"
         "y.txt <- y.txt\n@ 0 0 |@@ -1 +1 @@|\n- 1 0 |y|\n+ 0 1 |z|\n"},
        {"header without counts closes after one line each",
         "--- a/f\n+++ b/f\n@@ -3 +3 @@\n-x\n+y\n\\ No newline at end of file\nnot a hunk line\n",
         "f <- f\n@ 0 0 |@@ -3 +3 @@|\n- 3 0 |x|\n+ 0 3 |y|\n"},
        {"no newline marker inside a hunk counts nothing",
         "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-x\n\\ No newline at end of file\n+y\n z\n",
         "f <- f\n@ 0 0 |@@ -1,2 +1,2 @@|\n- 1 0 |x|\n+ 0 1 |y|\n  2 2 |z|\n"},
        {"rename and binary change without hunks",
         "diff --git a/old name.txt b/new name.txt\nsimilarity index 100%\n"
         "rename from old name.txt\nrename to new name.txt\n"
         "diff --git a/img.png b/img.png\nindex 1..2 100644\nBinary files a/img.png and b/img.png differ\n"
         "diff --git a/blob b/blob\nGIT binary patch\nliteral 5\nabc\n",
         "new name.txt <- old name.txt\nimg.png <- img.png [binary]\nblob <- blob [binary]\n"},
        {"quoted paths keep their quotes and prefixes",
         "diff --git \"a/sp ace\\t.txt\" \"b/sp ace\\t.txt\"\n"
         "--- \"a/sp ace\\t.txt\"\n+++ \"b/sp ace\\t.txt\"\n@@ -1 +1 @@\n-a\n+b\n",
         "\"b/sp ace\\t.txt\" <- \"a/sp ace\\t.txt\"\n@ 0 0 |@@ -1 +1 @@|\n- 1 0 |a|\n+ 0 1 |b|\n"},
        {"short paths keep a/ and b/", "--- a/\n+++ b/\n@@ -1 +1 @@\n-a\n+b\n",
         "b/ <- a/\n@ 0 0 |@@ -1 +1 @@|\n- 1 0 |a|\n+ 0 1 |b|\n"},
        {"a new header closes the open hunk as it stands",
         "--- a/f\n+++ b/f\n@@ -1,5 +1,5 @@\n a\n@@ -20,1 +20,1 @@\n-b\n+c\n",
         "f <- f\n@ 0 0 |@@ -1,5 +1,5 @@|\n  1 1 |a|\n@ 0 0 |@@ -20,1 +20,1 @@|\n- 20 0 |b|\n+ 0 20 |c|\n"},
        {"header with both counts 0 opens nothing", "--- a/f\n+++ b/f\n@@ -0,0 +0,0 @@\n",
         "f <- f\n@ 0 0 |@@ -0,0 +0,0 @@|\n"},
        {"file lines of a hunk may look like headers",
         "--- a/f\n+++ b/f\n@@ -1 +1 @@\n--- a\n+++ b\n",
         "f <- f\n@ 0 0 |@@ -1 +1 @@|\n- 1 0 |-- a|\n+ 0 1 |++ b|\n"},
        {"lines after a hunk's announced lines are outside it",
         "--- a/f\n+++ b/f\n@@ -1,0 +1 @@\n+a\n+b\n-c\n",
         "f <- f\n@ 0 0 |@@ -1,0 +1 @@|\n+ 0 1 |a|\n"},
        {"a header with a line end character after the counts is not a header",
         "--- a/f\n+++ b/f\n@@ -1 +1 @@ x\r\r\n", "f <- f\n"},
        {"nothing but text", "just some words\n", ""},
        {"multi-byte text is kept as bytes",
         "--- a/caf\xc3\xa9\n+++ b/caf\xc3\xa9\n@@ -1 +1 @@\n-\xe2\x82\xac\n+\xf0\x9f\x98\x80\n",
         "caf\xc3\xa9 <- caf\xc3\xa9\n@ 0 0 |@@ -1 +1 @@|\n- 1 0 |\xe2\x82\xac|\n+ 0 1 |\xf0\x9f\x98\x80|\n"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
    for (auto const& c : cases) EXPECT_EQ(Describe(c.diff), c.expected) << c.name;
}

// One bad hunk empties the whole result, well-formed files included: in the first case f announces
// three new lines and brings two, so g is missing as well. A further @@ header is different, as
// the table above shows: it closes a hunk that is still short.
TEST(UnifiedDiff, InconsistentHunksGiveNothing) {
    struct Case {
        char const* name;
        std::string diff;
    };
    // The number cases turn on the largest signed 32-bit value, 2147483647. A start of 2147483648
    // is one too many, and start 2147483647 plus count 1 also gives 2147483648; the check after
    // the table uses 2147483646 plus 1, which just fits. In the context case the old count is 0,
    // so the line b has no old line to take.
    std::vector<Case> const cases = {
        {"next file before the announced lines",
         "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,0 +1,3 @@\n+a\n+b\n"
         "diff --git a/g b/g\n--- a/g\n+++ b/g\n@@ -1 +1 @@\n-x\n+y\n"},
        {"more removed lines than announced", "--- a/f\n+++ b/f\n@@ -1 +1,2 @@\n-a\n-b\n+c\n"},
        {"more added lines than announced", "--- a/f\n+++ b/f\n@@ -1 +1 @@\n+a\n+b\n-c\n"},
        {"context beyond the old count", "--- a/f\n+++ b/f\n@@ -1,0 +1,2 @@\n+a\n b\n"},
        {"hunk open at the end", "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n"},
        {"empty line is not context", "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n\n"},
        {"start beyond 32 bits", "--- a/f\n+++ b/f\n@@ -2147483648 +1 @@\n-a\n+b\n"},
        {"count beyond 32 bits", "--- a/f\n+++ b/f\n@@ -1,99999999999 +1 @@\n-a\n+b\n"},
        {"start plus count beyond the largest line", "--- a/f\n+++ b/f\n@@ -1 +2147483647,1 @@\n-a\n+b\n"},
    };
    for (auto const& c : cases) EXPECT_TRUE(ParseUnifiedDiff(c.diff).empty()) << c.name;

    // The largest line a hunk may end on is fine.
    EXPECT_EQ(ParseUnifiedDiff("--- a/f\n+++ b/f\n@@ -1 +2147483646,1 @@\n-a\n+b\n").size(), 1u);
}

TEST(UnifiedDiff, WindowsLineEndsGiveTheSameResult) {
    std::string unix =
        "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@ ctx\n keep\n-old\n+new\n"
        "--- a/g\t2024\n+++ b/g\t2024\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+y\n";
    std::string windows;
    // Puts a carriage return before each newline, so headers, paths, timestamps and hunk lines
    // alike end the Windows way.
    for (char c : unix) {
        if (c == '\n') windows += '\r';
        windows += c;
    }
    auto expected = Describe(unix);
    // Two empty descriptions would compare equal, so an input that gives no files has to fail
    // here.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Describe(windows), expected);
    // Only one carriage return is removed.
    std::string const twice = "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-x\r\r\n+y\n";
    auto files = ParseUnifiedDiff(twice);
    ASSERT_EQ(files.size(), 1u);
    // Index 0 is the hunk header, so index 1 is the removed line. It ends in \r\r\n, loses the
    // newline and one carriage return, and keeps the other.
    EXPECT_EQ(LineText(twice, files[0].lines[1]), "x\r");
}

TEST(UnifiedDiff, HugeLinesAndTextsParseInOnePass) {
    // A 1 MB hunk header section and a 1 MB added line, on a thread with a
    // small stack: nothing may recurse per character.
    std::string longHeader = "@@ -1 +1 @@ " + std::string(1 << 20, 's');
    std::string diff = "--- a/f\n+++ b/f\n" + longHeader + "\n-" + std::string(1 << 20, 'o') + "\n+x\n";
    std::vector<ReviewFile> files;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KiB is a quarter of the 2^20 characters in each long line, so even one byte of stack per
    // character would overflow it.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // A thread function gets a single pointer, so this carries both the input and the place for
    // the result. It lives on the test's own stack and must outlast the thread.
    struct Job {
        std::string const* diff;
        std::vector<ReviewFile>* files;
    } job{&diff, &files};
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* data) -> void* {
                      auto* j = static_cast<Job*>(data);
                      *j->files = ParseUnifiedDiff(*j->diff);
                      return nullptr;
                  },
                  &job),
              0);
    // The result may be read only after the join, because until then the other thread may still be
    // writing to it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].lines.size(), 3u);
    EXPECT_EQ(LineText(diff, files[0].lines[0]), longHeader);
    // The leading - is not part of the text, so the size is exactly 2^20, whereas the header line
    // above keeps its @@.
    EXPECT_EQ(LineText(diff, files[0].lines[1]).size(), 1u << 20);

    // A 20 MiB diff of many files.
    std::string big;
    int count = 0;
    while (big.size() < 20u * 1024 * 1024) {
        std::string name = "dir/file" + std::to_string(count++) + ".cpp";
        big += "diff --git a/" + name + " b/" + name + "\n--- a/" + name + "\n+++ b/" + name +
               "\n@@ -1,3 +1,3 @@\n context line\n-removed line of code\n+added line of code\n context\n";
    }
    auto many = ParseUnifiedDiff(big);
    ASSERT_EQ(many.size(), static_cast<std::size_t>(count));
    // One header plus four hunk lines: two context lines and the removed one make up the 3 old
    // lines, the same two and the added one the 3 new lines.
    EXPECT_EQ(many.back().lines.size(), 5u);
}

// Whether `address` lies in one of this process's mappings.
bool Mapped(void const* address) {
    auto const at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        // A row starts with its range in hex, such as 7f10-7f20: begin stops at the dash, dash
        // takes it, and end reads the rest. A row that doesn't parse leaves end at 0 and so
        // matches no address.
        std::istringstream(line) >> std::hex >> begin >> dash >> end;
        // The end address is the first one past the mapping, so it doesn't count as inside.
        if (at >= begin && at < end) return true;
    }
    return false;
}

// A large diff's lines share one block: each file keeps its lines however
// its siblings go, copies and grown files stand on their own, and the block
// is given back once no file holds lines from it.
TEST(UnifiedDiff, LargeDiffLinesLiveAsLongAsTheirFile) {
    std::string big;
    int count = 0;
    while (big.size() < 2u * 1024 * 1024) {
        std::string name = "f" + std::to_string(count++);
        big += "diff --git a/" + name + " b/" + name + "\n--- a/" + name + "\n+++ b/" + name +
               "\n@@ -4,2 +4,2 @@\n-old " + name + "\n+new " + name + "\n same\n";
    }
    std::string const expected = "f1 <- f1\n@ 0 0 |@@ -4,2 +4,2 @@|\n- 4 0 |old f1|\n+ 0 4 |new f1|\n  5 5 |same|\n";

    auto files = ParseUnifiedDiff(big);
    ASSERT_EQ(files.size(), static_cast<std::size_t>(count));
    // Picks a file with siblings on both sides in the diff, so its lines are neither the first nor
    // the last ones parsed.
    ReviewFile kept = std::move(files[1]);
    ReviewFile const copy = kept;
    // Only the address is kept. It is looked up again once the block is gone and must not be read
    // through then.
    void const* const block = kept.lines.data();
    // This also proves the lookup itself: if the maps could not be read, Mapped would return false
    // and the later check for a released block would pass without meaning anything.
    ASSERT_TRUE(Mapped(block));
    // Destroys the siblings and the moved-from entry, which leaves kept as the last file with
    // lines in the block.
    files.clear();
    files.shrink_to_fit();
    EXPECT_EQ(Describe(big, {kept}), expected);
    EXPECT_EQ(Describe(big, {copy}), expected);

    // Growing the kept file's lines moves them off the shared block, which
    // then has no holder left.
    kept.lines.push_back(kept.lines.back());
    EXPECT_FALSE(Mapped(block));
    // Takes the extra line off again so that the same expected text fits.
    kept.lines.pop_back();
    EXPECT_EQ(Describe(big, {kept}), expected);
}

}  // namespace
