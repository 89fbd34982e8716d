// brisquel_ssh_askpass <prompt>
//
// The askpass program ssh runs for a terminal of the application: it asks the
// application over the socket named by BRISQUEL_ASKPASS_SOCKET, and falls back
// to asking on the controlling terminal. The answer goes to standard output
// with a newline. No heap, no threads: every buffer is on main's stack and
// anything that held a password is wiped before the process ends.

#include "shared/core/process_setup.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::size_t kPromptLimit = 3500;
constexpr std::size_t kMaxSocketPath = 103;
constexpr int kReplyWaitMs = 1500;

// Shared with the signal handler.
volatile sig_atomic_t g_restore = 0;
int g_terminal = -1;
struct termios g_saved;

bool WriteAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void OnSignal(int) {
    if (g_restore) ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
    ::_exit(1);
}

// The answer and its newline; the newline only after a good answer write.
int Answer(const char* bytes, std::size_t length) {
    bool ok = WriteAll(STDOUT_FILENO, bytes, length) && WriteAll(STDOUT_FILENO, "\n", 1);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    const char* prompt = argv[1];
    const std::size_t promptLength = std::strlen(prompt);
    if (promptLength > kPromptLimit) return 1;
    // SIGPIPE ignored, and nothing blocked that a caller left: Ctrl-C at the
    // terminal prompt must reach the handler that gives the echo back.
    shared::core::InitProgramSignals();

    const char* mode = std::getenv("SSH_ASKPASS_PROMPT");
    const bool confirm = mode && std::strcmp(mode, "confirm") == 0;

    const char* socketPath = std::getenv("BRISQUEL_ASKPASS_SOCKET");
    if (!confirm && socketPath && std::strlen(socketPath) <= kMaxSocketPath) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            struct sockaddr_un address;
            std::memset(&address, 0, sizeof address);
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socketPath, std::strlen(socketPath));
            char request[4096];
            std::memset(request, 0, sizeof request);
            std::memcpy(request, "password\n", 9);
            std::memcpy(request + 9, prompt, promptLength);
            const std::size_t requestLength = promptLength + 10;  // with the NUL
            if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0 &&
                WriteAll(fd, request, requestLength)) {
                char reply[1025];
                std::memset(reply, 0, sizeof reply);
                std::size_t received = 0;
                while (received < sizeof reply) {
                    struct pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, kReplyWaitMs) <= 0) break;
                    ssize_t n = ::read(fd, reply + received, sizeof reply - received);
                    if (n <= 0) break;
                    received += static_cast<std::size_t>(n);
                }
                ::close(fd);
                fd = -1;
                const std::size_t length =
                    (static_cast<std::size_t>(static_cast<unsigned char>(reply[0])) << 8) |
                    static_cast<unsigned char>(reply[1]);
                if (received >= 3 && length == received - 2) {
                    int status = Answer(reply + 2, length);
                    ::explicit_bzero(reply, sizeof reply);
                    return status;
                }
                ::explicit_bzero(reply, sizeof reply);
            }
            if (fd >= 0) ::close(fd);
        }
    }

    // The terminal prompt.
    g_terminal = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (g_terminal < 0) return 1;
    if (::tcgetattr(g_terminal, &g_saved) != 0) return 1;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    struct termios changed = g_saved;
    if (!confirm) changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(g_terminal, TCSAFLUSH, &changed) != 0) {
        ::close(g_terminal);
        return 1;
    }
    g_restore = 1;
    if (!confirm) WriteAll(g_terminal, "\r\nAuthentication requires input.\r\n", 34);
    WriteAll(g_terminal, prompt, promptLength);

    char line[1024];
    std::memset(line, 0, sizeof line);
    std::size_t length = 0;
    bool haveLine = false;
    while (length < 1023) {
        char c;
        ssize_t n = ::read(g_terminal, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\r' || c == '\n') {
            haveLine = true;
            break;
        }
        line[length++] = c;
    }
    ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
    g_restore = 0;
    if (!confirm) WriteAll(g_terminal, "\r\n", 2);
    ::close(g_terminal);
    g_terminal = -1;

    int status = haveLine ? Answer(line, length) : 1;
    ::explicit_bzero(line, sizeof line);
    return status;
}
