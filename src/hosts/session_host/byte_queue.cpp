#include "hosts/session_host/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace session_host {

void ByteQueue::Consume(std::size_t n) {
    offset_ += n;
    if (offset_ >= bytes_.size()) {
        Clear();
    } else if (offset_ >= 65536 && offset_ * 2 >= bytes_.size()) {
        bytes_.erase(0, offset_);
        offset_ = 0;
    }
}

void ReplayBuffer::Append(std::string_view data) {
    bytes_.append(data.data(), data.size());
    const std::size_t length = bytes_.size() - start_;
    if (length > limit_) {
        const std::size_t threshold = bytes_.size() - limit_;  // absolute position
        // The cut points only move forward, and everything scanned earlier
        // without a line feed stays without one: each byte is searched once.
        std::size_t from = threshold > scanned_ ? threshold : scanned_;
        const void* lf = from < bytes_.size() ? std::memchr(bytes_.data() + from, '\n', bytes_.size() - from) : nullptr;
        if (lf) {
            start_ = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes_.data()) + 1;
            scanned_ = start_;
        } else {
            start_ = threshold;
            scanned_ = bytes_.size();
        }
    }
    // Drop the dead front now and then; amortised over at least `limit_` bytes.
    if (start_ >= limit_) {
        bytes_.erase(0, start_);
        scanned_ = scanned_ > start_ ? scanned_ - start_ : 0;
        start_ = 0;
    }
}

void ReplayBuffer::Compact() {
    // With room for all it grows to before it drops its dead front (about
    // twice the limit, see Append): output that comes after never moves the
    // buffer again, which would leave its old storage behind as a hole the
    // allocator keeps. Room not yet written takes no memory.
    std::string kept;
    kept.reserve(std::max(2 * limit_ + kAppendRoom, View().size()));
    kept.assign(View());
    bytes_.swap(kept);
    scanned_ = scanned_ > start_ ? scanned_ - start_ : 0;
    start_ = 0;
}

}  // namespace session_host
