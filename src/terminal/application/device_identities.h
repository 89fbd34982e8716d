#pragma once

#include "terminal/model/device_repository.h"
#include "terminal/model/hardware_device.h"

#include <string>
#include <vector>

namespace terminal::application {

// Brings what discovery found back into the saved devices: a saved device
// matched by address or multicast DNS name takes the found name when its own
// name is generic (empty, its own host, or one of `replaceable`), and takes
// the Raspberry Pi mark when a board was found. A name the user chose is
// kept; the mark is never cleared. `changed` is true when a device was saved.
// False when the devices cannot be listed or a save fails.
bool UpdateDeviceIdentities(terminal::model::DeviceRepository& repository,
                            std::vector<terminal::model::HardwareDevice> const& found,
                            std::vector<std::string> const& replaceable, bool& changed);

}  // namespace terminal::application
