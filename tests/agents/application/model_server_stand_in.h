/*
 * Answers HTTP requests on a loopback socket from a background thread, with replies that the
 * test's handler makes up. The constructor binds and listens before it starts the thread, so a
 * client may connect as soon as the object exists. Serve takes a connection, and Answer reads the
 * request up to its Content-Length, records it, calls the handler and writes the reply. The
 * handler runs on the server thread, so whatever it captures must outlive this object. The test's
 * thread follows along through the mutex-guarded request list and the atomic flags.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A local model server stand-in on a free loopback port: one connection at a
// time, each answered by the handler and closed.
class ModelServerStandIn {
public:
    struct Reply {
        int status = 200;
        std::vector<std::string> chunks;  // written one after the other
        bool hold = false;                 // keep the connection open until Release() or the client leaves
    };
    using Handler = std::function<Reply(const std::string& method, const std::string& path, const std::string& body)>;

    // `port` 0 takes a free one.
    explicit ModelServerStandIn(Handler handler, int port = 0) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets a fixed port be bound again while closed connections of an earlier instance still
        // linger in TIME_WAIT, as happens when tests take the same port in turn.
        int reuse = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::listen(listen_fd_, 8);
        // Reads the address back, because with port 0 the kernel picks the number during bind.
        socklen_t length = sizeof address;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ModelServerStandIn() {
        // Serve looks at the flag between polls. The listening socket is closed after the join, so
        // the thread cannot poll a descriptor that is already gone.
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }

    // Whether it got its port.
    bool Bound() const { return bound_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The flag is not reset, so replies held later end at once too.
    void Release() { released_ = true; }
    // Turns true once the whole reply is written, so a test can wait for it before it releases or
    // disconnects.
    bool Holding() const { return holding_; }
    // "METHOD path body" of every request so far.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // A loopback URL on which nothing listens.
    static std::string ClosedUrl() {
        // The port is bound but not listened on, which yields a free number that refuses
        // connections once the socket is closed.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Answer(fd);
            ::close(fd);
        }
    }

    void Answer(int fd) {
        std::string data;
        char buffer[4096];
        std::size_t header_end;
        // Headers may come in several pieces. Searching all the data again after each piece also
        // finds a blank line split between two reads.
        while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        std::string head = data.substr(0, header_end);
        std::size_t length = 0;
        // 16 is the length of "Content-Length: ". Without that header the length stays 0 and no
        // body is awaited.
        if (auto at = head.find("Content-Length: "); at != std::string::npos)
            length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
        std::string body = data.substr(header_end + 4);
        while (body.size() < length) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            body.append(buffer, static_cast<std::size_t>(n));
        }
        // For "GET /api/tags HTTP/1.1" the first space is at 3, so the path starts at 4 and ends
        // before the space at 13.
        std::string method = head.substr(0, head.find(' '));
        std::size_t path_start = head.find(' ') + 1;
        std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
        {
            // Recorded before the reply goes out, so a client that has its answer can count on
            // finding its request in Requests().
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(method + " " + path + " " + body);
        }
        Reply reply = handler_(method, path, body);
        // No length is announced: the client learns the end of the body from the close of the
        // connection.
        std::string status = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\n"
                             "Connection: close\r\n\r\n";
        if (!Send(fd, status)) return;
        for (const std::string& chunk : reply.chunks)
            if (!Send(fd, chunk)) return;
        if (!reply.hold) return;
        holding_ = true;
        while (!stop_ && !released_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;  // client left
        }
        holding_ = false;
    }

    static bool Send(int fd, const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            // MSG_NOSIGNAL turns a write to a departed client into an error return instead of a
            // SIGPIPE that would end the test program. A partial send continues from `sent`.
            ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false}, released_{false}, holding_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
};
