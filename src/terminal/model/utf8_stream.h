#pragma once

#include <string>
#include <string_view>

namespace terminal::model {

// Terminal output on its way to the renderer page, which takes it as text.
// The bytes may be cut anywhere: a character cut at the end of one piece is
// held until the next, every ill-formed part becomes one U+FFFD (as a
// browser's UTF-8 decoder does), and NUL bytes are left out (the terminal
// ignores them, and the string type that carries text to the page cannot
// hold them).
// The page's text of a whole piece of bytes: every ill-formed part becomes
// one U+FFFD and NUL bytes are left out.
std::string PageText(std::string_view bytes);

class Utf8Stream {
public:
    // The text of `bytes` after what an earlier call held back.
    std::string Take(std::string_view bytes);
    std::size_t HeldBytes() const { return held_.size(); }

private:
    std::string held_;
};

}  // namespace terminal::model
