#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// What device discovery needs of the local IPv4 network: the interfaces, the
// neighbour (ARP) table, a probe of one TCP port and a multicast DNS reverse
// lookup. Addresses are 32-bit numbers in host byte order.
namespace terminal::application::network {

struct Interface {
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
};

using HardwareAddress = std::array<unsigned char, 6>;
using NeighborTable = std::map<unsigned int, HardwareAddress>;

// Up IPv4 interfaces with an address and a netmask, neither loopback nor
// point-to-point, in the system's order.
std::vector<Interface> Interfaces();

// The kernel's complete ARP entries (/proc/net/arp).
NeighborTable Neighbors();
// The parser behind Neighbors: rows whose flags have 0x2 (complete), with a
// non-zero IPv4 address and a 6-byte hardware address; a later row for the
// same address wins.
NeighborTable ParseArpTable(std::string_view text);

// At most 1024 addresses: known neighbours inside an interface's subnet
// first (Raspberry Pi boards first, otherwise ascending), then a sweep of each
// interface's /24 (at most). Never one of the computer's own addresses.
std::vector<std::uint32_t> ScanTargets(std::vector<Interface> const& interfaces, NeighborTable const& neighbors);

// Dotted decimal text; empty when the conversion fails.
std::string Address(std::uint32_t address);

// "Raspberry Pi" for the boards' hardware address prefixes, else empty.
std::string Manufacturer(HardwareAddress const& address);

constexpr int kProbeSsh = 1;        // an SSH identification line was seen
constexpr int kProbeBlocked = 256;  // refused by the system: not permitted or unreachable

// Connects to the port (350 ms), writes nothing, reads for at most 500 ms and
// looks for an SSH identification line. Returns kProbeSsh, kProbeBlocked or 0.
int Probe(std::uint32_t address, std::uint16_t port, std::atomic<bool> const& stop);

// The multicast DNS name of the address without ".local" (empty when none
// answers within 350 ms or the stop flag is set).
std::string HostName(std::uint32_t address, std::atomic<bool> const& stop);

// One PTR query for the address's reverse name sent to `destination`
// (multicast DNS in HostName; a loopback responder in tests), answered within
// 350 ms. `multicastInterfaces` are the local addresses to send from.
std::string QueryHostName(std::uint32_t address, std::uint32_t destination, std::uint16_t port,
                          std::vector<std::uint32_t> const& multicastInterfaces, std::atomic<bool> const& stop);

// "<d>.<c>.<b>.<a>.in-addr.arpa."
std::string ReverseName(std::uint32_t address);
// A DNS query packet (id 0, one PTR/IN question) for the name.
std::vector<unsigned char> PtrQuery(std::string const& name);
// The PTR target of a response to the reverse name, compression followed,
// labels of printable ASCII without backslash, at most 253 characters;
// empty when the packet holds no usable answer. The last valid answer wins.
std::string ParsePtrResponse(unsigned char const* data, std::size_t length, std::string const& name);

// The network a scan runs on. The system's by default; tests and anything
// that must not touch a real network inject their own.
struct NetworkSource {
    std::function<std::vector<Interface>()> interfaces;
    std::function<NeighborTable()> neighbors;
    std::function<int(std::uint32_t address, std::atomic<bool> const& stop)> probe;  // port 22's answer
    std::function<std::string(std::uint32_t address, std::atomic<bool> const& stop)> host_name;
};

NetworkSource SystemNetwork();

// A network made only of loopback addresses (127.0.0.0/8): the interfaces and
// neighbours given (others dropped), probes of `probePort` on the loopback
// address (anything outside 127.0.0.0/8 is never contacted) and no names.
NetworkSource LoopbackNetwork(std::vector<Interface> interfaces, NeighborTable neighbors, std::uint16_t probePort);

}  // namespace terminal::application::network
