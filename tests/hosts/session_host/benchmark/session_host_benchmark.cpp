// Side-by-side timings of brisquel_session_host and dtach on this machine:
//   (a) throughput: a command writes 256 MiB to its terminal; the attach
//       client (started with `start`) writes it to /dev/null;
//   (b) attach: time until a fresh `attach` has delivered a full 4 MiB
//       replay. dtach keeps no output, so its figure is the time until a
//       program that repaints 4 MiB on SIGWINCH (`-r winch`) has delivered it.
//   (c) memory: the resident size of the session host's daemon when idle,
//       fresh and after the 256 MiB of (a) went through it;
//   (d) idle wake-ups: ten detached sessions whose commands sleep; the
//       times their daemons (dtach's masters) were scheduled in 10 s, from
//       the third field of /proc/<pid>/schedstat, per second for all ten.
// The two programs take turns in every round; each figure is reported as
// minimum, median and maximum over the rounds.
// Usage: session_host_benchmark [rounds] [idle]   ("idle": only (d))
// BRISQUEL_SESSION_HOST names another session host binary to measure.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string g_host = std::string(BRISQUEL_BIN_DIR) + "/brisquel_session_host";
std::string g_folder;

// Starts argv with a pseudo-terminal as standard input and `out` as
// standard output; returns the pid. `terminal` receives the master side.
pid_t Spawn(const std::vector<std::string>& args, int out, int& terminal) {
    int slave;
    winsize ws{};
    ws.ws_row = 50;
    ws.ws_col = 200;
    if (::openpty(&terminal, &slave, nullptr, nullptr, &ws) != 0) std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(out, 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(argv[0], argv.data());
        ::_exit(126);
    }
    ::close(slave);
    return pid;
}

int WaitFor(pid_t pid) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The daemon of `socket`: our re-parented child with the path on its command
// line (and `verb`, when given).
pid_t DaemonOf(const std::string& socket, const std::string& verb = "start") {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (all.find(socket + '\0') == std::string::npos || all.find(verb) == std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == ::getpid()) return std::stoi(name);
    }
    return -1;
}

// Resident size in MiB, or -1.
double ResidentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

double g_freshMiB = -1;

void WaitForFile(const std::string& path);

// How often `pid` has been scheduled so far, or -1.
long long TimesScheduled(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long onCpu = 0, waiting = 0, slices = -1;
    if (!(schedstat >> onCpu >> waiting >> slices)) return -1;
    return slices;
}

