/*
 * Stateless helpers for text that crosses program borders: shell quoting, strict number parsing,
 * UTF-8 checks and repair, trimming and random ids. UTF-8 is handled in two ways. IsValidUtf8
 * decodes whole sequences through SequenceLength, while RepairUtf8 and Utf8CompleteLength go byte
 * by byte with the LeadRule from RuleFor, because they must know how far a broken or unfinished
 * sequence was still good.
 */
#include "shared/core/text_utils.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <random>

namespace shared::core {

// Inside single quotes the shell treats every character literally except the quote itself. Each
// one therefore closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
// Empty text becomes '', which is still one argument.
std::string ShellQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

namespace {
std::string_view Trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

std::optional<long long> ParseInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long long value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The pointer test refuses trailing characters such as "12x"; the error code covers overflow
    // and text that does not start with a number. from_chars skips no spaces and takes no leading
    // '+'.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Surrounding whitespace is allowed, so " 42\n" gives 42, but signs are not.
std::optional<int> ParseProcessId(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    auto v = ParseInteger(text);
    // Refuses 0 and 1: kill() takes 0 as the caller's own process group, and 1 is the init
    // process. The upper bound keeps the cast below from losing bits.
    if (!v || *v < 2 || *v > INT_MAX) return std::nullopt;
    return static_cast<int>(*v);
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there
// do not start one.
std::size_t SequenceLength(const unsigned char* p, std::size_t n, std::size_t i) {
    const unsigned char c = p[i];
    std::size_t extra;
    char32_t cp;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // The sequence would run past the end of the text. This must come before the loop, which reads
    // those bytes.
    if (i + extra >= n) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC, the
        // euro sign.
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Smallest code point for each count of extra bytes; a lower value is an overlong form. C0 80
    // decodes to 0, below 0x80, and is refused.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

// What a lead byte starts: the sequence's length (0 for a byte that starts
// none) and the allowed range of its second byte, which rules out overlong
// forms, surrogates and values above U+10FFFF.
struct LeadRule {
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // Whether `byte` may stand at position `at` (1 or more) of the sequence.
    bool Fits(std::size_t at, unsigned char byte) const {
        // Only the second byte has a range that depends on the lead; later ones may be any
        // continuation byte.
        return at == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
    }
};

// ASCII, continuation bytes, C0, C1 and F5 upwards keep length 0. C0 and C1 could only start
// overlong forms, and F5 upwards only values beyond U+10FFFF.
LeadRule RuleFor(unsigned char lead) {
    LeadRule rule;
    if (lead >= 0xC2 && lead <= 0xDF) {
        rule.length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        rule.length = 3;
        // The narrowed ranges cut off exactly the bad values: E0 9F BF would be an overlong
        // U+07FF, ED A0 80 the surrogate U+D800, F0 8F BF BF an overlong U+FFFF and F4 90 80 80
        // would be U+110000.
        if (lead == 0xE0) rule.low = 0xA0;
        if (lead == 0xED) rule.high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        rule.length = 4;
        if (lead == 0xF0) rule.low = 0x90;
        if (lead == 0xF4) rule.high = 0x8F;
    }
    return rule;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = SequenceLength(p, text.size(), i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Valid sequences are copied as they are. Each broken one is replaced by a single U+FFFD for as
// many bytes as fitted: 61 E2 82 62 becomes "a", one replacement, "b". The result can be longer
// than the input, as one bad byte turns into three.
std::string RepairUtf8(std::string_view text) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const n = text.size();
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        unsigned char const lead = p[i];
        if (lead < 0x80) {
            // Copies a whole run of ASCII in one append.
            std::size_t end = i + 1;
            while (end < n && p[end] < 0x80) ++end;
            out.append(text.data() + i, end - i);
            i = end;
            continue;
        }
        const LeadRule rule = RuleFor(lead);
        std::size_t taken = 1;
        while (taken < rule.length && i + taken < n && rule.Fits(taken, p[i + taken])) ++taken;
        if (rule.length != 0 && taken == rule.length) {
            out.append(text.data() + i, rule.length);
        } else {
            out.append(kReplacement, 3);
        }
        // The byte that did not fit is not skipped; the next round tries it as a lead. `taken` is
        // at least 1, so the loop always moves on.
        i += taken;
    }
    return out;
}

// Tells how much of `text` can be used now when more bytes may follow. For 61 62 E2 82 it returns
// 2, holding back the unfinished sequence; once AC is added it returns 5. Looking back three bytes
// is enough, since the longest unfinished sequence is three bytes of a four-byte one.
std::size_t Utf8CompleteLength(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const std::size_t at = n - back;
        if ((p[at] & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const LeadRule rule = RuleFor(p[at]);
        if (rule.length <= back) return n;  // complete, ASCII or no lead at all
        // A tail that is already wrong can never be completed, so it is not held back.
        for (std::size_t k = 1; k < back; ++k)
            if (!rule.Fits(k, p[at + k])) return n;
        return at;
    }
    // Empty text, or no lead byte among the last three bytes: there is nothing to wait for.
    return n;
}

// Also strips form feeds and vertical tabs, which Trim above leaves, and returns a copy that does
// not depend on `text`.
std::string TrimmedAscii(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

std::string RandomHexId() {
    std::random_device random("/dev/urandom");
    std::string id;
    for (int i = 0; i < 4; ++i) {
        char digits[9];
        // Zero padding keeps every part at eight digits, so the id always has 32.
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
        id += digits;
    }
    return id;
}

}  // namespace shared::core
