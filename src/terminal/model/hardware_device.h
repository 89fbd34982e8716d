#pragma once

#include <string>

namespace terminal::model {

// One device found on the local network.
struct HardwareDevice {
    std::string address;    // dotted IPv4
    std::string label;      // "Raspberry Pi" or "SSH server"
    bool ssh = false;       // port 22 answered with an SSH identification line
    std::string host_name;  // multicast DNS name without ".local", or empty
};

inline bool operator==(const HardwareDevice& a, const HardwareDevice& b) {
    return a.address == b.address && a.label == b.label && a.ssh == b.ssh && a.host_name == b.host_name;
}

}  // namespace terminal::model
