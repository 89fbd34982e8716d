/*
 * Scans the local networks on a worker thread and gathers devices in one list. Work picks the
 * targets, marks boards known from the neighbor table, lets probe threads look for SSH servers,
 * then reads the neighbor table again and sorts. The results and counters are shared under mutex_,
 * which Snapshot takes to copy them, while stop_ tells the worker and a running probe to end
 * early. The network is reached only through the functions in source_, and an empty one counts as
 * finding nothing.
 */
#include "terminal/application/hardware_discovery.h"

#include <algorithm>
#include <system_error>

namespace terminal::application {
namespace {

constexpr int kProbeThreads = 16;
const char kRaspberryPi[] = "Raspberry Pi";
const char kSshServer[] = "SSH server";

std::mutex g_defaultMutex;
// Null until SetDefaultSource is called; guarded by g_defaultMutex.
network::NetworkSource* g_default = nullptr;

network::NetworkSource DefaultSource() {
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    // Returns a copy made under the lock, so a later SetDefaultSource does not touch discoveries
    // that already exist.
    return g_default ? *g_default : network::SystemNetwork();
}

bool IsPi(network::NeighborTable const& neighbors, std::uint32_t address) {
    auto it = neighbors.find(address);
    return it != neighbors.end() && !network::Manufacturer(it->second).empty();
}

}  // namespace

void HardwareDiscovery::SetDefaultSource(network::NetworkSource source) {
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    delete g_default;
    g_default = new network::NetworkSource(std::move(source));
}

HardwareDiscovery::HardwareDiscovery() : source_(DefaultSource()) {}

HardwareDiscovery::HardwareDiscovery(network::NetworkSource source) : source_(std::move(source)) {}

// The threads use this object, and destroying a joinable std::thread would end the program.
HardwareDiscovery::~HardwareDiscovery() { Stop(); }

void HardwareDiscovery::Start() {
    Stop();
    // Only after the join in Stop; set earlier, it would let the old scan carry on.
    stop_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.clear();
        finished_ = false;
        blocked_ = 0;
        probed_ = 0;
    }
    try {
        worker_ = std::thread([this] { Work(); });
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }
}

void HardwareDiscovery::Stop() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

DiscoverySnapshot HardwareDiscovery::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return DiscoverySnapshot{devices_, finished_, blocked_, probed_};
}

// The caller holds mutex_. Adds a board or relabels a device already listed, so a second call with
// the same table changes nothing.
void HardwareDiscovery::MarkBoards(std::vector<std::uint32_t> const& targets, network::NeighborTable const& neighbors) {
    for (std::uint32_t target : targets) {
        if (!IsPi(neighbors, target)) continue;
        const std::string address = network::Address(target);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.address == address; });
        if (it != devices_.end())
            it->label = kRaspberryPi;
        else
            devices_.push_back({address, kRaspberryPi, false, {}});
    }
}

void HardwareDiscovery::ProbeTargets(std::vector<std::uint32_t> const& targets, network::NeighborTable const& neighbors,
                                     std::atomic<std::size_t>& next) {
    while (!stop_.load()) {
        // Hands each index to one thread only. With 40 targets, the thread that draws 40 is past
        // the end and returns.
        const std::size_t index = next.fetch_add(1);
        if (index >= targets.size()) return;
        const std::uint32_t target = targets[index];
        // The probe and the name lookup can block, so both run before the lock is taken; otherwise
        // Snapshot would stall the GUI.
        const int result = source_.probe ? source_.probe(target, stop_) : 0;
        const bool ssh = result & network::kProbeSsh;
        const bool interesting = ssh || IsPi(neighbors, target);
        const std::string name = interesting && source_.host_name ? source_.host_name(target, stop_) : std::string();
        const std::string address = network::Address(target);
        std::lock_guard<std::mutex> lock(mutex_);
        ++probed_;
        if (result & network::kProbeBlocked) ++blocked_;
        if (!interesting) continue;
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.address == address; });
        // MarkBoards already listed this address as a board: keep its label and fill in what the
        // probe found.
        if (it != devices_.end()) {
            it->ssh = ssh;
            it->host_name = name;
        } else {
            devices_.push_back({address, kSshServer, ssh, name});
        }
    }
}

void HardwareDiscovery::Work() {
    const std::vector<network::Interface> interfaces =
        source_.interfaces ? source_.interfaces() : std::vector<network::Interface>();
    const network::NeighborTable first = source_.neighbors ? source_.neighbors() : network::NeighborTable();
    const std::vector<std::uint32_t> targets = network::ScanTargets(interfaces, first);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        MarkBoards(targets, first);
    }

    std::atomic<std::size_t> next{0};
    std::vector<std::thread> probes;
    // Room for all threads up front, so emplace_back never has to reallocate while some are
    // running.
    probes.reserve(kProbeThreads);
    for (int i = 0; i < kProbeThreads && !targets.empty(); ++i) {
        try {
            probes.emplace_back([&] { ProbeTargets(targets, first, next); });
        } catch (const std::system_error&) {
            break;  // the threads already running share the whole list
        }
    }
    // Also covers the case where no thread could start: the worker then probes the list alone.
    if (probes.empty()) ProbeTargets(targets, first, next);
    // The probe threads hold references to locals of this function, so it must not return before
    // they end.
    for (auto& t : probes) t.join();

    // Trying to connect makes the kernel resolve hardware addresses, so this second reading can
    // show boards that the first one lacked, even those without SSH.
    const network::NeighborTable second =
        stop_.load() || !source_.neighbors ? first : source_.neighbors();
    std::lock_guard<std::mutex> lock(mutex_);
    MarkBoards(targets, second);
    // "Raspberry Pi" sorts before "SSH server", and within a label devices with SSH come first.
    // Addresses compare as text, so one ending in .10 comes before .9.
    std::sort(devices_.begin(), devices_.end(), [](const auto& a, const auto& b) {
        if (a.label != b.label) return a.label < b.label;
        if (a.ssh != b.ssh) return a.ssh;
        return a.address < b.address;
    });
    // Set under the same lock as the sort, so a finished snapshot is also in its final order.
    finished_ = true;
}

}  // namespace terminal::application
