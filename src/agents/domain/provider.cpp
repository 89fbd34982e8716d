/*
 * Gives the id and label of a provider from one table indexed by its numeric value, after a range
 * check.
 */
#include "agents/domain/provider.h"

namespace agents::domain {
namespace {

struct ProviderText {
    const char* id;
    const char* label;
};

// Rows follow the numbers of the enumeration: value 8 takes the ninth row, "ollama".
constexpr ProviderText kProviders[kProviderCount] = {
    {"openai", "OpenAI"},     {"anthropic", "Anthropic"},   {"deepseek", "DeepSeek"},
    {"minimax", "MiniMax"},   {"google", "Gemini"},         {"opencode", "OpenCode"},
    {"copilot", "GitHub Copilot"}, {"local", "Local"},      {"ollama", "Local models"},
    {"meta", "Meta"},         {"pi", "Pi"},
};

bool InRange(Provider provider) {
    // The unsigned cast makes negative values huge, so one comparison covers both ends: -1 becomes
    // 4294967295.
    return static_cast<std::uint32_t>(provider) < static_cast<std::uint32_t>(kProviderCount);
}

}  // namespace

std::string ProviderId(Provider provider) {
    if (!InRange(provider)) return "opencode";
    return kProviders[static_cast<int>(provider)].id;
}

std::string ProviderLabel(Provider provider) {
    if (!InRange(provider)) return "OpenCode";
    return kProviders[static_cast<int>(provider)].label;
}

}  // namespace agents::domain
