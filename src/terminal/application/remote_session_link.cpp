// The network side of a sharing session: one thread, one io_context, plain
// async handlers over a Beast WebSocket, with OpenSSL under wss://.

#include "terminal/application/remote_session.h"

#include "terminal/model/websocket_url.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <mutex>
#include <thread>
#include <variant>

namespace terminal::application {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// How often the link looks for queued texts, a stop, a finished resolution and expired limits.
constexpr auto kTick = std::chrono::milliseconds(5);
constexpr auto kCloseWait = std::chrono::milliseconds(1000);

// Name resolution runs where the link never waits for it: the system's
// resolver takes as long as its own time-outs say (a DNS server that went
// silent), and a sharing that is stopped must not wait with it.
struct Resolution {
    std::mutex mutex;
    // Set last, under the mutex; error and results mean something only once this is true.
    bool done = false;
    boost::system::error_code error;
    tcp::resolver::results_type results;
};

// The thread is detached and shares only the Resolution with the link. If the link finishes first,
// the thread's own pointer keeps the object alive until the resolver returns, and the late answer
// is then discarded.
std::shared_ptr<Resolution> StartResolving(std::string host, std::string port) {
    auto resolution = std::make_shared<Resolution>();
    std::thread([resolution, host = std::move(host), port = std::move(port)] {
        asio::io_context io;
        tcp::resolver resolver(io);
        boost::system::error_code error;
        tcp::resolver::results_type results = resolver.resolve(host, port, error);
        std::lock_guard<std::mutex> lock(resolution->mutex);
        resolution->error = error;
        resolution->results = std::move(results);
        resolution->done = true;
    }).detach();
    return resolution;
}

}  // namespace

// Drives one connection of `session` over the stream type `Stream`.
class RemoteLink {
public:
    using Plain = websocket::stream<beast::tcp_stream>;
    using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    // A URL that does not parse leaves the target's host empty, which Run reports as a failure.
    RemoteLink(RemoteSession& session, terminal::model::RemoteConfig const& config)
        : session_(session), config_(config), tick_(io_), deadline_(io_), tls_(asio::ssl::context::tls_client) {
        terminal::model::WebSocketUrlProblem problem;
        if (auto url = terminal::model::ParseWebSocketUrl(config.serverUrl, problem)) target_ = std::move(*url);
    }

    // Blocks until the link has no work left. All handlers run inside io_.run() on this one
    // thread, so the link's own members need no lock; only the session and the Resolution are
    // shared with others. The repeating tick keeps the loop alive until Finish.
    void Run() {
        if (target_.host.empty()) {
            session_.Fail("Could not create connection");
            return;
        }
        if (target_.secure) {
            boost::system::error_code ignored;
            // A failure to load the system's certificates can be ignored here, since with no
            // trusted roots the peer check refuses the handshake.
            tls_.set_default_verify_paths(ignored);
            tls_.set_verify_mode(asio::ssl::verify_peer);
            tls_.set_verify_callback(asio::ssl::host_name_verification(target_.host));
            stream_.emplace<Secure>(io_, tls_);
        } else {
            stream_.emplace<Plain>(io_);
        }
        // Must come before the handshake, because the authorization header is added to the upgrade
        // request.
        std::visit([this](auto* ws) { Configure(ws); }, Stream());
        // One limit covers resolving, TCP, TLS and upgrade together; it is not renewed between the
        // steps.
        deadline_.expires_after(session_.timeouts.connect);
        deadline_.async_wait([this](boost::system::error_code error) {
            // A cancelled wait arrives with an error. The connected test covers a wait that had
            // already expired when the upgrade succeeded and so could not be cancelled.
            if (!error && !connected_) ConnectFailed(asio::error::timed_out);
        });
        resolution_ = StartResolving(target_.host, target_.port);
        Tick();
        io_.run();
    }

private:
    // Valid only after Run has chosen a stream; before that the get would throw. The pointers stay
    // good for the link's life, since the stream is built in place and never replaced, and the
    // handlers rely on that.
    std::variant<Plain*, Secure*> Stream() {
        if (auto* plain = std::get_if<Plain>(&stream_)) return plain;
        return &std::get<Secure>(stream_);
    }

