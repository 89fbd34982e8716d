#include "support/session_bus.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

namespace testsupport {
namespace {

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kOwnBus = "BRISQUEL_TEST_SESSION_BUS";

std::string Config(const std::filesystem::path& socket, const std::filesystem::path& serviceDir) {
    std::string text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <keep_umask/>\n"
        "  <listen>unix:path=" +
        socket.string() +
        "</listen>\n"
        "  <auth>EXTERNAL</auth>\n";
    if (!serviceDir.empty()) text += "  <servicedir>" + serviceDir.string() + "</servicedir>\n";
    text +=
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";
    return text;
}

// The first line the daemon prints on `fd`, within a few seconds.
std::string ReadAddress(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = line.find('\n');
    return end == std::string::npos ? "" : line.substr(0, end);
}

}  // namespace

SessionBus::SessionBus(const std::filesystem::path& serviceDir) : owner_(::getpid()) {
    char pattern[] = "/tmp/brisquel-bus-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    const std::filesystem::path socket = dir_ / "bus";
    const std::string config = (dir_ / "bus.conf").string();
    WriteFile(config, Config(socket, serviceDir));
    int pipeFds[2];
    if (::access(kDaemon, X_OK) != 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    const std::string own = "unix:path=" + socket.string();
    const std::string configArgument = "--config-file=" + config;
    const std::string printArgument = "--print-address=" + std::to_string(pipeFds[1]);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Gone with the test process, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        ::fcntl(pipeFds[1], F_SETFD, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Services it starts find it as their session bus.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", own.c_str(), 1);
        ::signal(SIGPIPE, SIG_DFL);
        ::execl(kDaemon, kDaemon, "--nofork", "--nopidfile", "--nosyslog", configArgument.c_str(),
                printArgument.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid_ > 0) address_ = ReadAddress(pipeFds[0]);
    ::close(pipeFds[0]);
}

SessionBus::~SessionBus() {
    // A forked copy of the test leaves the daemon and the folder alone.
    if (::getpid() != owner_) return;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

void WriteBusService(const std::filesystem::path& serviceDir, const std::string& name, const std::string& command) {
    WriteFile(serviceDir / (name + ".service"), "[D-BUS Service]\nName=" + name + "\nExec=" + command + "\n");
}

void HandSessionBusToChildren(const SessionBus& bus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    ::setenv(kOwnBus, bus.Address().c_str(), 1);
    for (const char* name : {"DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "DBUS_SESSION_BUS_PID"}) ::unsetenv(name);
}

void IsolateFromTheDesktop() {
    const char* desktop = std::getenv("BRISQUEL_TEST_DESKTOP");
    if (desktop && std::strcmp(desktop, "1") == 0) return;
    ::unsetenv("WAYLAND_DISPLAY");
    // The bus has no accessibility service to announce windows to, and no
    // settings service: what the toolkit saves (a file chooser's last
    // folder) stays in memory.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    const char* given = std::getenv(kOwnBus);
    const char* current = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (given && current && *given && std::strcmp(given, current) == 0) return;
    // Lives as long as the process; a bus that cannot start still shuts the
    // user's out (an address nobody listens on, never an autolaunched one).
    static const auto own = std::make_unique<SessionBus>();
    if (own->Started()) {
        HandSessionBusToChildren(*own);
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brisquel-test-bus", 1);
    ::unsetenv(kOwnBus);
}

}  // namespace testsupport
