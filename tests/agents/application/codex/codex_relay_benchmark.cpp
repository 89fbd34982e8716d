// Relays notification lines from the stand-in Codex server to the stand-in
// terminal through `brisquel_subagent_host codex` and reports lines per
// second and the host's peak resident memory; then the other way, a burst of
// short lines from the terminal towards a server that reads slowly, where
// the bridge holds the terminal back. Not a test:
//   build/benchmarks/codex_relay_benchmark [lines] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// VmHWM of a live process in KiB; 0 once it is gone.
long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

constexpr long kWindow = 512;

struct Round {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

Round RunOnce(fs::path const& dir, long lines, bool burst) {
    if (burst) {
        std::ofstream(dir / "server.script") << "read-slowly 8192 1\nwait-lines " << lines << "\ntouch all-in\n";
        std::ofstream(dir / "terminal.script") << "flood-send " << lines << "\nwait-file all-in\nexit 0\n";
        fs::remove(dir / "all-in");
    } else {
        // The terminal acknowledges every `kWindow` lines and the server waits
        // for that before it writes more.
        std::ofstream(dir / "server.script") << "flood-window " << lines << " " << kWindow << "\n";
        std::ofstream(dir / "terminal.script") << "drain-ack " << lines << " " << kWindow << "\nexit 0\n";
    }
    std::string host = std::string(BRISQUEL_BIN_DIR) + "/brisquel_subagent_host";
    std::string state = (dir / "s.agents").string();
    std::string path = std::string(CODEX_STAND_IN_DIR) + ":" + std::getenv("PATH");
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("BRISQUEL_CODEX_SCENARIO", dir.c_str(), 1);
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::execl(host.c_str(), host.c_str(), "codex", state.c_str(), static_cast<char*>(nullptr));
        ::_exit(126);
    }
    Round round;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        round.peak_kib = std::max(round.peak_kib, PeakKiB(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    long lines = argc > 1 ? std::atol(argv[1]) : 100000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    fs::path dir = fs::temp_directory_path() / ("codex-relay-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("relaying %ld notification lines, server -> host -> terminal\n", lines);
    for (int i = 0; i < rounds; ++i) {
        Round round = RunOnce(dir, lines, false);
        std::printf("round %d: exit %d, %.3f s, %.0f lines/s, host peak RSS %ld KiB\n", i + 1, round.status,
                    round.seconds, lines / round.seconds, round.peak_kib);
    }
    std::printf("burst of %ld short lines, terminal -> host -> slowly reading server\n", lines);
    for (int i = 0; i < rounds; ++i) {
        Round round = RunOnce(dir, lines, true);
        std::printf("round %d: exit %d, %.3f s, host peak RSS %ld KiB\n", i + 1, round.status, round.seconds,
                    round.peak_kib);
    }
    fs::remove_all(dir);
    return 0;
}
