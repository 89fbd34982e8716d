/*
 * Exercises DeviceControl against shell scripts that take the place of ssh and, where the machine
 * allows it, against a real sshd on the loopback address. A scripted test writes a mode file,
 * points SetSshProgram at the script and sends a request, either blocking through Execute or in
 * the background through Start and TakeResult. The mode has to be in place before the request,
 * because the script reads it when it launches. Replies and failures both come back as JSON
 * objects, and the exact failure text is part of what is checked. The last test shares one ssh
 * master connection between a terminal session and the requests.
 */
#include <cerrno>
#include "support/host_run.h"
#include "support/loopback.h"
#include "support/loopback_sshd.h"
#include "terminal/application/device_control.h"
#include "terminal/application/hardware_arguments.h"
#include "terminal/application/pty_session.h"

#include "device_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <boost/json.hpp>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace terminal::application;
using terminal::model::HardwareConnection;

namespace {

// The unusual port and the user name show up again as "-p 2222 -l pi" in the expected ssh
// arguments. No identity file is set, and that list has no option for one.
HardwareConnection Board() {
    HardwareConnection c;
    c.host = "pi4.local";
    c.username = "pi";
    c.port = 2222;
    return c;
}

// Gives the error text of a failed reply, or a marker that equals no real message. The empty
// object WaitResult returns when it gives up has no "ok" key, so it yields the marker and the
// comparison fails with readable output.
std::string Error(const boost::json::object& reply) {
    if (!reply.contains("ok") || reply.at("ok") != false || !reply.at("error").is_string()) return "<not a failure>";
    return std::string(reply.at("error").as_string());
}

// A stand-in for ssh: records its arguments and standard input in its
// folder and answers as MODE (a file beside it) says.
class StandInSsh {
public:
    StandInSsh() {
        // The script finds its own folder from $0, so its records land beside it whatever the
        // working directory is. Arguments are written before the mode is looked at, one per line.
        // "huge" and "hang" sleep for 30 seconds, longer than the limits the tests pass to
        // Execute, so a prompt answer shows that the caller stopped waiting by itself. "hang" also
        // leaves a background child and notes its process id.
        devicetest::WriteScript(Path(), R"(#!/bin/sh
dir=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a"; done > "$dir/args"
mode=$(cat "$dir/mode")
case "$mode" in
  reply)    cat > "$dir/stdin"; printf 'login noise\nBRISQUEL_DEVICE_V1:{"ok":false,"error":"old"}\nBRISQUEL_DEVICE_V1:{"ok":true,"n":2}\n' ;;
  noprefix) cat > /dev/null; echo "sh: 1: python3: not found"; exit 127 ;;
  array)    cat > /dev/null; echo 'BRISQUEL_DEVICE_V1:[1,2]' ;;
  garbage)  cat > /dev/null; echo 'BRISQUEL_DEVICE_V1:{"ok":true} and more' ;;
  huge)     cat > /dev/null; head -c 300000 /dev/zero | tr '\0' x; sleep 30 ;;
  hang)     sleep 30 & echo $! > "$dir/grandchild"; sleep 30 ;;
  quick)    cat > /dev/null; sleep 0.3; echo 'BRISQUEL_DEVICE_V1:{"ok":true}' ;;
esac
)");
    }
    std::string Path() const { return (dir_ / "ssh").string(); }
    // Takes effect at the next launch; a script already running has read its mode and keeps it.
    void Mode(const std::string& mode) { testsupport::WriteFile(dir_ / "mode", mode); }
    std::string Read(const std::string& name) const { return testsupport::ReadFile(dir_ / name); }

private:
    // Owns the script and its records, so this object has to outlive the requests that use Path().
    // The tests declare it before the DeviceControl, which is therefore destroyed first.
    testsupport::TempDir dir_{"standin-ssh"};
};

