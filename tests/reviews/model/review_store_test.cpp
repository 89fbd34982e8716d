/*
 * Runs SaveReview and RestoreDraft against real temporary folders and checks both the file and the
 * review that comes back. The usual path is a sample review, saved, then restored into a copy
 * stripped of local work. Other tests write the draft by hand, at the place DraftPath names, to
 * reach contents that a save of the sample would not give. That place depends on the review's
 * address and head, so both must be set before a draft is written or looked for.
 */
#include "reviews/model/review_store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

using reviews::domain::Review;
using reviews::domain::ReviewComment;
using reviews::domain::ReviewFile;
using reviews::model::DraftPath;
using reviews::model::RestoreDraft;
using reviews::model::SaveReview;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// The summary holds quotes, a newline and a two-byte character to exercise JSON escaping. The
// middle file stays unreviewed, so a restore that marks everything would be noticed.
Review SampleReview() {
    Review review;
    review.ref.url = "https://github.com/octo/repo/pull/7";
    review.head = "abc123";
    review.decision = "Approve";
    review.summary = "Looks \"fine\"\nmostly, caf\xc3\xa9";
    for (char const* path : {"src/a.cpp", "src/b.cpp", "docs/c.md"}) {
        ReviewFile file;
        file.path = path;
        review.files.push_back(file);
    }
    review.files[0].reviewed = true;
    review.files[2].reviewed = true;
    review.comments.push_back(ReviewComment{"src/a.cpp", "Why?", 12, false, false});
    review.comments.push_back(ReviewComment{"src/b.cpp", "Old code", 3, true, true});
    return review;
}

// A review as freshly loaded: no local work yet.
Review Reloaded(Review const& saved) {
    Review fresh;
    fresh.ref = saved.ref;
    fresh.head = saved.head;
    fresh.files = saved.files;
    // With the flags cleared, a file that is reviewed after a restore can only have got that from
    // the draft.
    for (auto& file : fresh.files) file.reviewed = false;
    return fresh;
}

TEST(ReviewDraftStore, DraftFileNameIsFnv1aOfAddressAndHeadInHex) {
    Review review;
    // An empty address and head still give a full name.
    EXPECT_EQ(fs::path(DraftPath(review, "/d")).filename(), "af63c74c8601c8dd.json");
    review.ref.url = "https://github.com/octo/repo/pull/7";
    review.head = "abc123";
    EXPECT_EQ(DraftPath(review, "/drafts"), "/drafts/9d580e055051ca83.json");
    // The hash is written without padding, so this name has 15 hex digits where the others have
    // 16.
    review.head = "800";  // a hash below 2^60: no leading zero
    EXPECT_EQ(fs::path(DraftPath(review, "/d")).filename(), "bab8f19674f6889.json");
}

TEST(ReviewDraftStore, SaveWritesCompactMembersInOrderWithMode0600) {
    TempDir dir;
    // Neither folder level exists yet, so the save has to create both.
    std::string folder = (dir / "nested" / "reviews").string();
    Review review = SampleReview();
    // With a mask of 0 nothing trims the mode, so 0600 has to come from the save itself. The mask
    // belongs to the whole process and is put back before the ASSERT, which could leave the test
    // early.
    mode_t old = ::umask(0);
    std::string error;
    bool saved = SaveReview(review, folder, error);
    ::umask(old);
    ASSERT_TRUE(saved) << error;
    std::string path = DraftPath(review, folder);
    // Quotes and newlines are escaped, while the two-byte character stays as raw bytes. It sits in
    // an ordinary literal because a raw string would not read \xc3 as an escape. The reviewed list
    // names just the first and third file.
    EXPECT_EQ(ReadFile(path),
              R"({"url":"https://github.com/octo/repo/pull/7","head":"abc123","decision":"Approve",)"
              R"("summary":"Looks \"fine\"\nmostly, caf)"
              "\xc3\xa9"
              R"(","reviewed":["src/a.cpp","docs/c.md"],"comments":[)"
              R"({"path":"src/a.cpp","body":"Why?","line":12,"old":false,"resolved":false},)"
              R"({"path":"src/b.cpp","body":"Old code","line":3,"old":true,"resolved":true}]})");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ReviewDraftStore, SavingTwiceLeavesOneFileWithTheSecondContent) {
    TempDir dir;
    Review review = SampleReview();
    std::string error;
    ASSERT_TRUE(SaveReview(review, dir.str(), error));
    // The summary has no part in the file name, so the second save goes to the same path.
    review.summary = "second";
    ASSERT_TRUE(SaveReview(review, dir.str(), error));
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    // A temporary file left behind by a save would show up here as a second name.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(ReadFile(DraftPath(review, dir.str())).find("\"summary\":\"second\""), std::string::npos);
}

