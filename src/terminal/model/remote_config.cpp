/*
 * Converts terminal bytes to and from base64 text and makes random session ids; the functions
 * share no state.
 */
#include "terminal/model/remote_config.h"

#include "terminal/model/base64.h"

#include <random>

namespace terminal::model {

namespace {
constexpr std::size_t kMaxEncodedInput = 0x20000;
}

std::string EncodeTerminalBytes(std::string const& bytes) { return EncodeBase64(bytes); }

bool DecodeTerminalBytes(std::string const& text, std::string& bytes) {
    bytes.clear();
    // The length is checked before decoding, so oversized text costs no decoding work.
    if (text.size() > kMaxEncodedInput) return false;
    std::optional<std::string> decoded = DecodeBase64(text);
    if (!decoded) return false;
    bytes = std::move(*decoded);
    return true;
}

std::string NewRemoteSessionId() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device("/dev/urandom");
    std::string id;
    id.reserve(32);
    for (int i = 0; i < 16; ++i) {
        // Each draw keeps its low byte and gives two digits, high half first: 0xA7 becomes "a7".
        const unsigned value = device() & 0xFFu;
        id += kHex[value >> 4];
        id += kHex[value & 0x0Fu];
    }
    return id;
}

}  // namespace terminal::model
