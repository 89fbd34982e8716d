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
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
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

// Opens `folder`, created with mode 0700 when missing. Whoever could replace
// it or write in it could take or fake every lock: a symbolic link, anything
// but a folder, another user's folder and one open to others are refused.
int OpenPrivateFolder(const std::filesystem::path& folder) {
    const std::string named = "The port-lock folder " + folder.string();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(named + " cannot be created: " + std::strerror(errno) + ".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            throw std::runtime_error(named + " is a symbolic link; remove it.");
        if (error == ENOTDIR) throw std::runtime_error(named + " is not a folder; remove it.");
        throw std::runtime_error(named + " cannot be opened: " + std::strerror(error) + ".");
    }
    struct stat st {};
    std::string wrong;
    if (::fstat(fd, &st) != 0)
        wrong = " cannot be read: " + std::string(std::strerror(errno)) + ".";
    else if (st.st_uid != ::getuid())
        wrong = " belongs to user " + std::to_string(st.st_uid) + ", not to you (user " + std::to_string(::getuid()) +
                "); remove it.";
    else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        wrong = " is open to other users (mode " + std::string(mode) + "); remove it.";
    }
    if (!wrong.empty()) {
        ::close(fd);
        throw std::runtime_error(named + wrong);
    }
    return fd;
}

// Opens and locks the file `name` in `folder`: its descriptor, or -1 when
// another process holds it (errno ENOENT when the folder is gone).
int TakeLock(int folder, const std::string& name) {
    for (;;) {
        const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            errno = EWOULDBLOCK;
            return -1;
        }
        // A holder removes its file before it lets go, so a lock taken on a
        // file that is no longer the one in the folder holds nothing: the
        // file there now decides.
        struct stat held {
        }, there{};
        if (::fstat(fd, &held) == 0 && ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == there.st_dev && held.st_ino == there.st_ino)
            return fd;
        ::close(fd);
    }
}

// Removes each lock's file, then lets go of it.
void Release(int folder, const std::vector<std::pair<int, std::string>>& locks) {
    for (const auto& [fd, name] : locks) {
        ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
}

}  // namespace

PortBlock::PortBlock(int blocks, const std::filesystem::path& folder) {
    folder_ = OpenPrivateFolder(folder);
    constexpr int kLowest = 20000;
    const int candidates = (FirstEphemeralPort() - kLowest) / 10 - blocks + 1;
    if (blocks < 1 || candidates <= 0) return;
    const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(candidates));
    for (int i = 0; i < candidates && first_ < 0; ++i) {
        const int first = kLowest + ((start + i) % candidates) * 10;
        std::vector<std::pair<int, std::string>> locks;
        bool taken = true;
        for (int block = 0; block < blocks && taken; ++block) {
            const std::string name = std::to_string(first + 10 * block);
            int lock = TakeLock(folder_, name);
            // The folder was removed (the end of another run) since it was
            // opened: a new one holds the locks from now on.
            if (lock < 0 && errno == ENOENT) {
                ::close(folder_);
                folder_ = OpenPrivateFolder(folder);
                lock = TakeLock(folder_, name);
            }
            if (lock >= 0) locks.emplace_back(lock, name);
            taken = lock >= 0 && BlockFree(first + 10 * block);
        }
        if (taken) {
            first_ = first;
            locks_ = std::move(locks);
        } else {
            Release(folder_, locks);
        }
    }
}

PortBlock::~PortBlock() {
    Release(folder_, locks_);
    if (folder_ >= 0) ::close(folder_);
}

std::filesystem::path PortLockFolder() { return "/tmp/brisquel-test-ports-" + std::to_string(::getuid()); }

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

bool WaitUntilListening(pid_t server, int port) {
    for (;;) {
        if (LoopbackListening(port)) return true;
        int status = 0;
        const pid_t ended = ::waitpid(server, &status, WNOHANG);
        if (ended == server || (ended < 0 && errno != EINTR)) return false;
        ::usleep(10'000);
    }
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
    started_ = WaitUntilListening(pid_, port);
    if (!started_) pid_ = -1;
}

LoopbackHttpServer::~LoopbackHttpServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace testsupport
