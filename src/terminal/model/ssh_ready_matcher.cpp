#include "terminal/model/ssh_ready_matcher.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace terminal::model {

namespace {

std::string Lower(std::string const& text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool Contains(std::string const& text, char const* needle) { return text.find(needle) != std::string::npos; }

// ssh asks with a line that ends in ':' or '?' (blanks after it) and then
// waits for the answer; text that ends otherwise is a question still on its
// way (the askpass program writes its banner and the prompt separately).
bool EndsAsPrompt(std::string const& text) {
    const std::size_t end = text.find_last_not_of(" \t");
    return end != std::string::npos && (text[end] == ':' || text[end] == '?');
}

}  // namespace

std::string SshReadyMatcher::Marker(std::string const& token) {
    return "\x1b]777;brisquel-ssh-ready-" + token + "\x07";
}

SshReadyMatcher::SshReadyMatcher(std::string const& token, bool passwordGiven)
    : marker_(Marker(token)), passwordGiven_(passwordGiven) {}

SshReadyMatcher::Result SshReadyMatcher::Feed(std::string const& bytes) {
    Result result;
    if (matched_) {
        result.bytes = bytes;
        result.ready = true;
        return result;
    }
    buffer_ += bytes;
    const std::size_t at = buffer_.find(marker_);
    if (at != std::string::npos) {
        matched_ = true;
        // Clear scrollback and screen: the login conversation is not the session.
        result.bytes = "\x1b[3J\x1b[2J\x1b[H" + buffer_.substr(at + marker_.size());
        buffer_.clear();
        result.ready = true;
        return result;
    }
    if (buffer_.size() > kHeldLimit) buffer_.erase(0, buffer_.size() - kHeldLimit);
    if (!promptSeen_) {
        const std::string lower = Lower(buffer_);
        const bool code = Contains(lower, "verification code");
        if (!code && !Contains(lower, "authentication requires input.") &&
            !Contains(lower, "are you sure you want to continue connecting") && !Contains(lower, "enter passphrase")) {
            if (!Contains(lower, "password:")) return result;
            const std::size_t first = lower.find("password:");
            const bool once = lower.find("password:", first + 1) == std::string::npos;
            // The askpass bridge answers the one prompt the given password is for.
            if (passwordGiven_ && once) return result;
        }
        // A question waits on its last line, which has no line end; the
        // lines before it (the askpass helper's notice among them) can come
        // in reads of their own, and the caller needs the whole question.
        if (buffer_.back() == '\n') return result;
        promptSeen_ = true;
    }
    // Keep back an end that may be the start of the marker.
    std::size_t keep = std::min(buffer_.size(), marker_.size() - 1);
    for (; keep > 0; --keep)
        if (buffer_.compare(buffer_.size() - keep, keep, marker_, 0, keep) == 0) break;
    std::string shown = buffer_.substr(0, buffer_.size() - keep);
    // The caller decides what ssh asks from what it is shown: only a whole question.
    if (!EndsAsPrompt(shown)) return result;
    result.bytes = std::move(shown);
    buffer_.erase(0, buffer_.size() - keep);
    result.visible = true;
    return result;
}

std::string SshReadyMatcher::TakeHeld() {
    std::string held;
    held.swap(buffer_);
    return held;
}

std::string NewSshReadyToken() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device("/dev/urandom");
    std::string token;
    token.reserve(32);
    for (int i = 0; i < 32; ++i) token += kHex[device() & 0x0Fu];
    return token;
}

std::string SshFailureText(std::string const& held) {
    const char* generic = "SSH could not connect. Check your password, server address, and SSH settings, then retry.";
    if (held.size() < 17) return generic;
    if (Contains(held, "Permission denied")) return "Authentication failed. Check your password or SSH key and try again.";
    if (Contains(held, "Connection refused"))
        return "The server refused the connection. Check that SSH is enabled and the port is correct.";
    if (Contains(held, "Could not resolve hostname")) return "Server not found. Check its address and your network connection.";
    if (Contains(held, "Host key verification failed"))
        return "Server identity verification failed. Review its SSH host key before reconnecting.";
    return generic;
}

}  // namespace terminal::model
