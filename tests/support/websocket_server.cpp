/*
 * Serves WebSocket clients on a loopback port, with or without TLS, so that tests can check what a
 * client sends and feed it replies. One thread runs the io_context and does the accepting, reading
 * and writing. Test threads hand it sends by posting, and take received messages from a queue
 * guarded by a mutex and a condition variable. Sends go to the client accepted last.
 */
#include "support/websocket_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

struct Outgoing {
    enum Kind { Text, Binary, Close } kind;
    std::string bytes;
};

// The per-connection part, typed by its stream.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void Start() = 0;
    virtual void Push(Outgoing outgoing) = 0;
};

}  // namespace

struct TestWebSocketServer::Impl {
    Options options;
    // Declared before the acceptor, the connection and the parked sockets, which use it, so that
    // it is destroyed after them.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::ssl::context tls{asio::ssl::context::tls_server};
    // Touched on the io thread only once that runs, which is why it needs no lock; the fields
    // below the mutex are shared with test threads.
    std::unique_ptr<Connection> connection;
    std::thread thread;
    std::vector<tcp::socket> parked;  // connections never answered

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> received;
    std::string authorization;
    bool gone = false;
    bool frozen = false;

    void Received(std::string text) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(std::move(text));
        // The waiters look for different things (a message, a client gone, a thaw), so all are
        // woken and each checks its own condition.
        changed.notify_all();
    }
    void Gone() {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        changed.notify_all();
    }
    void Accept();
};

namespace {

// Next is the layer under the WebSocket: a plain TCP stream, or TLS over one. The constructor
// passes its arguments on to that layer, the socket alone or the socket and the TLS context.
template <class Next>
class Typed : public Connection {
public:
    template <class... A>
    Typed(TestWebSocketServer::Impl& owner, A&&... args) : owner_(owner), ws_(std::forward<A>(args)...) {}

    void Start() override { Handshake(); }

    void Push(Outgoing outgoing) override {
        queue_.push_back(std::move(outgoing));
        // The front entry is the one being written, so a size of 1 means nothing was under way. If
        // A is in flight when B arrives, B waits until A's completion pops A and calls Write
        // again.
        if (queue_.size() == 1) Write();
    }

private:
    void Handshake() {
        if constexpr (std::is_same_v<Next, beast::tcp_stream>) {
            ReadRequest();
        } else {
            ws_.next_layer().async_handshake(asio::ssl::stream_base::server, [this](boost::system::error_code error) {
                if (error) return owner_.Gone();
                ReadRequest();
            });
        }
    }

    void ReadRequest() {
        // The upgrade request is read by hand, not by the WebSocket accept, so that its
        // Authorization header can be kept. That is stored before the upgrade is answered, so a
        // client that has connected finds it already recorded.
        http::async_read(ws_.next_layer(), buffer_, request_, [this](boost::system::error_code error, std::size_t) {
            if (error) return owner_.Gone();
            {
                std::lock_guard<std::mutex> lock(owner_.mutex);
                owner_.authorization = std::string(request_[http::field::authorization]);
            }
            ws_.async_accept(request_, [this](boost::system::error_code error) {
                if (error) return owner_.Gone();
                Read();
            });
        });
    }

    void Read() {
        ws_.async_read(buffer_, [this](boost::system::error_code error, std::size_t) {
            // A normal close by the client also arrives as an error, so it counts as gone too.
            if (error) return owner_.Gone();
            owner_.Received(beast::buffers_to_string(buffer_.data()));
            // async_read appends to the buffer; without this the next message would begin with the
            // text of this one.
            buffer_.consume(buffer_.size());
            Read();
        });
    }

    void Write() {
        // The write uses these bytes without copying them. Appending to a deque leaves references
        // to its elements valid, so later pushes do no harm, and the entry is popped only on
        // completion.
        Outgoing& next = queue_.front();
        // The error is ignored so that the queue keeps moving after a failed write; the pending
        // read reports a lost client.
        auto done = [this](boost::system::error_code, std::size_t = 0) {
            queue_.pop_front();
            if (!queue_.empty()) Write();
        };
        if (next.kind == Outgoing::Close) {
            ws_.async_close(websocket::close_code::normal, [done](boost::system::error_code error) { done(error); });
            return;
        }
        ws_.text(next.kind == Outgoing::Text);
        ws_.async_write(asio::buffer(next.bytes), done);
    }

    TestWebSocketServer::Impl& owner_;
    websocket::stream<Next> ws_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    std::deque<Outgoing> queue_;
};

}  // namespace

