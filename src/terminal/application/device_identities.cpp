/*
 * Compares each saved device with the discovered ones and writes back those that gain a name or a
 * board mark. Both sides go through Normalize, Match picks the first hit, and the repository is
 * touched only for devices that changed. Saves happen one by one, so after a failed save the
 * earlier ones stay and `changed` can be true with a false return.
 */
#include "terminal/application/device_identities.h"

#include <cctype>

namespace terminal::application {
namespace {

// "Pi.Local." becomes "pi.local", so case and one trailing dot do not matter.
std::string Normalize(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

const terminal::model::HardwareDevice* Match(std::vector<terminal::model::HardwareDevice> const& found,
                                             std::string const& key) {
    for (const auto& device : found) {
        if (Normalize(device.address) == key) return &device;
        const std::string name = Normalize(device.host_name);
        // A found "pi" matches a saved host "pi" as well as "pi.local". An empty found name is
        // skipped, or it would match an empty host.
        if (!name.empty() && (name == key || name + ".local" == key)) return &device;
    }
    return nullptr;
}

}  // namespace

bool UpdateDeviceIdentities(terminal::model::DeviceRepository& repository,
                            std::vector<terminal::model::HardwareDevice> const& found,
                            std::vector<std::string> const& replaceable, bool& changed) {
    changed = false;
    std::vector<terminal::model::RegisteredDevice> saved;
    if (!repository.List(saved)) return false;
    for (auto& device : saved) {
        const std::string key = Normalize(device.connection.host);
        const terminal::model::HardwareDevice* match = Match(found, key);
        if (!match) continue;
        bool save = false;
        if (match->label == "Raspberry Pi" && !device.raspberry_pi) {
            device.raspberry_pi = true;
            save = true;
        }
        // Without a host name the label stands in.
        const std::string& candidate = match->host_name.empty() ? match->label : match->host_name;
        const std::string current = Normalize(device.name);
        bool generic = device.name.empty() || current == key;
        for (const auto& name : replaceable) generic = generic || current == Normalize(name);
        if (generic && !candidate.empty() && candidate != device.name) {
            device.name = candidate;
            save = true;
        }
        if (!save) continue;
        if (!repository.Save(device)) return false;
        changed = true;
    }
    return true;
}

}  // namespace terminal::application
