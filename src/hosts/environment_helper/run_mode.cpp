// Run mode: one run of a local environment under its lock, always followed by
// a detached cleanup that ends what is left of the run and runs the
// environment's cleanup command.
#include "hosts/environment_helper/helper_files.h"
#include "hosts/environment_helper/helper_modes.h"

#include "projects/application/port_availability.h"
#include "shared/core/process_setup.h"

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

void WritePid(const std::string& dir, const char* phase) {
    if (!WriteWholeFile(dir + "/pid", std::to_string(::getpid()) + " " + phase + "\n"))
        throw std::runtime_error("Cannot save environment process identity.");
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1; }

// The cleanup process: owns the lock through the inherited descriptor until
// it ends. Never returns.
[[noreturn]] void RunCleanup(const std::string& dir, pid_t group) {
    int code = 1;
    try {
        ::setsid();
        for (int s : {SIGHUP, SIGINT, SIGTERM}) SetSignal(s, SIG_IGN);
        int log = ::open((dir + "/cleanup.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        WritePid(dir, "cleanup");

        ::kill(-group, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::kill(-group, 0) != 0 && errno == ESRCH) break;
            SleepMs(20);
        }
        ::kill(-group, SIGKILL);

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
        WriteWholeFile(dir + "/cleanup.status", std::to_string(code) + "\n");
        ::unlink((dir + "/pid").c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        code = 1;
    }
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

int RunSupervisor(const std::string& script_path) {
    const char* dir_env = std::getenv("BRISQUEL_ENV_DIR");
    if (!dir_env || !*dir_env) throw std::runtime_error("Missing environment directory.");
    const std::string dir = dir_env;

    // Not close-on-exec: the cleanup command keeps the lock for as long as it
    // runs. The runner closes its copy before exec.
    int lock = ::open((dir + "/run.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
        throw std::runtime_error("Environment already running or cleaning up. Check its terminal or cleanup.log.");

    const char* port_text = std::getenv("PORT");
    if (!port_text ||
        !projects::application::EnvironmentPortsAvailable(ParsePort(port_text)))
        throw std::runtime_error(
            "An assigned port is occupied. Stop the conflicting process before starting this environment.");

    for (int s : {SIGHUP, SIGINT, SIGTERM}) SetSignal(s, &RecordStopSignal);
    WritePid(dir, "run");
    ::unlink((dir + "/cleanup.status").c_str());

    pid_t foreground = -1;
    if (::isatty(0)) foreground = ::tcgetpgrp(0);
    SetSignal(SIGTTOU, SIG_IGN);

    std::fflush(nullptr);
    pid_t runner = ::fork();
    if (runner < 0) throw std::runtime_error("Could not launch environment command.");
    if (runner == 0) {
        ::setpgid(0, 0);
        ::close(lock);
        // The helper's umask (077) is kept on purpose.
        shared::core::PrepareChildForExec(shared::core::ChildUmask::Kept);
        ::execl("/bin/sh", "sh", script_path.c_str(), "--inside", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(runner, runner);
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
    pid_t cleanup = ::fork();
    if (cleanup < 0) throw std::runtime_error("Could not start environment cleanup.");
    if (cleanup == 0) RunCleanup(dir, runner);
    ::close(lock);

    if (g_stop_signal) return 128 + g_stop_signal;
    return ended ? ExitCode(status) : 1;
}

}  // namespace environment_helper
