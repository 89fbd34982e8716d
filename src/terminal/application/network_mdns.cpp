// The multicast DNS reverse lookup of discovery: one PTR query for
// "<d>.<c>.<b>.<a>.in-addr.arpa." sent from an ephemeral port, so responders
// answer us directly, and a small parser for their replies.

#include "terminal/application/network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace terminal::application::network {
namespace {

// Held in host byte order like the other addresses here; QueryHostName converts it with htonl.
constexpr std::uint32_t kMdnsGroup = 0xE00000FBu;  // 224.0.0.251
constexpr std::uint16_t kMdnsPort = 5353;
constexpr int kAnswerWindowMs = 350;
// The answer window is waited out in slices of this length, so a raised stop flag is noticed
// within about 25 ms.
constexpr int kAnswerPollMs = 25;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kClassIn = 1;
constexpr std::size_t kNameLimit = 253;

// DNS numbers are big-endian: the bytes 0x00 0x0C give 12. Callers check that both bytes lie
// inside the packet.
std::uint16_t Read16(unsigned char const* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Reads the name at `offset`, following compression pointers, as raw labels
// joined with "." (no trailing dot). `next` is the offset after the name in
// place. False on a malformed or looping name.
bool ReadName(unsigned char const* data, std::size_t length, std::size_t offset, std::string& name,
              std::size_t& next, bool strict) {
    name.clear();
    bool jumped = false;
    int jumps = 0;
    std::size_t at = offset;
    for (;;) {
        if (at >= length) return false;
        const unsigned char label = data[at];
        if (label == 0) {
            // After a jump, `next` keeps the offset behind the first pointer, because that is
            // where the name ends in the record being walked.
            if (!jumped) next = at + 1;
            return true;
        }
        if ((label & 0xC0) == 0xC0) {
            // A pointer may lead back to itself, so the 33rd jump fails the name and bounds the
            // loop.
            if (at + 1 >= length || ++jumps > 32) return false;
            if (!jumped) next = at + 2;
            jumped = true;
            // The low 14 bits count from the start of the packet: C0 0C leads to offset 12, right
            // behind the header.
            at = static_cast<std::size_t>(((label & 0x3F) << 8) | data[at + 1]);
            continue;
        }
        // A label that ends exactly at the packet's end passes here, but the next round fails for
        // want of the closing zero byte.
        if (label > 63 || at + 1 + label > length) return false;  // 0x40/0x80 forms are not used
        if (!name.empty()) name.push_back('.');
        for (std::size_t i = 0; i < label; ++i) {
            const unsigned char c = data[at + 1 + i];
            if (strict && (c < '!' || c > '~' || c == '\\')) return false;
            name.push_back(static_cast<char>(c));
        }
        // The limit counts the joining dots and applies to strict reads, which ParsePtrResponse
        // uses for the target; owner names are only compared or skipped.
        if (strict && name.size() > kNameLimit) return false;
        at += 1 + label;
    }
}

// Works on copies, folds ASCII case only and drops one trailing dot, so ReverseName's dotted form
// equals the undotted form ReadName yields.
bool SameName(std::string a, std::string b) {
    auto lower = [](std::string& s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!s.empty() && s.back() == '.') s.pop_back();
    };
    lower(a);
    lower(b);
    return a == b;
}

}  // namespace

std::string ReverseName(std::uint32_t address) {
    return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
           std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24) + ".in-addr.arpa.";
}

