#pragma once

#include "agents/domain/agent.h"
#include "terminal/model/hardware_connection.h"

namespace terminal::application {

// The SSH target an agent runs on, as every device consumer carries it.
// Agents are never Raspberry Pi boards here; that mark comes from the registry.
terminal::model::HardwareConnection HardwareSettings(agents::domain::Agent const& agent);

}  // namespace terminal::application
