// brisquel_ssh_askpass as ssh runs it: one prompt argument, an answering
// socket from the environment, the controlling terminal as fallback.

#include "support/leftover_signals.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The helper with a pseudo-terminal as its controlling terminal and its
// standard output on a pipe.
struct AskpassRun {
    pid_t pid = -1;
    int terminal = -1;
    int out = -1;
    std::string stdoutText;
    std::string screen;
    int status = -1;

    // forkpty gives the child the terminal as standard input, output and error, and then its
    // output alone is moved to the pipe, so prompts land in screen and the answer in stdoutText.
    // The given environment is the whole one: nothing set around the test leaks in.
    AskpassRun(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
        int pipeFds[2];
        EXPECT_EQ(::pipe(pipeFds), 0);
        std::vector<std::string> all = {(testsupport::BinDir() / "brisquel_ssh_askpass").string()};
        all.insert(all.end(), args.begin(), args.end());
        pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            std::vector<char*> argv, envp;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<std::string> env = environment;
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(126);
        }
        ::close(pipeFds[1]);
        out = pipeFds[0];
    }
    // A status still below zero means Wait did not reap the helper, so it is killed and reaped
    // here. The check on pid matters after a failed fork, as kill with -1 addresses far more than
    // one process.
    ~AskpassRun() {
        if (status < 0 && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(terminal);
        ::close(out);
    }
    void Pump(int ms) {
        pollfd fds[2] = {{terminal, POLLIN, 0}, {out, POLLIN, 0}};
        if (::poll(fds, 2, ms) <= 0) return;
        char buffer[4096];
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n > 0) screen.append(buffer, n);
        }
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n > 0) stdoutText.append(buffer, n);
        }
    }
    bool WaitScreen(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (screen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) Pump(20);
        return screen.find(text) != std::string::npos;
    }
    void Type(const std::string& text) { ASSERT_EQ(::write(terminal, text.data(), text.size()), (ssize_t)text.size()); }
    // Pumps before it looks for the exit, since a helper facing a full pipe could not finish
    // writing. On timeout it returns -1 and leaves status alone, so the destructor still kills the
    // helper.
    int Wait() {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            Pump(10);
            int s;
            if (::waitpid(pid, &s, WNOHANG) == pid) {
                // Output written just before the exit can still sit in the pipe or terminal.
                for (int i = 0; i < 3; ++i) Pump(5);
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                return status;
            }
        }
        return -1;
    }
};

// A one-connection answering socket that records the request and sends a
// fixed reply (then closes, unless told to stay silent).
struct FakeApplication {
    testsupport::TempDir dir{"askpass"};
    std::string path = (dir / "request").string();
    int listener = -1;
    std::thread thread;
    std::string request;
    std::atomic<int> connections{0};

    // The socket listens before the constructor returns, so a helper started next can connect even
    // if the thread has not reached accept yet.
    explicit FakeApplication(std::string reply, bool holdOpen = false) {
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::listen(listener, 4);
        thread = std::thread([this, reply, holdOpen] {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            int fd = ::accept(listener, nullptr, nullptr);
            ++connections;
            char buffer[8192];
            for (;;) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, n);
                // The zero byte ends the request. Waiting for end of file could hang, as the
                // helper may keep its side open.
                if (request.find('\0') != std::string::npos) break;
            }
            // An empty reply means closing without a byte. MSG_NOSIGNAL keeps a helper that has
            // already gone from ending the test program with SIGPIPE.
            if (!reply.empty()) (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            // Shorter than the five seconds of AskpassRun::Wait: for a while the helper has a full
            // reply but no end of stream.
            if (holdOpen) std::this_thread::sleep_for(2500ms);
            ::close(fd);
        });
    }
    ~FakeApplication() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        // Where nobody connected, the shutdown above wakes the thread from its poll, so the join
        // need not wait out the five seconds.
        thread.join();
    }
};

// Builds the wire form: the length in two bytes, high byte first, then the password. A length of
// 1023 gives the bytes 3 and 255.
std::string Reply(const std::string& password) {
    std::string r;
    r.push_back(static_cast<char>(password.size() >> 8));
    r.push_back(static_cast<char>(password.size()));
    return r + password;
}

const std::string kPrompt = "me@board's password: ";

}  // namespace

TEST(SshAskpass, BadArgumentsEndWithOneAndNothingElse) {
    FakeApplication app(Reply("x"));
    const std::vector<std::string> env = {"BRISQUEL_ASKPASS_SOCKET=" + app.path};
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a", "b"}, {std::string(3501, 'p')}}) {
        AskpassRun run(args, env);
        EXPECT_EQ(run.Wait(), 1);
        EXPECT_EQ(run.stdoutText, "");
        EXPECT_EQ(run.screen, "");
    }
    // A good reply was on offer, so no connection shows that the arguments are checked before the
    // socket is used.
    EXPECT_EQ(app.connections, 0);
}

