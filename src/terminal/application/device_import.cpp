/*
 * Copies SSH targets into the device registry while the repository still asks for an import. The
 * saved list is read once and serves as the duplicate check for each target, and FinishImport runs
 * after the last save. With no import pending, the result tells whether the repository is open.
 */
#include "terminal/application/device_import.h"

#include <algorithm>

namespace terminal::application {

bool ImportLegacyDevices(terminal::model::DeviceRepository& repository, std::vector<LegacySshTarget> const& targets,
                         std::string const& remoteDeviceName) {
    if (!repository.NeedsImport()) return repository.IsOpen();
    std::vector<terminal::model::RegisteredDevice> saved;
    if (!repository.List(saved)) return false;
    for (const auto& target : targets) {
        if (target.connection.host.empty()) continue;
        const std::string host = terminal::model::NormalizeDeviceHost(target.connection.host);
        const bool present = std::any_of(saved.begin(), saved.end(), [&](const auto& d) {
            return terminal::model::NormalizeDeviceHost(d.connection.host) == host &&
                   d.connection.port == target.connection.port;
        });
        if (present) continue;
        terminal::model::RegisteredDevice device;
        device.name = target.agent_name == target.connection.host ? remoteDeviceName : target.agent_name;
        device.connection = target.connection;
        device.connection.raspberry_pi = false;
        device.raspberry_pi = false;
        if (!repository.Save(device)) return false;
        // Keeps the list current, so two targets with the same host and port yield one device,
        // named by the first.
        saved.push_back(device);
    }
    return repository.FinishImport();
}

}  // namespace terminal::application
