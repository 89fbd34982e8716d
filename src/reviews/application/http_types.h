#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reviews::application {

// One outgoing request of the review service.
struct HttpRequest {
    std::string url;                   // absolute http or https address
    std::string method = "GET";        // "GET" or "POST"
    std::string body;                  // sent only with "POST"
    std::vector<std::string> headers;  // complete "Name: value" lines, sent in order
};

// The transport's answer.
struct HttpResponse {
    std::int64_t status = 0;  // 0 when no response arrived
    std::string body;         // at most 20,971,520 bytes from SendHttp
    std::string error;        // empty on transport success, else one line
};

// The replaceable transport every host and AI operation goes through.
using HttpTransport = std::function<HttpResponse(HttpRequest const&)>;

// Largest response body the production transport accepts (20 MiB).
inline constexpr std::size_t kMaxResponseBytes = 20971520;

}  // namespace reviews::application