// Wake-ups per second of all `daemons` together over `seconds`.
double WakeUpsPerSecond(const std::vector<pid_t>& daemons, int seconds) {
    long long before = 0, after = 0;
    for (pid_t pid : daemons) before += TimesScheduled(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (pid_t pid : daemons) after += TimesScheduled(pid);
    return static_cast<double>(after - before) / seconds;
}

constexpr int kIdleSessions = 10;
constexpr int kIdleSeconds = 10;

// (d) for the session host: each session is started, then its client goes,
// leaving a detached daemon.
double SessionHostIdle(int round) {
    std::vector<pid_t> daemons;
    std::vector<std::string> sockets;
    int null = ::open("/dev/null", O_WRONLY);
    for (int i = 0; i < kIdleSessions; ++i) {
        const std::string socket = g_folder + "/i" + std::to_string(round) + "-" + std::to_string(i);
        const std::string ready = socket + ".ready";
        int terminal;
        pid_t client = Spawn({g_host, "start", socket, "/bin/sh", "-c", "touch " + ready + "; exec sleep 600"}, null,
                             terminal);
        WaitForFile(ready);
        ::kill(client, SIGKILL);
        WaitFor(client);
        ::close(terminal);
        sockets.push_back(socket);
        if (pid_t daemon = DaemonOf(socket); daemon > 0) daemons.push_back(daemon);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double rate = daemons.size() == kIdleSessions ? WakeUpsPerSecond(daemons, kIdleSeconds) : -1;
    for (const std::string& socket : sockets) {
        int terminal;
        WaitFor(Spawn({g_host, "stop", socket}, null, terminal));
        ::close(terminal);
    }
    ::close(null);
    return rate;
}

// The first child of `pid`, or -1.
pid_t FirstChildOf(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// (d) for dtach: `-n` leaves a detached master behind.
double DtachIdle(int round) {
    std::vector<pid_t> masters;
    int null = ::open("/dev/null", O_WRONLY);
    for (int i = 0; i < kIdleSessions; ++i) {
        const std::string socket = g_folder + "/j" + std::to_string(round) + "-" + std::to_string(i);
        const std::string ready = socket + ".ready";
        int terminal;
        WaitFor(Spawn({"dtach", "-n", socket, "-E", "-z", "/bin/sh", "-c", "touch " + ready + "; exec sleep 600"},
                      null, terminal));
        ::close(terminal);
        WaitForFile(ready);
        if (pid_t master = DaemonOf(socket, "-n"); master > 0) masters.push_back(master);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double rate = masters.size() == kIdleSessions ? WakeUpsPerSecond(masters, kIdleSeconds) : -1;
    // A master ends with its program.
    for (pid_t master : masters)
        if (pid_t program = FirstChildOf(master); program > 0) ::kill(program, SIGKILL);
    ::close(null);
    return rate;
}

// (a) The command sleeps 1 s first so that attaching is over before the
// data starts; that second is subtracted.
double Throughput(const std::vector<std::string>& prefix, const std::string& socket) {
    int null = ::open("/dev/null", O_WRONLY);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {"/bin/sh", "-c", "sleep 1; exec head -c 268435456 /dev/zero"});
    int terminal;
    auto begin = Clock::now();
    pid_t pid = Spawn(args, null, terminal);
    if (socket.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        if (pid_t daemon = DaemonOf(args[2]); daemon > 0) g_freshMiB = ResidentMiB(daemon);
    }
    WaitFor(pid);
    double seconds = Seconds(Clock::now() - begin) - 1.0;
    ::close(terminal);
    ::close(null);
    ::unlink(socket.c_str());
    return 256.0 / seconds;
}

// Reads `fd` until `bytes` have arrived; seconds since `begin`, or -1.
double ReadUntil(int fd, std::size_t bytes, Clock::time_point begin) {
    std::size_t got = 0;
    char buffer[65536];
    while (got < bytes) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return -1;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return -1;
        got += static_cast<std::size_t>(n);
    }
    return Seconds(Clock::now() - begin);
}

void WaitForFile(const std::string& path) {
    for (int i = 0; i < 1000 && ::access(path.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

double SessionHostAttach(const std::string& data, int round) {
    const std::string socket = g_folder + "/a" + std::to_string(round);
    const std::string done = g_folder + "/done" + std::to_string(round);
    int null = ::open("/dev/null", O_WRONLY);
    int terminal;
    // Fill the replay while no client is attached.
    pid_t starter = Spawn({g_host, "start", socket, "/bin/sh", "-c",
                           "cat " + data + "; touch " + done + "; exec sleep 60"},
                          null, terminal);
    WaitForFile(done);
    ::kill(starter, SIGKILL);
    WaitFor(starter);
    ::close(terminal);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(1);
    auto begin = Clock::now();
    pid_t attach = Spawn({g_host, "attach", socket}, pipeFds[1], terminal);
    ::close(pipeFds[1]);
    double seconds = ReadUntil(pipeFds[0], 4194304, begin);
    ::kill(attach, SIGKILL);
    WaitFor(attach);
    ::close(pipeFds[0]);
    ::close(terminal);
    pid_t stop = Spawn({g_host, "stop", socket}, null, terminal);
    WaitFor(stop);
    ::close(terminal);
    ::close(null);
    return seconds;
}

double DtachAttach(const std::string& data, int round) {
    const std::string socket = g_folder + "/d" + std::to_string(round);
    const std::string ready = g_folder + "/ready" + std::to_string(round);
    int null = ::open("/dev/null", O_WRONLY);
    int terminal;
    pid_t create = Spawn({"dtach", "-n", socket, "-E", "-z", "/bin/sh", "-c",
                          "trap 'cat " + data + "' WINCH; echo $$ > " + ready + ".tmp; mv " + ready + ".tmp " + ready +
                              "; while :; do sleep 0.01; done"},
                         null, terminal);
    WaitFor(create);
    ::close(terminal);
    WaitForFile(ready);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(1);
    auto begin = Clock::now();
    pid_t attach = Spawn({"dtach", "-a", socket, "-E", "-z", "-r", "winch"}, pipeFds[1], terminal);
    ::close(pipeFds[1]);
    double seconds = ReadUntil(pipeFds[0], 4194304, begin);
    ::kill(attach, SIGKILL);
    WaitFor(attach);
    ::close(pipeFds[0]);
    ::close(terminal);
    // dtach's master ends with its program, whose pid the program wrote.
    FILE* f = std::fopen(ready.c_str(), "r");
    int program = 0;
    if (f && std::fscanf(f, "%d", &program) == 1 && program > 1) ::kill(program, SIGKILL);
    if (f) std::fclose(f);
    ::close(null);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const bool idleOnly = argc > 2 && std::string(argv[2]) == "idle";
    if (const char* other = std::getenv("BRISQUEL_SESSION_HOST"); other && *other) g_host = other;
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // reap the daemons we start
    char pattern[] = "/tmp/brisquel-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    g_folder = pattern;
    const std::string data = g_folder + "/data";
    // 4 MiB + a little, no line feeds, so the whole replay is this text.
    std::system(("head -c 3200000 /dev/urandom | base64 -w0 > " + data).c_str());

    std::vector<double> figures[8];
    if (idleOnly) {
        std::printf("round  host wake-ups/s  dtach wake-ups/s  (%d idle sessions, %d s)\n", kIdleSessions, kIdleSeconds);
        for (int round = 0; round < rounds; ++round) {
            // Who goes first alternates, so a noisy stretch hits both.
            double host, dtach;
            if (round % 2 == 0) {
                host = SessionHostIdle(round);
                dtach = DtachIdle(round);
            } else {
                dtach = DtachIdle(round);
                host = SessionHostIdle(round);
            }
            std::printf("%5d  %15.1f  %16.1f\n", round, host, dtach);
            std::fflush(stdout);
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            figures[6].push_back(host);
            figures[7].push_back(dtach);
        }
    }
    if (!idleOnly)
        std::printf("round  host MiB/s  dtach MiB/s   host attach s  dtach attach s  idle MiB fresh  after flood"
                    "  host wake-ups/s  dtach wake-ups/s\n");
    for (int round = 0; round < rounds && !idleOnly; ++round) {
        const std::string hostSocket = g_folder + "/t" + std::to_string(round);
        double host = Throughput({g_host, "start", hostSocket}, "");
        double idle = -1;
        {
            // The daemon outlives its command until told to stop; idle, it
            // has given back what the flood took.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (pid_t daemon = DaemonOf(hostSocket); daemon > 0) idle = ResidentMiB(daemon);
            int null = ::open("/dev/null", O_WRONLY), terminal;
            WaitFor(Spawn({g_host, "stop", hostSocket}, null, terminal));
            ::close(terminal);
            ::close(null);
        }
        double dtach = Throughput({"dtach", "-c", g_folder + "/u" + std::to_string(round), "-E", "-z", "-r", "none"},
                                  g_folder + "/u" + std::to_string(round));
        double hostAttach = SessionHostAttach(data, round);
        double dtachAttach = DtachAttach(data, round);
        double hostIdle = SessionHostIdle(round);
        double dtachIdle = DtachIdle(round);
        std::printf("%5d  %10.1f  %11.1f   %13.3f  %14.3f  %14.1f  %11.1f  %15.1f  %16.1f\n", round, host, dtach,
                    hostAttach, dtachAttach, g_freshMiB, idle, hostIdle, dtachIdle);
        std::fflush(stdout);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const double row[8] = {host, dtach, hostAttach, dtachAttach, g_freshMiB, idle, hostIdle, dtachIdle};
        for (int i = 0; i < 8; ++i) figures[i].push_back(row[i]);
    }
    const char* names[8] = {"host throughput MiB/s", "dtach throughput MiB/s", "host attach s",
                            "dtach attach (repaint) s", "host idle MiB fresh", "host idle MiB after flood",
                            "host idle wake-ups/s", "dtach idle wake-ups/s"};
    std::printf("\n%-26s %9s %9s %9s\n", "figure", "min", "median", "max");
    for (int i = 0; i < 8; ++i) {
        if (figures[i].empty()) continue;
        std::vector<double> v = figures[i];
        std::sort(v.begin(), v.end());
        const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        std::printf("%-26s %9.3f %9.3f %9.3f\n", names[i], v.front(), median, v.back());
    }
    std::system(("rm -rf " + g_folder).c_str());
    return 0;
}
