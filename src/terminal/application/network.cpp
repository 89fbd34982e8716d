/*
 * Finds the IPv4 addresses worth probing and tests each for an SSH server. Interfaces and
 * Neighbors read the system's state, ScanTargets turns both into an ordered list without
 * duplicates, and Probe connects to one address and waits for an SSH greeting. Addresses are
 * 32-bit numbers in host byte order throughout, so masks and ranges are plain arithmetic; they are
 * converted only at the socket calls. SystemNetwork and LoopbackNetwork bundle these steps as
 * replaceable functions for a scan.
 */
#include "terminal/application/network.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace terminal::application::network {
namespace {

// Caps the whole list over all interfaces; a full /24 uses 254 of it.
constexpr std::size_t kTargetLimit = 1024;
constexpr std::size_t kArpTableCap = 16u << 20;
// Bounds the time spent on a silent address. If none of 1024 targets answers, 16 threads need 64
// rounds of 350 ms, about 22 seconds.
constexpr int kConnectWaitMs = 350;
constexpr int kReadWindowMs = 500;
constexpr int kReadPollMs = 50;

constexpr unsigned char kPiPrefixes[][3] = {{0x28, 0xCD, 0xC1}, {0x2C, 0xCF, 0x67}, {0x88, 0xA2, 0x9E},
                                            {0xB8, 0x27, 0xEB}, {0xD8, 0x3A, 0xDD}, {0xDC, 0xA6, 0x32},
                                            {0xE4, 0x5F, 0x01}};

// Takes one or two digits in either case: "b8" becomes 0xB, is shifted to 0xB0, then gives 0xB8.
bool ParseHexByte(std::string_view text, unsigned char& out) {
    if (text.empty() || text.size() > 2) return false;
    unsigned value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
        else return false;
    }
    out = static_cast<unsigned char>(value);
    return true;
}

bool ParseHardwareAddress(std::string_view text, HardwareAddress& out) {
    for (int i = 0; i < 6; ++i) {
        const auto colon = text.find(':');
        // The sixth part takes all the remaining text, so a seventh group such as "01:02" is too
        // long for ParseHexByte and the address is refused.
        std::string_view part = i < 5 ? text.substr(0, colon) : text;
        if ((i < 5 && colon == std::string_view::npos) || !ParseHexByte(part, out[static_cast<std::size_t>(i)]))
            return false;
        if (i < 5) text.remove_prefix(colon + 1);
    }
    return true;
}

// Runs of blanks count as one separator and give no empty fields. The views point into `line` and
// live only as long as its text.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool IsPi(NeighborTable const& neighbors, std::uint32_t address) {
    auto it = neighbors.find(address);
    return it != neighbors.end() && !Manufacturer(it->second).empty();
}

sockaddr_in SocketAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address);
    out.sin_port = htons(port);
    return out;
}

bool LooksLikeSsh(std::string const& data) {
    if (data.size() < 4) return false;
    // A server may send other lines before its version string, so a match at the start of a later
    // line counts too.
    return data.compare(0, 4, "SSH-") == 0 || data.find("\nSSH-") != std::string::npos;
}

}  // namespace

std::vector<Interface> Interfaces() {
    std::vector<Interface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so this test must come before the
        // family is read.
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT))) continue;
        Interface entry;
        entry.address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        entry.netmask = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        out.push_back(entry);
    }
    ::freeifaddrs(list);
    return out;
}

// Keeps only complete entries with a valid IPv4 and hardware address, and skips other lines
// without failing. If an address appears twice, the later line wins.
NeighborTable ParseArpTable(std::string_view text) {
    NeighborTable table;
    bool header = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (header) {  // "IP address  HW type  Flags  HW address  Mask  Device"
            header = false;
            continue;
        }
        auto fields = Fields(line);
        if (fields.size() < 4) continue;
        const std::string_view flags = fields[2];
        // "0x" and one to eight digits, so the value fits in 32 bits.
        if (flags.size() < 3 || flags.size() > 10 || flags.substr(0, 2) != "0x") continue;
        unsigned long value = 0;
        bool ok = true;
        for (char c : flags.substr(2)) {
            unsigned char digit;
            if (!ParseHexByte(std::string_view(&c, 1), digit)) ok = false;
            value = (value << 4) | digit;
        }
        // Bit 0x2 marks an entry whose hardware address is resolved: 0x0 is skipped, while 0x2 and
        // 0x6 pass.
        if (!ok || !(value & 0x2)) continue;
        in_addr parsed{};
        // inet_pton needs a terminated string, which a view into the table is not.
        const std::string ip(fields[0]);
        if (::inet_pton(AF_INET, ip.c_str(), &parsed) != 1) continue;
        const std::uint32_t address = ntohl(parsed.s_addr);
        HardwareAddress hardware{};
        if (address == 0 || !ParseHardwareAddress(fields[3], hardware)) continue;
        table[address] = hardware;
    }
    return table;
}

NeighborTable Neighbors() {
    std::ifstream in("/proc/net/arp", std::ios::binary);
    if (!in) return {};
    std::string text;
    char buffer[8192];
    // The last, short read fails but still delivers bytes, so gcount is checked too: 10000 bytes
    // arrive as 8192 and then 1808.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // An oversized table is dropped whole instead of being parsed up to a cut line.
        if (text.size() > kArpTableCap) return {};
    }
    return ParseArpTable(text);
}

