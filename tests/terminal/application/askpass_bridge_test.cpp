#include "terminal/application/askpass_bridge.h"
#include "terminal/application/pty_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace terminal::application;

namespace {

const std::string kExpected = "me@board's password:";

std::unique_ptr<SshPassword> MakePassword(const std::string& secret = "hunter2") {
    return std::make_unique<SshPassword>(kExpected, reinterpret_cast<const unsigned char*>(secret.data()),
                                         secret.size());
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

// Serves the bridge as the reader thread would, naming `servedAs` as the
// terminal's child, until `child` ends what it writes to `out` (killed after
// 10 s); returns what it wrote and notes the longest single serve.
std::string ServeUntilEnd(SshPassword& password, int out, pid_t child, pid_t servedAs,
                          std::chrono::steady_clock::duration* longest = nullptr) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        ServeAskpass(password, servedAs);
        if (longest) *longest = std::max(*longest, std::chrono::steady_clock::now() - start);
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char buffer[256];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, n);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            break;
        }
    }
    ::waitpid(child, nullptr, 0);
    ::close(out);
    return text;
}

// A stand-in for ssh: a process of its own (no controlling terminal) that
// runs the askpass program from its environment with `prompt` and reports
// what it printed and its status. The bridge is served meanwhile, as the
// reader thread would, naming `servedAs` (the stand-in itself by default) as
// the terminal's child.
std::string RunAskpassThroughStandIn(SshPassword& password, const std::vector<std::string>& environment,
                                     const std::string& prompt, pid_t servedAs = 0) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        ::dup2(out[1], 1);
        ::close(out[0]);
        std::vector<std::string> env = environment;
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* argv[] = {"/bin/sh", "-c", "\"$SSH_ASKPASS\" \"$0\"; echo \"rc=$?\"", prompt.c_str(), nullptr};
        ::execve("/bin/sh", const_cast<char**>(argv), envp.data());
        ::_exit(126);
    }
    ::close(out[1]);
    return ServeUntilEnd(password, out[0], child, servedAs ? servedAs : child);
}

}  // namespace

TEST(AskpassBridge, PrepareCreatesAPrivateSocketAndPointsSshAtTheHelper) {
    auto password = MakePassword();
    std::vector<std::string> environment = {"KEEP=1", "SSH_ASKPASS=/elsewhere", "SSH_ASKPASS_REQUIRE=never",
                                            "BRISQUEL_ASKPASS_SOCKET=/old", "SSH_ASKPASS_OTHER=kept"};
    ASSERT_TRUE(PrepareAskpass(*password, environment));
    const std::string executable = ExecutablePath();
    ASSERT_FALSE(executable.empty());
    const std::string helper = executable.substr(0, executable.rfind('/')) + "/brisquel_ssh_askpass";
    EXPECT_EQ(password->askpassHelper, helper);
    EXPECT_EQ(password->askpassFolder.rfind("/tmp/brisquel-auth-", 0), 0u);
    EXPECT_EQ(password->askpassSocket, password->askpassFolder + "/request");
    EXPECT_EQ(ModeOf(password->askpassFolder) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(ModeOf(password->askpassSocket)));
    EXPECT_EQ(ModeOf(password->askpassSocket) & 0777, 0600u);
    EXPECT_EQ(environment, (std::vector<std::string>{"KEEP=1", "SSH_ASKPASS_OTHER=kept", "SSH_ASKPASS=" + helper,
                                                     "SSH_ASKPASS_REQUIRE=force",
                                                     "BRISQUEL_ASKPASS_SOCKET=" + password->askpassSocket}));
    const std::string folder = password->askpassFolder;
    password.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));

    std::vector<std::string> unchanged;
    SshPassword empty(kExpected, nullptr, 0);
    EXPECT_FALSE(PrepareAskpass(empty, unchanged));
    EXPECT_TRUE(unchanged.empty());
}

TEST(AskpassBridge, AnswersTheHelperOfItsSshOnceAndWipes) {
    auto password = MakePassword();
    std::vector<std::string> environment;
    ASSERT_TRUE(PrepareAskpass(*password, environment));
    // ssh passes its prompt with a space after the colon.
    EXPECT_EQ(RunAskpassThroughStandIn(*password, environment, kExpected + " "), "hunter2\nrc=0\n");
    EXPECT_TRUE(password->bytes.empty());
    EXPECT_EQ(password->listenSocket, -1);
    EXPECT_FALSE(std::filesystem::exists(password->askpassFolder));
    // A second request finds no socket; without a terminal the helper gives up.
    EXPECT_EQ(RunAskpassThroughStandIn(*password, environment, kExpected + " "), "rc=1\n");
}

