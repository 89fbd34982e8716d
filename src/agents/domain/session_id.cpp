/*
 * Decides whether a text may be kept as a session id. The general check refuses a leading dash,
 * white space and control characters. The provider check runs it first, then asks for a "ses_" id
 * or a UUID, depending on the provider. Both accept empty text before any other test.
 */
#include "agents/domain/session_id.h"

#include <cwchar>
#include <cwctype>

namespace agents::domain {
namespace {

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// White space or control anywhere in the text. ASCII by the C rules; other
// characters as the current locale classifies them. Bytes that do not decode
// are left to the provider rules, which accept only ASCII anyway.
bool HasSpaceOrControl(const std::string& text) {
    std::mbstate_t state{};
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 128) {
            if (byte <= 32 || byte == 127) return true;  // controls and space
            ++p;
            --left;
            state = {};
            continue;
        }
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, p, left, &state);
        // The two error results are huge unsigned numbers and must not be added to the pointer.
        // Stepping one byte with a fresh state lets the scan recover at the next character, and
        // keeps it moving when n is 0.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            ++p;
            --left;
            state = {};
            continue;
        }
        if (std::iswspace(static_cast<wint_t>(wc)) || std::iswcntrl(static_cast<wint_t>(wc)))
            return true;
        p += n;
        left -= n;
    }
    return false;
}

bool IsUuidShape(const std::string& text) {
    // 32 hex digits and 4 dashes; the version and variant digits are not looked at.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_position ? text[i] != '-' : !IsHex(text[i])) return false;
    }
    return true;
}

bool IsOpenCodeSession(const std::string& text) {
    // Five is the prefix plus at least one character, so "ses_" alone fails.
    if (text.size() < 5 || text.compare(0, 4, "ses_") != 0) return false;
    for (std::size_t i = 4; i < text.size(); ++i)
        if (!IsAsciiAlnum(text[i])) return false;
    return true;
}

}  // namespace

bool ValidSessionId(const std::string& text) {
    if (text.empty()) return true;
    if (text.front() == '-') return false;
    return !HasSpaceOrControl(text);
}

bool ValidSessionId(Provider provider, const std::string& text) {
    if (text.empty()) return true;
    if (!ValidSessionId(text)) return false;
    switch (provider) {
        case Provider::deepseek:
        case Provider::minimax:
        case Provider::google:
        case Provider::opencode:
            return IsOpenCodeSession(text);
        case Provider::local:
        case Provider::ollama:
            // For these two only the empty id passes, and it has already returned above.
            return false;
        default:
            return IsUuidShape(text);
    }
}

}  // namespace agents::domain
