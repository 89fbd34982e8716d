/*
 * Checks how LCOV coverage text is merged into the line hit counts of a parsed diff. Tests start
 * from CoveredReview, pass a tracefile to ApplyLcov and compare the flattened counts from Hits
 * with an expected string. A count of -1 means no data and 0 means the line ran zero times, so the
 * two must stay distinct. A successful import replaces earlier counts as a whole, while a failed
 * one leaves them as they were.
 */
#include "reviews/application/review_service.h"

#include <gtest/gtest.h>

namespace {

using reviews::application::ApplyLcov;
using reviews::application::ParseUnifiedDiff;
using reviews::domain::Review;

// Two changed files: src/app.c new lines 10..12 (11 added), lib/util.c new line 1 (added).
Review CoveredReview() {
    Review review;
    review.diff =
        "--- a/src/app.c\n+++ b/src/app.c\n@@ -10,2 +10,3 @@\n ctx\n+added\n-gone\n+added2\n"
        "--- /dev/null\n+++ b/lib/util.c\n@@ -0,0 +1 @@\n+x\n";
    review.files = ParseUnifiedDiff(review.diff);
    return review;
}

// hits of every line, file by file ("@ -1 | ..." style), for compact checks.
std::string Hits(Review const& review) {
    std::string out;
    for (auto const& file : review.files) {
        out += file.path + ":";
        // Header and removed lines are printed too, so a count that lands on the wrong entry
        // changes the string instead of going unseen.
        for (auto const& line : file.lines) out += " " + std::to_string(line.hits);
        out += "\n";
    }
    return out;
}

TEST(LcovImport, MatchesPathsAndAddsCounts) {
    struct Case {
        char const* name;
        std::string tracefile;
        std::string hits;  // per line: header, ctx(10), +11, -gone, +12 / header, +1
    };
    std::vector<Case> const cases = {
        {"absolute source paths",
         "TN:t\nSF:/home/me/project/src/app.c\nFN:1,main\nDA:10,3\nDA:11,0\nDA:12,7,abcdef==\nBRDA:1,0,0,1\n"
         "end_of_record\n",
         "src/app.c: -1 3 0 -1 7\nlib/util.c: -1 -1\n"},
        {"backslashes and Windows line ends",
         "SF:C:\\work\\lib\\util.c\r\nDA:1,5\r\nend_of_record\r\n", "src/app.c: -1 -1 -1 -1 -1\nlib/util.c: -1 5\n"},
        {"two records of one file add up",
         "SF:src/app.c\nDA:11,2\nend_of_record\nSF:src/app.c\nDA:11,3\nDA:99,1\nend_of_record\n",
         "src/app.c: -1 -1 5 -1 -1\nlib/util.c: -1 -1\n"},
        {"a longer file name is not the same file",
         "SF:/x/mysrc/app.c\nDA:10,1\nend_of_record\nSF:lib/util.c\nDA:1,1\nend_of_record\n",
         "src/app.c: -1 -1 -1 -1 -1\nlib/util.c: -1 1\n"},
        {"line records before a source or after end_of_record are ignored",
         "DA:bad\nSF:lib/util.c\nDA:1,4\nend_of_record\nDA:also bad\n", "src/app.c: -1 -1 -1 -1 -1\nlib/util.c: -1 4\n"},
    };
    for (auto const& c : cases) {
        Review review = CoveredReview();
        std::string error;
        EXPECT_TRUE(ApplyLcov(review, c.tracefile, error)) << c.name << ": " << error;
        EXPECT_EQ(Hits(review), c.hits) << c.name;
    }
}

TEST(LcovImport, ErrorsLeaveEarlierCountsInPlace) {
    struct Case {
        char const* name;
        std::string tracefile;
        std::string message;
    };
    std::string const malformed = "Malformed LCOV line data";
    std::string const noMatch =
        "No LCOV executable lines match this diff. Check paths and that coverage was generated for this head "
        "revision.";
    // Numbers must fit a signed 32-bit integer: 2147483648 fails as a line number, and 2147483647
    // + 1 fails as a sum although each count is valid alone. Several cases hold a good record
    // before the bad one, which must not be applied either.
    std::vector<Case> const cases = {
        {"line number 0", "SF:lib/util.c\nDA:0,1\n", malformed},
        {"negative count", "SF:lib/util.c\nDA:1,-1\n", malformed},
        {"not numbers", "SF:lib/util.c\nDA:1,x\n", malformed},
        {"empty checksum", "SF:lib/util.c\nDA:1,1,\n", malformed},
        {"two checksums", "SF:lib/util.c\nDA:1,1,a,b\n", malformed},
        {"stray carriage return", "SF:lib/util.c\nDA:1,1\r\r\n", malformed},
        {"line number beyond 32 bits", "SF:lib/util.c\nDA:2147483648,1\n", malformed},
        {"sum beyond 32 bits", "SF:lib/util.c\nDA:1,2147483647\nDA:1,1\n", malformed},
        {"two sources match one file", "SF:/a/lib/util.c\nDA:1,1\nend_of_record\nSF:/b/lib/util.c\nDA:1,1\n",
         "Ambiguous LCOV source path for lib/util.c"},
        {"nothing matches", "SF:other.c\nDA:1,1\nend_of_record\n", noMatch},
        {"only a removed line's number", "SF:src/app.c\nDA:13,1\n", noMatch},
        {"no line data", "TN:\n", noMatch},
    };
    for (auto const& c : cases) {
        Review review = CoveredReview();
        std::string error;
        ASSERT_TRUE(ApplyLcov(review, "SF:src/app.c\nDA:10,9\n", error));
        std::string before = Hits(review);
        EXPECT_FALSE(ApplyLcov(review, c.tracefile, error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_EQ(Hits(review), before) << c.name;
    }
    // With no files in the diff there is nothing to match, so valid line data ends in the no-match
    // error.
    Review empty;
    std::string error;
    EXPECT_FALSE(ApplyLcov(empty, "SF:a\nDA:1,1\n", error));
    EXPECT_EQ(error, noMatch);
}

TEST(LcovImport, ASecondTracefileReplacesEveryEarlierCount) {
    Review review = CoveredReview();
    std::string error;
    // There is no end_of_record between the two sources, so the second SF line alone has to switch
    // the current file.
    ASSERT_TRUE(ApplyLcov(review, "SF:src/app.c\nDA:10,9\nDA:11,9\nSF:lib/util.c\nDA:1,9\n", error));
    // src/app.c is absent from this tracefile, yet its two counts of 9 must go back to -1. Merging
    // would mix coverage from different runs.
    ASSERT_TRUE(ApplyLcov(review, "SF:lib/util.c\nDA:1,2\n", error));
    EXPECT_EQ(Hits(review), "src/app.c: -1 -1 -1 -1 -1\nlib/util.c: -1 2\n");
}

TEST(LcovImport, LongLinesAreScannedWithoutRecursion) {
    Review review = CoveredReview();
    // Three lines of about 1 MiB each test a checksum, an ignored record and a count. A parser
    // that recursed per character could exhaust the stack here; the run of nines must be reported
    // as an overflow.
    std::string tracefile = "SF:lib/util.c\nDA:1,1," + std::string(1 << 20, 'c') + "\nTN:" +
                            std::string(1 << 20, 't') + "\nDA:1," + std::string(1 << 20, '9') + "\n";
    std::string error;
    EXPECT_FALSE(ApplyLcov(review, tracefile, error));
    EXPECT_EQ(error, "Malformed LCOV line data");
    // Searching from the end matters because the first data record also begins with "DA:1,". Only
    // the overflowing last record is cut, leaving the long checksum and TN line, which are valid.
    tracefile.resize(tracefile.rfind("DA:1,"));
    EXPECT_TRUE(ApplyLcov(review, tracefile, error)) << error;
}

}  // namespace
