/*
 * Pins the exact Markdown that ExportMarkdown produces, once for an empty review and once for a
 * filled one. Both tests compare the whole string, so a change in blank lines, order or wording
 * shows up as a failure.
 */
#include "reviews/application/review_service.h"

#include <gtest/gtest.h>

namespace {

using reviews::application::ExportMarkdown;
using reviews::domain::FocusFinding;
using reviews::domain::Review;
using reviews::domain::ReviewComment;
using reviews::domain::ReviewFile;

// Empty fields keep their surrounding blank lines, which is why four newlines follow the title. An
// unset decision reads as Pending.
TEST(MarkdownExport, NewReviewKeepsEveryHeading) {
    Review review;
    EXPECT_EQ(ExportMarkdown(review),
              "# Review: \n\n\n\nHead: ``\n\nLocal decision: **Pending** (not submitted)\n\n\n\n## Files\n"
              "\n## Draft comments\n\n## AI focus suggestions (unverified)\n");
}

TEST(MarkdownExport, FullReviewGoldenText) {
    Review review;
    review.title = "Fix *parser* `edge` #1";
    review.ref.url = "https://github.com/o/r/pull/1";
    review.head = "abc123";
    review.decision = "Request changes";
    review.summary = "Two issues.\n\n- see below";
    // These values are set only to show that they stay out of the export; the golden text would
    // differ if one leaked in.
    review.description = "not exported";
    review.discussion = "not exported";
    review.checks = "not exported";
    review.base = "base-not-exported";
    review.aiProvider = "OpenAI";
    // The last flag is the reviewed mark, which becomes [x] or [ ].
    review.files.push_back(ReviewFile{"src/a_b.c", "src/a_b.c", {}, false, true});
    review.files.push_back(ReviewFile{"docs/[x].md", "/dev/null", {}, false, false});
    // The two flags after the line number select old or new side and resolved or open, so 7, true,
    // true becomes ":7 (old) [resolved]".
    review.comments.push_back(ReviewComment{"src/a_b.c", "Use **const**", 12, false, false});
    review.comments.push_back(ReviewComment{"src/a_b.c", "Was this needed?", 7, true, true});
    review.findings.push_back(FocusFinding{"critical", "src/a_b.c", "Null dereference", 12, false});
    review.findings.push_back(FocusFinding{"medium", "src/a_b.c", "Removed check", 7, true});
    // User text goes in unescaped: the asterisks and backticks in the title and the brackets in
    // docs/[x].md come out as typed.
    EXPECT_EQ(ExportMarkdown(review),
              "# Review: Fix *parser* `edge` #1\n\n"
              "https://github.com/o/r/pull/1\n\n"
              "Head: `abc123`\n\n"
              "Local decision: **Request changes** (not submitted)\n\n"
              "Two issues.\n\n- see below\n\n"
              "## Files\n"
              "- [x] src/a_b.c\n"
              "- [ ] docs/[x].md\n"
              "\n## Draft comments\n"
              "\n### src/a_b.c:12 (new) [open]\n\nUse **const**\n"
              "\n### src/a_b.c:7 (old) [resolved]\n\nWas this needed?\n"
              "\n## AI focus suggestions (unverified)\n"
              "- **critical** src/a_b.c:12 (new): Null dereference\n"
              "- **medium** src/a_b.c:7 (old): Removed check\n");
}

}  // namespace
