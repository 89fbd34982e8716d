// Discovery never touches a real network here: targets and parsing are pure,
// probes go to listeners on 127.0.0.0/8 and scans run on injected sources.

#include "terminal/application/hardware_discovery.h"
#include "terminal/application/network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace terminal::application;
using network::HardwareAddress;
using network::Interface;
using network::NeighborTable;
using terminal::model::HardwareDevice;

namespace {

std::uint32_t Ip(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

std::vector<std::string> Dotted(const std::vector<std::uint32_t>& addresses) {
    std::vector<std::string> out;
    for (auto a : addresses) out.push_back(network::Address(a));
    return out;
}

const HardwareAddress kPiMac = {0xDC, 0xA6, 0x32, 0x01, 0x02, 0x03};
const HardwareAddress kOtherMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// A TCP listener on a loopback address; each accepted connection is sent
// `greeting` and then held open until the listener goes away.
class Listener {
public:
    // With port 0 the kernel picks a free port, which getsockname reads back for Port(). The
    // socket is already listening when the constructor returns, so a client may connect at once,
    // even before the thread reaches accept.
    Listener(const char* address, std::string greeting, std::uint16_t port = 0) : greeting_(std::move(greeting)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(Ip(address));
        a.sin_port = htons(port);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(fd_, 16);
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        // Started last, because the thread uses fd_ and greeting_ as soon as it runs.
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                // A failing accept is the thread's only way out; the destructor causes it by
                // shutting the socket down.
                if (c < 0) return;
                if (!greeting_.empty()) ::send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
                held_.push_back(c);
            }
        });
    }
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The join must come before the loop over held_, since the thread appends to that vector
        // until it ends.
        thread_.join();
        for (int c : held_) ::close(c);
    }
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string greeting_;
    std::vector<int> held_;
    std::thread thread_;
};

// Polls up to 1000 times, 10 ms apart, so a stuck scan costs about ten seconds. It then returns
// the unfinished snapshot, and the caller's check of `finished` fails instead of the test hanging.
DiscoverySnapshot WaitFinished(const HardwareDiscovery& discovery) {
    for (int i = 0; i < 1000; ++i) {
        auto s = discovery.Snapshot();
        if (s.finished) return s;
        std::this_thread::sleep_for(10ms);
    }
    return discovery.Snapshot();
}

}  // namespace

TEST(DiscoveryNetwork, ArpTableKeepsCompleteEntries) {
    const std::string fixture =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.7      0x1         0x2         dc:a6:32:01:02:03     *        wlan0\n"
        "192.168.1.3      0x1         0x2         00:11:22:33:44:55     *        wlan0\n"
        "192.168.1.9      0x1         0x0         00:00:00:00:00:00     *        wlan0\n"
        "0.0.0.0          0x1         0x2         00:11:22:33:44:77     *        wlan0\n"
        "192.168.1.10     0x1         0x2         00:11:22:33:44        *        wlan0\n"
        "not an address   0x1         0x2         00:11:22:33:44:88     *        wlan0\n"
        "192.168.1.3      0x1         0x6         00:11:22:33:44:66     *        eth0\n";
    const NeighborTable table = network::ParseArpTable(fixture);
    NeighborTable expected;
    expected[Ip("192.168.1.7")] = kPiMac;
    expected[Ip("192.168.1.3")] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    EXPECT_EQ(table, expected);
    EXPECT_TRUE(network::ParseArpTable("").empty());
}

TEST(DiscoveryNetwork, ManufacturerAndAddressText) {
    EXPECT_EQ(network::Manufacturer(kPiMac), "Raspberry Pi");
    // The last three bytes are arbitrary here: the first three alone identify the manufacturer.
    for (HardwareAddress pi : {HardwareAddress{0x28, 0xCD, 0xC1, 0, 0, 0}, HardwareAddress{0xB8, 0x27, 0xEB, 9, 9, 9},
                               HardwareAddress{0xE4, 0x5F, 0x01, 1, 2, 3}})
        EXPECT_EQ(network::Manufacturer(pi), "Raspberry Pi");
    EXPECT_EQ(network::Manufacturer(kOtherMac), "");
    EXPECT_EQ(network::Manufacturer({0xB9, 0x27, 0xEB, 0, 0, 0}), "");  // multicast bit set
    EXPECT_EQ(network::Address(Ip("10.0.0.10")), "10.0.0.10");
}

