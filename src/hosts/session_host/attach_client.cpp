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

// Standard output, written without blocking: what the terminal cannot take
// yet waits here, and the socket is not read until it has gone. So the
// daemon sees that we are behind and slows the command down, while keys
// typed meanwhile still reach it. Holds at most what one read of the socket
// gave.
class TerminalOutput {
public:
    TerminalOutput() : flags_(::fcntl(STDOUT_FILENO, F_GETFL)) {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) ::fcntl(STDOUT_FILENO, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~TerminalOutput() { Restore(); }
    TerminalOutput(const TerminalOutput&) = delete;
    TerminalOutput& operator=(const TerminalOutput&) = delete;

    // Standard output as we found it (it may share its flags with standard
    // input and error).
    void Restore() {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) ::fcntl(STDOUT_FILENO, F_SETFL, flags_);
        flags_ = -1;
    }
    void Append(std::string_view data) { waiting_.Append(data); }
    bool Waiting() const { return !waiting_.Empty(); }
    // Writes what the terminal takes now. False when writing failed for
    // good; what waited is dropped then.
    bool Flush() {
        while (!waiting_.Empty()) {
            const ssize_t n = ::write(STDOUT_FILENO, waiting_.Data(), waiting_.Size());
            if (n > 0) {
                waiting_.Consume(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || Transient(errno)) return true;
            waiting_.Clear();
            return false;
        }
        return true;
    }
    // Writes everything, waiting for the terminal as long as it takes.
    void Drain() {
        while (Flush() && Waiting()) {
            struct pollfd p {
                STDOUT_FILENO, POLLOUT, 0
            };
            ::poll(&p, 1, -1);
        }
    }

private:
    int flags_;
    ByteQueue waiting_;
};

// Takes the daemon's frames as the bytes arrive. Output goes out as it
// comes, so a long replay reaches the terminal while it is still being
// received instead of after its last byte.
class FrameStream {
public:
    FrameStream(bool replay, int& exitCode, TerminalOutput& out) : replay_(replay), exitCode_(exitCode), out_(out) {}

    // Handles one read.
    void Take(const char* data, std::size_t length, bool& last) {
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
                    return;
                }
                type_ = header_[0];
                exit_.clear();
                if (type_ == frames::kFrameOutput && replay_) out_.Append(kReplayStart);
            }
            const std::size_t take = std::min(length, left_);
            if (type_ == frames::kFrameOutput)
                out_.Append(std::string_view(data, take));
            else if (type_ == frames::kFrameExit)
                exit_.append(data, take);
            data += take;
            length -= take;
            left_ -= take;
            if (left_ == 0) {
                if (type_ == frames::kFrameOutput && replay_) {
                    out_.Append(kReplayEnd);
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
    }

    // The daemon refused us: another client is attached.
    bool Busy() const { return busy_; }

private:
    bool replay_;
    bool busy_ = false;
    int& exitCode_;
    TerminalOutput& out_;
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
    TerminalOutput out;
    FrameStream incoming(replay, exitCode, out);
    static char buffer[frames::kSessionReadSize];
    bool last = false;
    bool done = false;
    // The daemon closed the connection while output was waiting for the
    // terminal: the rest is read once that has gone.
    bool hungUp = false;

    // The size goes first, at once: the daemon takes the connection as its
    // client on this first byte instead of waiting for one. Without a
    // terminal, or with one that has no size yet (its view has not measured
    // itself), an empty input frame (which types nothing) does the same and
    // the session keeps its size until a real one comes.
    winsize initial;
    if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &initial) == 0 && initial.ws_row > 0 && initial.ws_col > 0)
        frames::AppendFrame(outgoing.Back(), frames::kFrameResize,
                            std::string_view(reinterpret_cast<const char*>(&initial), sizeof initial));
    else
        frames::AppendFrame(outgoing.Back(), frames::kFrameInput, {});

    while (!done) {
        if (g_windowChanged) {
            g_windowChanged = 0;
            winsize ws;
            if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
                frames::AppendFrame(outgoing.Back(), frames::kFrameResize,
                                    std::string_view(reinterpret_cast<const char*>(&ws), sizeof ws));
        }
        // While the terminal is full the socket is not read; input and
        // window sizes still go out.
        const bool holding = out.Waiting();
        const short connectionEvents =
            static_cast<short>((holding ? 0 : POLLIN) | (outgoing.Empty() || hungUp ? 0 : POLLOUT));
        struct pollfd fds[3];
        fds[0] = {connectionEvents == 0 ? -1 : connection, connectionEvents, 0};
        fds[1] = {outgoing.Size() >= kOutgoingLimit ? -1 : STDIN_FILENO, POLLIN, 0};
        fds[2] = {holding ? STDOUT_FILENO : -1, POLLOUT, 0};
        int rc = ::ppoll(fds, 3, nullptr, &waitMask);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents != 0 && !out.Flush()) last = true;
        const short connected = fds[0].revents;
        if (holding && (connected & (POLLHUP | POLLERR))) {
            hungUp = true;
        } else if (!holding && (connected & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && !Transient(errno))) break;
            if (n > 0) {
                incoming.Take(buffer, static_cast<std::size_t>(n), last);
                if (!out.Flush()) last = true;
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
        if (!hungUp && (connected & POLLOUT)) {
            if (outgoing.Empty()) {
                if (last && !out.Waiting()) break;
                continue;
            }
            ssize_t n = ::send(connection, outgoing.Data(), outgoing.Size(), MSG_NOSIGNAL);
            if (n > 0) {
                outgoing.Consume(static_cast<std::size_t>(n));
            } else if (n < 0 && !Transient(errno)) {
                // Nothing more goes out; what the daemon sent is still read.
                hungUp = true;
                outgoing.Clear();
            }
        }
        // The exit code is the last thing the daemon sends: what came before
        // it reaches the terminal first.
        if (last && !out.Waiting()) done = true;
    }
    out.Drain();
    out.Restore();
    // Said while the terminal is still raw, as every message of ours.
    if (incoming.Busy()) std::fputs(kHeldElsewhere, stderr);
    if (haveAttributes) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    ::sigprocmask(SIG_SETMASK, &original, nullptr);
    ::close(connection);
    return exitCode;
}

}  // namespace session_host