// Polls about every 10 ms for up to 1500 rounds, roughly 15 seconds, and hands over the first
// result. Running out of time gives an empty object rather than a test failure here, so callers
// must compare the returned value.
boost::json::object WaitResult(DeviceControl& control) {
    for (int i = 0; i < 1500; ++i) {
        if (auto r = control.TakeResult()) return *r;
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

}  // namespace

TEST(DeviceControl, PrivateFolderArgumentsAndLauncher) {
    std::string folder;
    {
        DeviceControl control(Board());
        // Kept outside the inner scope so the path can still be checked after the DeviceControl
        // has been destroyed.
        folder = std::filesystem::path(control.SocketPath()).parent_path().string();
        EXPECT_EQ(folder.rfind("/tmp/brisquel-device-", 0), 0u);
        EXPECT_EQ(control.SocketPath(), folder + "/ssh");
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        // The mask 07777 covers the setuid, setgid and sticky bits as well, so the folder must
        // have exactly owner access and nothing else.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // An extra file makes the folder non-empty, so the removal checked after the scope has to
        // delete contents too; a plain rmdir would fail.
        testsupport::WriteFile(std::filesystem::path(folder) / "leftover", "x");

        std::vector<std::string> interactive = {"-tt", "pi4.local"};
        control.ConfigureSession(interactive, nullptr);
        // The options go in front of the existing arguments, because ssh takes words after the
        // host as the remote command. This session becomes the master that owns the socket.
        EXPECT_EQ(interactive, (std::vector<std::string>{"-o", "ControlMaster=yes", "-o", "ControlPersist=no", "-S",
                                                         control.SocketPath(), "-tt", "pi4.local"}));
        // ControlMaster=no lets a request join an existing master without becoming one. When no
        // master answers, ssh would normally connect directly; ProxyCommand=false makes that
        // attempt fail at once instead. BatchMode stops ssh from waiting for a password nobody can
        // type.
        const std::vector<std::string> expected = {
            "-T", "-S", control.SocketPath(), "-o", "ControlMaster=no", "-o", "ProxyCommand=false", "-o",
            "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=5", "-o",
            "ServerAliveInterval=10", "-o", "ServerAliveCountMax=2", "-p", "2222", "-l", "pi", "pi4.local", "htop"};
        EXPECT_EQ(control.Arguments("htop", false), expected);
        // The flag swaps the leading -T for -tt, which forces a remote terminal for an interactive
        // program such as htop.
        EXPECT_EQ(control.Arguments("htop", true)[0], "-tt");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));

    // A single-quoted shell word cannot contain an apostrophe, so the quote is closed, an escaped
    // apostrophe added and the quote reopened: it's becomes 'it'\''s'.
    EXPECT_EQ(DeviceControl::Quote("it's"), "'it'\\''s'");
    const std::string script = DeviceControl::Script();
    EXPECT_EQ(script.rfind("SOURCE=\"", 0), 0u);
    EXPECT_TRUE(script.ends_with("\";exec(SOURCE);main()"));
    // One argument on both ends of ssh: far below the 128 KiB limit of one argument.
    EXPECT_LT(("python3 -c " + DeviceControl::Quote(script)).size(), 100u * 1024);
    // The literal is a Python string holding exactly the agent's source.
    const std::string check = script.substr(0, script.size() - std::string(";exec(SOURCE);main()").size()) +
                              ";import sys;sys.stdout.write(SOURCE)";
    auto run = devicetest::RunProgram({"/usr/bin/python3", "-c", check}, "");
    EXPECT_EQ(run.output, testsupport::ReadFile(std::filesystem::path(BRISQUEL_SOURCE_DIR) / "resources/devices/device_agent.py"));
}

TEST(DeviceControl, TimeOutsByAction) {
    struct Case { boost::json::object request; int seconds; };
    // The last two rows are the fallbacks: an action that is a number and a request with no action
    // both get 60 seconds, the same as wifi_connect, instead of failing.
    const Case cases[] = {
        {{{"action", "identity"}}, 12}, {{{"action", "status"}}, 12}, {{{"action", "bluetooth_list"}}, 12},
        {{{"action", "wifi_list"}}, 20}, {{{"action", "services"}}, 20}, {{{"action", "services_catalog"}}, 20},
        {{{"action", "bluetooth_scan"}}, 20}, {{{"action", "wifi_connect"}}, 60}, {{{"action", 7}}, 60}, {{}, 60},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceControl::TimeoutFor(c.request), c.seconds) << c.request;
}