TEST(SshAskpass, AcceptedRepliesGoToStandardOutput) {
    // With the two length bytes this reply is 1025 bytes long, and what follows that point is
    // ignored in the third case. After a shorter reply, as with "abc" and "x" in the next test, a
    // surplus byte gets it refused.
    const std::string longest(1023, 'k');
    struct Case { std::string reply; std::string expected; bool holdOpen; };
    for (const Case& c : {Case{Reply("hunter2"), "hunter2\n", false},
                          Case{Reply(longest), longest + "\n", false},
                          Case{Reply(longest) + "trailing-bytes-cut-at-1025", longest + "\n", false},
                          Case{Reply("silent-after"), "silent-after\n", true}}) {
        FakeApplication app(c.reply, c.holdOpen);
        AskpassRun run({kPrompt}, {"BRISQUEL_ASKPASS_SOCKET=" + app.path});
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_EQ(run.stdoutText, c.expected);
        EXPECT_EQ(run.screen, "");  // the terminal is not touched
        EXPECT_EQ(app.request, "password\n" + kPrompt + std::string(1, '\0'));
    }
}

TEST(SshAskpass, RefusedOrMissingAnswersFallBackToTheTerminal) {
    const std::string longPath = "/tmp/" + std::string(99, 's');  // 104 bytes
    struct Case { std::string reply; bool socket; std::string path; };
    // The two-zero case needs the explicit count, as a plain literal would end at its first zero
    // byte. The short one announces three characters and carries two: substr keeps the length
    // bytes, a and b.
    for (const Case& c : {Case{"", true, ""},                       // closed without a byte
                          Case{std::string("\0\0", 2), true, ""},   // empty password
                          Case{Reply("abc").substr(0, 4), true, ""}, // short
                          Case{Reply("abc") + "x", true, ""},       // trailing bytes
                          Case{"", false, longPath},                // path too long: not tried
                          Case{"", false, "/nonexistent/socket"}}) {
        FakeApplication app(c.reply);
        AskpassRun run({kPrompt}, {"BRISQUEL_ASKPASS_SOCKET=" + (c.socket ? app.path : c.path)});
        // Typing has to wait for the prompt: a new terminal echoes its input, and text sent before
        // the helper turns that off would show.
        ASSERT_TRUE(run.WaitScreen(kPrompt)) << run.screen;
        // The terminal's output processing turns each "\n" into "\r\n".
        EXPECT_NE(run.screen.find("\r\r\nAuthentication requires input.\r\r\n" + kPrompt), std::string::npos);
        run.Type("typed secret\r");
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_EQ(run.stdoutText, "typed secret\n");
        EXPECT_EQ(run.screen.find("typed secret"), std::string::npos);  // not echoed
    }
}

TEST(SshAskpass, ConfirmModeNeverAsksTheApplicationAndEchoes) {
    FakeApplication app(Reply("never"));
    AskpassRun run({"Are you sure (yes/no)? "}, {"BRISQUEL_ASKPASS_SOCKET=" + app.path, "SSH_ASKPASS_PROMPT=confirm"});
    ASSERT_TRUE(run.WaitScreen("Are you sure (yes/no)? "));
    EXPECT_EQ(run.screen.find("Authentication requires input."), std::string::npos);
    run.Type("yes\r");
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.stdoutText, "yes\n");
    EXPECT_NE(run.screen.find("yes"), std::string::npos);
    EXPECT_EQ(app.connections, 0);
}

TEST(SshAskpass, TerminalLineLimitsEndOfInputAndInterrupt) {
    struct Case { std::string typed; int code; std::string out; };
    // An empty line is a valid answer, while end of input is not. 1022 characters pass; the 1023
    // have no Enter after them, so the helper must give up on the count itself and not at a line
    // end.
    for (const Case& c : {Case{"\r", 0, "\n"}, Case{"\x04", 1, ""}, Case{std::string(1022, 'a') + "\r", 0, std::string(1022, 'a') + "\n"},
                          Case{std::string(1023, 'a'), 1, ""}}) {
        AskpassRun run({kPrompt}, {});
        ASSERT_TRUE(run.WaitScreen(kPrompt));
        // Raw input so that long lines are not cut by the terminal's own line limit.
        termios t;
        ::tcgetattr(run.terminal, &t);
        // The translation of Enter's "\r" into "\n" is an input flag and stays on, so "\r" still
        // ends the answer without line mode.
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        t.c_cc[VMIN] = 1;
        if (c.typed == "\x04") t.c_lflag |= ICANON;  // end of input needs the line discipline
        ::tcsetattr(run.terminal, TCSANOW, &t);
        run.Type(c.typed);
        EXPECT_EQ(run.Wait(), c.code) << c.typed.size();
        EXPECT_EQ(run.stdoutText, c.out) << c.typed.size();
    }

    // Also when ssh (or whatever started it) left SIGINT blocked.
    for (bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "started with signals blocked" : "started plainly");
        std::optional<testsupport::LeftoverSignals> signals;
        // The helper inherits the signal mask across fork and execve, so the guard has to exist
        // while AskpassRun starts it and is dropped right after.
        if (leftover) signals.emplace();
        AskpassRun run({kPrompt}, {});
        signals.reset();
        ASSERT_TRUE(run.WaitScreen(kPrompt));
        termios during;
        ::tcgetattr(run.terminal, &during);
        EXPECT_FALSE(during.c_lflag & ECHO);
        run.Type("\x03");  // Ctrl-C
        // Wait would give 130, that is 128 + 2, had SIGINT simply killed the helper. Status 1
        // means it ended by itself, with the echo restored as checked below.
        EXPECT_EQ(run.Wait(), 1);
        termios after;
        ::tcgetattr(run.terminal, &after);
        EXPECT_TRUE(after.c_lflag & ECHO);
        EXPECT_EQ(run.stdoutText, "");
    }
}
