#pragma once

#include <optional>
#include <string>

namespace terminal::model {

// Where a ws:// or wss:// URL points, exactly as the user typed it.
struct WebSocketUrl {
    bool secure = false;     // wss://
    std::string host;        // as typed, without the brackets of an IPv6 address
    bool address = false;    // an IPv4 or IPv6 address rather than a name
    bool loopback = false;   // 127.0.0.0/8, ::1 or the name localhost
    std::string port;        // as typed, or the scheme's own (80, 443) when none is
    std::string hostHeader;  // host and port as they stand in the URL
    std::string target;      // path and query, "/" when the URL has none
};

// Why a URL is not one to connect to.
enum class WebSocketUrlProblem {
    None = 0,
    NotWebSocket = 1,  // not an absolute ws:// or wss:// URL with a usable host and port
    Credentials = 2,   // a user name or password in the URL
    Fragment = 3,      // a "#" part, which a server never receives
};

// Reads a WebSocket URL. Host and port are the ones written between "//" and
// the path: a name that begins like an IPv4 address (127.0.0.1.example.com)
// stays a name, and a port stays the one typed. A port outside 1..65535, an
// empty or percent-encoded host name and an IPvFuture host are refused.
std::optional<WebSocketUrl> ParseWebSocketUrl(std::string const& text, WebSocketUrlProblem& problem);

}  // namespace terminal::model
