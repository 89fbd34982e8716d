#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace terminal::model {

// Standard base64 (RFC 4648 alphabet, '=' padding).
std::string EncodeBase64(std::string_view bytes);

// Strict decoding: length a multiple of four, only alphabet characters, '='
// only as padding at the very end, and padding bits zero. nullopt otherwise.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace terminal::model
