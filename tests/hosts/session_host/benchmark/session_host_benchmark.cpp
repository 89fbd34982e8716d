// Side-by-side timings of brisquel_session_host and dtach on this machine:
//   (a) throughput: a command writes 256 MiB to its terminal; the attach
//       client (started with `start`) writes it to /dev/null;
//   (b) attach: time until a fresh `attach` has delivered a full 4 MiB
//       replay. dtach keeps no output, so its figure is the time until a
//       program that repaints 4 MiB on SIGWINCH (`-r winch`) has delivered it.
// Usage: session_host_benchmark [rounds]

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

// (a) The command sleeps 1 s first so that attaching is over before the
// data starts; that second is subtracted.
double Throughput(const std::vector<std::string>& prefix, const std::string& socket) {
    int null = ::open("/dev/null", O_WRONLY);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {"/bin/sh", "-c", "sleep 1; exec head -c 268435456 /dev/zero"});
    int terminal;
    auto begin = Clock::now();
    pid_t pid = Spawn(args, null, terminal);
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
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // reap the daemons we start
    char pattern[] = "/tmp/brisquel-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    g_folder = pattern;
    const std::string data = g_folder + "/data";
    // 4 MiB + a little, no line feeds, so the whole replay is this text.
    std::system(("head -c 3200000 /dev/urandom | base64 -w0 > " + data).c_str());

    std::printf("round  host MiB/s  dtach MiB/s   host attach s  dtach attach s\n");
    double sums[4] = {};
    for (int round = 0; round < rounds; ++round) {
        const std::string hostSocket = g_folder + "/t" + std::to_string(round);
        double host = Throughput({g_host, "start", hostSocket}, "");
        {
            // The daemon outlives its command until told to stop.
            int null = ::open("/dev/null", O_WRONLY), terminal;
            WaitFor(Spawn({g_host, "stop", hostSocket}, null, terminal));
            ::close(terminal);
            ::close(null);
        }
        double dtach = Throughput({"dtach", "-c", g_folder + "/u" + std::to_string(round), "-E", "-z", "-r", "none"},
                                  g_folder + "/u" + std::to_string(round));
        double hostAttach = SessionHostAttach(data, round);
        double dtachAttach = DtachAttach(data, round);
        std::printf("%5d  %10.1f  %11.1f   %13.3f  %14.3f\n", round, host, dtach, hostAttach, dtachAttach);
        std::fflush(stdout);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        sums[0] += host, sums[1] += dtach, sums[2] += hostAttach, sums[3] += dtachAttach;
    }
    std::printf("mean   %10.1f  %11.1f   %13.3f  %14.3f\n", sums[0] / rounds, sums[1] / rounds, sums[2] / rounds,
                sums[3] / rounds);
    std::printf("throughput ratio host/dtach: %.2f\n", sums[0] / sums[1]);
    std::system(("rm -rf " + g_folder).c_str());
    return 0;
}
