#include "support/loopback.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Whether `port` can be bound on the loopback of `family`; a family this
// computer does not have counts as free.
bool Bindable(int family, int type, int port) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno == EAFNOSUPPORT;
    int result;
    if (family == AF_INET) {
        sockaddr_in address = Loopback(port);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        const int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const bool absent = result != 0 && family == AF_INET6 && errno == EADDRNOTAVAIL;
    ::close(fd);
    return result == 0 || absent;
}

bool BlockFree(int first) {
    for (int port = first; port < first + 10; ++port)
        for (int family : {AF_INET, AF_INET6})
            for (int type : {SOCK_STREAM, SOCK_DGRAM})
                if (!Bindable(family, type, port)) return false;
    return true;
}

// The lowest port the kernel hands out for a connection's own end.
int FirstEphemeralPort() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > 0 ? low : 32768;
}

}  // namespace

PortBlock::PortBlock(int blocks) {
    const std::string folder = "/tmp/brisquel-test-ports-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    constexpr int kLowest = 20000;
    const int candidates = (FirstEphemeralPort() - kLowest) / 10 - blocks + 1;
    if (blocks < 1 || candidates <= 0) return;
    const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(candidates));
    for (int i = 0; i < candidates && first_ < 0; ++i) {
        const int first = kLowest + ((start + i) % candidates) * 10;
        std::vector<int> locks;
        bool taken = true;
        for (int block = 0; block < blocks && taken; ++block) {
            const std::string name = folder + "/" + std::to_string(first + 10 * block);
            const int lock = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock >= 0) locks.push_back(lock);
            taken = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && BlockFree(first + 10 * block);
        }
        if (taken) {
            first_ = first;
            locks_ = std::move(locks);
        } else {
            for (int lock : locks) ::close(lock);
        }
    }
}

PortBlock::~PortBlock() {
    for (int lock : locks_) ::close(lock);
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address = Loopback(0);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool LoopbackListening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

LoopbackHttpServer::LoopbackHttpServer(int port, int status) {
    const std::string script =
        "import http.server,sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        self.send_response(int(sys.argv[2])); self.send_header('Content-Length','0'); self.end_headers()\n"
        "    def log_message(self,*a): pass\n"
        "http.server.HTTPServer(('127.0.0.1',int(sys.argv[1])),H).serve_forever()\n";
    std::vector<std::string> args{"python3", "-c", script, std::to_string(port), std::to_string(status)};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return;
    }
    for (int i = 0; i < 200 && !started_; ++i) {
        started_ = LoopbackListening(port);
        if (!started_) ::usleep(25'000);
    }
}

LoopbackHttpServer::~LoopbackHttpServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace testsupport
