/*
 * Makes an agent name from free text and tells it apart from names already taken. QuickIdeaName
 * walks the lines until one has content left after trimming. UniqueAgentName adds its number to
 * the name as given, so 60 characters become 64 with " (2)".
 */
#include "agents/domain/quick_idea_name.h"

#include <algorithm>

namespace agents::domain {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The first `count` characters of UTF-8 `text` (continuation bytes stay with
// their character).
std::string FirstCharacters(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Compared before it is incremented: with a count of 60 the cut falls at the first byte of
        // the 61st character.
        if (seen++ == count) return text.substr(0, i);
    }
    return text;
}

}  // namespace

std::string QuickIdeaName(const std::string& text, const std::string& fallback) {
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further line feed the line ends at the text's end, and the next start lies
        // past it, which ends the loop.
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::size_t first = start, last = end;
        while (first < last && IsSpace(text[first])) ++first;
        while (last > first && IsSpace(text[last - 1])) --last;
        if (first < last) {
            std::string name = FirstCharacters(text.substr(first, last - first), 60);
            std::replace(name.begin(), name.end(), '\r', ' ');
            return name;
        }
        start = end + 1;
    }
    return fallback;
}

std::string UniqueAgentName(const std::string& name, const std::vector<std::string>& taken) {
    auto used = [&](const std::string& candidate) {
        return std::find(taken.begin(), taken.end(), candidate) != taken.end();
    };
    if (!used(name)) return name;
    for (int n = 2;; ++n) {
        std::string candidate = name + " (" + std::to_string(n) + ")";
        if (!used(candidate)) return candidate;
    }
}

}  // namespace agents::domain
