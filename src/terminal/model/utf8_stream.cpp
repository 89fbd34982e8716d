#include "terminal/model/utf8_stream.h"

#include <algorithm>

#include "shared/core/text_utils.h"

namespace terminal::model {
namespace {

// Where a character that the end of `text` cuts short begins: its lead byte
// and what follows are well-formed so far, and more bytes could finish it.
// text.size() when the text ends on a character boundary (or on bytes that
// are ill-formed whatever follows).
std::size_t UnfinishedTail(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const std::size_t at = n - back;
        const unsigned char lead = p[at];
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length <= back) return n;  // complete, ASCII or no lead at all
        if (back >= 2 && (p[at + 1] < low || p[at + 1] > high)) return n;
        return at;
    }
    return n;
}

}  // namespace

std::string Utf8Stream::Take(std::string_view bytes) {
    std::string joined;
    if (!held_.empty()) {
        joined.reserve(held_.size() + bytes.size());
        joined.append(held_).append(bytes);
        held_.clear();
        bytes = joined;
    }
    const std::size_t cut = UnfinishedTail(bytes);
    std::string text = shared::core::RepairUtf8(bytes.substr(0, cut));
    held_.assign(bytes.substr(cut));
    if (text.find('\0') != std::string::npos) text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

}  // namespace terminal::model