void TestWebSocketServer::Impl::Accept() {
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (error) return;
        if (!options.answerUpgrade) {
            // Kept open on purpose: closing the socket would tell the client that the attempt had
            // failed, instead of leaving it waiting for an answer.
            parked.push_back(std::move(socket));
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The flag describes the newest client, so a reconnect clears what the previous
                // one left.
                gone = false;
            }
            if (options.certificate.empty())
                connection = std::make_unique<Typed<beast::tcp_stream>>(*this, std::move(socket));
            else
                connection =
                    std::make_unique<Typed<beast::ssl_stream<beast::tcp_stream>>>(*this, std::move(socket), tls);
            connection->Start();
        }
        // Accepting again here also keeps io.run() supplied with work.
        Accept();
    });
}

TestWebSocketServer::TestWebSocketServer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (!impl_->options.certificate.empty()) {
        impl_->tls.use_certificate_chain_file(impl_->options.certificate);
        impl_->tls.use_private_key_file(impl_->options.key, asio::ssl::context::pem);
    }
    // Port 0 lets the system choose a free one, which Port() reads back from the socket.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Must come before the thread starts, as io.run() returns at once when nothing is pending.
    impl_->Accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

TestWebSocketServer::~TestWebSocketServer() {
    // A frozen io thread sits inside a handler that stop() cannot interrupt, so join() would hang
    // without this.
    Thaw();
    impl_->io.stop();
    impl_->thread.join();
}

int TestWebSocketServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

std::optional<std::string> TestWebSocketServer::NextText(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // Messages that came before the call are returned at once, oldest first.
    if (!impl_->changed.wait_for(lock, wait, [this] { return !impl_->received.empty(); })) return std::nullopt;
    std::string text = std::move(impl_->received.front());
    impl_->received.pop_front();
    return text;
}

std::optional<boost::json::object> TestWebSocketServer::NextObject(std::chrono::milliseconds wait) {
    std::optional<std::string> text = NextText(wait);
    if (!text) return std::nullopt;
    boost::system::error_code error;
    boost::json::value value = boost::json::parse(*text, error);
    // Text that is no JSON object is handed back under "unparsed", so a test can tell it from a
    // timeout and show it.
    if (error || !value.is_object()) return boost::json::object{{"unparsed", *text}};
    return value.get_object();
}

// Messages of other types are taken off the queue and lost to later calls. The wait covers the
// whole search: with 1000 ms, a wrong message after 300 ms leaves 700 for the next. A wait of 0
// finds nothing, even if a match is queued.
std::optional<boost::json::object> TestWebSocketServer::NextOfType(std::string const& type,
                                                                   std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        std::optional<boost::json::object> next = NextObject(left);
        if (!next) return std::nullopt;
        if (const auto* t = next->if_contains("type"); t && t->is_string() && t->get_string() == type) return next;
    }
}

void TestWebSocketServer::SendText(std::string text) {
    // Moves the text to the io thread, where the connection lives; it is dropped if no client has
    // been accepted by then.
    asio::post(impl_->io, [this, text = std::move(text)]() mutable {
        if (impl_->connection) impl_->connection->Push({Outgoing::Text, std::move(text)});
    });
}

void TestWebSocketServer::SendBinary(std::string bytes) {
    asio::post(impl_->io, [this, bytes = std::move(bytes)]() mutable {
        if (impl_->connection) impl_->connection->Push({Outgoing::Binary, std::move(bytes)});
    });
}

void TestWebSocketServer::SendClose() {
    asio::post(impl_->io, [this] {
        if (impl_->connection) impl_->connection->Push({Outgoing::Close, {}});
    });
}

std::string TestWebSocketServer::Authorization() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->authorization;
}

// Blocks the only io thread inside a handler, so nothing is read, written or accepted until
// Thaw(), while the client's connection stays open. The flag is set before posting, so a Thaw()
// that comes before the handler runs lets it return at once.
void TestWebSocketServer::Freeze() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->frozen = true;
    }
    asio::post(impl_->io, [this] {
        std::unique_lock<std::mutex> lock(impl_->mutex);
        impl_->changed.wait(lock, [this] { return !impl_->frozen; });
    });
}

void TestWebSocketServer::Thaw() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->frozen = false;
    impl_->changed.notify_all();
}

// Returns at once if the latest client has already gone; before a first client it waits.
bool TestWebSocketServer::WaitClientGone(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, wait, [this] { return impl_->gone; });
}

}  // namespace testsupport
