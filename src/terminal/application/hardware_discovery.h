#pragma once

#include "terminal/application/network.h"
#include "terminal/model/hardware_device.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace terminal::application {

struct DiscoverySnapshot {
    std::vector<terminal::model::HardwareDevice> devices;
    bool finished = false;
    int blocked = 0;  // probes refused by the system as not permitted or unreachable
    int probed = 0;   // probes done
};

// Finds SSH servers and Raspberry Pi boards on the local IPv4 networks: one
// scan at a time on a worker thread with 16 probe threads; the GUI polls
// Snapshot. Start, Stop and the destructor belong to the GUI thread.
class HardwareDiscovery {
public:
    // Scans the default network source (the system's unless replaced with
    // SetDefaultSource).
    HardwareDiscovery();
    explicit HardwareDiscovery(network::NetworkSource source);
    ~HardwareDiscovery();
    HardwareDiscovery(const HardwareDiscovery&) = delete;
    HardwareDiscovery& operator=(const HardwareDiscovery&) = delete;

    // Ends a running scan, clears the results and starts a new scan. Throws
    // std::system_error ("thread constructor failed") when it cannot start.
    void Start();
    // Ends the scan early; returns once every thread has ended. The results
    // found so far stay, marked finished.
    void Stop();
    DiscoverySnapshot Snapshot() const;

    // The source that default-constructed discoveries scan from now on, for
    // the whole process (tests put a loopback network here).
    static void SetDefaultSource(network::NetworkSource source);

private:
    void Work();
    void MarkBoards(std::vector<std::uint32_t> const& targets, network::NeighborTable const& neighbors);
    void ProbeTargets(std::vector<std::uint32_t> const& targets, network::NeighborTable const& neighbors,
                      std::atomic<std::size_t>& next);

    network::NetworkSource source_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    mutable std::mutex mutex_;
    std::vector<terminal::model::HardwareDevice> devices_;
    bool finished_ = false;
    int blocked_ = 0;
    int probed_ = 0;
};

}  // namespace terminal::application
