#include "support/loopback_sshd.h"

#include "support/loopback.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

bool LoopbackSshd::Usable() {
    return ::getuid() == 0 && ::access("/usr/sbin/sshd", X_OK) == 0 && ::access("/usr/bin/ssh", X_OK) == 0 &&
           ::access("/usr/bin/unshare", X_OK) == 0;
}

LoopbackSshd::LoopbackSshd(const std::string& password) {
    port_ = FreeLoopbackPort();
    const std::string d = dir_.str();
    std::string setup = "ssh-keygen -q -t ed25519 -N '' -f " + d + "/hostkey && h=$(openssl passwd -6 '" + password +
                        "') && awk -F: -v h=\"$h\" 'BEGIN{OFS=\":\"} $1==\"root\"{$2=h} {print}' /etc/shadow > " + d +
                        "/shadow && chmod 600 " + d + "/shadow";
    if (std::system(setup.c_str()) != 0) return;
    WriteFile(dir_ / "sshd_config",
              "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + d + "/hostkey\nPidFile " + d +
                  "/sshd.pid\nUsePAM no\nPasswordAuthentication yes\n"
                  "KbdInteractiveAuthentication no\nPubkeyAuthentication no\nPermitRootLogin yes\n"
                  "StrictModes no\nAuthorizedKeysFile none\nPrintMotd no\nPrintLastLog no\n");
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
    for (int i = 0; i < 300 && !LoopbackListening(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ready_ = LoopbackListening(port_);
}

LoopbackSshd::~LoopbackSshd() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace testsupport