TEST(DiscoveryNetwork, ScanTargetsOrder) {
    NeighborTable neighbors;
    neighbors[Ip("192.168.1.3")] = kOtherMac;
    neighbors[Ip("192.168.1.7")] = kPiMac;
    neighbors[Ip("192.168.1.0")] = kOtherMac;    // network address
    neighbors[Ip("192.168.1.255")] = kOtherMac;  // broadcast address
    neighbors[Ip("192.168.1.20")] = kOtherMac;   // our own
    neighbors[Ip("10.9.9.9")] = kPiMac;          // in no subnet of ours
    // The expected order is boards known by hardware address, then other neighbours, then the rest
    // of the subnet ascending. So .7 precedes .3, and the sweep skips both, plus our own .20, to
    // avoid duplicates: 2 + 251 = 253 targets.
    auto targets = Dotted(network::ScanTargets({{Ip("192.168.1.20"), Ip("255.255.255.0")}}, neighbors));
    std::vector<std::string> expected = {"192.168.1.7", "192.168.1.3"};
    for (int i = 1; i <= 254; ++i)
        if (i != 3 && i != 7 && i != 20) expected.push_back("192.168.1." + std::to_string(i));
    EXPECT_EQ(targets, expected);

    // A /16 sweeps only its own /24, after neighbours anywhere in the /16.
    NeighborTable wide;
    wide[Ip("10.1.200.4")] = kOtherMac;
    wide[Ip("10.2.0.1")] = kOtherMac;
    targets = Dotted(network::ScanTargets({{Ip("10.1.5.20"), Ip("255.255.0.0")}}, wide));
    ASSERT_EQ(targets.size(), 254u);
    EXPECT_EQ(targets[0], "10.1.200.4");
    EXPECT_EQ(targets[1], "10.1.5.1");
    EXPECT_EQ(targets.back(), "10.1.5.254");

    // A /31 is not swept; its peer comes from the neighbour table.
    NeighborTable point;
    point[Ip("10.0.0.1")] = kOtherMac;
    EXPECT_EQ(Dotted(network::ScanTargets({{Ip("10.0.0.0"), Ip("255.255.255.254")}}, point)),
              (std::vector<std::string>{"10.0.0.1"}));
    EXPECT_TRUE(network::ScanTargets({{Ip("10.0.0.0"), Ip("255.255.255.254")}}, {}).empty());

    // Never more than 1024.
    std::vector<Interface> many;
    for (int i = 0; i < 6; ++i) many.push_back({Ip(("10.0." + std::to_string(i) + ".1").c_str()), Ip("255.255.255.0")});
    // Six /24 networks offer 6 * 253 = 1518 candidates, enough to reach the limit.
    EXPECT_EQ(network::ScanTargets(many, {}).size(), 1024u);
}

// Covers what a probe can meet: an immediate identification line, one preceded by banner lines,
// another protocol, silence, a refused connection and a stop request. Everything except an SSH
// identification gives 0.
TEST(DiscoveryNetwork, ProbeReadsTheIdentificationLine) {
    std::atomic<bool> stop{false};
    Listener ssh("127.0.0.1", "SSH-2.0-OpenSSH_9.2\r\n");
    Listener banner("127.0.0.1", "Welcome to the board\r\nAuthorised use only\nSSH-2.0-dropbear\r\n");
    Listener web("127.0.0.1", "HTTP/1.0 400 Bad Request\r\n\r\n");
    Listener silent("127.0.0.1", "");
    std::uint16_t closed;
    {
        // The listener is destroyed at the end of this scope, leaving a port number that was just
        // valid but on which nobody listens now.
        Listener gone("127.0.0.1", "");
        closed = gone.Port();
    }
    const std::uint32_t lo = Ip("127.0.0.1");
    EXPECT_EQ(network::Probe(lo, ssh.Port(), stop), network::kProbeSsh);
    EXPECT_EQ(network::Probe(lo, banner.Port(), stop), network::kProbeSsh);
    EXPECT_EQ(network::Probe(lo, web.Port(), stop), 0);
    // The silent listener accepts the connection and sends nothing, so the probe has to give up by
    // its own time limit; the two seconds bound that wait.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(network::Probe(lo, silent.Port(), stop), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(network::Probe(lo, closed, stop), 0);
    // The same server was recognised above, so a 0 here can only come from the stop flag.
    stop = true;
    EXPECT_EQ(network::Probe(lo, ssh.Port(), stop), 0);
}