    template <class Ws>
    void Configure(Ws* ws) {
        // A larger message makes the read fail with message_too_big, which Read reports in its own
        // words.
        ws->read_message_max(RemoteSession::kMessageLimit);
        ws->auto_fragment(false);
        const std::string token = config_.token;
        ws->set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
            if (!token.empty()) request.set(beast::http::field::authorization, "Bearer " + token);
        }));
        // Every frame from the server, pings included, proves it is alive.
        ws->control_callback([this](websocket::frame_type, beast::string_view) { lastReceived_ = Clock::now(); });
    }

    template <class Ws>
    void Connect(Ws* ws, tcp::resolver::results_type const& results) {
        beast::get_lowest_layer(*ws).async_connect(results,
                                                   [this, ws](boost::system::error_code error, tcp::endpoint const&) {
                                                       if (error) return ConnectFailed(error);
                                                       StartTls(ws);
                                                   });
    }

    void StartTls(Plain* ws) { Upgrade(ws); }
    void StartTls(Secure* ws) {
        // Server name indication carries host names, not literal IP addresses. It must be set
        // before the handshake that sends it.
        if (!target_.address) SSL_set_tlsext_host_name(ws->next_layer().native_handle(), target_.host.c_str());
        ws->next_layer().async_handshake(asio::ssl::stream_base::client, [this, ws](boost::system::error_code error) {
            if (error) return ConnectFailed(error);
            Upgrade(ws);
        });
    }

    template <class Ws>
    void Upgrade(Ws* ws) {
        ws->async_handshake(target_.hostHeader, target_.target, [this, ws](boost::system::error_code error) {
            if (error) return ConnectFailed(error);
            connected_ = true;
            deadline_.cancel();
            // Both clocks start here. Left at their default they would lie at the clock's epoch,
            // and the next tick could find the limits long past.
            registrationStart_ = lastReceived_ = Clock::now();
            Read(ws);
            // The registration is already waiting at the front of the outbox, so it goes out
            // without waiting for a tick.
            Send(ws);
        });
    }

    template <class Ws>
    void Read(Ws* ws) {
        ws->async_read(buffer_, [this, ws](boost::system::error_code error, std::size_t) {
            // Once the link is closing, a failed read is expected and must neither be reported nor
            // start another read.
            if (finishing_) return;
            if (error) {
                if (error == websocket::error::closed)
                    session_.Fail("Server disconnected");
                else if (error == websocket::error::message_too_big)
                    session_.Fail("Server message exceeds limit");
                else
                    session_.Fail("Remote connection lost");
                return Finish();
            }
            lastReceived_ = Clock::now();
            if (!ws->got_text()) {
                session_.Fail("Expected a JSON text message");
                return Finish();
            }
            std::string text = beast::buffers_to_string(buffer_.data());
            // The stream appends to this buffer, so without emptying it the next message would
            // arrive joined to this one.
            buffer_.consume(buffer_.size());
            session_.HandleMessage(text);
            // HandleMessage reports failures and a server's error only through the stop flag, so
            // it is checked before reading on.
            if (session_.StopRequested()) return Finish();
            Read(ws);
        });
    }

    template <class Ws>
    void Send(Ws* ws) {
        // A WebSocket stream allows one write at a time. Texts queued meanwhile wait in the
        // session and are taken by the completion handler or a later tick.
        if (writing_ || finishing_ || session_.StopRequested()) return;
        std::optional<std::string> next = session_.TakeOutgoing();
        if (!next) return;
        writing_ = true;
        // The write refers to these bytes without copying them, so they live in a member until the
        // handler has run.
        sending_ = std::move(*next);
        ws->text(true);
        ws->async_write(asio::buffer(sending_), [this, ws](boost::system::error_code error, std::size_t) {
            writing_ = false;
            if (finishing_) return;
            if (error) {
                session_.Fail("Could not send terminal output");
                return Finish();
            }
            Send(ws);
        });
    }

    // Rearms itself every 5 ms. Producers on other threads only fill the outbox and never wake
    // this loop, so the tick is what picks up their texts when no write is running, and also what
    // notices Disconnect.
    void Tick() {
        tick_.expires_after(kTick);
        tick_.async_wait([this](boost::system::error_code error) {
            if (error || finishing_) return;
            if (session_.StopRequested()) return Finish();
            if (resolution_) TakeResolution();
            if (connected_) {
                const auto now = Clock::now();
                // Pings keep the heartbeat fresh, so a server that is alive but never registers
                // the session needs this separate limit.
                if (session_.StillConnecting() && now - registrationStart_ > session_.timeouts.registration) {
                    session_.Fail("Server did not register the session");
                    return Finish();
                }
                if (now - lastReceived_ > session_.timeouts.heartbeat) {
                    session_.Fail("Server heartbeat timed out");
                    return Finish();
                }
                std::visit([this](auto* ws) { Send(ws); }, Stream());
            }
            Tick();
        });
    }

    // The addresses, once the resolver has them.
    void TakeResolution() {
        // This local pointer keeps the results alive after the member is reset. The reset makes
        // sure that later ticks do not start a second connection attempt.
        std::shared_ptr<Resolution> resolution = resolution_;
        {
            std::lock_guard<std::mutex> lock(resolution->mutex);
            if (!resolution->done) return;
        }
        resolution_.reset();
        if (resolution->error) return ConnectFailed(resolution->error);
        std::visit([&](auto* ws) { Connect(ws, resolution->results); }, Stream());
    }

    void ConnectFailed(boost::system::error_code error) {
        // Closing the socket makes a pending connect or handshake fail as well; after a time-out
        // that second error ends here.
        if (finishing_) return;
        session_.Fail("Connection failed: " + error.message());
        Finish();
    }

    // Ends the connection: a connected link says goodbye with an empty close
    // frame, anything else just drops its socket. The goodbye has the close
    // limit and not a moment more: a server that stopped answering never ends
    // the close handshake (nor the read still waiting for it), so at the limit
    // the socket is closed under them.
    void Finish() {
        // Several handlers can ask for the end, but the close must start only once.
        if (finishing_) return;
        finishing_ = true;
        // With the tick cancelled and the deadline later cancelled or expired, io_.run() runs out
        // of work and returns.
        tick_.cancel();
        resolution_.reset();
        std::visit(
            [this](auto* ws) {
                // Dropping the socket makes pending operations complete with an error, so nothing
                // is left to wait for and the deadline can go too.
                if (!connected_ || !ws->is_open()) {
                    beast::get_lowest_layer(*ws).close();
                    deadline_.cancel();
                    return;
                }
                // The connect limit is over by now, so its timer serves again for the goodbye.
                deadline_.expires_after(kCloseWait);
                deadline_.async_wait([ws](boost::system::error_code error) {
                    if (!error) beast::get_lowest_layer(*ws).close();
                });
                ws->async_close(websocket::close_code::none, [this, ws](boost::system::error_code) {
                    deadline_.cancel();
                    beast::get_lowest_layer(*ws).close();
                });
            },
            Stream());
    }

    RemoteSession& session_;
    terminal::model::RemoteConfig config_;
    terminal::model::WebSocketUrl target_;
    // Declared before the timers and the stream, which use it, so that it is destroyed after them.
    asio::io_context io_;
    std::shared_ptr<Resolution> resolution_;
    asio::steady_timer tick_;
    asio::steady_timer deadline_;
    asio::ssl::context tls_;
    std::variant<std::monostate, Plain, Secure> stream_;
    beast::flat_buffer buffer_;
    std::string sending_;
    bool connected_ = false;
    bool writing_ = false;
    bool finishing_ = false;
    Clock::time_point registrationStart_;
    Clock::time_point lastReceived_;
};

void RemoteSession::Run(terminal::model::RemoteConfig config) {
    // An exception leaving the thread's function would end the whole process, so it becomes an
    // ordinary failure of the sharing. If a stop was already asked for, Fail leaves the status as
    // it is.
    try {
        RemoteLink link(*this, config);
        link.Run();
    } catch (std::exception const& error) {
        Fail(std::string("Connection failed: ") + error.what());
    }
    // The token served this connection only.
    if (!config.token.empty()) ::explicit_bzero(config.token.data(), config.token.size());
}

}  // namespace terminal::application
