/*
 * Runs a real sshd as root for login tests, and reruns the test binary in fresh namespaces. The
 * constructor puts keys or an edited shadow copy into its temporary folder, writes a config and
 * forks a child that becomes sshd in a mount namespace. It then waits for the port, so Ready() is
 * settled when the constructor returns. The destructor ends sshd by its pid before the folder is
 * removed.
 */
#include "support/loopback_sshd.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "support/loopback.h"

namespace testsupport {

bool LoopbackSshd::Usable() {
    return ::getuid() == 0 && ::access("/usr/sbin/sshd", X_OK) == 0 && ::access("/usr/bin/ssh", X_OK) == 0 &&
           ::access("/usr/bin/unshare", X_OK) == 0;
}

LoopbackSshd::LoopbackSshd(const std::string& rootPassword) {
    port_ = FreeLoopbackPort();
    const std::string d = dir_.str();
    const bool password = !rootPassword.empty();
    std::string setup = "ssh-keygen -q -t ed25519 -N '' -f " + d + "/hostkey";
    // Only the password field of root's line changes: root:*:19000 becomes root:HASH:19000. The
    // copy is bound over /etc/shadow inside the namespace, so the machine's file is only read.
    if (password)
        setup += " && h=$(openssl passwd -6 '" + rootPassword +
                 "') && awk -F: -v h=\"$h\" 'BEGIN{OFS=\":\"} $1==\"root\"{$2=h} {print}' /etc/shadow > " + d +
                 "/shadow && chmod 600 " + d + "/shadow";
    else
        setup += " && ssh-keygen -q -t ed25519 -N '' -f " + d + "/client && cp " + d + "/client.pub " + d +
                 "/authorized_keys";
    if (std::system(setup.c_str()) != 0) return;
    // StrictModes is off so that sshd does not refuse the key file over the owner or mode of a
    // folder above it.
    WriteFile(dir_ / "sshd_config",
              "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + d + "/hostkey\nPidFile " + d +
                  "/sshd.pid\nUsePAM no\nPasswordAuthentication " + (password ? "yes" : "no") +
                  "\nKbdInteractiveAuthentication no\nPubkeyAuthentication " + (password ? "no" : "yes") +
                  "\nPermitRootLogin yes\nStrictModes no\nAuthorizedKeysFile " +
                  (password ? std::string("none") : d + "/authorized_keys") + "\nLogLevel DEBUG1\n");
    const std::string mounts = password ? "mount --bind " + d + "/shadow /etc/shadow && mount -t tmpfs tmpfs /run"
                                        : "mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /root";
    // The fresh tmpfs hides the machine's /run/sshd, which sshd needs, so it is made again. exec
    // and -D keep sshd on the forked pid, which the destructor signals.
    const std::string script =
        mounts + " && mkdir -m 755 /run/sshd && exec /usr/sbin/sshd -D -e -f " + d + "/sshd_config";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        int null = ::open("/dev/null", O_RDWR);
        const int log = ::open((d + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(null, 0), ::dup2(null, 1), ::dup2(log >= 0 ? log : null, 2);
        ::execl("/usr/bin/unshare", "unshare", "-m", "/bin/sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(126);
    }
    ready_ = pid_ > 0 && WaitUntilListening(pid_, port_);
    // A child that ended is already reaped, so its number must not be signalled or waited for
    // later.
    if (!ready_) pid_ = -1;
}

LoopbackSshd::~LoopbackSshd() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string LoopbackSshd::HostKey() const { return ReadFile(dir_ / "hostkey.pub"); }

// For "a\nb\nc\n" and 2 lines, the scan skips the final line end, counts those after b and a, and
// returns "b\nc\n". A shorter log comes back whole, and so does one asked for 0 lines.
std::string LoopbackSshd::LogTail(std::size_t lines) const {
    const std::string log = ReadFile(dir_ / "sshd.log");
    std::size_t from = log.size();
    // Back over `lines` line ends; the one that ends the text does not count.
    for (std::size_t seen = 0; from > 0; --from)
        if (log[from - 1] == '\n' && from != log.size() && ++seen == lines) break;
    return log.substr(from);
}

bool CanRerunInOwnNamespaces() { return LoopbackSshd::Usable() && ::access("/usr/sbin/ip", X_OK) == 0; }

int RerunInOwnNamespaces(const char* marker, const std::string& gtestFilter) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = '\0';
    // The path is resolved beforehand, as /proc/self/exe would name the shell in there; it arrives
    // as the inner shell's $0.
    const std::string command = std::string(marker) +
                                "=1 unshare -m -n --propagation private /bin/sh -c "
                                "'ip link set lo up && mount -t tmpfs tmpfs /root && exec \"$0\" "
                                "--gtest_filter=" +
                                gtestFilter + " --gtest_color=no' '" + self + "'";
    return std::system(command.c_str());
}

}  // namespace testsupport