TEST(DeviceControl, RepliesAreTheLastPrefixedLine) {
    StandInSsh ssh;
    DeviceControl control(Board());
    control.SetSshProgram(ssh.Path());

    ssh.Mode("reply");
    boost::json::object reply = control.Execute("{\"action\":\"identity\"}\n", 5);
    // The script prints a noise line, a prefixed reply with "old" and a prefixed reply with n = 2.
    // The noise has no prefix and the earlier reply is superseded, so the third line is the
    // answer.
    EXPECT_EQ(reply, (boost::json::object{{"ok", true}, {"n", 2}}));
    EXPECT_EQ(ssh.Read("stdin"), "{\"action\":\"identity\"}\n");
    std::vector<std::string> expected = control.Arguments("python3 -c " + DeviceControl::Quote(DeviceControl::Script()), false);
    std::string joined;
    // Rebuilds the args record the script makes, each argument followed by a newline, so a
    // missing, extra or reordered argument shows as a difference.
    for (auto& a : expected) joined += a + "\n";
    EXPECT_EQ(ssh.Read("args"), joined);

    struct Case { const char* mode; std::string error; };
    // "noprefix" exits with 127 and its output is appended to the message, newline included.
    // "array" is valid JSON but not an object, and "garbage" has text after a complete object;
    // both count as invalid. "huge" sends 300000 bytes and then sleeps past the 10 second limit,
    // so its message shows that reading stops on size and not on time.
    const Case cases[] = {
        {"noprefix", "The device did not confirm the result. Check SSH and Python 3, then refresh before retrying a "
                     "change. sh: 1: python3: not found\n"},
        {"array", "The device returned an invalid response."},
        {"garbage", "The device returned an invalid response."},
        {"huge", "Device response was too large."},
    };
    for (const Case& c : cases) {
        ssh.Mode(c.mode);
        EXPECT_EQ(Error(control.Execute("{}\n", 10)), c.error) << c.mode;
    }
}

TEST(DeviceControl, EchoedOutputIsCut) {
    StandInSsh ssh;
    DeviceControl control(Board());
    control.SetSshProgram(ssh.Path());
    testsupport::TempDir dir{"long"};
    devicetest::WriteScript((dir / "ssh").string(), "#!/bin/sh\ncat >/dev/null\nhead -c 5000 /dev/zero | tr '\\0' y\n");
    control.SetSshProgram((dir / "ssh").string());
    const std::string error = Error(control.Execute("{}\n", 5));
    const std::string lead = "The device did not confirm the result. Check SSH and Python 3, then refresh before retrying a change. ";
    // Of the 5000 bytes printed, 1500 are kept. The fixed lead sentence does not count towards
    // that limit.
    EXPECT_EQ(error, lead + std::string(1500, 'y'));
}

