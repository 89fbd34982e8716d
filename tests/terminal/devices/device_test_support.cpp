/*
 * Runs a child program for the tests, collecting its exit status and combined output, and writes
 * executable scripts. RunProgram feeds standard input and drains output from one poll loop, so a
 * full pipe in one direction cannot stall the other. The loop ends at end of output, a failed read
 * or the deadline, and then the child is reaped.
 */
#include "device_test_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace devicetest {

Run RunProgram(const std::vector<std::string>& argv, const std::string& input,
               const std::vector<std::pair<std::string, std::string>>& env, int timeoutSeconds) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The "=" belongs to the match: overriding PATH drops "PATH=/bin" but keeps "PATHX=1".
        for (auto& [k, v] : env) replaced = replaced || entry.rfind(k + "=", 0) == 0;
        if (!replaced) environment.push_back(entry);
    }
    for (auto& [k, v] : env) environment.push_back(k + "=" + v);
    int in[2], out[2];
    // Close-on-exec matters for input: a child holding its own write end would never see end of
    // file. dup2 clears the flag on descriptors 0 to 2.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (auto& s : environment) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        ::execvpe(a[0], a.data(), e.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::size_t written = 0;
    int send = in[1];
    ::fcntl(send, F_SETFL, O_NONBLOCK);
    if (input.empty()) {
        ::close(send);
        // poll ignores a negative descriptor, so -1 retires this entry.
        send = -1;
    }
    Run run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            break;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {send, POLLOUT, 0}};
        // The 50 ms limit brings a quiet child back to the deadline check.
        if (::poll(fds, 2, 50) < 0) continue;
        if (send >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(send, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                ::close(send);
                send = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[8192];
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (send >= 0) ::close(send);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal, as at the deadline, reports -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void WriteScript(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), 0755);
}

}  // namespace devicetest
