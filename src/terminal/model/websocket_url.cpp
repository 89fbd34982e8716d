#include "terminal/model/websocket_url.h"

#include <boost/url/grammar/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pct_encoded_rule.hpp>
#include <boost/url/rfc/sub_delim_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <cctype>

namespace terminal::model {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A registered name as RFC 3986 allows it, without percent-encoding (which
// no resolver takes).
bool IsPlainName(std::string const& host) {
    if (host.empty() || host.find('%') != std::string::npos) return false;
    return boost::urls::grammar::parse(
               host, boost::urls::pct_encoded_rule(boost::urls::unreserved_chars + boost::urls::sub_delim_chars))
        .has_value();
}

// The port as decimal digits without leading zeros; empty text means the
// scheme's own port.
std::optional<std::string> PortOf(std::string const& typed, bool secure) {
    if (typed.empty()) return std::string(secure ? "443" : "80");
    // Five digits at most keep std::stoi from overflowing. "0080" becomes "80", while "000080" is
    // refused for its length.
    if (typed.size() > 5 || !std::all_of(typed.begin(), typed.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const int value = std::stoi(typed);
    if (value < 1 || value > 65535) return std::nullopt;
    return std::to_string(value);
}

}  // namespace

std::optional<WebSocketUrl> ParseWebSocketUrl(std::string const& text, WebSocketUrlProblem& problem) {
    // Set in advance, so every early return without a reason of its own reports this one.
    problem = WebSocketUrlProblem::NotWebSocket;
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    WebSocketUrl url;
    const std::string scheme = Lower(std::string(parsed->scheme()));
    if (scheme != "ws" && scheme != "wss") return std::nullopt;
    url.secure = scheme == "wss";
    if (parsed->has_userinfo()) {
        problem = WebSocketUrlProblem::Credentials;
        return std::nullopt;
    }
    if (parsed->has_fragment() || text.find('#') != std::string::npos) {
        problem = WebSocketUrlProblem::Fragment;
        return std::nullopt;
    }

    // The authority as written: from "//" to the path or the query.
    const std::size_t begin = parsed->scheme().size() + 3;
    const std::size_t end = std::min(text.find_first_of("/?", begin), text.size());
    const std::string authority = text.substr(begin, end - begin);
    std::string hostText, portText;
    if (authority == std::string(parsed->encoded_authority())) {
        hostText = std::string(parsed->encoded_host());
        portText = parsed->has_port() ? std::string(parsed->port()) : std::string();
        switch (parsed->host_type()) {
            case boost::urls::host_type::ipv4:
                url.host = hostText;
                url.address = true;
                url.loopback = parsed->host_ipv4_address().to_bytes()[0] == 127;
                break;
            case boost::urls::host_type::ipv6: {
                const boost::urls::ipv6_address v6 = parsed->host_ipv6_address();
                // Taken without brackets for connecting, while `hostText` keeps them for the host
                // header.
                url.host = std::string(parsed->encoded_host_address());
                url.address = true;
                url.loopback = v6.is_loopback() || (v6.is_v4_mapped() && v6.to_bytes()[12] == 127);
                break;
            }
            case boost::urls::host_type::name:
                url.host = hostText;
                break;
            default:
                return std::nullopt;
        }
    } else {
        // Boost.URL 1.81 takes a dotted quad at the start of a longer name
        // (127.0.0.1.example.com) for the host and leaves the rest to the
        // path: the authority as written is read again, as a name and a port.
        if (authority.empty() || authority.front() == '[' || authority.find('@') != std::string::npos)
            return std::nullopt;
        // With no colon, substr(0, npos) takes the whole authority as the host and the port text
        // stays empty.
        const std::size_t colon = authority.rfind(':');
        hostText = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
        url.host = hostText;
    }
    if (!url.address) {
        // This also refuses an empty name, which the call to back() below depends on.
        if (!IsPlainName(url.host)) return std::nullopt;
        std::string name = Lower(url.host);
        // "localhost." with its root dot is loopback as well; `url.host` keeps the dot.
        if (name.back() == '.') name.pop_back();
        url.loopback = name == "localhost";
    }
    const std::optional<std::string> port = PortOf(portText, url.secure);
    if (!port) return std::nullopt;
    url.port = *port;
    // Built from the text as typed: ":0080" stays in the header although `url.port` is "80", and a
    // port that was not typed is not added.
    url.hostHeader = portText.empty() ? hostText : hostText + ":" + portText;
    const std::string rest = text.substr(end);
    // A request target has to start with a slash: "?a=1" becomes "/?a=1", and an empty rest
    // becomes "/".
    url.target = rest.empty() || rest.front() == '?' ? "/" + rest : rest;
    problem = WebSocketUrlProblem::None;
    return url;
}

}  // namespace terminal::model
