// The real ssh, started in a pty session with a password, logs in to an sshd
// on 127.0.0.1 and gets its password through the askpass socket. The sshd
// runs in a mount namespace of its own where a copy of the shadow file gives
// root a test password; nothing on the machine is changed.

#include "terminal/application/pty_session.h"
#include "support/loopback_sshd.h"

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

struct Collected {
    std::mutex m;
    std::condition_variable cv;
    std::string output;
    int code = -1000;
};

}  // namespace

TEST(AskpassSsh, RealSshLogsInWithThePasswordAnsweredThroughTheSocket) {
    if (!testsupport::LoopbackSshd::Usable()) GTEST_SKIP() << "needs root, sshd, ssh and unshare";
    const std::string secret = "Tamb-7e2-secret";
    testsupport::LoopbackSshd sshd(secret);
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
