/*
 * Submits a finished review to its host in steps that each must succeed before the next: parse the
 * stored address, read the token, confirm the hosted head, then post. GitHub receives text, inline
 * comments and decision in one request. The other hosts receive the text first and the decision in
 * a second request, so a failure between the two has its own message. All requests start as copies
 * of one base request that holds the token header, and each copy is wiped when its scope ends.
 */
#include "reviews/application/markdown_document.h"
#include "reviews/application/review_service.h"
#include "reviews/application/service_helpers.h"

#include <boost/json.hpp>

namespace reviews::application {
namespace {

using reviews::domain::Review;
namespace json = boost::json;

enum class Decision { Comment, Approve, RequestChanges };

// Accepts both the action and its past form. Other wording, the empty string included, counts as a
// plain comment, so an unknown decision never approves or blocks anything.
Decision Classify(std::string const& decision) {
    if (decision == "Approve" || decision == "Approved") return Decision::Approve;
    if (decision == "Request changes" || decision == "Changes requested") return Decision::RequestChanges;
    return Decision::Comment;
}

// The exported document with the decision worded as submitted, without AI
// findings.
std::string ReviewText(Review const& review) {
    // The caller's review is const and keeps its findings; only this copy loses them before
    // rendering.
    Review copy = review;
    copy.findings.clear();
    copy.aiResponse.clear();
    return RenderReviewMarkdown(copy, "Review decision: **" + review.decision + "**");
}

// A draft is anchored when its path has a diff line with that number on the chosen side. Numbers
// of zero or below are refused first, so they cannot match a diff line that holds such a value for
// a side.
bool HasAnchor(Review const& review, std::string const& path, std::int32_t line, bool old) {
    if (line <= 0) return false;
    for (auto const& file : review.files) {
        if (file.path != path) continue;
        for (auto const& diffLine : file.lines) {
            if ((old ? diffLine.oldLine : diffLine.newLine) == line) return true;
        }
    }
    return false;
}

}  // namespace

bool PublishReview(Review const& review, std::string& error, HttpTransport const& transport) {
    reviews::domain::ReviewRef ref;
    std::string ignored;
    // The target is derived again from the stored address, so the host and API base used below
    // come from the parser and not from the other fields of review.ref. The parser's own message
    // is dropped in favour of the one set here.
    if (!ParseReviewUrl(review.ref.url, ref, ignored) || review.head.empty()) {
        error = "Only hosted reviews with a known head revision can be submitted.";
        return false;
    }
    Decision decision = Classify(review.decision);
    // Refused before any request goes out; otherwise the text would be posted and its decision
    // could not follow.
    if (decision == Decision::RequestChanges && ref.host == reviews::domain::GitLab) {
        error =
            "Formal request-changes submission is not supported for this host. Choose Comment to publish "
            "feedback or use the host website.";
        return false;
    }

    HttpRequest base;
    // Declared right after the base request so that every return below wipes the token header.
    ScopedHeaderWipe wipeBase(base);
    {
        // The inner scope ends the token's own copy as soon as the header line is built; from then
        // on only request headers carry it.
        ScopedSecret token(ReadEnvironment(HostTokenVariable(ref.host)));
        if (token.empty()) {
            error = "Set the host token environment variable before publishing.";
            return false;
        }
        base.headers.push_back(SecretHeader("Authorization: Bearer ", token.value()));
    }
    base.headers.push_back("Content-Type: application/json");
    base.headers.push_back("Accept: application/json");
    std::string const metadataUrl = MetadataUrl(ref);

    // The caller chooses the string that receives the failure, which lets the last request keep
    // its message apart from the final error.
    auto post = [&](std::string const& suffix, std::string body, std::string& failure) {
        HttpRequest request = base;
        ScopedHeaderWipe wipe(request);
        request.url = metadataUrl + suffix;
        request.method = "POST";
        request.body = RepairUtf8(body);
        std::string answer;
        return Request(request, transport, answer, failure);
    };

    {
        HttpRequest verify = base;
        ScopedHeaderWipe wipe(verify);
        verify.url = metadataUrl;
        std::string body;
        if (!Request(verify, transport, body, error)) return false;
        std::string current;
        // An answer that is not a JSON object leaves the revision empty, and empty is refused
        // below just like a different one. The comparison is exact, so a shortened hash in the
        // review does not match the full one.
        if (auto meta = ParseJson(body); meta && meta->is_object()) current = HeadRevision(*meta, ref.host);
        if (current.empty() || current != review.head) {
            error =
                "The hosted head revision changed or could not be verified. Reload and review the new changes "
                "before publishing.";
            return false;
        }
    }

    std::string text = ReviewText(review);

    if (ref.host == reviews::domain::GitHub) {
        json::array inline_comments;
        for (auto const& comment : review.comments) {
            // Skipped before the anchor test, so a resolved draft whose line has left the diff
            // does not block publishing.
            if (comment.resolved) continue;
            // One bad open draft stops the whole submission while nothing has been posted yet.
            if (!HasAnchor(review, comment.path, comment.line, comment.old) || comment.body.empty()) {
                error = "A draft comment has an invalid diff anchor; repair it before publishing.";
                return false;
            }
            json::object item;
            item["path"] = comment.path;
            item["line"] = comment.line;
            item["side"] = comment.old ? "LEFT" : "RIGHT";
            item["body"] = comment.body;
            inline_comments.push_back(std::move(item));
        }
        json::object body;
        // Ties the review to the revision just verified, even if the branch moves before this
        // request arrives.
        body["commit_id"] = review.head;
        body["body"] = text;
        body["event"] = decision == Decision::Approve          ? "APPROVE"
                        : decision == Decision::RequestChanges ? "REQUEST_CHANGES"
                                                               : "COMMENT";
        body["comments"] = std::move(inline_comments);
        return post("/reviews", json::serialize(body), error);
    }

    // These hosts get no inline comments here: the drafts reach them inside the rendered text,
    // resolved ones included with their tag.
    json::object feedback;
    if (ref.host == reviews::domain::GitLab) {
        feedback["body"] = text;
    } else {
        json::object content;
        content["raw"] = text;
        feedback["content"] = std::move(content);
    }
    if (!post(ref.host == reviews::domain::GitLab ? "/notes" : "/comments", json::serialize(feedback), error))
        return false;
    if (decision == Decision::Comment) return true;

    std::string suffix;
    std::string body = "{}";
    if (decision == Decision::Approve) {
        suffix = "/approve";
        if (ref.host == reviews::domain::GitLab) {
            json::object sha;
            // Sending the reviewed head lets GitLab refuse the approval if the branch moved after
            // the check above.
            sha["sha"] = review.head;
            body = json::serialize(sha);
        }
    } else {
        // Only Bitbucket gets here, since GitLab was turned away at the start and GitHub has
        // already returned.
        suffix = "/request-changes";
    }
    std::string failure;
    if (!post(suffix, std::move(body), failure)) {
        error =
            "Feedback was published, but the review decision failed. Do not publish again: inspect the host "
            "and retry the decision there. " +
            failure;
        return false;
    }
    return true;
}

}  // namespace reviews::application
