#pragma once

#include "shared/core/text_utils.h"

// Small pieces the host and AI operations share. Internal to the service.

#include "reviews/application/http_types.h"
#include "reviews/domain/review.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace reviews::application {

// Runs `request` through `transport`. A transport error is copied into
// `error`; a status outside 200..299 becomes the "Remote request failed"
// message. Only on success is the response body moved into `body`.
bool Request(HttpRequest const& request, HttpTransport const& transport, std::string& body,
             std::string& error);

// True for a status from 200 to 299.
bool IsSuccessStatus(std::int64_t status);

// Percent-encodes every byte other than A-Z a-z 0-9 - . _ (upper-case hex).
std::string EncodeComponent(std::string_view text);

// The string member `key` of an object; empty for anything else.
std::string Text(boost::json::value const& value, std::string_view key);

// The member `key` of an object, or nullptr.
boost::json::value const* Member(boost::json::value const& value, std::string_view key);

// A whole text parsed as JSON; nullopt when it is not valid JSON.
std::optional<boost::json::value> ParseJson(std::string_view text);

// Every JSON body goes through shared::core::RepairUtf8: hosts refuse a body
// that is not UTF-8, and say so with an access error that misleads the user.
using shared::core::RepairUtf8;

// A JSON integer within [low, high], or nullopt (doubles, text and others too).
std::optional<std::int64_t> JsonInteger(boost::json::value const& value, std::int64_t low,
                                        std::int64_t high);

// The REST prefix of a review's repository (the GitLab path encoded).
std::string ApiPrefix(reviews::domain::ReviewRef const& ref);
// The metadata address of a review: the pull or merge request itself.
std::string MetadataUrl(reviews::domain::ReviewRef const& ref);
// The head revision in a host's metadata answer; empty when missing.
std::string HeadRevision(boost::json::value const& metadata, std::int32_t host);

// The access token variable of a review host ("GITHUB_TOKEN", ...).
char const* HostTokenVariable(std::int32_t host);

// The value of an environment variable at this moment; empty when unset.
std::string ReadEnvironment(char const* name);

// Overwrites a secret's bytes before releasing them.
void WipeString(std::string& secret);
void WipeHeaders(HttpRequest& request);

// Keeps a secret and wipes it when the scope ends.
class ScopedSecret {
public:
    explicit ScopedSecret(std::string value) : value_(std::move(value)) {}
    ~ScopedSecret() { WipeString(value_); }
    ScopedSecret(ScopedSecret const&) = delete;
    ScopedSecret& operator=(ScopedSecret const&) = delete;
    std::string const& value() const { return value_; }
    bool empty() const { return value_.empty(); }

private:
    std::string value_;
};

// Wipes the headers of a request when the scope ends (they may carry a token).
class ScopedHeaderWipe {
public:
    explicit ScopedHeaderWipe(HttpRequest& request) : request_(request) {}
    ~ScopedHeaderWipe() { WipeHeaders(request_); }
    ScopedHeaderWipe(ScopedHeaderWipe const&) = delete;
    ScopedHeaderWipe& operator=(ScopedHeaderWipe const&) = delete;

private:
    HttpRequest& request_;
};

// A header line "Name: " + secret, built without leaving partial copies.
std::string SecretHeader(std::string_view name, std::string const& secret);

// Whether the address names this computer (127.0.0.0/8, ::1, localhost),
// judged by the same URL parser that the transport connects with.
bool IsLoopbackUrl(std::string_view url);

// False when `headers` carry credentials (Authorization, API keys, cookies)
// and `url` is plain http:// to anything but the loopback address.
bool CredentialsAllowed(std::string_view url, std::vector<std::string> const& headers);

}  // namespace reviews::application
