/*
 * Builds the Markdown text of a review by appending to one string in a fixed order, so the layout
 * is the order of the statements. The exporter supplies a decision line marked as not submitted
 * and the renderer inserts it as it stands; titles, paths and comment bodies are copied without
 * Markdown escaping.
 */
#include "reviews/application/markdown_document.h"
#include "reviews/application/review_service.h"

namespace reviews::application {

std::string RenderReviewMarkdown(reviews::domain::Review const& review, std::string_view decisionLine) {
    std::string out;
    out += "# Review: ";
    out += review.title;
    out += "\n\n";
    out += review.ref.url;
    out += "\n\nHead: `";
    out += review.head;
    out += "`\n\n";
    out += decisionLine;
    out += "\n\n";
    out += review.summary;
    out += "\n\n## Files\n";
    for (auto const& file : review.files) {
        out += file.reviewed ? "- [x] " : "- [ ] ";
        out += file.path;
        out += "\n";
    }
    out += "\n## Draft comments\n";
    for (auto const& comment : review.comments) {
        out += "\n### ";
        out += comment.path;
        out += ":";
        out += std::to_string(comment.line);
        out += comment.old ? " (old)" : " (new)";
        out += comment.resolved ? " [resolved]" : " [open]";
        out += "\n\n";
        out += comment.body;
        out += "\n";
    }
    // The heading is written even when the list is empty.
    out += "\n## AI focus suggestions (unverified)\n";
    for (auto const& finding : review.findings) {
        out += "- **";
        out += finding.priority;
        out += "** ";
        out += finding.path;
        out += ":";
        out += std::to_string(finding.line);
        out += finding.old ? " (old)" : " (new)";
        out += ": ";
        out += finding.reason;
        out += "\n";
    }
    return out;
}

std::string ExportMarkdown(reviews::domain::Review const& review) {
    return RenderReviewMarkdown(review, "Local decision: **" + review.decision + "** (not submitted)");
}

}  // namespace reviews::application
