// The real ssh, started in a pty session with a password, logs in to an sshd
// on 127.0.0.1 and gets its password through the askpass socket. The sshd
// runs in a mount namespace of its own where a copy of the shadow file gives
// root a test password; nothing on the machine is changed.

#include "terminal/application/pty_session.h"
#include "support/loopback.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace terminal::application;

namespace {

class LoopbackSshd {
public:
    explicit LoopbackSshd(const std::string& password) {
        port_ = testsupport::FreeLoopbackPort();
        const std::string d = dir_.str();
        std::string setup = "ssh-keygen -q -t ed25519 -N '' -f " + d + "/hostkey && h=$(openssl passwd -6 '" + password +
                            "') && awk -F: -v h=\"$h\" 'BEGIN{OFS=\":\"} $1==\"root\"{$2=h} {print}' /etc/shadow > " +
                            d + "/shadow && chmod 600 " + d + "/shadow";
        if (std::system(setup.c_str()) != 0) return;
        testsupport::WriteFile(dir_ / "sshd_config",
                               "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + d +
                                   "/hostkey\nPidFile " + d + "/sshd.pid\nUsePAM no\nPasswordAuthentication yes\n"
                                   "KbdInteractiveAuthentication no\nPubkeyAuthentication no\nPermitRootLogin yes\n"
                                   "StrictModes no\nAuthorizedKeysFile none\n");
        const std::string script = "mount --bind " + d + "/shadow /etc/shadow && mount -t tmpfs tmpfs /run && "
                                   "mkdir -m 755 /run/sshd && exec /usr/sbin/sshd -D -e -f " + d + "/sshd_config";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            ::execl("/usr/bin/unshare", "unshare", "-m", "/bin/sh", "-c", script.c_str(), (char*)nullptr);
            ::_exit(126);
        }
        for (int i = 0; i < 300 && !testsupport::LoopbackListening(port_); ++i) std::this_thread::sleep_for(10ms);
        ready_ = testsupport::LoopbackListening(port_);
    }
    ~LoopbackSshd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const { return ready_; }
    int Port() const { return port_; }

private:
    testsupport::TempDir dir_{"sshd"};
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

struct Collected {
    std::mutex m;
    std::condition_variable cv;
    std::string output;
    int code = -1000;
};

}  // namespace

TEST(AskpassSsh, RealSshLogsInWithThePasswordAnsweredThroughTheSocket) {
    if (::getuid() != 0 || ::access("/usr/sbin/sshd", X_OK) != 0 || ::access("/usr/bin/ssh", X_OK) != 0 ||
        ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root, sshd, ssh and unshare";
    const std::string secret = "Tamb-7e2-secret";
    LoopbackSshd sshd(secret);
    if (!sshd.Ready()) GTEST_SKIP() << "could not run a loopback sshd here";

    Collected collected;
    PtySession session;
    session.SetOnOutput([](const char* d, unsigned long n, void* u) {
        auto* c = static_cast<Collected*>(u);
        std::lock_guard<std::mutex> l(c->m);
        c->output.append(d, n);
    }, &collected);
    session.SetOnExit([](int code, void* u) {
        auto* c = static_cast<Collected*>(u);
        std::lock_guard<std::mutex> l(c->m);
        c->code = code;
        c->cv.notify_all();
    }, &collected);
    ProcessLaunchSpec spec;
    spec.program = "/usr/bin/ssh";
    spec.arguments = {"-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                      "-o", "PreferredAuthentications=password", "-o", "NumberOfPasswordPrompts=1",
                      "-o", "LogLevel=ERROR", "-o", "GSSAPIAuthentication=no", "-p", std::to_string(sshd.Port()), "root@127.0.0.1",
                      "echo logged-in-$((6*7))"};
    auto password = std::make_unique<SshPassword>("root@127.0.0.1's password:",
                                                  reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    ASSERT_TRUE(session.Start(spec, 24, 80, 8, 16, std::move(password)));
    std::unique_lock<std::mutex> l(collected.m);
    ASSERT_TRUE(collected.cv.wait_for(l, 15s, [&] { return collected.code != -1000; })) << collected.output;
    EXPECT_EQ(collected.code, 0) << collected.output;
    EXPECT_NE(collected.output.find("logged-in-42"), std::string::npos) << collected.output;
    // Nobody was asked on the terminal.
    EXPECT_EQ(collected.output.find("password"), std::string::npos) << collected.output;
}