namespace {

// Packet building for the multicast DNS fixtures.
struct Packet {
    std::vector<unsigned char> bytes;
    // DNS numbers are big-endian, so the high byte goes first; 0x8400 is stored as 84 00.
    void u16(int v) {
        bytes.push_back(static_cast<unsigned char>(v >> 8));
        bytes.push_back(static_cast<unsigned char>(v));
    }
    // Writes each label after its length byte, then ends the name with a zero byte or a two-byte
    // compression pointer. Offset 12 becomes C0 0C. The default -1 means no pointer, which leaves
    // 0 usable as an offset.
    void name(const std::vector<std::string>& labels, int pointer = -1) {
        for (auto& l : labels) {
            bytes.push_back(static_cast<unsigned char>(l.size()));
            bytes.insert(bytes.end(), l.begin(), l.end());
        }
        if (pointer >= 0) u16(0xC000 | pointer);
        else bytes.push_back(0);
    }
};

const std::vector<std::string> kReverse = {"42", "1", "168", "192", "in-addr", "arpa"};
// The textual form of kReverse, with the closing dot. Both must name the same address, because
// packets are built from one and matched against the other.
const std::string kReverseName = "42.1.168.192.in-addr.arpa.";

// A response with the question and the given answers; each answer's owner is
// a pointer to the question name (offset 12).
Packet Response(const std::vector<std::pair<int, std::vector<unsigned char>>>& answers, int flags = 0x8400) {
    Packet p;
    // Six 16-bit fields form the header: id, flags, then the counts of questions, answers,
    // authority and additional records. They take 12 bytes, which is why the question name starts
    // at offset 12 and each answer's owner is written as 0xC00C.
    p.u16(0);
    p.u16(flags);
    p.u16(1);
    p.u16(static_cast<int>(answers.size()));
    p.u16(0);
    p.u16(0);
    p.name(kReverse);
    // Type 12 is PTR and class 1 is IN.
    p.u16(12);
    p.u16(1);
    for (auto& [type, data] : answers) {
        p.u16(0xC00C);
        p.u16(type);
        p.u16(0x8001);  // IN with the cache-flush bit
        // The time to live is 32 bits wide, written as two halves: 0 and 120 make 120 seconds.
        p.u16(0);
        p.u16(120);
        p.u16(static_cast<int>(data.size()));
        p.bytes.insert(p.bytes.end(), data.begin(), data.end());
    }
    return p;
}

// Builds the bytes of a name alone, for use as an answer's data.
std::vector<unsigned char> Labels(const std::vector<std::string>& labels, int pointer = -1) {
    Packet p;
    p.name(labels, pointer);
    return p.bytes;
}

std::string Parse(const Packet& p) { return network::ParsePtrResponse(p.bytes.data(), p.bytes.size(), kReverseName); }

}  // namespace

