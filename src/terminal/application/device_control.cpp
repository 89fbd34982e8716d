/*
 * Sends one JSON request to a Python program on the device and brings back its JSON reply through
 * the control socket of the terminal's own ssh. Start turns the request into a line and hands it
 * to worker_, where Execute launches an ssh child, writes the line to its input, gathers its
 * output and picks out the reply, which TakeResult then collects. busy_ claims the single slot,
 * mutex_ guards result_, and the loop in Execute reads cancel_ on each pass. ConfigureSession has
 * to shape the interactive ssh first, because that session opens the socket named by Arguments.
 */
#include "terminal/application/device_control.h"

#include "shared/core/process_runner.h"
#include "shared/core/text_utils.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace terminal::application {
namespace {

// mkdtemp replaces the six trailing X characters, so they must stay last. The short path also
// keeps the socket path well under the length limit of a Unix socket address.
constexpr const char kFolderTemplate[] = "/tmp/brisquel-device-XXXXXX";
constexpr const char kPrefix[] = "BRISQUEL_DEVICE_V1:";
constexpr int kPollMs = 50;
constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kEchoedOutput = 1500;

boost::json::object Failure(std::string message) {
    boost::json::object reply;
    reply["ok"] = false;
    reply["error"] = std::move(message);
    return reply;
}

// Zeroes a request line whatever way Execute leaves.
struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() {
        if (!text.empty()) ::explicit_bzero(text.data(), text.size());
    }
};

// Zeroes the two named top-level strings in place. A new secret field of a request has to be added
// to this list.
void WipeSecretFields(boost::json::object& request) {
    for (const char* key : {"password", "admin_password"}) {
        if (auto* value = request.if_contains(key); value && value->is_string()) {
            boost::json::string& text = value->as_string();
            if (!text.empty()) ::explicit_bzero(text.data(), text.size());
        }
    }
}

