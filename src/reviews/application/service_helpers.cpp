/*
 * Supplies what the host and AI operations share: running a request and judging its outcome,
 * reading JSON without exceptions on bad input, building each host's API addresses, and handling
 * secrets. A typical path goes from the metadata address through the request and the JSON parser
 * to the head revision. The JSON readers report absence as null or empty, so they can be chained
 * over answers of unexpected shape. The credential check works on finished header lines, so it
 * needs to know nothing about who built them.
 */
#include "reviews/application/service_helpers.h"

#include "reviews/domain/review.h"

#include <boost/json/parse.hpp>
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

namespace reviews::application {

bool IsSuccessStatus(std::int64_t status) { return status >= 200 && status <= 299; }

bool Request(HttpRequest const& request, HttpTransport const& transport, std::string& body,
             std::string& error) {
    HttpResponse response = transport(request);
    // A transport error takes precedence over the status, which is looked at only after the
    // transfer itself succeeded.
    if (!response.error.empty()) {
        error = response.error;
        return false;
    }
    if (!IsSuccessStatus(response.status)) {
        error = "Remote request failed (HTTP " + std::to_string(response.status) +
                "). Check access and environment credentials.";
        return false;
    }
    body = std::move(response.body);
    return true;
}

std::string EncodeComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Reading bytes as unsigned keeps the shift below within 0 to 15 for values above 127: byte
    // 0xC3 becomes "%C3". The slash is not plain, so "group/app" becomes "group%2Fapp", a single
    // path segment.
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// The pointer refers into the given value, so it is usable only while that value lives unchanged.
boost::json::value const* Member(boost::json::value const& value, std::string_view key) {
    auto const* object = value.if_object();
    if (!object) return nullptr;
    return object->if_contains(key);
}

std::string Text(boost::json::value const& value, std::string_view key) {
    auto const* member = Member(value, key);
    if (!member) return {};
    auto const* text = member->if_string();
    if (!text) return {};
    // Copies by length, so a zero character inside the JSON string does not cut it short.
    return std::string(text->data(), text->size());
}

std::optional<boost::json::value> ParseJson(std::string_view text) {
    boost::system::error_code ec;
    // The overload with an error code reports malformed text, including extra text after the
    // value, without throwing.
    boost::json::value value = boost::json::parse(text, ec);
    if (ec) return std::nullopt;
    return value;
}

std::optional<std::int64_t> JsonInteger(boost::json::value const& value, std::int64_t low,
                                        std::int64_t high) {
    std::int64_t number = 0;
    if (auto const* i = value.if_int64()) {
        number = *i;
    } else if (auto const* u = value.if_uint64()) {
        // Compared as unsigned before the cast, so a number beyond the signed range is refused
        // here and cannot turn negative. This relies on the upper limit not being negative.
        if (*u > static_cast<std::uint64_t>(high)) return std::nullopt;
        number = static_cast<std::int64_t>(*u);
    } else {
        return std::nullopt;
    }
    if (number < low || number > high) return std::nullopt;
    return number;
}

std::string ApiPrefix(reviews::domain::ReviewRef const& ref) {
    // GitLab takes the whole project path as one segment, while the other hosts expect owner and
    // name as two.
    if (ref.host == reviews::domain::GitLab) return ref.apiBase + EncodeComponent(ref.repository);
    return ref.apiBase + ref.repository;
}

std::string MetadataUrl(reviews::domain::ReviewRef const& ref) {
    // The result has no trailing slash; the publisher appends suffixes such as "/notes" to it.
    switch (ref.host) {
        case reviews::domain::GitLab: return ApiPrefix(ref) + "/merge_requests/" + ref.number;
        case reviews::domain::Bitbucket: return ApiPrefix(ref) + "/pullrequests/" + ref.number;
        default: return ApiPrefix(ref) + "/pulls/" + ref.number;
    }
}

std::string HeadRevision(boost::json::value const& metadata, std::int32_t host) {
    switch (host) {
        // GitLab keeps the hash at the top level; the others nest it, so each level is tested
        // before the next is read.
        case reviews::domain::GitLab:
            return Text(metadata, "sha");
        case reviews::domain::Bitbucket: {
            // "source" is looked into only when it is an object holding "commit".
            auto const* source = Member(metadata, "source");
            auto const* commit = source ? Member(*source, "commit") : nullptr;
            return commit ? Text(*commit, "hash") : std::string();
        }
        default: {
            auto const* head = Member(metadata, "head");
            return head ? Text(*head, "sha") : std::string();
        }
    }
}

char const* HostTokenVariable(std::int32_t host) {
    switch (host) {
        case reviews::domain::GitLab: return "GITLAB_TOKEN";
        case reviews::domain::Bitbucket: return "BITBUCKET_TOKEN";
        default: return "GITHUB_TOKEN";
    }
}

std::string ReadEnvironment(char const* name) {
    char const* value = std::getenv(name);
    // A null result must not reach the string constructor. The copy also keeps the value
    // independent of later changes to the environment.
    return value ? std::string(value) : std::string();
}

void WipeString(std::string& secret) {
    // The bytes are overwritten before the clear, which only resets the length and leaves the
    // storage as it was. Unlike a plain memset, explicit_bzero is not dropped when the buffer is
    // not read again.
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void WipeHeaders(HttpRequest& request) {
    // Each line is wiped before the list is cleared, because clearing frees the strings without
    // erasing them.
    for (auto& header : request.headers) WipeString(header);
    request.headers.clear();
}

std::string SecretHeader(std::string_view name, std::string const& secret) {
    std::string line;
    // Reserving the full length means neither append reallocates; growing the string could leave
    // the secret behind in a freed buffer.
    line.reserve(name.size() + secret.size());
    line.append(name);
    line.append(secret);
    return line;
}

namespace {

// Looks at the name before the colon only, ignoring case and blanks before the colon, so "Cookie :
// a=b" counts. A line without a colon is not a credential.
bool IsCredentialHeader(std::string_view header) {
    static constexpr std::string_view kNames[] = {"authorization", "proxy-authorization", "x-api-key",
                                                  "api-key",       "private-token",       "cookie"};
    auto colon = header.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = header.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    for (auto known : kNames) {
        // Equal length is required first: it rules out longer names such as "cookie2" and keeps
        // the comparison inside the view, which has no terminating zero.
        if (name.size() == known.size() && ::strncasecmp(name.data(), known.data(), known.size()) == 0)
            return true;
    }
    return false;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

bool IsLoopbackUrl(std::string_view url) {
    CURLU* handle = curl_url();
    if (!handle) return false;
    std::string text(url);
    char* host = nullptr;
    // Stays false on every failure, so an address that cannot be parsed counts as remote.
    bool loopback = false;
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        std::string name(host);
        in_addr v4{};
        in6_addr v6{};
        if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) {
            loopback = (ntohl(v4.s_addr) >> 24) == 127;
        } else if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
            // The host part of an IPv6 address keeps its brackets, which inet_pton does not
            // accept: "[::1]" is tested as "::1".
            std::string inner = name.substr(1, name.size() - 2);
            loopback = ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
        } else {
            // No name lookup is done, so another name that resolves to this computer is still
            // treated as remote.
            loopback = ::strcasecmp(name.c_str(), "localhost") == 0;
        }
    }
    curl_free(host);
    curl_url_cleanup(handle);
    return loopback;
}

bool CredentialsAllowed(std::string_view url, std::vector<std::string> const& headers) {
    bool carriesCredentials = false;
    for (auto const& header : headers) {
        if (IsCredentialHeader(header)) {
            carriesCredentials = true;
            break;
        }
    }
    // Without credentials the scheme does not matter.
    if (!carriesCredentials) return true;
    if (StartsWithNoCase(url, "https://")) return true;
    if (StartsWithNoCase(url, "http://")) return IsLoopbackUrl(url);
    // Any other scheme, or an address without one, is refused once credentials are present.
    return false;
}

}  // namespace reviews::application