TEST(DeviceControl, TimeOutKillsTheWholeProcessGroup) {
    // When the script is killed, its background sleep loses its parent. As subreaper this process
    // inherits the orphan and can read how it ended through waitpid, so this must be set before
    // the request runs.
    ASSERT_TRUE(testsupport::BecomeSubreaper());
    StandInSsh ssh;
    DeviceControl control(Board());
    control.SetSshProgram(ssh.Path());
    ssh.Mode("hang");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Error(control.Execute("{}\n", 1)),
              "The device did not respond in time. Check the SSH connection and refresh.");
    // The limit is 1 second and both sleeps last 30, so finishing within 5 seconds means the call
    // did not wait for either of them.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    const pid_t grandchild = std::atoi(ssh.Read("grandchild").c_str());
    // An empty or missing record would turn into 0 through atoi, and waitpid and kill treat 0 as a
    // whole process group. Stopping here keeps the calls below aimed at one process.
    ASSERT_GT(grandchild, 1);
    // The orphaned sleep came to us: it must have been killed, not left running.
    int status = 0;
    pid_t reaped = -1;
    // With WNOHANG, waitpid gives 0 while the child still runs, so the loop goes on for up to 200
    // rounds of 10 ms. The process id or -1 ends it early.
    for (int i = 0; i < 200 && (reaped = ::waitpid(grandchild, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    if (reaped == grandchild) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
        // Another waiter in this process (a library's child watch) may have
        // reaped it first; what matters is that it is no longer running.
        ASSERT_EQ(reaped, -1);
        EXPECT_EQ(::kill(grandchild, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
    // The setting belongs to the whole process, so it is undone for the tests that run afterwards.
    testsupport::BecomeSubreaper(false);
}

TEST(DeviceControl, OneRequestAtATimeAndCancel) {
    StandInSsh ssh;
    DeviceControl control(Board());
    control.SetSshProgram(ssh.Path());
    ssh.Mode("quick");
    EXPECT_FALSE(control.TakeResult());
    ASSERT_TRUE(control.Start({{"action", "identity"}}));
    EXPECT_FALSE(control.Start({{"action", "status"}}));  // running
    EXPECT_FALSE(control.TakeResult());
    // The 60 rounds last at least 600 ms while the script needs about 300 ms, so the refusals
    // cover both the running request and the finished one whose result is still waiting.
    for (int i = 0; i < 60; ++i) {  // finished but not taken: still refused
        std::this_thread::sleep_for(10ms);
        if (!control.Start({{"action", "status"}})) continue;
        FAIL() << "a second request started before the first result was taken";
    }
    EXPECT_EQ(WaitResult(control), (boost::json::object{{"ok", true}}));
    // Taking a result empties the slot, so a second call finds nothing and a new Start is
    // accepted.
    EXPECT_FALSE(control.TakeResult());

    ssh.Mode("hang");
    ASSERT_TRUE(control.Start({{"action", "wifi_connect"}, {"password", "s3cret"}}));
    // Gives the script time to start, so that Cancel meets a request already under way.
    std::this_thread::sleep_for(100ms);
    const auto before = std::chrono::steady_clock::now();
    control.Cancel();
    EXPECT_EQ(Error(WaitResult(control)), "Stopped waiting. A command already sent may still finish on the device. "
                                          "Refresh to check its state.");
    // The action's own limit is 60 seconds and the script sleeps for 30, so an answer within 2
    // seconds can only come from Cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

// A program that cannot be started has its own message, distinct from a program that ran and gave
// no valid reply.
TEST(DeviceControl, MissingProgramFailsToLaunch) {
    DeviceControl control(Board());
    control.SetSshProgram("/nonexistent/ssh");
    EXPECT_EQ(Error(control.Execute("{}\n", 5)), "Could not launch SSH.");
}

TEST(DeviceControlSsh, RequestsRunThroughTheTerminalsMasterConnection) {
    if (::getuid() != 0 || ::access("/usr/sbin/sshd", X_OK) != 0 || ::access("/usr/bin/ssh", X_OK) != 0 ||
        ::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs root, sshd, ssh, unshare and python3";
    testsupport::LoopbackSshd sshd;
    if (!sshd.Ready()) GTEST_SKIP() << "could not run a loopback sshd here";
    // The host key is known, as after the user accepted it in the terminal
    // (ssh reads ~/.ssh from the password database, not $HOME: name the file).
    const std::string knownHosts = std::string(std::getenv("HOME")) + "/known_hosts";
    // known_hosts writes a host on a port other than 22 as [host]:port, so the entry has to use
    // that form to match.
    testsupport::WriteFile(knownHosts, "[127.0.0.1]:" + std::to_string(sshd.Port()) + " " + sshd.HostKey());

    HardwareConnection connection;
    connection.host = "127.0.0.1";
    connection.username = "root";
    connection.port = sshd.Port();
    connection.identity_file = sshd.Key();
    auto control = std::make_shared<DeviceControl>(connection);
    // Before the terminal is up there is no master: nothing connects on its own.
    EXPECT_EQ(Error(control->Execute("{\"action\":\"identity\"}\n", 10))
                  .rfind("The device did not confirm the result.", 0),
              0u);

    ProcessLaunchSpec spec;
    spec.program = "/usr/bin/ssh";
    spec.arguments = HardwareArguments(connection, "");
    ASSERT_FALSE(spec.arguments.empty());
    // The terminal's ssh gets the known hosts file; the requests need no such option because they
    // travel over the connection this process has already verified. ConfigureSession then puts the
    // master options in front of it.
    spec.arguments.insert(spec.arguments.begin(), {"-o", "UserKnownHostsFile=" + knownHosts});
    control->ConfigureSession(spec.arguments, nullptr);
    PtySession terminal;
    ASSERT_TRUE(terminal.Start(spec, 24, 80, 8, 16, nullptr));
    // ssh creates the control socket once it has logged in, so the file's appearance is the signal
    // that requests can be sent. The wait is about 10 seconds at most.
    for (int i = 0; i < 500 && !std::filesystem::exists(control->SocketPath()); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(std::filesystem::exists(control->SocketPath()));

    utsname name{};
    ::uname(&name);
    ASSERT_TRUE(control->Start({{"action", "identity"}}));
    // The sshd runs on this machine, so the agent at the far end must report the same node name as
    // uname does here.
    EXPECT_EQ(WaitResult(*control),
              (boost::json::object{{"ok", true}, {"host", name.nodename}, {"raspberry_pi", false}}));
    ASSERT_TRUE(control->Start({{"action", "status"}}));
    boost::json::object status = WaitResult(*control);
    EXPECT_EQ(status["ok"], true) << status;
    ASSERT_TRUE(status["tools"].is_object()) << status;
    EXPECT_EQ(status["tools"].as_object().size(), 22u);
    EXPECT_EQ(status["tools"].as_object()["python3"], true);
    EXPECT_EQ(status["host"], name.nodename);

    terminal.Stop();
    // With ControlPersist=no the master goes away with its session, and its socket with it.
    // Waiting for that keeps the next request from reaching a master that is still closing.
    for (int i = 0; i < 200 && std::filesystem::exists(control->SocketPath()); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(control->Start({{"action", "identity"}}));
    EXPECT_EQ(Error(WaitResult(*control)).rfind("The device did not confirm the result.", 0), 0u);
}
