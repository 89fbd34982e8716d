/*
 * Runs a small HTTP/1.1 server for tests on one background thread. The constructor sets up TLS and
 * the listening socket, then starts Serve, which accepts one connection at a time and passes it to
 * HandleConnection. There a single request is read, recorded and given to the handler, whose
 * answer is written back before the connection closes. The request log is shared with the test's
 * threads under mutex_, while the handler runs on the server thread without that lock. Destruction
 * wakes the thread through a pipe and joins it before anything it uses is released.
 */
#include "reviews/support/loopback_server.h"

#include "reviews/support/test_certificates.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace reviewtest {
namespace {

// Reads and writes over TLS or a plain socket.
struct Connection {
    // Neither member is owned: HandleConnection frees ssl and Serve closes fd. A null ssl selects
    // the plain socket.
    int fd = -1;
    SSL* ssl = nullptr;

    long Read(char* buffer, int size) {
        if (ssl) return SSL_read(ssl, buffer, size);
        return ::read(fd, buffer, static_cast<std::size_t>(size));
    }
    bool WriteAll(std::string const& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            // The cap keeps the length within the int that SSL_write takes. If each write is
            // accepted whole, 150000 bytes go out as 65536, 65536 and 18928.
            int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 16));
            // MSG_NOSIGNAL makes a plain socket whose peer has gone return an error here instead
            // of raising SIGPIPE.
            long n = ssl ? SSL_write(ssl, data.data() + done, chunk)
                         : ::send(fd, data.data() + done, static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

// A status without a case still gives a well-formed status line, such as "HTTP/1.1 500 Status".
char const* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        default: return "Status";
    }
}

}  // namespace

std::string ReceivedRequest::Header(std::string_view name) const {
    for (auto const& line : headers) {
        // Comparing the colon's position with the name's length rules out longer names: "Accept"
        // (6) does not match "Accept-Encoding: gzip", whose colon is at 15. A line with no colon
        // gives npos and is skipped.
        auto colon = line.find(':');
        if (colon != name.size() || ::strncasecmp(line.data(), name.data(), name.size()) != 0) continue;
        std::string_view value = std::string_view(line).substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
    }
    return {};
}

// Tells a header with an empty value from an absent one, which Header reports alike.
bool ReceivedRequest::HasHeader(std::string_view name) const {
    for (auto const& line : headers) {
        auto colon = line.find(':');
        if (colon == name.size() && ::strncasecmp(line.data(), name.data(), name.size()) == 0) return true;
    }
    return false;
}

LoopbackServer::LoopbackServer(Handler handler, bool tls) : handler_(std::move(handler)), tls_(tls) {
    if (tls_) {
        auto const& certificates = LoopbackCertificates();
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (!context || SSL_CTX_use_certificate_chain_file(context, certificates.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, certificates.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot set up the test TLS context");
        context_ = context;
    }
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    // The port was left at 0 for bind, so the kernel picked a free one, and getsockname has
    // written it back into address.
    port_ = ntohs(address.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Started last, because Serve reads the socket, the pipe and the TLS context without a lock.
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    // The pipe is looked at only between connections, so this waits for a running handler to
    // return. A handler that blocks must be released first, as FakeReviewHost does in its own
    // destructor.
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (context_) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string LoopbackServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string LoopbackServer::Origin() const { return (tls_ ? "https://" : "http://") + HostPort(); }

std::vector<ReceivedRequest> LoopbackServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::CountRequests(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (auto const& request : requests_) {
        // substr stops at the end of a short target, which then compares unequal; an empty prefix
        // counts every request.
        if (std::string_view(request.target).substr(0, prefix.size()) == prefix) ++count;
    }
    return count;
}

void LoopbackServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before accepting, so a stop request wins over a client that is still queued.
        if (fds[1].revents) return;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Limits each single receive or send to five seconds, so that a silent client cannot hold
        // the only thread for good.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        HandleConnection(fd);
        ::close(fd);
    }
}

void LoopbackServer::HandleConnection(int fd) {
    Connection connection{fd, nullptr};
    if (context_) {
        connection.ssl = SSL_new(static_cast<SSL_CTX*>(context_));
        SSL_set_fd(connection.ssl, fd);
        if (SSL_accept(connection.ssl) != 1) {  // the client refused our certificate
            SSL_free(connection.ssl);
            // OpenSSL keeps its error queue per thread, and this thread goes on to serve other
            // connections.
            ERR_clear_error();
            return;
        }
    }
    std::string data;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos;
    // Searches all the data so far, so a blank line split between two reads is still found.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        long n = connection.Read(buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    if (headerEnd != std::string::npos) {
        ReceivedRequest request;
        std::string_view head(data.data(), headerEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string_view requestLine = head.substr(0, lineEnd);
        auto firstSpace = requestLine.find(' ');
        auto secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = std::string(requestLine.substr(0, firstSpace));
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from 4.
        request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
        // lineEnd stands on the line break before the next header. The last header has none after
        // it, since head stops short of the blank line, so it takes the rest and npos ends the
        // loop.
        while (lineEnd != std::string_view::npos && lineEnd < head.size()) {
            std::size_t next = head.find("\r\n", lineEnd + 2);
            request.headers.emplace_back(head.substr(lineEnd + 2, next == std::string_view::npos
                                                                        ? std::string_view::npos
                                                                        : next - lineEnd - 2));
            lineEnd = next;
        }
        std::size_t contentLength = 0;
        if (auto value = request.Header("Content-Length"); !value.empty()) contentLength = std::stoul(value);
        // The reads above may have taken in part of the body already; the loop fetches only what
        // Content-Length still lacks. Without that header the body is just what came along with
        // the headers.
        request.body = data.substr(headerEnd + 4);
        while (request.body.size() < contentLength) {
            long n = connection.Read(buffer, sizeof buffer);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        {
            // Recorded before the handler runs, so a test can see a request whose answer is still
            // held back. The lock ends with this block, or a waiting handler would block Requests
            // too.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        CannedResponse response = handler_(request);
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) +
                          "\r\nContent-Length: " + std::to_string(response.body.size()) +
                          "\r\nConnection: close\r\n";
        for (auto const& header : response.headers) out += header + "\r\n";
        out += "\r\n";
        out += response.body;
        connection.WriteAll(out);
    }
    if (connection.ssl) {
        SSL_shutdown(connection.ssl);
        SSL_free(connection.ssl);
        ERR_clear_error();
    }
}

}  // namespace reviewtest
