#pragma once

#include <cstdint>
#include <string>

namespace agents::domain {

// The agent tool family behind an agent. The numeric values and the id texts
// are stored in databases and settings: never renumber them.
enum class Provider : std::int32_t {
    openai = 0,
    anthropic = 1,
    deepseek = 2,
    minimax = 3,
    google = 4,
    opencode = 5,
    copilot = 6,
    local = 7,
    ollama = 8,
    meta = 9,
    pi = 10,
};

inline constexpr int kProviderCount = 11;

// Stable id text ("openai", ...); any value outside the enumeration reads as
// "opencode".
std::string ProviderId(Provider provider);

// Untranslated display label ("OpenAI", ...); outside values read as "OpenCode".
std::string ProviderLabel(Provider provider);

}  // namespace agents::domain