// Checks the query bytes first, then feeds the parser well-formed, malformed and truncated
// responses. An unusable response yields an empty string, never a partial name.
TEST(DiscoveryMdns, PtrAnswersFromPacketFixtures) {
    EXPECT_EQ(network::ReverseName(Ip("192.168.1.42")), kReverseName);
    auto query = network::PtrQuery(kReverseName);
    Packet expectedQuery;
    for (int v : {0, 0, 1, 0, 0, 0}) expectedQuery.u16(v);
    expectedQuery.name(kReverse);
    expectedQuery.u16(12);
    expectedQuery.u16(1);
    EXPECT_EQ(query, expectedQuery.bytes);

    // "local" written once in the question area, pointed at from the answer.
    Packet compressed = Response({{12, Labels({"pi4"}, 0)}});
    // The pointer to offset 0 is only a placeholder of the right size. The packet's length does
    // not depend on the pointer's value, so it gives the offset at which "local" lands when
    // appended to the second packet.
    const int localAt = static_cast<int>(compressed.bytes.size());
    Packet pointerToLocal = Response({{12, Labels({"pi4"}, localAt)}});
    pointerToLocal.name({"local"});

    struct Case { const char* name; Packet packet; std::string expected; };
    // Each case changes one thing. Flags 0x8403 keep the response bit but carry error code 3,
    // while 0x0000 lacks the response bit. The label announcing 9 bytes has only 2 after it. Five
    // labels of 60 letters joined by four dots make 304 characters, above the limit of 253.
    const Case cases[] = {
        {"plain labels", Response({{12, Labels({"pi4", "local"})}}), "pi4.local"},
        {"compressed target", pointerToLocal, "pi4.local"},
        {"last valid answer wins", Response({{12, Labels({"old", "local"})}, {12, Labels({"new", "local"})}}),
         "new.local"},
        {"A records are ignored", Response({{1, {192, 168, 1, 42}}}), ""},
        {"backslash in a label", Response({{12, Labels({"pi\\4", "local"})}}), ""},
        {"space in a label", Response({{12, Labels({"pi 4", "local"})}}), ""},
        {"error code", Response({{12, Labels({"pi4", "local"})}}, 0x8403), ""},
        {"a query, not a response", Response({{12, Labels({"pi4", "local"})}}, 0x0000), ""},
        {"name past the data", Response({{12, {9, 'p', 'i'}}}), ""},
        {"longer than 253", Response({{12, Labels(std::vector<std::string>(5, std::string(60, 'a')))}}), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.packet), c.expected) << c.name;

    // A pointer loop inside the answer data itself.
    Packet loop = Response({});
    // An answer has 12 bytes before its data: owner 2, type 2, class 2, time to live 4, length 2.
    // With 43 bytes up to the end of the question, the data starts at 55, and the pointer stored
    // there refers to 55, itself.
    const int at = static_cast<int>(loop.bytes.size());
    Packet looped = Response({{12, {0xC0, static_cast<unsigned char>(at + 12)}}});
    EXPECT_EQ(Parse(looped), "");
    // An answer for another address does not count.
    Packet other = Response({{12, Labels({"pi4", "local"})}});
    EXPECT_EQ(network::ParsePtrResponse(other.bytes.data(), other.bytes.size(), "7.1.168.192.in-addr.arpa."), "");
    // Truncated packets never read past their end.
    Packet full = Response({{12, Labels({"pi4", "local"})}});
    // Tries every proper prefix, from zero bytes to one short of the whole packet.
    for (std::size_t n = 0; n < full.bytes.size(); ++n)
        EXPECT_EQ(network::ParsePtrResponse(full.bytes.data(), n, kReverseName), "") << n;
}

// Exercises the query over a real UDP socket, with a thread playing the device that answers.
TEST(DiscoveryMdns, QueryAgainstALoopbackResponder) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    const std::uint16_t port = ntohs(a.sin_port);
    std::vector<unsigned char> received;
    std::thread responder([&] {
        unsigned char buffer[1500];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) return;
        received.assign(buffer, buffer + n);
        // Two bytes are too few for a header. Sending them ahead of the real reply shows that a
        // useless datagram is skipped and does not end the wait.
        Packet junk;
        junk.u16(1);
        ::sendto(fd, junk.bytes.data(), junk.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        Packet reply = Response({{12, Labels({"pi4", "local"})}});
        ::sendto(fd, reply.bytes.data(), reply.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    });
    std::atomic<bool> stop{false};
    // The responder says "pi4.local"; the host name comes back without the ".local" ending.
    EXPECT_EQ(network::QueryHostName(Ip("192.168.1.42"), Ip("127.0.0.1"), port, {}, stop), "pi4");
    // `received` is written by the thread, so it may be read only after the join.
    responder.join();
    EXPECT_EQ(received, network::PtrQuery(kReverseName));

    // Nobody answers: empty after the answer window.
    const auto before = std::chrono::steady_clock::now();
    // The socket is still open but no longer read, so the query is queued and not refused, and the
    // call has to run out its time.
    EXPECT_EQ(network::QueryHostName(Ip("192.168.1.42"), Ip("127.0.0.1"), port, {}, stop), "");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    ::close(fd);
}

TEST(DiscoveryScan, FindsLoopbackServersAndBoards) {
    Listener ssh("127.77.0.9", "SSH-2.0-test\r\n");
    NeighborTable neighbors;
    neighbors[Ip("127.77.0.5")] = kPiMac;     // a board whose port 22 is closed
    neighbors[Ip("127.77.0.6")] = kOtherMac;  // something else, silent
    HardwareDiscovery discovery(network::LoopbackNetwork({{Ip("127.77.0.1"), Ip("255.255.255.0")}}, neighbors,
                                                         ssh.Port()));
    // A discovery that was never started does not count as finished, so WaitFinished makes sense
    // only after Start.
    EXPECT_FALSE(discovery.Snapshot().finished);
    discovery.Start();
    auto snapshot = WaitFinished(discovery);
    ASSERT_TRUE(snapshot.finished);
    // The subnet has 254 hosts and our own .1 is left out. The board at .5 is listed although its
    // port is closed, because its hardware address identifies it; .6 has neither a known
    // manufacturer nor a server and is omitted.
    EXPECT_EQ(snapshot.probed, 253);
    EXPECT_EQ(snapshot.blocked, 0);
    EXPECT_EQ(snapshot.devices, (std::vector<HardwareDevice>{{"127.77.0.5", "Raspberry Pi", false, ""},
                                                             {"127.77.0.9", "SSH server", true, ""}}));
}

