/*
 * Puts a callback interface over one Beast WebSocket stream and its single read buffer. The socket
 * must be connected before AsyncAccept, and messages are read and written only after the accept
 * succeeds. Each message must be taken before the next read starts. The object must outlive its
 * pending operations, which use the stream and the buffer inside it.
 */
#include "agents/application/codex_bridge_websocket.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace agents::application {

namespace websocket = boost::beast::websocket;

struct CodexBridgeWebSocket::Impl {
    explicit Impl(boost::asio::io_context& context) : stream(context) {}
    websocket::stream<Socket> stream;
    boost::beast::flat_buffer read_buffer;
};

CodexBridgeWebSocket::CodexBridgeWebSocket(boost::asio::io_context& context)
    : impl_(std::make_unique<Impl>(context)) {}

// Defined here because unique_ptr needs the complete Impl to destroy it.
CodexBridgeWebSocket::~CodexBridgeWebSocket() = default;

CodexBridgeWebSocket::Socket& CodexBridgeWebSocket::socket() { return impl_->stream.next_layer(); }

void CodexBridgeWebSocket::SetReadMessageMax(std::size_t bytes) { impl_->stream.read_message_max(bytes); }

void CodexBridgeWebSocket::AsyncAccept(Handler done) {
    impl_->stream.async_accept(
        [done = std::move(done)](boost::system::error_code error) { done(error, 0); });
}

void CodexBridgeWebSocket::AsyncReadMessage(Handler done) {
    impl_->stream.async_read(impl_->read_buffer,
                             [done = std::move(done)](boost::system::error_code error,
                                                      std::size_t bytes) { done(error, bytes); });
}

std::string CodexBridgeWebSocket::TakeMessage() {
    std::string message = boost::beast::buffers_to_string(impl_->read_buffer.data());
    // A read appends to the buffer, so bytes left here would come out in front of the next
    // message.
    impl_->read_buffer.consume(impl_->read_buffer.size());
    return message;
}

void CodexBridgeWebSocket::AsyncWriteText(const std::string& message, Handler done) {
    // Beast allows one write at a time: start the next only after `done` has run.
    impl_->stream.text(true);
    impl_->stream.async_write(boost::asio::buffer(message),
                              [done = std::move(done)](boost::system::error_code error,
                                                       std::size_t bytes) { done(error, bytes); });
}

}  // namespace agents::application
