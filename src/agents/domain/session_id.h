#pragma once

#include <string>

#include "agents/domain/provider.h"

namespace agents::domain {

// Whether `text` may be stored (and later put on a command line) as the
// session to resume for an agent of `provider`. Empty is always valid.
bool ValidSessionId(Provider provider, const std::string& text);

// The provider-independent part: empty, or no leading '-' and no white-space
// or control character.
bool ValidSessionId(const std::string& text);

}  // namespace agents::domain
