/*
 * Walks the pattern once, from left to right, and stops at the first element the engine would
 * refuse. No tree is built: the kind of the last element, the group counters and a flag for an
 * empty group carry the state from character to character. An empty pattern passes.
 */
#include "editor/domain/find_pattern.h"

namespace editor::domain {

bool IsValidFindPattern(std::string_view p) {
    // What the last element was decides whether a closure may follow.
    enum class Last { Nothing, Anchor, Atom };
    Last last = Last::Nothing;
    int open = 0, groups = 0, closed = 0;
    bool groupEmpty = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        switch (c) {
            case '^':
                last = i == 0 ? Last::Anchor : Last::Atom;
                break;
            case '$':
                last = i + 1 == p.size() ? Last::Anchor : Last::Atom;
                break;
            case '*':
            case '+':
            case '?':
                // Nothing and Anchor both refuse it, so "*a", "^*", "(a)*" and "\1*" fail. `last`
                // stays Atom afterwards, so "a*?" passes.
                if (last != Last::Atom) return false;
                break;
            case '(':
                if (++groups > 9) return false;
                ++open;
                groupEmpty = true;
                last = Last::Anchor;
                // Skips the reset below the switch, which would clear groupEmpty at once and let
                // "()" through.
                continue;
            case ')':
                if (open == 0 || groupEmpty) return false;
                --open;
                ++closed;
                last = Last::Anchor;
                continue;
            case '[': {
                size_t j = i + 1;
                if (j < p.size() && p[j] == '^') ++j;
                if (j < p.size() && p[j] == ']') ++j;  // a leading "]" is a member
                while (j < p.size() && p[j] != ']') {
                    if (p[j] == '\\') ++j;
                    ++j;
                }
                // An escape may have moved j beyond the end, hence ">=". "[^]" also ends here, as
                // its "]" counts as a member.
                if (j >= p.size()) return false;
                i = j;
                last = Last::Atom;
                break;
            }
            case '\\': {
                if (i + 1 >= p.size()) return false;
                const char e = p[++i];
                if (e >= '1' && e <= '9') {
                    if (e - '0' > closed) return false;
                    last = Last::Anchor;
                } else if (e == '<' || e == '>') {
                    last = Last::Anchor;
                } else {
                    last = Last::Atom;
                }
                break;
            }
            default:
                last = Last::Atom;
                break;
        }
        groupEmpty = false;
    }
    return open == 0;
}

}  // namespace editor::domain
