#pragma once

#include <optional>
#include <string>

namespace agents::application {

// Text bytes into UTF-8 the way a byte-order mark asks (UTF-8, UTF-16 or
// UTF-32 of either byte order); without one, valid UTF-8 is kept and any
// other bytes are read as Latin-1. nullopt when a marked text does not
// decode.
std::optional<std::string> DecodeAutoText(const std::string& bytes);

// A whole file as UTF-8 text (DecodeAutoText), or empty when the file does
// not exist, cannot be opened or read, or is longer than 16777216 bytes.
std::string ReadTextFile(const std::string& path);

}  // namespace agents::application
