/*
 * Keeps one process per folder by means of a file lock, and lets later ones reach the holder over
 * a Unix socket. TryClaim comes first: the process that gets First calls Listen, which starts a
 * thread running Serve, while one that gets Taken calls AskToRaise. The exchange is one fixed
 * request and one fixed answer per connection, with the peer's user checked at both ends. The
 * destructor stops the thread through a pipe, removes the socket and only then gives up the lock.
 */
#include "shared/core/single_instance.h"

#include "shared/core/local_socket.h"
#include "shared/core/private_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace shared::core {
namespace {

// Both sizes include the terminating zero, so the code sends and expects `sizeof - 1` bytes: 6 for
// the request and 3 for the answer.
constexpr char kRaise[] = "raise\n";
constexpr char kDone[] = "ok\n";

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address) {
    const std::string text = path.string();
    // Refuses a path that would leave no room for the terminating zero. With Linux's 108-byte
    // sun_path, the longest accepted path has 107 bytes.
    if (text.empty() || text.size() >= sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

// Waits up to `ms` for `events` on `fd`; true when they came.
bool WaitFor(int fd, short events, int ms) {
    struct pollfd p {
        fd, events, 0
    };
    int rc;
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    // A hang-up or error without the wanted event counts as not ready.
    return rc > 0 && (p.revents & events);
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder) : folder_(std::move(folder)) {}

// The order matters. The thread is joined before the descriptors it polls are closed, and the
// socket file is removed while the lock is still held, so it cannot be one that the next holder
// has just made.
SingleInstance::~SingleInstance() {
    if (server_.joinable()) {
        const char byte = 1;
        (void)!::write(wake_[1], &byte, 1);
        server_.join();
    }
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(SocketPath().c_str());
    }
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
    if (lock_ >= 0) ::close(lock_);
}

// After First, `lock_` stays open until destruction, as closing it releases the lock. The file
// itself is left in the folder: the lock decides, not whether the file exists.
SingleInstance::Claim SingleInstance::TryClaim(std::string* error) {
    if (!EnsurePrivateDir(folder_, error)) return Claim::Failed;
    // Close-on-exec keeps programs started from here from inheriting the descriptor, which would
    // hold the lock after this process ends.
    lock_ = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0) {
        if (error) *error = LockPath().string() + ": " + std::strerror(errno);
        return Claim::Failed;
    }
    int rc;
    do {
        rc = ::flock(lock_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return Claim::First;
    // Saved because close() may change errno.
    const int cause = errno;
    ::close(lock_);
    lock_ = -1;
    if (cause == EWOULDBLOCK) return Claim::Taken;
    if (error) *error = LockPath().string() + ": " + std::strerror(cause);
    return Claim::Failed;
}

bool SingleInstance::Listen(std::function<void()> on_raise) {
    // Needs a successful TryClaim, and refuses a second call while already listening.
    if (lock_ < 0 || listener_ >= 0) return false;
    sockaddr_un address;
    if (!MakeAddress(SocketPath(), address)) return false;
    // Whatever is there was left by an earlier holder of the lock.
    ::unlink(SocketPath().c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return false;
    // The folder is private; the peer's user is checked as well.
    const bool bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!bound || ::listen(listener_, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listener_);
        // Back to -1, so the destructor does not close it again and Listen can be called once
        // more.
        listener_ = -1;
        return false;
    }
    // Stored before the thread starts, since Serve reads it without a lock.
    on_raise_ = std::move(on_raise);
    server_ = std::thread([this] { Serve(); });
    return true;
}

// Handles one connection at a time; a client that connects and sends nothing holds up the others
// for at most the one-second wait.
void SingleInstance::Serve() {
    for (;;) {
        struct pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        // The wake pipe is looked at before the listener, so a stop request wins over a waiting
        // connection. Its byte is never read; being readable is enough.
        if (rc < 0 || fds[1].revents) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // The listener is non-blocking, so a connection that vanished after poll() gives an error
        // here instead of blocking the thread.
        if (fd < 0) continue;
        // recv fills at most 6 of the 7 bytes, so the last stays zero and strcmp has its
        // terminator.
        char request[sizeof kRaise] = {};
        const bool asked = PeerIsSameUser(fd) && WaitFor(fd, POLLIN, 1000) &&
                           ::recv(fd, request, sizeof request - 1, 0) == static_cast<ssize_t>(sizeof kRaise - 1) &&
                           std::strcmp(request, kRaise) == 0;
        if (asked) {
            // Called before the answer is sent, so the other process hears "ok" only after the
            // callback has returned.
            if (on_raise_) on_raise_();
            (void)!::send(fd, kDone, sizeof kDone - 1, MSG_NOSIGNAL);
        }
        ::close(fd);
    }
}

bool SingleInstance::AskToRaise(std::chrono::milliseconds wait) const {
    sockaddr_un address;
    if (!MakeAddress(SocketPath(), address)) return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The body runs before the deadline is tested, so even a zero `wait` makes one attempt.
    do {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && PeerIsSameUser(fd) &&
            ::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRaise - 1)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            char answer[sizeof kDone] = {};
            // An answer gets at least 100 ms however little time is left: with 30 ms to go it
            // still waits up to 100, so the call can last slightly longer than `wait`.
            const bool done = WaitFor(fd, POLLIN, static_cast<int>(std::max<long long>(left.count(), 100))) &&
                              ::recv(fd, answer, sizeof answer - 1, 0) == static_cast<ssize_t>(sizeof kDone - 1);
            ::close(fd);
            if (done) return true;
        } else {
            ::close(fd);
        }
        // The first may still be on its way to listening.
        ::usleep(50000);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace shared::core
