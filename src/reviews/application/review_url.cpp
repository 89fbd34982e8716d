// Review addresses. A hand-written scanner with the acceptance of these
// patterns (whole text, case-sensitive), tried in this order:
//   https://<GitHub web>/([A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+)/pull/([1-9][0-9]*)(?:[/?#].*)?
//   https://<GitLab web>/([A-Za-z0-9_./-]+)/-/merge_requests/([1-9][0-9]*)(?:[/?#].*)?
//   https://<Bitbucket web>/([A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+)/pull-requests/([1-9][0-9]*)(?:[/?#].*)?
// where ".*" stops at line ends, as a regular expression's "." does.

#include "reviews/application/review_endpoints.h"
#include "reviews/application/review_service.h"

#include <string_view>

namespace reviews::application {
namespace {

using reviews::domain::ReviewRef;

// Plain ASCII ranges, independent of the locale. The slash is left out, which is what makes a run
// of these characters end at a segment border.
bool IsSegmentChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool IsPathChar(char c) { return IsSegmentChar(c) || c == '/'; }

// "[1-9][0-9]*" followed by the end or by a tail "[/?#].*".
bool ReadNumberAndTail(std::string_view rest, std::string_view& number) {
    // A leading zero is refused, so "0" and "012" fail. The digits stay text and are never
    // converted, so a long number cannot overflow.
    if (rest.empty() || rest[0] < '1' || rest[0] > '9') return false;
    std::size_t i = 1;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    if (i < rest.size()) {
        // "12/files" yields "12", while "12abc" is refused because a letter cannot start a tail. A
        // line end directly after the digits fails here too; one later in the tail is caught by
        // the search below.
        char c = rest[i];
        if (c != '/' && c != '?' && c != '#') return false;
        if (rest.find_first_of("\r\n", i) != std::string_view::npos) return false;
    }
    number = rest.substr(0, i);
    return true;
}

// Strips "https://" + host + "/" from the front; false when it is not there.
bool StripPrefix(std::string_view& text, std::string const& host) {
    std::string_view scheme = "https://";
    // The view is shortened even when the host test then fails. Both matchers take their text by
    // value, so the next pattern still starts from the full address.
    if (text.substr(0, scheme.size()) != scheme) return false;
    text.remove_prefix(scheme.size());
    // The slash must follow the host directly: with host "github.com", "github.company/" fails at
    // the "p". The size test comes first to keep that index in range.
    if (text.size() <= host.size() || text.substr(0, host.size()) != host || text[host.size()] != '/')
        return false;
    text.remove_prefix(host.size() + 1);
    return true;
}

std::size_t SegmentRun(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size() && IsSegmentChar(text[i])) ++i;
    return i - from;
}

// owner "/" name + marker + number + tail (GitHub and Bitbucket).
bool MatchTwoSegments(std::string_view text, std::string const& host, std::string_view marker,
                      std::string_view& repository, std::string_view& number) {
    if (!StripPrefix(text, host)) return false;
    // For "octo/app/pull/7" the owner run is 4 and the name run is 3, so the end is 4 + 1 + 3 = 8.
    // The marker "/pull/" is found there, the number is "7" and the repository is "octo/app".
    std::size_t owner = SegmentRun(text, 0);
    if (owner == 0 || owner >= text.size() || text[owner] != '/') return false;
    std::size_t name = SegmentRun(text, owner + 1);
    if (name == 0) return false;
    std::size_t end = owner + 1 + name;
    if (text.substr(end, marker.size()) != marker) return false;
    if (!ReadNumberAndTail(text.substr(end + marker.size()), number)) return false;
    repository = text.substr(0, end);
    return true;
}

// Project path + "/-/merge_requests/" + number + tail, taking the longest
// project path that still leaves a valid number and tail.
bool MatchGitLab(std::string_view text, std::string const& host, std::string_view& repository,
                 std::string_view& number) {
    static constexpr std::string_view kMarker = "/-/merge_requests/";
    if (!StripPrefix(text, host)) return false;
    std::size_t pathEnd = 0;
    while (pathEnd < text.size() && IsPathChar(text[pathEnd])) ++pathEnd;
    // The marker consists of path characters itself, so the run above passes over it and the
    // search has to go backwards from the run's end. A marker inside a query or fragment lies
    // beyond that point and is not considered.
    std::size_t from = pathEnd;
    while (from > 0) {
        std::size_t at = text.rfind(kMarker, from);
        // A marker at position 0 would leave an empty project path. Refusing it also keeps the
        // subtraction below from wrapping around.
        if (at == std::string_view::npos || at == 0) return false;
        if (ReadNumberAndTail(text.substr(at + kMarker.size()), number)) {
            repository = text.substr(0, at);
            return true;
        }
        // Tries the next marker to the left. In "g/-/merge_requests/5/-/merge_requests/x" the last
        // marker, at 20, has no number after it; the search resumes at 19, finds the one at 1 and
        // yields project "g" with number "5".
        from = at - 1;
    }
    return false;
}

// The repository becomes part of API addresses, where dot segments could change which resource is
// meant. Such paths are refused, not normalised, and ".." is refused anywhere, so a name like
// "a..b" fails as well.
bool HasUnsafeSegments(std::string_view repository) {
    if (repository.find("..") != std::string_view::npos) return true;
    if (repository.find("//") != std::string_view::npos) return true;
    std::size_t start = 0;
    // The bound includes the size because a trailing slash puts the start exactly there; the last
    // segment is then empty and the loop ends.
    while (start <= repository.size()) {
        std::size_t slash = repository.find('/', start);
        std::size_t end = slash == std::string_view::npos ? repository.size() : slash;
        if (repository.substr(start, end - start) == ".") return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

}  // namespace

bool ParseReviewUrl(std::string const& text, ReviewRef& ref, std::string& error) {
    // One copy serves the whole call, so matching and the addresses built below use the same hosts
    // even if another thread changes the settings meanwhile.
    ReviewEndpoints endpoints = CurrentReviewEndpoints();
    std::string_view repository;
    std::string_view number;
    std::int32_t host = 0;
    // The two views point into the caller's text and are set only by the pattern that matches, so
    // a failed attempt leaves nothing behind for the next.
    if (MatchTwoSegments(text, endpoints.gitHubWeb, "/pull/", repository, number)) {
        host = reviews::domain::GitHub;
    } else if (MatchGitLab(text, endpoints.gitLabWeb, repository, number)) {
        host = reviews::domain::GitLab;
    } else if (MatchTwoSegments(text, endpoints.bitbucketWeb, "/pull-requests/", repository, number)) {
        host = reviews::domain::Bitbucket;
    } else {
        error =
            "Paste the HTTPS address of a GitHub pull request, a GitLab.com merge request or a "
            "Bitbucket Cloud pull request.";
        return false;
    }
    if (HasUnsafeSegments(repository)) {
        error = "Invalid repository path";
        return false;
    }
    ReviewRef parsed;
    parsed.host = host;
    parsed.repository = std::string(repository);
    parsed.number = std::string(number);
    switch (host) {
        case reviews::domain::GitHub:
            // The address is rebuilt from its parts, which drops the tail: ".../pull/7/files?x=1"
            // is stored as ".../pull/7". Parsing the stored form again gives the same result under
            // the same settings.
            parsed.url = "https://" + endpoints.gitHubWeb + "/" + parsed.repository + "/pull/" + parsed.number;
            // API bases end in a slash because ApiPrefix appends the repository directly.
            parsed.apiBase = "https://" + endpoints.gitHubApi + "/repos/";
            break;
        case reviews::domain::GitLab:
            parsed.url = "https://" + endpoints.gitLabWeb + "/" + parsed.repository + "/-/merge_requests/" +
                         parsed.number;
            parsed.apiBase = "https://" + endpoints.gitLabApi + "/api/v4/projects/";
            break;
        default:
            parsed.url = "https://" + endpoints.bitbucketWeb + "/" + parsed.repository + "/pull-requests/" +
                         parsed.number;
            parsed.apiBase = "https://" + endpoints.bitbucketApi + "/2.0/repositories/";
            break;
    }
    ref = std::move(parsed);
    return true;
}

}  // namespace reviews::application
