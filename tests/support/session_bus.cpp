#include "support/session_bus.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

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

// The first `count` lines the daemon prints on `fd`, within a few seconds.
std::vector<std::string> ReadLines(int fd, std::size_t count) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto lines = [&] { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); };
    while (lines() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; out.size() < count && std::getline(in, line);) out.push_back(line);
    return out;
}

// Makes `bus` the session bus of this process and of the processes it
// starts, marked as a test's own so that test processes among them keep it.
void UseSessionBus(const SessionBus& bus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    ::setenv(kOwnBus, bus.Address().c_str(), 1);
    for (const char* name : {"DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "DBUS_SESSION_BUS_PID"}) ::unsetenv(name);
}

}  // namespace

// The daemon is no child of the test (tests check that every child of
// theirs was reaped): a shell started through a double fork runs it, and
// ends it and removes its folder once the lifeline pipe closes, which
// happens when the test process ends in whatever way.
SessionBus::SessionBus(const std::filesystem::path& serviceDir) : owner_(::getpid()) {
    // In the run's temporary folder, unless its socket's path would not fit
    // a socket address there.
    std::string pattern = (std::filesystem::temp_directory_path() / "brisquel-bus-XXXXXX").string();
    if (pattern.size() + sizeof "/bus" > sizeof(sockaddr_un::sun_path)) pattern = "/tmp/brisquel-bus-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    const std::filesystem::path socket = dir_ / "bus";
    const std::string config = (dir_ / "bus.conf").string();
    WriteFile(config, Config(socket, serviceDir));
    int lifeline[2], printed[2];
    if (::access(kDaemon, X_OK) != 0 || ::pipe2(lifeline, O_CLOEXEC) != 0) return;
    if (::pipe2(printed, O_CLOEXEC) != 0) {
        ::close(lifeline[0]);
        ::close(lifeline[1]);
        return;
    }
    const std::string own = "unix:path=" + socket.string();
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() != 0) ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(lifeline[0], 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The daemon closes each after writing: one descriptor each.
        ::dup2(printed[1], 3);
        ::dup2(printed[1], 4);
        // Services it starts find it as their session bus.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", own.c_str(), 1);
        ::signal(SIGPIPE, SIG_DFL);
        const char* script =
            "\"$0\" --nofork --nopidfile --nosyslog --config-file=\"$1/bus.conf\" --print-address=3 --print-pid=4 & "
            "read -r _; kill $!; wait; rm -rf \"$1\"";
        ::execl("/bin/sh", "sh", "-c", script, kDaemon, dir_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(lifeline[0]);
    ::close(printed[1]);
    if (middle > 0) ::waitpid(middle, nullptr, 0);
    lifeline_ = lifeline[1];
    // The address, then the process id.
    const std::vector<std::string> lines = middle > 0 ? ReadLines(printed[0], 2) : std::vector<std::string>{};
    ::close(printed[0]);
    if (lines.size() == 2 && lines[0].rfind("unix:", 0) == 0) {
        address_ = lines[0];
        pid_ = std::atoi(lines[1].c_str());
    }
}

SessionBus::~SessionBus() {
    // A forked copy of the test leaves the daemon and the folder alone.
    if (::getpid() != owner_) return;
    if (pid_ > 1) ::kill(pid_, SIGTERM);
    if (lifeline_ >= 0) ::close(lifeline_);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

void WriteBusService(const std::filesystem::path& serviceDir, const std::string& name, const std::string& command) {
    WriteFile(serviceDir / (name + ".service"), "[D-BUS Service]\nName=" + name + "\nExec=" + command + "\n");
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
        UseSessionBus(*own);
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brisquel-test-bus", 1);
    ::unsetenv(kOwnBus);
}

}  // namespace testsupport