namespace {

// A made-up network: no socket is ever opened.
network::NetworkSource FakeNetwork(std::atomic<int>& scans) {
    network::NetworkSource source;
    // The interfaces are read once for each scan, so this counts scans. The counter is captured by
    // reference and must outlive the discovery that uses the source.
    source.interfaces = [&scans] {
        ++scans;
        return std::vector<Interface>{{Ip("10.5.5.1"), Ip("255.255.255.0")}};
    };
    source.neighbors = [] {
        NeighborTable t;
        t[Ip("10.5.5.30")] = kPiMac;
        return t;
    };
    // Addresses ending in 9, 10 and 30 answer as SSH servers, those from 201 to 254 are blocked,
    // and the rest give nothing.
    source.probe = [](std::uint32_t address, std::atomic<bool> const&) {
        const int last = static_cast<int>(address & 0xFF);
        if (last == 30 || last == 10 || last == 9) return network::kProbeSsh;
        return last > 200 ? network::kProbeBlocked : 0;
    };
    source.host_name = [](std::uint32_t address, std::atomic<bool> const&) {
        return (address & 0xFF) == 30 ? std::string("pi4") : std::string();
    };
    return source;
}

}  // namespace

TEST(DiscoveryScan, OrderCountersAndRestart) {
    std::atomic<int> scans{0};
    HardwareDiscovery discovery(FakeNetwork(scans));
    discovery.Start();
    discovery.Start();  // the first scan ends and its results go
    auto snapshot = WaitFinished(discovery);
    // Both Start calls ran a scan, yet the counts below are those of one scan: the restart resets
    // them.
    EXPECT_EQ(scans.load(), 2);
    EXPECT_EQ(snapshot.probed, 253);
    // Last octets 201 to 254 make 54 blocked addresses, which still count among the 253 probed.
    EXPECT_EQ(snapshot.blocked, 54);
    // The board leads the list. After it .10 stands before .9, which is the order of the address
    // text, not of the numbers.
    EXPECT_EQ(snapshot.devices, (std::vector<HardwareDevice>{{"10.5.5.30", "Raspberry Pi", true, "pi4"},
                                                             {"10.5.5.10", "SSH server", true, ""},
                                                             {"10.5.5.9", "SSH server", true, ""}}));
}

TEST(DiscoveryScan, StopReturnsPromptlyAndLeavesAFinishedPartialList) {
    network::NetworkSource source;
    source.interfaces = [] { return std::vector<Interface>{{Ip("10.6.6.1"), Ip("255.255.255.0")}}; };
    source.neighbors = [] { return NeighborTable(); };
    // Left alone, one probe lasts at least 1000 * 5 ms, or five seconds. Stop can therefore meet
    // its 500 ms bound only if the flag reaches the running probes.
    source.probe = [](std::uint32_t, std::atomic<bool> const& stop) {
        for (int i = 0; i < 1000 && !stop.load(); ++i) std::this_thread::sleep_for(5ms);
        return 0;
    };
    HardwareDiscovery discovery(source);
    discovery.Start();
    // Gives the scan time to get going, so that Stop interrupts work in progress.
    std::this_thread::sleep_for(30ms);
    const auto before = std::chrono::steady_clock::now();
    discovery.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    auto snapshot = discovery.Snapshot();
    // A stopped scan also reports finished; only the lower probe count shows that it was cut
    // short.
    EXPECT_TRUE(snapshot.finished);
    EXPECT_LT(snapshot.probed, 253);
}

TEST(DiscoveryScan, DefaultSourceCanBeReplacedForTheWholeProcess) {
    // The replacement applies to the whole process and is not undone here, so a test running later
    // with a default-constructed discovery would get this source too.
    HardwareDiscovery::SetDefaultSource(network::LoopbackNetwork({{Ip("10.0.0.1"), Ip("255.255.255.0")}}, {}, 1));
    HardwareDiscovery discovery;  // a non-loopback interface is dropped: nothing to scan
    discovery.Start();
    auto snapshot = WaitFinished(discovery);
    EXPECT_TRUE(snapshot.finished);
    EXPECT_EQ(snapshot.probed, 0);
    EXPECT_TRUE(snapshot.devices.empty());
}
