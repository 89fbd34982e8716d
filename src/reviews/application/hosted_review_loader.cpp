/*
 * Loads a hosted review from its web address into a Review, for GitHub, GitLab and Bitbucket.
 * LoadRemote parses the address, then fetches the metadata, the diff, the discussion and the
 * checks in turn, all through the given transport and with the same authorisation. Metadata and
 * diff are required, and their failure ends the load with an error; discussion, checks and inline
 * comments are extras whose failure becomes a sentence in the text shown. Everything gathers in a
 * local Review that replaces the caller's at the very end, so a failed load changes nothing but
 * the error.
 */
#include "reviews/application/review_service.h"
#include "reviews/application/service_helpers.h"

#include <boost/json.hpp>

namespace reviews::application {
namespace {

using reviews::domain::Review;
using reviews::domain::ReviewRef;
namespace json = boost::json;

constexpr char kAcceptJson[] = "Accept: application/json";
constexpr std::size_t kMaxGitLabPages = 100;
// Must equal the per_page value in the address LoadGitLabDiff builds, since a page with fewer
// entries is taken as the last.
constexpr std::size_t kGitLabPageSize = 100;

std::string NestedText(json::value const& value, std::string_view outer, std::string_view key) {
    auto const* inner = Member(value, outer);
    return inner ? Text(*inner, key) : std::string();
}

// The entries of a list answer: the array itself, or its "values" array.
json::array const* Entries(json::value const& body) {
    // if_array gives null for another type, so callers see null for any answer that isn't a list
    // in one of the two forms.
    if (auto const* array = body.if_array()) return array;
    if (auto const* values = Member(body, "values")) return values->if_array();
    return nullptr;
}

// Title and state have the same key on each host; the other fields differ. The default case is
// GitHub, whose description is called "body". An empty head is not refused here but at the end of
// LoadRemote.
void ReadMetadata(json::value const& meta, std::int32_t host, Review& review) {
    review.title = Text(meta, "title");
    review.state = Text(meta, "state");
    switch (host) {
        case reviews::domain::GitLab:
            review.description = Text(meta, "description");
            review.author = NestedText(meta, "author", "username");
            review.head = HeadRevision(meta, host);
            review.base = NestedText(meta, "diff_refs", "base_sha");
            break;
        case reviews::domain::Bitbucket: {
            review.description = Text(meta, "description");
            review.author = NestedText(meta, "author", "display_name");
            review.head = HeadRevision(meta, host);
            // The base hash lies two objects deep, at destination.commit.hash, one level more than
            // NestedText reaches.
            auto const* destination = Member(meta, "destination");
            auto const* commit = destination ? Member(*destination, "commit") : nullptr;
            review.base = commit ? Text(*commit, "hash") : std::string();
            break;
        }
        default:
            review.description = Text(meta, "body");
            review.author = NestedText(meta, "user", "login");
            review.head = HeadRevision(meta, host);
            review.base = NestedText(meta, "base", "sha");
            break;
    }
}

// Builds one unified diff from GitLab's paged list of per-file changes, appending to diff page by
// page. On failure diff may hold part of the change, so the caller must drop it, as LoadRemote
// does with its local Review.
bool LoadGitLabDiff(HttpRequest const& base, HttpTransport const& transport, std::string& diff,
                    std::string& error) {
    for (std::size_t page = 1; page <= kMaxGitLabPages; ++page) {
        HttpRequest request = base;
        ScopedHeaderWipe wipe(request);
        // The path is appended to the metadata address, so that address must not carry a query of
        // its own.
        request.url += "/diffs?per_page=100&page=" + std::to_string(page);
        std::string body;
        if (!Request(request, transport, body, error)) return false;
        auto parsed = ParseJson(body);
        if (!parsed || !parsed->is_array()) {
            error = "Invalid GitLab diff response";
            return false;
        }
        auto const& entries = parsed->get_array();
        for (auto const& entry : entries) {
            auto isTrue = [&](std::string_view key) {
                auto const* member = Member(entry, key);
                return member && member->is_bool() && member->get_bool();
            };
            // One omitted file fails the whole load, because a diff without it would look complete
            // to the reviewer.
            if (isTrue("too_large") || isTrue("collapsed")) {
                error = "GitLab omitted a large diff; import a full local patch to review safely.";
                return false;
            }
            std::string oldPath = Text(entry, "old_path");
            std::string newPath = Text(entry, "new_path");
            // GitLab sends the hunks apart from the paths, so the file headers are written here
            // for ParseUnifiedDiff. A rename from old.c to new.c gives "diff --git a/old.c
            // b/new.c", "--- a/old.c" and "+++ b/new.c".
            diff += "diff --git a/" + oldPath + " b/" + newPath + "\n--- a/" + oldPath + "\n+++ b/" + newPath +
                    "\n";
            diff += Text(entry, "diff");
            // Ends the last hunk line even when the host's text has no final newline; otherwise
            // the next file's header would run into it.
            diff += "\n";
        }
        // Request handles one page at a time, so the sum needs its own check; it runs after each
        // page to stop a long series early.
        if (diff.size() > kMaxResponseBytes) {
            error = "Combined diff exceeds 20 MB limit";
            return false;
        }
        // With 230 files, pages 1 and 2 are full and page 3 has 30, which ends the loop. With
        // exactly 200, page 3 comes back empty and ends it too.
        if (entries.size() < kGitLabPageSize) return true;
        if (page == kMaxGitLabPages) break;
    }
    // Reached when page 100 is still full, since more might follow: 9,999 files load, 10,000 do
    // not.
    error = "Review exceeds the supported file limit";
    return false;
}

// Calls the transport directly instead of Request, so a failure becomes text for the reader and
// never touches the load's error.
std::string LoadDiscussion(HttpRequest const& request, std::int32_t host, HttpTransport const& transport) {
    HttpResponse response = transport(request);
    std::optional<json::value> body;
    if (IsSuccessStatus(response.status)) body = ParseJson(response.body);
    if (!body) return "Hosted discussion could not be loaded. Open the review on the host to read it.";
    auto const* entries = Entries(*body);
    if (!entries) return {};
    std::string discussion;
    for (auto const& entry : *entries) {
        std::string text = Text(entry, "body");
        if (host == reviews::domain::Bitbucket) {
            // Bitbucket keeps a comment's text in content.raw rather than in body.
            if (auto const* content = Member(entry, "content")) text = Text(*content, "raw");
        }
        if (text.empty()) continue;
        discussion += text;
        discussion += "\n\n---\n\n";
    }
    // Counts the entries received, including those skipped for having no text. A full page can't
    // show whether more exist, so exactly 100 also adds the note.
    if (entries->size() >= 100)
        discussion +=
            "Only the first 100 hosted discussion entries are shown. Open the host for the complete "
            "conversation.\n";
    return discussion;
}

// Returns the "unavailable" sentence on a failed status, unreadable JSON or an answer that isn't a
// list. GitHub sends one combined state instead of a list and so returns early.
std::string LoadChecks(HttpRequest const& request, std::int32_t host, HttpTransport const& transport) {
    std::string checks = "Checks unavailable; inspect the host before deciding.";
    HttpResponse response = transport(request);
    if (!IsSuccessStatus(response.status)) return checks;
    auto body = ParseJson(response.body);
    if (!body) return checks;
    if (host == reviews::domain::GitHub) {
        return "Commit status: " + Text(*body, "state") +
               " (combined commit statuses; check-run suites may be separate).";
    }
    auto const* entries = Entries(*body);
    if (!entries) return checks;
    checks = entries->empty() ? "No reported pipelines/statuses." : "Reported pipelines/statuses (up to 100):\n";
    // Each entry becomes one line: status "success" and name "build" give "success build".
    std::string_view statusKey = host == reviews::domain::GitLab ? "status" : "state";
    for (auto const& entry : *entries) {
        checks += Text(entry, statusKey);
        checks += " ";
        checks += Text(entry, "name");
        checks += "\n";
    }
    return checks;
}

// Used for GitHub, where comments on diff lines are listed apart from the conversation. Each
// result starts with a newline because it is appended to the discussion.
std::string LoadInlineComments(HttpRequest const& request, HttpTransport const& transport) {
    HttpResponse response = transport(request);
    std::optional<json::value> body;
    if (IsSuccessStatus(response.status)) body = ParseJson(response.body);
    if (!body || !body->is_array()) return "\nInline review comments unavailable; inspect the host.\n";
    auto const& entries = body->get_array();
    std::string text = "\nHosted inline review comments (first 100):\n\n";
    for (auto const& entry : entries) {
        text += Text(entry, "path");
        text += "\n";
        text += Text(entry, "body");
        text += "\n\n---\n\n";
    }
    if (entries.size() >= 100) text += "Additional inline comments may exist; open host for full discussion.\n";
    return text;
}

}  // namespace

bool LoadRemote(std::string const& address, Review& review, std::string& error, HttpTransport const& transport) {
    Review loaded;
    if (!ParseReviewUrl(address, loaded.ref, error)) return false;
    // Refers into loaded, so it must not be used after the move at the end.
    ReviewRef const& ref = loaded.ref;

    HttpRequest base;
    ScopedHeaderWipe wipeBase(base);
    base.url = MetadataUrl(ref);
    {
        // The block limits the token's life to building the header. Without a token the request
        // goes out unauthenticated, which can be enough for a public review.
        ScopedSecret token(ReadEnvironment(HostTokenVariable(ref.host)));
        if (!token.empty()) base.headers.push_back(SecretHeader("Authorization: Bearer ", token.value()));
    }
    // Must stay the last header: the GitHub diff request below replaces headers.back(), which
    // would otherwise be the authorisation.
    base.headers.push_back(kAcceptJson);

    // Requests to other addresses keep the authorisation and end with
    // "Accept: application/json".
    auto derived = [&](std::string url) {
        // The copy includes the authorisation, so each caller pairs it with its own
        // ScopedHeaderWipe.
        HttpRequest request = base;
        request.url = std::move(url);
        return request;
    };

    std::string body;
    if (!Request(base, transport, body, error)) return false;
    {
        auto meta = ParseJson(body);
        if (!meta || !meta->is_object()) {
            error = "Invalid review metadata response";
            return false;
        }
        ReadMetadata(*meta, ref.host, loaded);
    }

    switch (ref.host) {
        case reviews::domain::GitHub: {
            HttpRequest request = base;
            ScopedHeaderWipe wipe(request);
            // GitHub serves the diff at the same address as the metadata; the Accept header alone
            // selects it.
            request.headers.back() = "Accept: application/vnd.github.diff";
            if (!Request(request, transport, loaded.diff, error)) return false;
            break;
        }
        case reviews::domain::Bitbucket: {
            HttpRequest request = derived(base.url + "/diff");
            ScopedHeaderWipe wipe(request);
            if (!Request(request, transport, loaded.diff, error)) return false;
            break;
        }
        default:
            if (!LoadGitLabDiff(base, transport, loaded.diff, error)) return false;
            break;
    }

    std::string prefix = ApiPrefix(ref);
    std::string conversationUrl;
    std::string checksUrl;
    switch (ref.host) {
        case reviews::domain::GitLab:
            conversationUrl = prefix + "/merge_requests/" + ref.number + "/notes?per_page=100";
            checksUrl = prefix + "/merge_requests/" + ref.number + "/pipelines?per_page=100";
            break;
        case reviews::domain::Bitbucket:
            conversationUrl = prefix + "/pullrequests/" + ref.number + "/comments?pagelen=100";
            // Statuses belong to a commit, not to the pull request, so this address needs the head
            // read from the metadata.
            checksUrl = prefix + "/commit/" + EncodeComponent(loaded.head) + "/statuses?pagelen=100";
            break;
        default:
            conversationUrl = prefix + "/issues/" + ref.number + "/comments?per_page=100";
            checksUrl = prefix + "/commits/" + EncodeComponent(loaded.head) + "/status";
            break;
    }
    {
        HttpRequest request = derived(conversationUrl);
        ScopedHeaderWipe wipe(request);
        loaded.discussion = LoadDiscussion(request, ref.host, transport);
    }
    {
        HttpRequest request = derived(checksUrl);
        ScopedHeaderWipe wipe(request);
        loaded.checks = LoadChecks(request, ref.host, transport);
    }
    if (ref.host == reviews::domain::GitHub) {
        HttpRequest request = derived(prefix + "/pulls/" + ref.number + "/comments?per_page=100");
        ScopedHeaderWipe wipe(request);
        loaded.discussion += LoadInlineComments(request, transport);
    }

    if (loaded.head.empty()) {
        error = "The host did not return a head revision; this review cannot be safely persisted.";
        return false;
    }
    loaded.files = ParseUnifiedDiff(loaded.diff);
    // An empty or unrecognised diff counts as a failure, so the caller never gets a review without
    // files.
    if (loaded.files.empty()) {
        error = "No reviewable file diff returned; the host may have omitted or limited this change.";
        return false;
    }
    review = std::move(loaded);
    return true;
}

}  // namespace reviews::application
