/*
 * Turns each three bytes into four characters and back through a 24-bit word. Both directions use
 * the one alphabet, from which the decode table is built at compile time. The decoder accepts just
 * the text the encoder would write for the same bytes, and empty input gives empty output.
 */
#include "terminal/model/base64.h"

#include <array>
#include <cstdint>

namespace terminal::model {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks every byte outside the alphabet, '=' included, so the decoder needs one sign test per
// character.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, whose six-bit parts 19, 22, 5 and 46 give "TWFu".
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // A lone "M" leaves parts 19 and 16, giving "TQ==".
    if (rest == 1) {
        const std::uint32_t v = p[i] << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            // An '=' anywhere else falls through to the table and is refused there.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after padding
            v[k] = kDecode[c];
            if (v[k] < 0) return std::nullopt;
        }
        const std::uint32_t word = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Bits below the last real byte must be zero: "TR==" would also yield "M", but is refused
        // because only "TQ==" is its proper form.
        if (padding == 2 && (word & 0xFFFF) != 0) return std::nullopt;
        if (padding == 1 && (word & 0xFF) != 0) return std::nullopt;
        out += static_cast<char>(word >> 16);
        if (padding < 2) out += static_cast<char>((word >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(word & 0xFF);
    }
    return out;
}

}  // namespace terminal::model
