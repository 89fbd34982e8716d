/*
 * Turns raw bytes into page text, carrying an incomplete last character over from one call to the
 * next in `held_`.
 */
#include "terminal/model/utf8_stream.h"

#include "shared/core/text_utils.h"

namespace terminal::model {

std::string PageText(std::string_view bytes) {
    std::string text = shared::core::RepairUtf8(bytes);
    std::erase(text, '\0');
    return text;
}

std::string Utf8Stream::Take(std::string_view bytes) {
    std::string joined;
    if (!held_.empty()) {
        joined.reserve(held_.size() + bytes.size());
        joined.append(held_).append(bytes);
        held_.clear();
        // The view now points into `joined`, which is declared outside this block to outlive the
        // reads below.
        bytes = joined;
    }
    const std::size_t cut = shared::core::Utf8CompleteLength(bytes);
    std::string text = PageText(bytes.substr(0, cut));
    held_.assign(bytes.substr(cut));
    return text;
}

}  // namespace terminal::model
