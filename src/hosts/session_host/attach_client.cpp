#include "hosts/session_host/attach_client.h"

#include "hosts/session_host/byte_queue.h"
#include "terminal/domain/session_frame.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace session_host {
namespace {

namespace frames = terminal::domain;

constexpr std::string_view kReplayStart = "\x1b]777;brisquel;replay-start\x07";
constexpr std::string_view kReplayEnd = "\x18\x1b]777;brisquel;replay-end\x07";
constexpr std::size_t kInputReadSize = 8192;
constexpr std::size_t kOutgoingLimit = 4194304;

volatile sig_atomic_t g_windowChanged = 0;

void OnWindowChange(int) { g_windowChanged = 1; }

bool Transient(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

// Writes everything to standard output. False on a lasting error.
bool WriteAll(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && !Transient(errno)) return false;
        if (n < 0 && errno != EINTR) {
            // A non-blocking standard output that is full: wait until it drains.
            struct pollfd p{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    return true;
}

}  // namespace

int RunAttachClient(int connection, bool replay) {
    struct termios saved;
    const bool haveAttributes = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveAttributes) {
        struct termios raw = saved;
        ::cfmakeraw(&raw);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnWindowChange;
    ::sigaction(SIGWINCH, &sa, nullptr);
    int flags = ::fcntl(connection, F_GETFL);
    if (flags >= 0) ::fcntl(connection, F_SETFL, flags | O_NONBLOCK);

    int exitCode = 1;
    ByteQueue outgoing;
    frames::FrameReader incoming;
    static char buffer[frames::kSessionReadSize];
    bool last = false;
    bool done = false;

    while (!done) {
        if (g_windowChanged) {
            g_windowChanged = 0;
            winsize ws;
            if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0)
                frames::AppendFrame(outgoing.Back(), frames::kFrameResize,
                                    std::string_view(reinterpret_cast<const char*>(&ws), sizeof ws));
        }
        struct pollfd fds[2];
        fds[0] = {connection, static_cast<short>(POLLIN | (outgoing.Empty() ? 0 : POLLOUT)), 0};
        fds[1] = {outgoing.Size() >= kOutgoingLimit ? -1 : STDIN_FILENO, POLLIN, 0};
        int rc = ::poll(fds, 2, 100);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && !Transient(errno))) break;
            if (n > 0) incoming.Append(buffer, static_cast<std::size_t>(n));
            char type;
            std::string_view payload;
            while (incoming.Next(type, payload)) {
                if (type == frames::kFrameOutput) {
                    bool ok = true;
                    if (replay) {
                        ok = WriteAll(kReplayStart) && WriteAll(payload) && WriteAll(kReplayEnd);
                        replay = false;
                    } else {
                        ok = WriteAll(payload);
                    }
                    if (!ok) last = true;
                } else if (type == frames::kFrameExit) {
                    exitCode = std::atoi(std::string(payload).c_str());
                    last = true;
                }
            }
        }
        if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char input[kInputReadSize];
            ssize_t n = ::read(STDIN_FILENO, input, sizeof input);
            if (n == 0 || (n < 0 && !Transient(errno))) break;
            if (n > 0)
                frames::AppendFrame(outgoing.Back(), frames::kFrameInput,
                                    std::string_view(input, static_cast<std::size_t>(n)));
        }
        if (fds[0].revents & POLLOUT) {
            if (outgoing.Empty()) {
                if (last) break;
                continue;
            }
            ssize_t n = ::send(connection, outgoing.Data(), outgoing.Size(), MSG_NOSIGNAL);
            if (n > 0) outgoing.Consume(static_cast<std::size_t>(n));
            else if (n < 0 && !Transient(errno)) break;
        }
        if (last) done = true;
    }
    if (haveAttributes) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    ::close(connection);
    return exitCode;
}

}  // namespace session_host
