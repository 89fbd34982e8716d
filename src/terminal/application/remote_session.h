#pragma once

#include "terminal/model/remote_config.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace boost::json {
class object;
}

namespace terminal::application {

enum class RemoteState { Idle = 0, Connecting = 1, Connected = 2, Ended = 3 };

struct RemoteStatus {
    RemoteState state = RemoteState::Idle;
    std::string message;  // "Connecting", "Connected", why it ended, or empty when idle
    std::string sessionId;
    // The server registered the current (or last) connection's session: an
    // end after it is the end of a sharing, not a failure to start one.
    bool registered = false;
};

// How long the connection may take for each step. The defaults are the
// product's; tests shorten them.
struct RemoteTimeouts {
    std::chrono::milliseconds connect{10000};       // resolve, TCP, TLS and upgrade together
    std::chrono::milliseconds registration{10000};  // "registered" after the upgrade
    std::chrono::milliseconds heartbeat{60000};     // silence from the server
};

// Shares one terminal with a WebSocket server (ws:// or wss://, certificate
// and host name verified). The terminal's recent output is kept at all
// times; once connected, the session registers under a random id kept for
// the object's life, then streams output, locally typed input, size changes
// and the exit as JSON text messages. Unless view-only, the server may type
// and ask for a new size.
//
// Producers (the pty reader thread and the GUI thread) only serialise and
// queue under the mutex; the network work runs on the session's own thread.
// `injectInput` runs on that thread with the mutex held: it must be
// thread-safe and must not call back into the session.
class RemoteSession {
public:
    static constexpr std::size_t kHistoryLimit = 0x40000;
    static constexpr std::size_t kOutboxLimit = 0x400000;
    static constexpr std::size_t kMessageLimit = 0x100000;
    static constexpr std::size_t kInputPiece = 65536;

    explicit RemoteSession(std::function<bool(std::string const&)> injectInput, RemoteTimeouts timeouts = {});
    ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    static bool ValidateConfig(terminal::model::RemoteConfig const& config, std::string& error,
                               terminal::model::RemoteConfigField* field);

    // Validates, ends any previous connection and starts a new one; true only
    // says that it started.
    bool Connect(terminal::model::RemoteConfig const& config, std::string& error);
    // Ends sharing and returns to Idle; returns promptly even while a
    // connection attempt hangs.
    void Disconnect();
    RemoteStatus Status() const;

    void Output(char const* data, std::size_t size);
    void LocalInput(std::string const& bytes);
    void Resize(int rows, int cols);
    void Exit(int code);
    std::optional<std::pair<int, int>> TakeRemoteResize();

private:
    friend class RemoteLink;

    void Run(terminal::model::RemoteConfig config);
    void QueueLocked(boost::json::object message);
    void HandleMessage(std::string const& text);
    void Fail(std::string const& reason);
    void FailLocked(std::string const& reason);
    // The link's view of the session.
    std::optional<std::string> TakeOutgoing();
    bool StillConnecting() const;
    bool StopRequested() const { return stopRequested.load(); }

    mutable std::mutex mutex;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::function<bool(std::string const&)> injectInput;
    RemoteState state = RemoteState::Idle;
    std::string message;
    std::string sessionId;
    bool registered = false;
    std::deque<std::string> outbox;
    std::size_t outboxBytes = 0;
    std::string history;
    bool historyTruncated = false;
    std::uint64_t sequence = 0;
    bool readOnly = false;
    int rows = 24;
    int cols = 80;
    std::optional<int> exitCode;
    std::optional<std::pair<int, int>> remoteResize;
    RemoteTimeouts timeouts;
};

}  // namespace terminal::application
