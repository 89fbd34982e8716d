#include "hosts/session_host/attach_client.h"

#include "hosts/session_host/byte_queue.h"
#include "terminal/domain/session_frame.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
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
constexpr const char kHeldElsewhere[] = "Brisquel: this session is open in another terminal.\r\n";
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
            struct pollfd p {
                STDOUT_FILENO, POLLOUT, 0
            };
            ::poll(&p, 1, 100);
        }
    }
    return true;
}

// Takes the daemon's frames as the bytes arrive. Output is written through
// as it comes, so a long replay reaches the terminal while it is still being
// received instead of after its last byte.
class FrameStream {
public:
    FrameStream(bool replay, int& exitCode) : replay_(replay), exitCode_(exitCode) {}

    // Handles one read; false when writing to the terminal failed for good.
    bool Take(const char* data, std::size_t length, bool& last) {
        bool ok = true;
        while (length > 0) {
            if (header_.size() < frames::kFrameHeaderSize) {
                const std::size_t take = std::min(length, frames::kFrameHeaderSize - header_.size());
                header_.append(data, take);
                data += take;
                length -= take;
                if (header_.size() < frames::kFrameHeaderSize) break;
                const auto* h = reinterpret_cast<const unsigned char*>(header_.data());
                left_ = (std::size_t(h[1]) << 24) | (std::size_t(h[2]) << 16) | (std::size_t(h[3]) << 8) | h[4];
                if (left_ > frames::kMaxFramePayload) {
                    // A length nobody sends: drop what is buffered and start over.
                    header_.clear();
                    return ok;
                }
                type_ = header_[0];
                exit_.clear();
                if (type_ == frames::kFrameOutput && replay_) ok = WriteAll(kReplayStart) && ok;
            }
            const std::size_t take = std::min(length, left_);
            if (type_ == frames::kFrameOutput)
                ok = WriteAll(std::string_view(data, take)) && ok;
            else if (type_ == frames::kFrameExit)
                exit_.append(data, take);
            data += take;
            length -= take;
            left_ -= take;
            if (left_ == 0) {
                if (type_ == frames::kFrameOutput && replay_) {
                    ok = WriteAll(kReplayEnd) && ok;
                    replay_ = false;
                } else if (type_ == frames::kFrameExit) {
                    exitCode_ = std::atoi(exit_.c_str());
                    last = true;
                } else if (type_ == frames::kFrameBusy) {
                    busy_ = true;
                    last = true;
                }
                header_.clear();
            }
        }
        return ok;
    }

    // The daemon refused us: another client is attached.
    bool Busy() const { return busy_; }

private:
    bool replay_;
    bool busy_ = false;
    int& exitCode_;
    std::string header_;
    std::size_t left_ = 0;
    char type_ = 0;
    std::string exit_;
};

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
    // The window change is let in only while waiting in ppoll, so it cannot
    // slip in between the check and the wait; the wait needs no timeout.
    sigset_t windowChange, original;
    ::sigemptyset(&windowChange);
    ::sigaddset(&windowChange, SIGWINCH);
    ::sigprocmask(SIG_BLOCK, &windowChange, &original);
    sigset_t waitMask = original;
    ::sigdelset(&waitMask, SIGWINCH);
    int flags = ::fcntl(connection, F_GETFL);
    if (flags >= 0) ::fcntl(connection, F_SETFL, flags | O_NONBLOCK);

    int exitCode = 1;
    ByteQueue outgoing;
    FrameStream incoming(replay, exitCode);
    static char buffer[frames::kSessionReadSize];
    bool last = false;
    bool done = false;

    // The size goes first, at once: the daemon takes the connection as its
    // client on this first byte instead of waiting for one. Without a
    // terminal, an empty input frame (which types nothing) does the same.
    winsize initial;
    if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &initial) == 0)
        frames::AppendFrame(outgoing.Back(), frames::kFrameResize,
                            std::string_view(reinterpret_cast<const char*>(&initial), sizeof initial));
    else
        frames::AppendFrame(outgoing.Back(), frames::kFrameInput, {});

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
        int rc = ::ppoll(fds, 2, nullptr, &waitMask);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && !Transient(errno))) break;
            if (n > 0 && !incoming.Take(buffer, static_cast<std::size_t>(n), last)) last = true;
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
            if (n > 0)
                outgoing.Consume(static_cast<std::size_t>(n));
            else if (n < 0 && !Transient(errno))
                break;
        }
        if (last) done = true;
    }
    // Said while the terminal is still raw, as every message of ours.
    if (incoming.Busy()) std::fputs(kHeldElsewhere, stderr);
    if (haveAttributes) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    ::sigprocmask(SIG_SETMASK, &original, nullptr);
    ::close(connection);
    return exitCode;
}

}  // namespace session_host
