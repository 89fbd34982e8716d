// Run mode: one run of a local environment under its lock, always followed by
// a detached cleanup that ends what is left of the run and runs the
// environment's cleanup command.
#include "hosts/environment_helper/helper_files.h"
#include "hosts/environment_helper/helper_modes.h"

#include "projects/application/environment_run.h"
#include "projects/application/port_availability.h"
#include "shared/core/process_setup.h"
#include "shared/core/text_utils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace environment_helper {
namespace {

volatile sig_atomic_t g_stop_signal = 0;

void RecordStopSignal(int signal_number) { g_stop_signal = signal_number; }

void SetSignal(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a stop signal interrupts the wait
    ::sigaction(signal_number, &action, nullptr);
}

void SleepMs(long ms) {
    timespec pause{0, ms * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// The run's identity: the one its starter chose, else a new
// one. Nothing the run starts inherits it, so no later run can take it.
std::string TakeRunId() {
    std::string id;
    if (const char* given = std::getenv(projects::application::kEnvironmentRunIdVariable)) id = given;
    ::unsetenv(projects::application::kEnvironmentRunIdVariable);
    const bool plain =
        !id.empty() && id.size() <= 64 &&
        id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
    return plain ? id : shared::core::RandomHexId();
}

void WritePid(const std::string& dir, const char* phase, const std::string& run) {
    if (!WriteWholeFile(dir + "/pid", std::to_string(::getpid()) + " " + phase + " " + run + "\n"))
        throw std::runtime_error("Cannot save environment process identity.");
}

// The cleanup's code, and which run it belongs to, replaced at once: a
// reader sees this run's result whole or the file missing.
void WriteStatus(const std::string& dir, int code, const std::string& run) {
    const std::string path = dir + "/cleanup.status";
    if (WriteWholeFile(path + ".tmp", std::to_string(code) + "\nrun " + run + "\n"))
        ::rename((path + ".tmp").c_str(), path.c_str());
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1; }

// The runner's process id once the supervisor has sent it; 0 when the pipe
// ended without one (no runner was started). Returns at the pipe's end:
// when the supervisor is done, however it ended.
pid_t AwaitRunEnd(int from_supervisor) {
    std::string received;
    char buffer[64];
    for (;;) {
        ssize_t n = ::read(from_supervisor, buffer, sizeof buffer);
        if (n > 0) {
            if (received.size() < 64) received.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(from_supervisor);
    const std::optional<int> pid = shared::core::ParseProcessId(received);
    return pid ? *pid : 0;
}

// The cleanup process, started before the run: it waits for the supervisor
// to be done (a stop, the script's end, or the supervisor killed outright),
// then ends what is left of the run and runs the cleanup command. It owns the
// lock through the inherited descriptor until it ends. It says on `ready`
// when it has left the run's session. Never returns.
[[noreturn]] void RunCleanup(const std::string& dir, int from_supervisor, int ready, const std::string& run) {
    int code = 1;
    try {
        for (int s : {SIGHUP, SIGINT, SIGTERM}) SetSignal(s, SIG_IGN);
        ::setsid();
        while (::write(ready, "r", 1) < 0 && errno == EINTR) {
        }
        ::close(ready);
        // The run's terminal is not ours to hold while the run goes on.
        int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd >= 0)
            for (int fd : {0, 1, 2}) ::dup2(null_fd, fd);
        const pid_t group = AwaitRunEnd(from_supervisor);

        int log = ::open((dir + "/cleanup.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        WritePid(dir, "cleanup", run);

        if (group > 0) {
            ::kill(-group, SIGTERM);
            for (int i = 0; i < 100; ++i) {
                if (::kill(-group, 0) != 0 && errno == ESRCH) break;
                SleepMs(20);
            }
            ::kill(-group, SIGKILL);
        }

        code = 0;
        const char* command = std::getenv("BRISQUEL_ENV_CLEANUP");
        if (command && *command) {
            std::fflush(nullptr);
            pid_t child = ::fork();
            if (child < 0) {
                code = 1;
            } else if (child == 0) {
                // The command cannot be interrupted either: it keeps the
                // three stop signals ignored, and nothing else.
                shared::core::PrepareChildForExec(shared::core::ChildUmask::Kept);
                for (int s : {SIGHUP, SIGINT, SIGTERM}) SetSignal(s, SIG_IGN);
                ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
                ::_exit(127);
            } else {
                int status = 0;
                pid_t waited;
                do {
                    waited = ::waitpid(child, &status, 0);
                } while (waited < 0 && errno == EINTR);
                code = waited == child ? ExitCode(status) : 1;
            }
        }
        WriteStatus(dir, code, run);
        ::unlink((dir + "/pid").c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        // The run was started: it is not left without a result.
        code = 1;
        WriteStatus(dir, code, run);
    }
    std::fflush(nullptr);
    ::_exit(code);
}

// The window asks whether an environment runs by taking its lock for an
// instant, each time it polls; a run that starts in that instant waits for
// it to be let go. A run or its cleanup holds the lock for as long as it
// lasts, so two seconds without it means another one holds it.
bool TakeRunLock(int lock) {
    constexpr int kTries = 200;
    for (int tried = 0;; ++tried) {
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || tried == kTries) return false;
        timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

void CatchStopSignals() {
    for (int s : {SIGHUP, SIGINT, SIGTERM}) SetSignal(s, &RecordStopSignal);
}

int RunSupervisor(const std::string& script_path) {
    const char* dir_env = std::getenv("BRISQUEL_ENV_DIR");
    if (!dir_env || !*dir_env) throw std::runtime_error("Missing environment directory.");
    const std::string dir = dir_env;
    const std::string run = TakeRunId();

    // Not close-on-exec: the cleanup command keeps the lock for as long as it
    // runs. The runner closes its copy before exec.
    int lock = ::open((dir + "/run.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (lock < 0 || !TakeRunLock(lock))
        throw std::runtime_error("Environment already running or cleaning up. Check its terminal or cleanup.log.");
    // Whatever pid names now was left by a run that no longer holds the lock.
    ::unlink((dir + "/pid").c_str());

    const char* port_text = std::getenv("PORT");
    if (!port_text || !projects::application::EnvironmentPortsAvailable(ParsePort(port_text)))
        throw std::runtime_error(
            "An assigned port is occupied. Stop the conflicting process before starting this environment.");

    WritePid(dir, "run", run);
    ::unlink((dir + "/cleanup.status").c_str());

    int to_cleanup[2], cleanup_ready[2];
    if (::pipe2(to_cleanup, O_CLOEXEC) != 0) throw std::runtime_error("Could not start environment cleanup.");
    if (::pipe2(cleanup_ready, O_CLOEXEC) != 0) throw std::runtime_error("Could not start environment cleanup.");
    std::fflush(nullptr);
    pid_t cleanup = ::fork();
    if (cleanup < 0) throw std::runtime_error("Could not start environment cleanup.");
    if (cleanup == 0) {
        ::close(to_cleanup[1]);
        ::close(cleanup_ready[0]);
        RunCleanup(dir, to_cleanup[0], cleanup_ready[1], run);
    }
    ::close(to_cleanup[0]);
    ::close(cleanup_ready[1]);
    // The cleanup process holds the lock from here on, whatever becomes of
    // this process.
    ::close(lock);
    // The run begins only once the cleanup process has a session of its own.
    // Until then it is in the run's process group, where stopping the run's
    // terminal (its hang-up, and at last SIGKILL to the group) would end it
    // too and the cleanup would never run. An end of the pipe without a word
    // (the process failed) is not waited past.
    for (char word = 0; ::read(cleanup_ready[0], &word, 1) < 0 && errno == EINTR;) {
    }
    ::close(cleanup_ready[0]);

    // A stop that came while the run was being prepared ends it here: the
    // script never starts, the cleanup still runs.
    if (g_stop_signal) return 128 + g_stop_signal;

    pid_t foreground = -1;
    if (::isatty(0)) foreground = ::tcgetpgrp(0);
    SetSignal(SIGTTOU, SIG_IGN);

    std::fflush(nullptr);
    pid_t runner = ::fork();
    if (runner < 0) throw std::runtime_error("Could not launch environment command.");
    if (runner == 0) {
        ::setpgid(0, 0);
        // The helper's umask (077) is kept on purpose. The lock and the
        // cleanup's pipe end close at exec.
        shared::core::PrepareChildForExec(shared::core::ChildUmask::Kept);
        ::execl("/bin/sh", "sh", script_path.c_str(), "--inside", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(runner, runner);
    const std::string group = std::to_string(runner) + "\n";
    if (::write(to_cleanup[1], group.data(), group.size()) < 0) {
        // The cleanup then ends nothing of the run: the run's group ends with
        // the terminal's hang-up.
    }
    if (foreground >= 0) {
        ::tcsetpgrp(0, runner);
        ::kill(-runner, SIGCONT);
    }

    int status = 0;
    bool ended = false;
    for (;;) {
        if (g_stop_signal) break;
        pid_t waited = ::waitpid(runner, &status, WNOHANG);
        if (waited == runner) {
            ended = true;
            break;
        }
        if (waited < 0 && errno != EINTR) break;
        SleepMs(10);
    }
    if (foreground >= 0) ::tcsetpgrp(0, foreground);
    std::fflush(nullptr);
    // The cleanup goes on from here.
    ::close(to_cleanup[1]);

    if (g_stop_signal) return 128 + g_stop_signal;
    return ended ? ExitCode(status) : 1;
}

}  // namespace environment_helper