std::vector<unsigned char> PtrQuery(std::string const& name) {
    std::vector<unsigned char> packet = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};  // id 0, one question
    std::size_t start = 0;
    while (start < name.size()) {
        // Each label becomes a length byte and its text, so "20." turns into 2, '2', '0'. A
        // trailing dot ends the loop without an empty label.
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        const std::size_t n = dot - start;
        // Lengths above 63 would set the bits that mark a compression pointer, and a zero would
        // end the name early.
        if (n == 0 || n > 63) return {};
        packet.push_back(static_cast<unsigned char>(n));
        packet.insert(packet.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    // The closing zero label, then type and class as two bytes each, high byte first.
    packet.insert(packet.end(), {0, 0, kTypePtr, 0, kClassIn});
    return packet;
}

std::string ParsePtrResponse(unsigned char const* data, std::size_t length, std::string const& name) {
    if (length < 12) return {};
    const std::uint16_t flags = Read16(data + 2);
    if (!(flags & 0x8000) || (flags & 0x000F) != 0) return {};  // a response without error
    const std::size_t questions = Read16(data + 4);
    // Answer, authority and additional records are counted together, so a matching PTR record
    // counts in whichever section it stands.
    const std::size_t records = static_cast<std::size_t>(Read16(data + 6)) + Read16(data + 8) + Read16(data + 10);
    std::size_t at = 12;
    std::string owner;
    for (std::size_t i = 0; i < questions; ++i) {
        if (!ReadName(data, length, at, owner, at, false) || at + 4 > length) return {};
        at += 4;
    }
    std::string found;
    for (std::size_t i = 0; i < records; ++i) {
        // A broken record ends the walk but keeps an answer already found, whereas a broken
        // question gives up the whole packet.
        if (!ReadName(data, length, at, owner, at, false) || at + 10 > length) break;
        const std::uint16_t type = Read16(data + at);
        const std::uint16_t klass = Read16(data + at + 2) & 0x7FFF;  // without the cache-flush bit
        // The fixed part is 10 bytes: type 2, class 2, time to live 4 and data size 2.
        const std::size_t size = Read16(data + at + 8);
        at += 10;
        if (at + size > length) break;
        std::string target;
        std::size_t after = 0;
        // The target is read against the whole packet because its pointers may lead outside the
        // record; `after` checks that its bytes in place stay within the record's data.
        if (type == kTypePtr && klass == kClassIn && SameName(owner, name) &&
            ReadName(data, length, at, target, after, true) && !target.empty() && after <= at + size)
            found = target;
        at += size;
    }
    return found;
}

std::string QueryHostName(std::uint32_t address, std::uint32_t destination, std::uint16_t port,
                          std::vector<std::uint32_t> const& multicastInterfaces, std::atomic<bool> const& stop) {
    if (stop.load()) return {};
    const std::string name = ReverseName(address);
    const std::vector<unsigned char> query = PtrQuery(name);
    // Left unbound, the socket gets its ephemeral port with the first send. Being non-blocking
    // lets the recv loop below end once the queue is empty.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination);
    to.sin_port = htons(port);
    bool sent = false;
    if (multicastInterfaces.empty()) {
        sent = ::sendto(fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
    } else {
        const unsigned char ttl = 255;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        for (std::uint32_t local : multicastInterfaces) {
            in_addr from{htonl(local)};
            // An interface that cannot be selected is skipped; one successful send is enough to
            // wait for an answer.
            if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &from, sizeof from) != 0) continue;
            if (::sendto(fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                sent = true;
        }
    }
    std::string found;
    const auto begin = std::chrono::steady_clock::now();
    while (sent && found.empty() && !stop.load()) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
        if (elapsed >= kAnswerWindowMs) break;
        pollfd p{fd, POLLIN, 0};
        // The last slice is cut to what remains: 340 ms into the window, poll waits 10 ms.
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(kAnswerPollMs, kAnswerWindowMs - elapsed)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (rc == 0) continue;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        unsigned char packet[9000];
        ssize_t n;
        // Takes every queued datagram before looking at `found`, so a later valid answer in the
        // same batch replaces an earlier one.
        while ((n = ::recv(fd, packet, sizeof packet, 0)) > 0) {
            std::string answer = ParsePtrResponse(packet, static_cast<std::size_t>(n), name);
            if (!answer.empty()) found = std::move(answer);
        }
    }
    ::close(fd);
    // A stop raised during the wait discards even an answer that arrived.
    if (stop.load()) return {};
    // Seven characters leave at least one before the suffix: "pi.local" becomes "pi".
    if (found.size() >= 7 && found.compare(found.size() - 6, 6, ".local") == 0) found.resize(found.size() - 6);
    return found;
}

std::string HostName(std::uint32_t address, std::atomic<bool> const& stop) {
    std::vector<std::uint32_t> locals;
    for (const Interface& i : Interfaces()) locals.push_back(i.address);
    // Without this return, the empty list would make QueryHostName send through the default route.
    if (locals.empty()) return {};
    return QueryHostName(address, kMdnsGroup, kMdnsPort, locals, stop);
}

}  // namespace terminal::application::network
