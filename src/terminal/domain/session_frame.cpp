#include "terminal/domain/session_frame.h"

#include <cstdint>

namespace terminal::domain {

void AppendFrame(std::string& queue, char type, std::string_view payload) {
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
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    const std::uint32_t n = (std::uint32_t(p[1]) << 24) | (std::uint32_t(p[2]) << 16) |
                            (std::uint32_t(p[3]) << 8) | std::uint32_t(p[4]);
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
    std::string().swap(buffer_);
    offset_ = 0;
}

}  // namespace terminal::domain
