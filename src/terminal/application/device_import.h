#pragma once

#include "terminal/model/device_repository.h"

#include <string>
#include <vector>

namespace terminal::application {

// One SSH target that an older version kept on an agent.
struct LegacySshTarget {
    std::string agent_name;
    terminal::model::HardwareConnection connection;
};

// The one-time import of agents' SSH settings into the registry: every
// target with a host that is not yet saved (same host without regard to case,
// same port) becomes a device named after its agent, or `remoteDeviceName`
// when the agent is named after its host. The import is marked finished only
// when every save succeeded, so a failed one is retried without duplicates.
// True when there was nothing to do or everything was imported.
bool ImportLegacyDevices(terminal::model::DeviceRepository& repository, std::vector<LegacySshTarget> const& targets,
                         std::string const& remoteDeviceName);

}  // namespace terminal::application