// The compact JSON of the request and a line feed, written straight into one
// buffer of the right size so no stray copy of a password is left behind.
std::string SerializeLine(boost::json::object const& request) {
    char chunk[4096];
    // The first pass only measures. An object of 5000 bytes gives a reserve of 5001, so neither
    // the appends nor the final line feed reallocates and leaves an old buffer behind.
    std::size_t size = 0;
    {
        boost::json::serializer sr;
        sr.reset(&request);
        while (!sr.done()) size += sr.read(chunk, sizeof chunk).size();
    }
    std::string line;
    line.reserve(size + 1);
    boost::json::serializer sr;
    sr.reset(&request);
    while (!sr.done()) line.append(sr.read(chunk, sizeof chunk));
    line.push_back('\n');
    ::explicit_bzero(chunk, sizeof chunk);
    return line;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Appends what the pipe holds now; false once it is closed or failed.
bool ReadAvailable(int fd, std::string& output, std::size_t limit) {
    char buffer[kReadChunk];
    for (;;) {
        // Checked before each read, so the output can pass the limit by at most one chunk: with
        // 262144 it stops at 270336 bytes or less. The caller detects the excess by size, as true
        // here does not mean that the pipe was drained.
        if (output.size() > limit) return true;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

}  // namespace

DeviceControl::DeviceControl(terminal::model::HardwareConnection connection) : connection_(std::move(connection)) {
    char folder[sizeof kFolderTemplate];
    // mkdtemp writes the final name into its argument, so it needs a writable copy, terminating
    // NUL included.
    std::memcpy(folder, kFolderTemplate, sizeof kFolderTemplate);
    if (!::mkdtemp(folder)) throw std::runtime_error("Could not create a private SSH control directory.");
    directory_ = folder;
    socketPath_ = directory_ + "/ssh";
}

DeviceControl::~DeviceControl() {
    cancel_ = true;
    // The worker uses this object's members, so it must end before they and the folder go away.
    if (worker_.joinable()) worker_.join();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void DeviceControl::ConfigureSession(std::vector<std::string>& arguments, SshPassword const*) const {
    // ssh takes the first value it obtains for an option, so in front these win over later ones,
    // and they stay ahead of the host.
    arguments.insert(arguments.begin(), {"-o", "ControlMaster=yes", "-o", "ControlPersist=no", "-S", socketPath_});
}

std::vector<std::string> DeviceControl::Arguments(std::string const& command, bool terminal) const {
    // ssh would open a connection of its own if the master were gone. The proxy command "false"
    // makes that attempt fail, and batch mode keeps it from prompting.
    return {terminal ? "-tt" : "-T",
            "-S", socketPath_,
            "-o", "ControlMaster=no",
            "-o", "ProxyCommand=false",
            "-o", "BatchMode=yes",
            "-o", "StrictHostKeyChecking=yes",
            "-o", "ConnectTimeout=5",
            "-o", "ServerAliveInterval=10",
            "-o", "ServerAliveCountMax=2",
            "-p", std::to_string(connection_.port),
            "-l", connection_.username,
            connection_.host,
            command};
}

std::string DeviceControl::Quote(std::string const& text) { return shared::core::ShellQuote(text); }

std::string DeviceControl::Script() {
    // Python reads the JSON string as a string literal, so quotes and line feeds of the source
    // travel as escapes.
    return "SOURCE=" + boost::json::serialize(boost::json::string(DeviceAgentSource())) + ";exec(SOURCE);main()";
}

int DeviceControl::TimeoutFor(boost::json::object const& request) {
    const auto* action = request.if_contains("action");
    if (!action || !action->is_string()) return 60;
    const std::string_view name = action->as_string();
    if (name == "identity" || name == "status" || name == "bluetooth_list") return 12;
    if (name == "wifi_list" || name == "services" || name == "services_catalog" || name == "bluetooth_scan") return 20;
    return 60;
}

bool DeviceControl::Start(boost::json::object request) {
    // The exchange claims the slot in one step. Each way out that starts no worker must give it
    // back, or later calls would be refused for good.
    if (busy_.exchange(true)) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (result_) {
            busy_ = false;
            return false;
        }
    }
    // The previous worker has already published its result, so this wait is short. Assigning to a
    // thread that is still joinable would end the program.
    if (worker_.joinable()) worker_.join();
    // Reset after the join, so a Cancel meant for an earlier request does not stop this one.
    cancel_ = false;
    const int timeout = TimeoutFor(request);
    // The line carries any password of the request: every copy is zeroed,
    // also when no worker can be started.
    std::shared_ptr<std::string> line(new std::string(SerializeLine(request)), [](std::string* text) {
        if (!text->empty()) ::explicit_bzero(text->data(), text->size());
        delete text;
    });
    // Must follow SerializeLine, which still needs the real values.
    WipeSecretFields(request);
    try {
        worker_ = std::thread([this, timeout, line] {
            boost::json::object reply;
            try {
                reply = Execute(std::move(*line), timeout);
            } catch (const std::exception& e) {
                reply = Failure(e.what());
            }
            // The result and the cleared flag change under one lock, so whoever sees busy_ false
            // and takes the lock also sees the result.
            std::lock_guard<std::mutex> lock(mutex_);
            result_ = std::move(reply);
            busy_ = false;
        });
    } catch (const std::system_error& e) {
        busy_ = false;
        throw std::system_error(e.code(), "thread constructor failed");
    }
    return true;
}

std::optional<boost::json::object> DeviceControl::TakeResult() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_.load() || !result_) return std::nullopt;
    std::optional<boost::json::object> out = std::move(result_);
    // A moved-from optional still counts as filled, and Start would go on refusing requests
    // without this reset.
    result_.reset();
    return out;
}

void DeviceControl::Cancel() { cancel_ = true; }