// Lists known neighbors first, boards ahead of the rest, then sweeps the subnet around each
// interface. Probing follows this order, so likely devices turn up early and the limit cuts the
// sweep first.
std::vector<std::uint32_t> ScanTargets(std::vector<Interface> const& interfaces, NeighborTable const& neighbors) {
    std::vector<std::uint32_t> targets;
    std::set<std::uint32_t> present;
    std::set<std::uint32_t> own;
    for (const auto& i : interfaces) own.insert(i.address);
    auto add = [&](std::uint32_t address) {
        // Skips this machine's own addresses and those already listed, which happens when a
        // neighbor lies in a swept range or two interfaces share a network.
        if (targets.size() >= kTargetLimit || own.count(address) || !present.insert(address).second) return;
        targets.push_back(address);
    };

    for (const auto& [address, hardware] : neighbors) {
        for (const auto& i : interfaces) {
            if ((address & i.netmask) != (i.address & i.netmask)) continue;
            // A /31 or /32 has no separate network and broadcast address, so its neighbors are
            // kept.
            const bool tiny = i.netmask == 0xFFFFFFFEu || i.netmask == 0xFFFFFFFFu;
            const std::uint32_t network = i.address & i.netmask;
            const std::uint32_t broadcast = network | ~i.netmask;
            if (tiny || (address != network && address != broadcast)) add(address);
            break;  // the first matching interface decides
        }
    }
    // Stable, so neighbors keep their order within each group. It runs before the sweep is added
    // and so moves neighbors only.
    std::stable_sort(targets.begin(), targets.end(), [&](std::uint32_t a, std::uint32_t b) {
        return IsPi(neighbors, a) && !IsPi(neighbors, b);
    });

    for (const auto& i : interfaces) {
        // An interface ending in .5.7 with a /16 mask is swept from .5.1 to .5.254 only; a /26
        // keeps its own smaller range.
        const std::uint32_t mask = i.netmask | 0xFFFFFF00u;  // at most a /24
        const std::uint32_t network = i.address & mask;
        const std::uint32_t broadcast = network | ~mask;
        // A /31 or /32 has no address between its two ends.
        if (broadcast - network <= 1) continue;
        for (std::uint32_t a = network + 1; a < broadcast && targets.size() < kTargetLimit; ++a) add(a);
    }
    return targets;
}

std::string Address(std::uint32_t address) {
    in_addr in{htonl(address)};
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &in, text, sizeof text)) return {};
    return text;
}

std::string Manufacturer(HardwareAddress const& address) {
    // A prefix in the table whose first byte had either of these bits set could never match.
    if (address[0] & 0x03) return {};  // multicast or locally administered
    for (const auto& prefix : kPiPrefixes)
        if (address[0] == prefix[0] && address[1] == prefix[1] && address[2] == prefix[2]) return "Raspberry Pi";
    return {};
}

// Returns kProbeSsh, kProbeBlocked or 0 for everything else, including a closed port. `stop` is
// looked at on entry and between reads, but not during the connect wait, so a stop may take that
// long to show.
int Probe(std::uint32_t address, std::uint16_t port, std::atomic<bool> const& stop) {
    if (stop.load()) return 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const sockaddr_in target = SocketAddress(address, port);
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int rc;
            do {
                rc = ::poll(&p, 1, kConnectWaitMs);
            } while (rc < 0 && errno == EINTR);
            // A timeout says nothing about permission, so it is not counted as blocked.
            if (rc <= 0) {
                ::close(fd);
                return 0;
            }
            // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
            // connected or why it did not.
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
    }
    if (error != 0) {
        ::close(fd);
        // These errors come from local rules or routing. A refused connection is not among them,
        // since there the host itself answered.
        const bool blocked = error == EPERM || error == EACCES || error == ENETUNREACH || error == EHOSTUNREACH;
        return blocked ? kProbeBlocked : 0;
    }

    std::string data;
    int result = 0;
    const auto begin = std::chrono::steady_clock::now();
    // The size cap and the time window end the wait on a server that keeps sending something else.
    while (!stop.load() && data.size() < 1024) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
        if (elapsed >= kReadWindowMs) break;
        pollfd p{fd, POLLIN, 0};
        // Short slices let a stop take effect within about 50 ms. The last one is trimmed to the
        // window: after 480 ms it waits only 20.
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(kReadPollMs, kReadWindowMs - elapsed)));
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0) continue;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        // Tests all bytes so far, since the greeting may arrive split, as "SS" and then "H-2.0".
        if (LooksLikeSsh(data)) {
            result = kProbeSsh;
            break;
        }
    }
    ::close(fd);
    return result;
}

NetworkSource SystemNetwork() {
    NetworkSource source;
    source.interfaces = [] { return Interfaces(); };
    source.neighbors = [] { return Neighbors(); };
    // 22 is the standard SSH port, so servers on other ports are not found.
    source.probe = [](std::uint32_t address, std::atomic<bool> const& stop) { return Probe(address, 22, stop); };
    source.host_name = [](std::uint32_t address, std::atomic<bool> const& stop) { return HostName(address, stop); };
    return source;
}

NetworkSource LoopbackNetwork(std::vector<Interface> interfaces, NeighborTable neighbors, std::uint16_t probePort) {
    auto loopback = [](std::uint32_t address) { return (address >> 24) == 127; };
    // The mask must cover at least the first byte; with a wider one, neighbors outside 127 could
    // match the interface.
    std::erase_if(interfaces, [&](const Interface& i) { return !loopback(i.address) || (i.netmask >> 24) != 0xFF; });
    std::erase_if(neighbors, [&](const auto& entry) { return !loopback(entry.first); });
    NetworkSource source;
    source.interfaces = [interfaces] { return interfaces; };
    source.neighbors = [neighbors] { return neighbors; };
    source.probe = [loopback, probePort](std::uint32_t address, std::atomic<bool> const& stop) {
        return loopback(address) ? Probe(address, probePort, stop) : 0;
    };
    // No lookup is made, so devices found here have an empty name.
    source.host_name = [](std::uint32_t, std::atomic<bool> const&) { return std::string(); };
    return source;
}

}  // namespace terminal::application::network
