/*
 * Packs payloads into length-prefixed frames, takes them apart again, and converts a session
 * status to and from short text. Received bytes gather in one buffer; FrameReader::Next only moves
 * an offset past each frame, and the used front is erased at the next Append, which is why payload
 * views last until then. The status text is independent of the framing and travels as an ordinary
 * payload.
 */
#include "terminal/domain/session_frame.h"

#include <charconv>
#include <cstdint>

namespace terminal::domain {

void AppendFrame(std::string& queue, char type, std::string_view payload) {
    // The length goes out high byte first: 300 bytes give 0, 0, 1, 44.
    const auto n = static_cast<std::uint32_t>(payload.size());
    const char header[kFrameHeaderSize] = {type, static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                           static_cast<char>(n >> 8), static_cast<char>(n)};
    queue.append(header, kFrameHeaderSize);
    queue.append(payload.data(), payload.size());
}

std::string EncodeFrame(char type, std::string_view payload) {
    std::string out;
    out.reserve(kFrameHeaderSize + payload.size());
    AppendFrame(out, type, payload);
    return out;
}

std::string EncodeSessionStatus(const SessionStatus& status) {
    const char* attached = status.attached ? "1" : "0";
    if (!status.ended) return std::string("running ") + attached;
    return "ended " + std::to_string(status.exitCode) + " " + attached;
}

std::optional<SessionStatus> ParseSessionStatus(std::string_view text) {
    auto flag = [](std::string_view word) -> std::optional<bool> {
        if (word == "0") return false;
        if (word == "1") return true;
        return std::nullopt;
    };
    SessionStatus status;
    // substr clamps its count, so text shorter than the prefix simply fails to match.
    if (text.substr(0, 8) == "running ") {
        const auto attached = flag(text.substr(8));
        if (!attached) return std::nullopt;
        status.attached = *attached;
        return status;
    }
    if (text.substr(0, 6) != "ended ") return std::nullopt;
    text.remove_prefix(6);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    int code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + space, code);
    // The number must fill the whole word, so "12x" is refused, and 383 is the highest code
    // accepted.
    if (error != std::errc() || end != text.data() + space || code < 0 || code > 255 + 128) return std::nullopt;
    const auto attached = flag(text.substr(space + 1));
    if (!attached) return std::nullopt;
    status.ended = true;
    status.exitCode = code;
    status.attached = *attached;
    return status;
}

void FrameReader::Append(const char* data, std::size_t length) {
    // Drop what was handed out before growing, so the buffer holds at most
    // one partial frame plus the new bytes.
    if (offset_ > 0) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(data, length);
}

bool FrameReader::Next(char& type, std::string_view& payload) {
    if (Buffered() < kFrameHeaderSize) return false;
    // Read as unsigned: a signed char above 127 would sign-extend and spoil the other length
    // bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    const std::uint32_t n =
        (std::uint32_t(p[1]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 8) | std::uint32_t(p[4]);
    // Tested as soon as the header is in, so an oversized length never makes the reader wait for
    // its payload.
    if (n > kMaxFramePayload) {
        Clear();
        return false;
    }
    if (Buffered() < kFrameHeaderSize + n) return false;
    type = static_cast<char>(p[0]);
    payload = std::string_view(buffer_.data() + offset_ + kFrameHeaderSize, n);
    offset_ += kFrameHeaderSize + n;
    return true;
}

void FrameReader::Clear() {
    // Swapping with an empty string gives the memory back, which clear() would normally keep.
    std::string().swap(buffer_);
    offset_ = 0;
}

}  // namespace terminal::domain