boost::json::object DeviceControl::Execute(std::string line, int timeoutSeconds) {
    WipeOnExit wipe{line};
    int input[2];
    // A socket pair rather than a pipe, because send with MSG_NOSIGNAL works only on sockets. A
    // child that exits early then gives an error instead of SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return Failure("Cannot open command input.");
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return Failure("Cannot open command output.");
    }
    // The program travels in the command and the request through standard input, which keeps
    // passwords out of the process arguments.
    const std::string command = "python3 -c " + Quote(Script());
    std::vector<std::string> argumentStrings = {program_};
    for (auto& a : Arguments(command, false)) argumentStrings.push_back(std::move(a));
    // The child leads its own group: a time-out kills ssh with all it started.
    shared::core::StartOptions streams;
    streams.input = input[1];
    streams.output = output[1];
    streams.errors = output[1];
    streams.own_group = true;
    // The parent must close its copies of the child's ends afterwards, or the output pipe would
    // never report its end.
    const pid_t child = shared::core::StartProcess(argumentStrings, streams);
    ::close(input[1]);
    ::close(output[1]);
    if (child < 0) {
        ::close(input[0]);
        ::close(output[0]);
        return Failure("Could not launch SSH.");
    }
    int send = input[0];
    const int receive = output[0];
    SetNonBlocking(send);
    SetNonBlocking(receive);

    std::string text;
    std::size_t sent = 0;
    bool exited = false;
    bool tooLarge = false;
    bool outputOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        if (cancel_.load() || std::chrono::steady_clock::now() >= deadline) break;
        const bool sending = sent < line.size();
        // poll skips negative descriptors. With both at -1 it is a plain 50 ms pause, where a
        // closed pipe would wake it at once on each pass.
        pollfd fds[2] = {{outputOpen ? receive : -1, POLLIN, 0}, {sending ? send : -1, POLLOUT, 0}};
        const int rc = ::poll(fds, 2, kPollMs);
        if (rc < 0 && errno != EINTR) break;
        if (sending && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::send(send, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) sent = line.size();
            // Closing the write side gives the remote reader its end of input.
            if (sent >= line.size()) ::shutdown(send, SHUT_WR);
        }
        if (outputOpen) outputOpen = ReadAvailable(receive, text, kReplyLimit);
        if (text.size() > kReplyLimit) {
            tooLarge = true;
            break;
        }
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        // ECHILD means the child has already been reaped elsewhere, which counts as an exit too.
        if (done == child || (done < 0 && errno == ECHILD)) {
            // Output written between the last read and the exit is still in the pipe and may hold
            // the reply.
            if (text.size() <= kReplyLimit && outputOpen) ReadAvailable(receive, text, kReplyLimit);
            exited = true;
            break;
        }
    }
    ::explicit_bzero(line.data(), line.size());
    if (!exited) {
        ::kill(-child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(send);
    ::close(receive);

    // Comes first, so a reply that arrived along with a cancel is dropped.
    if (cancel_.load())
        return Failure("Stopped waiting. A command already sent may still finish on the device. Refresh to check its "
                       "state.");
    if (exited) {
        // ssh messages and remote output share this text, so the last marker counts. The marker
        // has 19 characters without its NUL: found at 30, the JSON starts at 49. Anything but
        // white space after the JSON makes the parse fail.
        const auto at = text.rfind(kPrefix);
        if (at == std::string::npos)
            return Failure("The device did not confirm the result. Check SSH and Python 3, then refresh before retrying "
                           "a change. " + text.substr(0, kEchoedOutput));
        boost::system::error_code error;
        boost::json::value reply = boost::json::parse(std::string_view(text).substr(at + sizeof kPrefix - 1), error);
        if (error || !reply.is_object()) return Failure("The device returned an invalid response.");
        return std::move(reply.as_object());
    }
    if (tooLarge) return Failure("Device response was too large.");
    return Failure("The device did not respond in time. Check the SSH connection and refresh.");
}

}  // namespace terminal::application
