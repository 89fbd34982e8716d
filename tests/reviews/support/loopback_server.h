#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace reviewtest {

// One request as the server received it.
struct ReceivedRequest {
    std::string method;
    std::string target;                // path and query
    std::vector<std::string> headers;  // "Name: value" lines in arrival order
    std::string body;

    // Value of the first header with this name (any case); empty when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

struct CannedResponse {
    CannedResponse() = default;
    CannedResponse(int status_, std::string body_ = {}, std::vector<std::string> headers_ = {})
        : status(status_), body(std::move(body_)), headers(std::move(headers_)) {}

    int status = 200;
    std::string body;
    std::vector<std::string> headers;  // extra "Name: value" lines
};

using Handler = std::function<CannedResponse(ReceivedRequest const&)>;

// An HTTP/1.1 server on 127.0.0.1 (TLS with the test certificate unless
// `tls` is false). One connection at a time, "Connection: close".
class LoopbackServer {
public:
    explicit LoopbackServer(Handler handler, bool tls = true);
    ~LoopbackServer();
    LoopbackServer(LoopbackServer const&) = delete;
    LoopbackServer& operator=(LoopbackServer const&) = delete;

    int port() const { return port_; }
    std::string HostPort() const;  // "127.0.0.1:<port>"
    std::string Origin() const;    // "https://127.0.0.1:<port>" (or http://)
    std::vector<ReceivedRequest> Requests() const;
    // Requests whose target starts with `prefix`.
    std::size_t CountRequests(std::string_view prefix) const;

private:
    void Serve();
    void HandleConnection(int fd);

    Handler handler_;
    bool tls_;
    void* context_ = nullptr;  // SSL_CTX
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

}  // namespace reviewtest
