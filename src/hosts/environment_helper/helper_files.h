#pragma once

#include <string>

namespace environment_helper {

// Writes the whole text to `path` (created 0600 or truncated); false when
// opening, writing or flushing fails.
bool WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace environment_helper
