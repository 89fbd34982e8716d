/*
 * Turns bytes of uncertain encoding into UTF-8. DecodeAutoText looks for a byte-order mark and
 * passes the rest to the matching decoder; unmarked bytes are kept if they are valid UTF-8 and
 * otherwise converted one by one. ReadTextFile puts a size-limited file read in front of it and
 * turns each failure into an empty string.
 */
#include "agents/application/model_text_file.h"

#include "shared/core/text_utils.h"

#include <cstdint>

#include "shared/core/private_files.h"

namespace agents::application {
namespace {

constexpr std::size_t kMaxTextFileBytes = 16777216;

// Encodes one code point in one to four bytes; for example U+00E9 becomes C3 A9. Surrogates and
// range are not checked here, so the callers reject them first.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool ValidUtf8(const std::string& text) { return shared::core::IsValidUtf8(text); }

std::optional<std::string> DecodeUtf16(const std::string& bytes, std::size_t start, bool little) {
    // An odd number of bytes after the mark leaves half a unit, so the whole text is refused.
    if ((bytes.size() - start) % 2) return std::nullopt;
    std::string out;
    auto unit = [&](std::size_t at) -> char32_t {
        unsigned char a = bytes[at], b = bytes[at + 1];
        return little ? (b << 8 | a) : (a << 8 | b);
    };
    for (std::size_t i = start; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of two then skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::optional<std::string> DecodeUtf32(const std::string& bytes, bool little) {
    // The caller has matched a four-byte mark, so this subtraction cannot wrap below zero.
    if ((bytes.size() - 4) % 4) return std::nullopt;
    std::string out;
    for (std::size_t i = 4; i < bytes.size(); i += 4) {
        std::uint32_t c = 0;
        for (int k = 0; k < 4; ++k) {
            // Bytes are taken from most to least significant: for little-endian text that is
            // offsets 3, 2, 1, 0.
            unsigned char b = bytes[i + (little ? 3 - k : k)];
            c = (c << 8) | b;
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        AppendUtf8(out, c);
    }
    return out;
}

// The length is passed separately because some marks contain zero bytes, which would end a C
// string early.
bool StartsWith(const std::string& bytes, const char* mark, std::size_t size) {
    return bytes.size() >= size && bytes.compare(0, size, mark, size) == 0;
}

}  // namespace

std::optional<std::string> DecodeAutoText(const std::string& bytes) {
    // Must come before the two-byte test: the little-endian UTF-32 mark begins with FF FE, which
    // would otherwise be taken for UTF-16.
    if (StartsWith(bytes, "\xFF\xFE\x00\x00", 4)) return DecodeUtf32(bytes, true);
    if (StartsWith(bytes, "\x00\x00\xFE\xFF", 4)) return DecodeUtf32(bytes, false);
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
        std::string rest = bytes.substr(3);
        if (!ValidUtf8(rest)) return std::nullopt;
        return rest;
    }
    if (StartsWith(bytes, "\xFF\xFE", 2)) return DecodeUtf16(bytes, 2, true);
    if (StartsWith(bytes, "\xFE\xFF", 2)) return DecodeUtf16(bytes, 2, false);
    if (ValidUtf8(bytes)) return bytes;
    std::string out;
    // Latin-1 byte values equal their code points, so this fallback cannot fail.
    for (unsigned char c : bytes) AppendUtf8(out, c);
    return out;
}

std::string ReadTextFile(const std::string& path) {
    std::string bytes;
    if (path.empty() || !shared::core::ReadSmallFile(path, bytes, kMaxTextFileBytes)) return {};
    // Callers cannot tell an undecodable file from an empty or unreadable one.
    return DecodeAutoText(bytes).value_or(std::string());
}

}  // namespace agents::application