TEST(AskpassBridge, RefusesOtherPromptsOtherProcessesAndExpiredPasswords) {
    struct Case { const char* name; std::string prompt; bool foreignChild; bool expired; bool keepsPassword; };
    for (const Case& c : {Case{"another prompt", "Are you sure you want to continue connecting?", false, false, true},
                          Case{"not our ssh's child", kExpected, true, false, true},
                          Case{"expired", kExpected, false, true, false}}) {
        auto password = MakePassword();
        std::vector<std::string> environment;
        ASSERT_TRUE(PrepareAskpass(*password, environment));
        if (c.expired) password->created -= 61s;
        pid_t servedAs = c.foreignChild ? ::getpid() : 0;
        EXPECT_EQ(RunAskpassThroughStandIn(*password, environment, c.prompt, servedAs), "rc=1\n") << c.name;
        EXPECT_EQ(!password->bytes.empty(), c.keepsPassword) << c.name;
        EXPECT_EQ(std::filesystem::exists(password->askpassFolder), c.keepsPassword) << c.name;
    }
}

// On a loaded machine the askpass program can be held up between connecting
// and writing its request: it is still answered, and the reader, which also
// carries the terminal's output, never waits for it meanwhile.
TEST(AskpassBridge, ARequestHeldUpAfterConnectingIsAnsweredWithoutWaitingForIt) {
    char resolved[PATH_MAX];
    if (!::realpath("/usr/bin/python3", resolved)) GTEST_SKIP() << "no python3 for the slow askpass stand-in";
    auto password = MakePassword();
    std::vector<std::string> environment;
    ASSERT_TRUE(PrepareAskpass(*password, environment));
    // The stand-in askpass program is python3 itself, a child of this process.
    password->askpassHelper = resolved;
    const char* script =
        "import socket, sys, time\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.connect(sys.argv[1])\n"
        "time.sleep(0.6)\n"
        "s.sendall(b'password\\n' + sys.argv[2].encode() + b' \\0')\n"
        "reply = b''\n"
        "while True:\n"
        "    chunk = s.recv(2048)\n"
        "    if not chunk: break\n"
        "    reply += chunk\n"
        "ok = len(reply) > 2 and int.from_bytes(reply[:2], 'big') == len(reply) - 2\n"
        "sys.stdout.write(reply[2:].decode() if ok else 'refused')\n";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(resolved, "python3", "-c", script, password->askpassSocket.c_str(), kExpected.c_str(), nullptr);
        ::_exit(126);
    }
    ::close(out[1]);
    auto longest = std::chrono::steady_clock::duration::zero();
    EXPECT_EQ(ServeUntilEnd(*password, out[0], child, ::getpid(), &longest), "hunter2");
    EXPECT_LT(longest, 100ms);
    EXPECT_TRUE(password->bytes.empty());
}

TEST(AskpassBridge, SshTerminalSetsUpTheBridgeAndRemovesItWhenDone) {
    auto listAuthFolders = [] {
        std::set<std::string> out;
        for (auto& e : std::filesystem::directory_iterator("/tmp"))
            if (e.path().filename().string().rfind("brisquel-auth-", 0) == 0) out.insert(e.path().string());
        return out;
    };
    if (!std::filesystem::exists("/usr/bin/ssh")) GTEST_SKIP() << "no /usr/bin/ssh";
    auto before = listAuthFolders();
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        int code = -1000;
    } done;
    PtySession session;
    session.SetOnExit([](int code, void* u) {
        auto* d = static_cast<Done*>(u);
        std::lock_guard<std::mutex> l(d->m);
        d->code = code;
        d->cv.notify_all();
    }, &done);
    ProcessLaunchSpec spec;
    spec.program = "/usr/bin/ssh";
    spec.arguments = {"-V"};
    ASSERT_TRUE(session.Start(spec, 24, 80, 8, 16, MakePassword()));
    std::unique_lock<std::mutex> l(done.m);
    ASSERT_TRUE(done.cv.wait_for(l, 5s, [&] { return done.code != -1000; }));
    EXPECT_EQ(done.code, 0);
    l.unlock();
    session.Stop();
    // Folders of other programs (another test run, the user's own window)
    // may come and go in /tmp meanwhile: what matters is that none made
    // during the test stays.
    auto left = [&] {
        std::set<std::string> made;
        for (const std::string& folder : listAuthFolders())
            if (!before.count(folder)) made.insert(folder);
        return made;
    };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!left().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(left(), std::set<std::string>{});
}
