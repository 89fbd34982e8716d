#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

namespace agents::application {

// The server side of the Codex terminal's WebSocket over a unix-domain
// connection. Kept behind this small interface so that only one source file
// pulls in the WebSocket library.
class CodexBridgeWebSocket {
public:
    using Socket = boost::asio::local::stream_protocol::socket;
    using Handler = std::function<void(boost::system::error_code, std::size_t)>;

    explicit CodexBridgeWebSocket(boost::asio::io_context& context);
    ~CodexBridgeWebSocket();
    CodexBridgeWebSocket(const CodexBridgeWebSocket&) = delete;
    CodexBridgeWebSocket& operator=(const CodexBridgeWebSocket&) = delete;

    // The connection to accept into.
    Socket& socket();

    // Raises the largest accepted message to `bytes` (before the handshake).
    void SetReadMessageMax(std::size_t bytes);

    // Reads the client's opening handshake and answers it; any target is
    // accepted. The byte count passed to `done` is always 0.
    void AsyncAccept(Handler done);

    // Reads one complete message (text or binary, any number of frames) into
    // the read buffer.
    void AsyncReadMessage(Handler done);

    // The bytes of the message read last; empties the read buffer.
    std::string TakeMessage();

    // Sends `message` as one text message. `message` must stay alive and
    // unchanged until `done` runs.
    void AsyncWriteText(const std::string& message, Handler done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace agents::application
