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
//   (e) a slow reader: a command prints numbered lines as fast as it can
//       while the client's output is read at 2 MiB/s, as a terminal that
//       draws slowly would. How far the command's writes get ahead of what
//       was read (the worst of samples 250 ms apart, after the first
//       second), then, after a ^C typed into the client's terminal, how much
//       still arrives: both in KiB and in ms at the reader's rate. For the
//       session host also its daemon's resident size 1 s after the end.
// The two programs take turns in every round; each figure is reported as
// minimum, median and maximum over the rounds.
// Usage: session_host_benchmark [rounds] [idle|relay]   ("idle": only (d);
// "relay": only (a) and (e))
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

#include "hosts/session_host/numbered_lines.h"
#include "support/bench_goals.h"

namespace {

namespace lines = session_host_testing;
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
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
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
        pid_t client =
            Spawn({g_host, "start", socket, "/bin/sh", "-c", "touch " + ready + "; exec sleep 600"}, null, terminal);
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
        WaitFor(Spawn({"dtach", "-n", socket, "-E", "-z", "/bin/sh", "-c", "touch " + ready + "; exec sleep 600"}, null,
                      terminal));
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
    pid_t starter =
        Spawn({g_host, "start", socket, "/bin/sh", "-c", "cat " + data + "; touch " + done + "; exec sleep 60"}, null,
              terminal);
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

constexpr double kSlowRate = 2 * 1048576.0;  // bytes a second
constexpr auto kSlowFlood = std::chrono::seconds(4);

struct SlowReader {
    double aheadKiB = -1;
    double afterInterruptKiB = -1;
    double residentMiB = -1;
};

// (e) for either program: `prefix` runs the command and relays its output
// to our pipe.
SlowReader SlowRead(const std::vector<std::string>& prefix, const std::string& pidFile, const std::string& socket) {
    SlowReader result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(1);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {"/bin/sh", "-c", lines::NumberedLinesCommand(pidFile)});
    int terminal;
    const pid_t client = Spawn(args, pipeFds[1], terminal);
    ::close(pipeFds[1]);
    WaitForFile(pidFile);
    pid_t writer = -1;
    if (std::ifstream in(pidFile); !(in >> writer)) writer = -1;
    std::string tail;
    std::size_t got = 0;
    bool ended = false;
    const auto begin = Clock::now();
    // Reads at kSlowRate until `until`; false at the end of the output.
    auto readUntil = [&](Clock::time_point until) {
        char buffer[32768];
        while (Clock::now() < until) {
            const double allowed = kSlowRate * Seconds(Clock::now() - begin) - static_cast<double>(got);
            if (allowed < 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            pollfd p{pipeFds[0], POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            const ssize_t n = ::read(pipeFds[0], buffer, std::min<std::size_t>(sizeof buffer, allowed));
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
            tail.append(buffer, static_cast<std::size_t>(n));
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        }
        return true;
    };
    double worst = 0;
    bool sampled = false;
    for (auto sample = begin + std::chrono::seconds(1); sample <= begin + kSlowFlood && !ended;
         sample += std::chrono::milliseconds(250)) {
        ended = !readUntil(sample);
        const long long written = lines::BytesWritten(writer), line = lines::LastLine(tail);
        if (ended || written < 0 || line < 0) continue;
        worst = std::max(worst, static_cast<double>(lines::BytesAhead(written, line)));
        sampled = true;
    }
    if (sampled) result.aheadKiB = worst / 1024;
    if (!ended) {
        (void)!::write(terminal, "\x03", 1);
        const std::size_t atInterrupt = got;
        if (!readUntil(Clock::now() + std::chrono::seconds(60)))
            result.afterInterruptKiB = (got - atInterrupt) / 1024.0;
    }
    if (!socket.empty()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (pid_t daemon = DaemonOf(socket); daemon > 0) result.residentMiB = ResidentMiB(daemon);
    }
    ::kill(client, SIGKILL);
    WaitFor(client);
    ::close(pipeFds[0]);
    ::close(terminal);
    if (writer > 0) ::kill(writer, SIGKILL);
    if (!socket.empty()) {
        int null = ::open("/dev/null", O_WRONLY);
        WaitFor(Spawn({g_host, "stop", socket}, null, terminal));
        ::close(terminal);
        ::close(null);
    }
    return result;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    const bool idleOnly = only == "idle";
    // "relay": only (a) and (e), the figures of the relay itself.
    const bool relayOnly = only == "relay";
    if (const char* other = std::getenv("BRISQUEL_SESSION_HOST"); other && *other) g_host = other;
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // reap the daemons we start
    char pattern[] = "/tmp/brisquel-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    g_folder = pattern;
    const std::string data = g_folder + "/data";
    // 4 MiB + a little, no line feeds, so the whole replay is this text.
    std::system(("head -c 3200000 /dev/urandom | base64 -w0 > " + data).c_str());

    struct Series {
        const char* name;
        std::vector<double> values;
    };
    enum {
        kHostThroughput,
        kDtachThroughput,
        kHostAttach,
        kDtachAttach,
        kFresh,
        kAfterFlood,
        kHostWakeUps,
        kDtachWakeUps,
        kHostAhead,
        kDtachAhead,
        kHostAfterInterrupt,
        kDtachAfterInterrupt,
        kAfterSlowFlood,
        kSeries
    };
    Series figures[kSeries] = {
        {"host throughput MiB/s", {}},          {"dtach throughput MiB/s", {}}, {"host attach s", {}},
        {"dtach attach (repaint) s", {}},       {"host idle MiB fresh", {}},    {"host idle MiB after flood", {}},
        {"host idle wake-ups/s", {}},           {"dtach idle wake-ups/s", {}},  {"host ahead of slow reader KiB", {}},
        {"dtach ahead of slow reader KiB", {}}, {"host after ^C KiB", {}},      {"dtach after ^C KiB", {}},
        {"host idle MiB after slow", {}}};
    if (idleOnly) {
        std::printf("round  host wake-ups/s  dtach wake-ups/s  (%d idle sessions, %d s)\n", kIdleSessions,
                    kIdleSeconds);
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
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
            figures[kHostWakeUps].values.push_back(host);
            figures[kDtachWakeUps].values.push_back(dtach);
        }
    }
    if (!idleOnly)
        std::printf(
            "round  host MiB/s  dtach MiB/s   host attach s  dtach attach s  idle MiB fresh  after flood"
            "  host wake-ups/s  dtach wake-ups/s\n"
            "       slow reader at %.0f MiB/s: ahead KiB host, dtach; after ^C KiB host, dtach;"
            " host idle MiB after\n",
            kSlowRate / 1048576);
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
        double hostAttach = -1, dtachAttach = -1, hostIdle = -1, dtachIdle = -1;
        if (!relayOnly) {
            hostAttach = SessionHostAttach(data, round);
            dtachAttach = DtachAttach(data, round);
            hostIdle = SessionHostIdle(round);
            dtachIdle = DtachIdle(round);
        }
        const std::string r = std::to_string(round);
        auto slowHost = [&] {
            return SlowRead({g_host, "start", g_folder + "/v" + r}, g_folder + "/vw" + r, g_folder + "/v" + r);
        };
        auto slowDtach = [&] {
            return SlowRead({"dtach", "-c", g_folder + "/w" + r, "-E", "-z", "-r", "none"}, g_folder + "/ww" + r, "");
        };
        SlowReader hostSlow, dtachSlow;
        if (round % 2 == 0) {
            hostSlow = slowHost();
            dtachSlow = slowDtach();
        } else {
            dtachSlow = slowDtach();
            hostSlow = slowHost();
        }
        std::printf("%5d  %10.1f  %11.1f   %13.3f  %14.3f  %14.1f  %11.1f  %15.1f  %16.1f\n", round, host, dtach,
                    hostAttach, dtachAttach, g_freshMiB, idle, hostIdle, dtachIdle);
        std::printf("       slow reader: ahead %8.0f %8.0f   after ^C %8.0f %8.0f   %5.1f\n", hostSlow.aheadKiB,
                    dtachSlow.aheadKiB, hostSlow.afterInterruptKiB, dtachSlow.afterInterruptKiB, hostSlow.residentMiB);
        std::fflush(stdout);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
        const double row[kSeries] = {host,
                                     dtach,
                                     hostAttach,
                                     dtachAttach,
                                     g_freshMiB,
                                     idle,
                                     hostIdle,
                                     dtachIdle,
                                     hostSlow.aheadKiB,
                                     dtachSlow.aheadKiB,
                                     hostSlow.afterInterruptKiB,
                                     dtachSlow.afterInterruptKiB,
                                     hostSlow.residentMiB};
        for (int i = 0; i < kSeries; ++i)
            if (!relayOnly || (i != kHostAttach && i != kDtachAttach && i != kHostWakeUps && i != kDtachWakeUps))
                figures[i].values.push_back(row[i]);
    }
    std::printf("\n%-31s %9s %9s %9s\n", "figure", "min", "median", "max");
    for (const Series& series : figures) {
        if (series.values.empty()) continue;
        std::vector<double> v = series.values;
        std::sort(v.begin(), v.end());
        std::printf("%-31s %9.3f %9.3f %9.3f\n", series.name, v.front(), Median(v), v.back());
    }
    if (!idleOnly && rounds > 0) {
        auto& goals = testsupport::GoalReport::Get();
        // ms the reader needs for what was ahead of it, or still came after the ^C.
        auto atRate = [](double kib) { return kib * 1024 / kSlowRate * 1000; };
        std::printf("\n");
        const double ahead = Median(figures[kHostAhead].values), dtachAhead = Median(figures[kDtachAhead].values);
        std::printf(
            "host ahead of the slow reader (median):      %8.0f KiB = %5.0f ms (dtach %.0f KiB = %.0f ms)  %s\n", ahead,
            atRate(ahead), dtachAhead, atRate(dtachAhead),
            goals.Judge("host ahead of the slow reader", atRate(ahead), "ms", testsupport::Goal::Below(500)).c_str());
        const double after = Median(figures[kHostAfterInterrupt].values),
                     dtachAfter = Median(figures[kDtachAfterInterrupt].values);
        std::printf(
            "host output after ^C to the slow reader:     %8.0f KiB = %5.0f ms (dtach %.0f KiB = %.0f ms)  %s\n", after,
            atRate(after), dtachAfter, atRate(dtachAfter),
            goals.Judge("host output after ^C", atRate(after), "ms", testsupport::Goal::Below(500)).c_str());
        const double resident = Median(figures[kAfterSlowFlood].values);
        std::printf("host daemon idle after the slow reader:      %8.1f MiB  %s\n", resident,
                    goals.Judge("host daemon idle after the slow reader", resident, "MiB", testsupport::Goal::Below(9))
                        .c_str());
        const double ratio = Median(figures[kDtachThroughput].values) / Median(figures[kHostThroughput].values);
        std::printf(
            "dtach throughput / host throughput (medians): %7.2f  %s\n", ratio,
            goals.Judge("dtach throughput / host throughput", ratio, "", testsupport::Goal::AtMost(1.0)).c_str());
    }
    testsupport::GoalReport::Get().PrintSummary(stdout);
    std::system(("rm -rf " + g_folder).c_str());
    return 0;
}