TEST(ReviewDraftStore, SaveAndRestoreRoundTrip) {
    TempDir dir;
    Review review = SampleReview();
    std::string error;
    ASSERT_TRUE(SaveReview(review, dir.str(), error));
    Review restored = Reloaded(review);
    ASSERT_TRUE(RestoreDraft(restored, dir.str(), error)) << error;
    EXPECT_EQ(restored.decision, review.decision);
    EXPECT_EQ(restored.summary, review.summary);
    ASSERT_EQ(restored.files.size(), 3u);
    EXPECT_TRUE(restored.files[0].reviewed);
    EXPECT_FALSE(restored.files[1].reviewed);
    EXPECT_TRUE(restored.files[2].reviewed);
    ASSERT_EQ(restored.comments.size(), 2u);
    EXPECT_EQ(restored.comments[1].path, "src/b.cpp");
    EXPECT_EQ(restored.comments[1].body, "Old code");
    EXPECT_EQ(restored.comments[1].line, 3);
    EXPECT_TRUE(restored.comments[1].old);
    EXPECT_TRUE(restored.comments[1].resolved);
}

TEST(ReviewDraftStore, ANewHeadFindsNoDraft) {
    TempDir dir;
    Review review = SampleReview();
    std::string error;
    ASSERT_TRUE(SaveReview(review, dir.str(), error));
    Review moved = Reloaded(review);
    // The new head leads to another file name, so the draft saved for abc123 is not found. That
    // counts as success and leaves the review as it was, and so does a missing folder.
    moved.head = "def456";
    Review before = moved;
    EXPECT_TRUE(RestoreDraft(moved, dir.str(), error));
    EXPECT_EQ(moved.decision, before.decision);
    EXPECT_TRUE(moved.comments.empty());
    EXPECT_TRUE(RestoreDraft(moved, (dir / "missing").string(), error));
}

TEST(ReviewDraftStore, RestoreTakesOnlyWellFormedComments) {
    TempDir dir;
    Review review = Reloaded(SampleReview());
    review.decision = "Pending";
    review.files[1].reviewed = true;  // not listed in the draft: kept
    // Of the eight comment entries only c and f survive. The others have a line that is text,
    // negative, fractional, 2147483648 (one above the largest int) or absent, or are no object at
    // all. Flags of the wrong type, such as "yes" or 1, read as false, and reviewed entries that
    // match no file are ignored.
    WriteFile(DraftPath(review, dir.str()),
              R"({"url":"https://github.com/octo/repo/pull/7","head":"abc123","summary":"s",)"
              R"("reviewed":["src/a.cpp","gone.cpp",5],"comments":[)"
              R"({"path":"a","body":"text line","line":"4"},)"
              R"({"path":"b","body":"negative","line":-1},)"
              R"({"path":"c","body":"zero","line":0,"old":"yes","resolved":1},)"
              R"({"path":"d","body":"fraction","line":2.5},)"
              R"({"path":"e","body":"too large","line":2147483648},)"
              R"({"path":"f","body":"largest","line":2147483647,"old":true},)"
              R"("not an object",{"path":"g","body":"no line"}]})");
    std::string error;
    // Bad entries are skipped one by one, so the restore as a whole still succeeds.
    ASSERT_TRUE(RestoreDraft(review, dir.str(), error)) << error;
    EXPECT_EQ(review.decision, "");  // missing member: empty, not "Pending"
    EXPECT_EQ(review.summary, "s");
    EXPECT_TRUE(review.files[0].reviewed);
    EXPECT_TRUE(review.files[1].reviewed);
    EXPECT_FALSE(review.files[2].reviewed);
    ASSERT_EQ(review.comments.size(), 2u);
    EXPECT_EQ(review.comments[0].body, "zero");
    EXPECT_EQ(review.comments[0].line, 0);
    EXPECT_FALSE(review.comments[0].old);
    EXPECT_FALSE(review.comments[0].resolved);
    EXPECT_EQ(review.comments[1].line, 2147483647);
    EXPECT_TRUE(review.comments[1].old);
}

