#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// A WebSocket server on 127.0.0.1 for one client at a time, plain or TLS,
// run on its own thread. The test reads what the client sent and scripts
// what the server sends.
class TestWebSocketServer {
public:
    struct Options {
        std::string certificate;  // PEM files; both set: TLS
        std::string key;
        bool answerUpgrade = true;  // false: take the TCP connection, never answer
    };

    explicit TestWebSocketServer(Options options);
    ~TestWebSocketServer();

    int Port() const;
    // Waits for the next text message from the client (parsed when it is a JSON object).
    std::optional<std::string> NextText(std::chrono::milliseconds wait = std::chrono::seconds(5));
    std::optional<boost::json::object> NextObject(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // Next message whose "type" is `type`, skipping others.
    std::optional<boost::json::object> NextOfType(std::string const& type,
                                                  std::chrono::milliseconds wait = std::chrono::seconds(5));
    void SendText(std::string text);
    void SendBinary(std::string bytes);
    void SendClose();
    // The Authorization header of the last upgrade request ("" when none).
    std::string Authorization() const;
    // Whether the client's close frame or end of connection was seen.
    bool WaitClientGone(std::chrono::milliseconds wait);
    // The server goes silent, as a stopped process: its connections stay
    // open, but nothing is read, answered or sent until Thaw.
    void Freeze();
    void Thaw();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
