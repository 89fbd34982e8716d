#pragma once

#include "agents/domain/agent.h"

namespace agents::domain {

// Providers whose provider and model may be saved as the default for new agents.
inline constexpr Provider kDefaultEligibleProviders[] = {
    Provider::openai, Provider::anthropic, Provider::opencode, Provider::minimax,
    Provider::copilot, Provider::meta, Provider::pi,
};

// Whether an agent may become the default for new agents: a configured, local
// (no SSH host) agent of an eligible provider. Dialogs use it to decide
// whether to offer the choice at all.
inline bool EligibleAsDefault(const Agent& agent) {
    if (!agent.ssh_host.empty() || !agent.configured) return false;
    for (Provider provider : kDefaultEligibleProviders)
        if (agent.provider == provider) return true;
    return false;
}

}  // namespace agents::domain