TEST(ReviewDraftStore, RestoreErrorsLeaveTheReviewUnchanged) {
    struct Case {
        char const* name;
        std::string content;  // empty: a folder stands where the file should be
        std::string message;
    };
    // Each content is placed at the path that belongs to the sample review, so a matching file
    // name is not enough: the address and head inside the draft have to match as well.
    std::vector<Case> const cases = {
        {"not json", "{\"url\":", "Saved review draft is malformed"},
        {"not an object", "[1,2]", "Saved review draft is malformed"},
        {"other head", R"({"url":"https://github.com/octo/repo/pull/7","head":"zzz","decision":"Approve"})",
         "Saved draft belongs to a different revision"},
        {"other url", R"({"url":"https://github.com/octo/repo/pull/8","head":"abc123"})",
         "Saved draft belongs to a different revision"},
        {"unreadable", "", "Could not read saved review draft"},
    };
    for (auto const& c : cases) {
        TempDir dir;
        Review review = SampleReview();
        std::string path = DraftPath(review, dir.str());
        // A folder at that path exists but can't be read as a file, which sets this case apart
        // from a missing draft.
        if (c.content.empty())
            fs::create_directory(path);
        else
            WriteFile(path, c.content);
        Review copy = review;
        std::string error;
        EXPECT_FALSE(RestoreDraft(copy, dir.str(), error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_EQ(copy.decision, review.decision) << c.name;
        // The sample already has two comments, so a restore that cleared them before failing would
        // be caught.
        EXPECT_EQ(copy.comments.size(), review.comments.size()) << c.name;
    }
}

TEST(ReviewDraftStore, FileSystemFailuresReportTheSystemText) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    Review review = SampleReview();
    std::string error;
    // A regular file stands where the folder should be, so no draft can be created below it.
    EXPECT_FALSE(SaveReview(review, (dir / "file").string(), error));
    EXPECT_NE(error, "");
    // Cleared so that the text checked next can only come from RestoreDraft.
    error.clear();
    EXPECT_FALSE(RestoreDraft(review, (dir / "file").string(), error));
    // A path that runs through a regular file is an error, unlike a missing folder, which just
    // means there is no draft.
    EXPECT_EQ(error, "Not a directory");

    // The temporary file cannot be created: the previous draft stays.
    ASSERT_TRUE(SaveReview(review, dir.str(), error));
    std::string before = ReadFile(DraftPath(review, dir.str()));
    // A folder now occupies the name the save uses for its temporary file. The save fails at that
    // step, before the real draft is replaced, so its content must be the same as before.
    fs::create_directory(DraftPath(review, dir.str()) + ".tmp");
    review.summary = "lost?";
    EXPECT_FALSE(SaveReview(review, dir.str(), error));
    EXPECT_EQ(error, "Could not write review draft");
    EXPECT_EQ(ReadFile(DraftPath(review, dir.str())), before);
}

}  // namespace
