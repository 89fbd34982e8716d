#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace session_host {

// A FIFO of bytes for non-blocking writers: append at the back, consume from
// the front without moving the rest each time.
class ByteQueue {
public:
    std::string& Back() { return bytes_; }  // append through this
    void Append(std::string_view data) { bytes_.append(data.data(), data.size()); }
    const char* Data() const { return bytes_.data() + offset_; }
    std::size_t Size() const { return bytes_.size() - offset_; }
    bool Empty() const { return Size() == 0; }
    void Consume(std::size_t n);
    void Clear() {
        bytes_.clear();
        offset_ = 0;
    }
    // Empties the queue and hands its storage back.
    void Release() {
        std::string().swap(bytes_);
        offset_ = 0;
    }
    void Assign(std::string data) {
        bytes_ = std::move(data);
        offset_ = 0;
    }

private:
    std::string bytes_;
    std::size_t offset_ = 0;
};

// Keeps the most recent terminal output, at most `limit` bytes after every
// append. When it must drop bytes it cuts after the first line feed at or
// after (length - limit), so the kept text starts at a line when it can.
class ReplayBuffer {
public:
    explicit ReplayBuffer(std::size_t limit = 0x400000) : limit_(limit) {}
    void Append(std::string_view data);
    std::string_view View() const { return std::string_view(bytes_).substr(start_); }
    // Keeps only the kept bytes, in fresh storage.
    void Compact();

private:
    // The largest piece appended at once without moving the buffer.
    static constexpr std::size_t kAppendRoom = 0x10000;
    std::size_t limit_;
    std::string bytes_;
    std::size_t start_ = 0;     // first kept byte
    std::size_t scanned_ = 0;   // [cut point, scanned_) is known to hold no line feed
};

}  // namespace session_host
