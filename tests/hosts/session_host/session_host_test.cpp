// The real brisquel_session_host under a pseudo-terminal, in a private
// temporary socket folder.

#include "support/host_run.h"
#include "shared/model/activity_store.h"
#include "support/temp_dir.h"
#include "terminal/application/session_socket.h"
#include "terminal/domain/session_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::HostRun;

namespace {

const std::string kUnavailable =
    "Brisquel: saved process is unavailable (it may have ended or the computer restarted). Start the agent again.";
const std::string kReplayStart = "\x1b]777;brisquel;replay-start\x07";
const std::string kReplayEnd = "\x18\x1b]777;brisquel;replay-end\x07";

std::vector<std::string> Sh(const std::string& verb, const std::string& socket, const std::string& script) {
    return {verb, socket, "/bin/sh", "-c", script};
}

bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class SessionHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Daemons are re-parented to us, so we can reap them and see them gone.
        testsupport::BecomeSubreaper();
    }
    void SetUp() override { ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0); }
    void TearDown() override {
        for (const auto& socket : sockets_) {
            pid_t pid = testsupport::DaemonPid(socket);
            if (pid <= 0) continue;
            ::kill(pid, SIGKILL);
            testsupport::ReapWithin(pid, 2s);
        }
        testsupport::ReapFinished();
    }
    std::string Socket(const std::string& name) {
        sockets_.push_back(folder + "/" + name);
        return sockets_.back();
    }
    // Waits until the daemon at `socket` is gone and reaped.
    bool DaemonEnds(pid_t pid, std::chrono::milliseconds within = 3s) {
        return pid > 0 && testsupport::ReapWithin(pid, within);
    }

    testsupport::TempDir dir;
    std::string folder = (dir / "s").string();
    std::vector<std::string> sockets_;
};

}  // namespace

TEST_F(SessionHostTest, ExitCodeOfTheCommandBecomesTheHostsExitCode) {
    struct Case { std::string script; int code; std::string output; };
    const std::vector<Case> cases = {
        {"printf done; exit 3", 3, "done"},
        {"exit 0", 0, ""},
        {"kill -TERM $$", 143, ""},
        {"exec brisquel-no-such-command", 127, ""},
        // The terminal closes long before the command ends: the end alone
        // must still wake the daemon.
        {"exec </dev/null >/dev/null 2>&1; sleep 0.5; exit 5", 5, ""},
    };
    std::vector<std::unique_ptr<HostRun>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i)
        runs.push_back(std::make_unique<HostRun>(Sh("start", Socket("e" + std::to_string(i)), cases[i].script)));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(runs[i]->Wait(), cases[i].code) << cases[i].script;
        EXPECT_NE(runs[i]->Output().find(cases[i].output), std::string::npos) << runs[i]->Output();
    }

    HostRun direct({"start", Socket("direct"), "brisquel-no-such-command"});
    EXPECT_EQ(direct.Wait(), 127);
    EXPECT_NE(direct.Output().find("Brisquel: could not start brisquel-no-such-command: No such file or directory\r"),
              std::string::npos)
        << direct.Output();
}

TEST_F(SessionHostTest, UsageErrorsAndUnreachableSessions) {
    const std::string nothing = folder + "/nothing";
    std::string longPath = folder + "/";
    longPath += std::string(104 - longPath.size(), 'x');
    ASSERT_EQ(longPath.size(), 104u);
    struct Case { std::vector<std::string> args; int code; bool message; };
    const std::vector<Case> cases = {
        {{}, 2, false},
        {{"start"}, 2, false},
        {{"start-recorded", nothing, "db"}, 2, false},
        {{"start", "relative-name", "true"}, 2, false},
        {{"start", "", "true"}, 2, false},
        {{"start", longPath, "true"}, 2, false},
        {{"attach", nothing}, 125, true},
        {{"start", nothing}, 1, true},
        {{"whatever", nothing}, 1, true},
        {{"stop", nothing}, 0, false},
        {{"stop", longPath}, 0, false},
    };
    for (const Case& c : cases) {
        HostRun run(c.args);
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(run.Wait(), c.code) << joined;
        // The whole output is the message (its "\r\n" reaches us as "\r\r\n" through the
        // terminal's output processing, as the host is not attached yet), or nothing.
        EXPECT_EQ(run.Output(), c.message ? kUnavailable + "\r\r\n" : "") << joined;
    }
    EXPECT_FALSE(std::filesystem::exists(longPath));
}

TEST_F(SessionHostTest, SessionOutlivesItsClientAndAttachReplaysBetweenMarkers) {
    const std::string socket = Socket("replay");
    auto first = std::make_unique<HostRun>(Sh("start", socket, "printf hello; read x; printf live-$x; exit 5"));
    ASSERT_TRUE(first->WaitFor("hello"));
    first->Kill(SIGKILL);
    EXPECT_EQ(first->Wait(), 128 + SIGKILL);
    first.reset();

    HostRun attach({"attach", socket});
    ASSERT_TRUE(attach.WaitFor(kReplayEnd)) << attach.Output();
    EXPECT_EQ(attach.Output(), kReplayStart + "hello" + kReplayEnd);
    attach.Type("go\r");
    EXPECT_EQ(attach.Wait(), 5);
    // Live output follows without markers (the command's terminal echoes the input).
    EXPECT_EQ(attach.Output(), kReplayStart + "hello" + kReplayEnd + "go\r\nlive-go");

    // After the end, an attach still gets the replay and the code.
    HostRun late({"attach", socket});
    EXPECT_EQ(late.Wait(), 5);
    EXPECT_EQ(late.Output(), kReplayStart + "hellogo\r\nlive-go" + kReplayEnd);
}

TEST_F(SessionHostTest, SecondClientIsRefusedAndSecondStartOnlyAttaches) {
    const std::string socket = Socket("busy");
    HostRun first(Sh("start", socket, "echo ready; read x; echo got-$x"));
    ASSERT_TRUE(first.WaitFor("ready"));

    auto begin = std::chrono::steady_clock::now();
    HostRun second({"attach", socket});
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_EQ(second.Output(), "");

    HostRun again(Sh("start", socket, "echo second-command-ran"));
    EXPECT_EQ(again.Wait(), 1);
    EXPECT_EQ(again.Output().find("second-command-ran"), std::string::npos);

    first.Type("x\r");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_NE(first.Output().find("got-x"), std::string::npos);
}

TEST_F(SessionHostTest, StopEndsTheCommandEvenWhenItIgnoresHangUp) {
    struct Case { std::string script; std::chrono::milliseconds atLeast; };
    for (const Case& c : {Case{"echo ready; exec sleep 30", 0ms},
                          Case{"trap '' HUP; echo ready; while :; do sleep 0.05; done", 190ms}}) {
        const std::string socket = Socket("stop" + std::to_string(c.atLeast.count()));
        const std::string database = (dir / "activity.db").string();
        HostRun client({"start-recorded", socket, database, "/bin/sh", "-c", c.script});
        ASSERT_TRUE(client.WaitFor("ready"));
        pid_t daemon = testsupport::DaemonPid(socket);
        ASSERT_GT(daemon, 0);
        auto begin = std::chrono::steady_clock::now();
        HostRun stop({"stop", socket});
        EXPECT_EQ(stop.Wait(), 0);
        ASSERT_TRUE(DaemonEnds(daemon)) << c.script;
        EXPECT_GE(std::chrono::steady_clock::now() - begin, c.atLeast);
        EXPECT_FALSE(std::filesystem::exists(socket));
        EXPECT_EQ(client.Wait(), 1);  // the connection ended without a code

        shared::model::ActivityStore store(database);
        std::string owner = store.Owner(std::filesystem::current_path().string(), "sh");
        auto runs = store.Runs(owner);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs[0].id, socket);
        EXPECT_EQ(runs[0].status, "stopped");
        auto exits = store.Events(owner, socket, "lifecycle", 0, 1);
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(store.Read(exits[0].id).payload, "Exit code: 129");
    }
}

TEST_F(SessionHostTest, RecordedSessionWritesItsRunAndTheCommandGetsTheCallersSetUp) {
    const std::string socket = Socket("rec");
    const std::string database = (dir / "activity.db").string();
    mode_t old = ::umask(022);
    HostRun run({"start-recorded", socket, database, "/bin/sh", "-c",
                 "umask; grep SigIgn /proc/$$/status; echo \"$BRISQUEL_ACTIVITY_DB|$BRISQUEL_ACTIVITY_RUN\"; "
                 "ls -l " + socket + " | cut -c1-10"});
    ::umask(old);
    EXPECT_EQ(run.Wait(), 0);
    const std::string& out = run.Output();
    // The command keeps the caller's umask and the default SIGPIPE action;
    // the socket itself was made private.
    EXPECT_NE(out.find("0022\r\n"), std::string::npos) << out;
    auto sigIgn = out.find("SigIgn:");
    ASSERT_NE(sigIgn, std::string::npos);
    unsigned long long ignored = std::stoull(out.substr(sigIgn + 7, 20), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
    EXPECT_NE(out.find(database + "|" + socket), std::string::npos) << out;
    EXPECT_NE(out.find("srwx------"), std::string::npos) << out;

    shared::model::ActivityStore store(database);
    ASSERT_TRUE(store.IsOpen()) << store.LastError();
    struct stat st;
    ASSERT_EQ(::stat(database.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string owner = store.Owner(std::filesystem::current_path().string(), "sh");
    auto runs = store.Runs(owner);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, socket);
    EXPECT_EQ(runs[0].status, "completed");
    EXPECT_GT(runs[0].ended, 0);
    auto events = store.Events(owner, socket, "", 0, 200);
    std::vector<std::string> titles;
    for (auto it = events.rbegin(); it != events.rend(); ++it) titles.push_back(it->title);
    ASSERT_GE(titles.size(), 4u);
    EXPECT_EQ(titles.front(), "Process started");
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Terminal output"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Process exited"), titles.end());
}

TEST_F(SessionHostTest, ReplayKeepsTheLastFourMebibytes) {
    const std::string socket = Socket("big");
    const std::string data = (dir / "data").string();
    const std::string done = (dir / "done").string();
    // 5 MiB without a line feed, then silence.
    auto client = std::make_unique<HostRun>(Sh(
        "start", socket,
        "head -c 3932160 /dev/urandom | base64 -w0 > " + data + "; echo ready; read x; cat " + data +
            "; touch " + done + "; exec sleep 30"));
    ASSERT_TRUE(client->WaitFor("ready")) << client->Output();
    client->Kill(SIGKILL);  // the session runs on without a client
    client->Wait();
    pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);

    // Attach with raw frames: type the line that starts the flood, leave, wait.
    int fd = terminal::application::ConnectSession(socket);
    ASSERT_GE(fd, 0);
    std::string input = terminal::domain::EncodeFrame('I', "\r");
    ASSERT_EQ(::send(fd, input.data(), input.size(), MSG_NOSIGNAL), static_cast<ssize_t>(input.size()));
    ::close(fd);
    for (int i = 0; i < 500 && !std::filesystem::exists(done); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(done));
    std::this_thread::sleep_for(300ms);  // let the daemon read what is left in its terminal

    fd = terminal::application::ConnectSession(socket);
    ASSERT_GE(fd, 0);
    terminal::domain::FrameReader reader;
    char type = 0;
    std::string_view payload;
    char buffer[65536];
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!reader.Next(type, payload) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reader.Append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(type, 'D');
    const std::string all = testsupport::ReadFile(data);
    ASSERT_EQ(all.size(), 5242880u);
    // The echoed "\r\n" of the typed line is older than the last 4 MiB.
    EXPECT_EQ(payload.size(), 4194304u);
    EXPECT_TRUE(payload == std::string_view(all).substr(all.size() - 4194304));
    ::close(fd);
}

TEST_F(SessionHostTest, WindowSizeFollowsTheAttachedTerminal) {
    const std::string socket = Socket("size");
    HostRun client(Sh("start", socket, "trap 'stty size' WINCH; echo ready $(stty size); while :; do sleep 0.02; done"),
                   {}, 33, 99);
    ASSERT_TRUE(client.WaitFor("ready 33 99")) << client.Output();
    client.Resize(40, 120);
    auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.WaitFor("40 120", 2s)) << client.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

TEST_F(SessionHostTest, SocketFolderMustBePrivateRealAndOurs) {
    testsupport::TempDir other;
    const std::string open = (other / "open").string();
    const std::string real = (other / "real").string();
    const std::string link = (other / "link").string();
    const std::string foreign = (other / "foreign").string();
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    for (const std::string& folderPath : {open, link, foreign}) {
        HostRun run(Sh("start", folderPath + "/sock", "echo ran"));
        EXPECT_EQ(run.Wait(), 1) << folderPath;
        EXPECT_EQ(run.Output().find("ran"), std::string::npos) << folderPath;
        EXPECT_FALSE(std::filesystem::exists(folderPath + "/sock")) << folderPath;
    }
    // The unprivileged user "nobody" may not use root's private folder.
    ASSERT_EQ(::chmod(other.path().c_str(), 0755), 0);
    HostRun asNobody(Sh("start", real + "/sock", "echo ran"),
                     {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(asNobody.Wait(), 1);
    EXPECT_EQ(asNobody.Output().find("ran"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(real + "/sock"));

    // A live session whose folder was opened up is neither attached nor stopped.
    const std::string socket = Socket("live");
    HostRun client(Sh("start", socket, "echo ready; exec sleep 30"));
    ASSERT_TRUE(client.WaitFor("ready"));
    pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
    HostRun attach({"attach", socket});
    EXPECT_EQ(attach.Wait(), 125);
    HostRun stop({"stop", socket});
    EXPECT_EQ(stop.Wait(), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(Alive(daemon));
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    HostRun stopAgain({"stop", socket});
    EXPECT_EQ(stopAgain.Wait(), 0);
    EXPECT_TRUE(DaemonEnds(daemon));
}

TEST_F(SessionHostTest, DaemonRefusesPeersOfAnotherUser) {
    // A session of the unprivileged user "nobody", reached by root.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string nobodyFolder = (dir / "nobody").string();
    ASSERT_EQ(::mkdir(nobodyFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(nobodyFolder.c_str(), 65534, 65534), 0);
    const std::string socket = nobodyFolder + "/sock";
    sockets_.push_back(socket);
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    HostRun client(Sh("start", socket, "echo ready; exec sleep 30"), asNobody);
    ASSERT_TRUE(client.WaitFor("ready")) << client.Output();
    pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);

    // Root's raw stop request is closed unread.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The daemon may close before the bytes are even sent.
    (void)!::send(fd, "S\0\0\0\0", 5, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char byte;
    EXPECT_LE(::read(fd, &byte, 1), 0);  // end of stream, or a reset for the unread bytes
    ::close(fd);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Alive(daemon));

    HostRun stop({"stop", socket}, asNobody);
    EXPECT_EQ(stop.Wait(), 0);
    EXPECT_TRUE(DaemonEnds(daemon));
}

TEST_F(SessionHostTest, MouseReportsAreFilteredOnlyWhileTheProgramReadsLines) {
    const std::string sgr = "\x1b[<0;12;5M";
    HostRun canonical(Sh("start", Socket("lines"), "echo ready; IFS= read -r line; printf '<%s>' \"$line\" | od -An -c"));
    HostRun raw(Sh("start", Socket("raw"), "stty raw -echo; echo ready; head -c 11 | od -An -tx1; stty sane"));
    ASSERT_TRUE(canonical.WaitFor("ready"));
    ASSERT_TRUE(raw.WaitFor("ready"));
    canonical.Type("a" + sgr + "b\r");
    raw.Type("a" + sgr);
    EXPECT_EQ(canonical.Wait(), 0);
    EXPECT_EQ(raw.Wait(), 0);
    EXPECT_NE(canonical.Output().find("<   a   b   >"), std::string::npos) << canonical.Output();
    EXPECT_NE(raw.Output().find("61 1b 5b 3c 30 3b 31 32 3b 35 4d"), std::string::npos) << raw.Output();
}

TEST_F(SessionHostTest, StopFrameInsideAnAttachedStreamStopsTheSession) {
    const std::string socket = Socket("inline");
    auto client = std::make_unique<HostRun>(Sh("start", socket, "echo ready; exec sleep 30"));
    ASSERT_TRUE(client->WaitFor("ready")) << client->Output();
    client->Kill(SIGKILL);
    client->Wait();
    pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);
    int fd = terminal::application::ConnectSession(socket);
    ASSERT_GE(fd, 0);
    // An input frame first makes this connection an attached client.
    std::string stream = terminal::domain::EncodeFrame('I', "x") + terminal::domain::EncodeFrame('S', "");
    ASSERT_EQ(::send(fd, stream.data(), stream.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stream.size()));
    EXPECT_TRUE(DaemonEnds(daemon));
    ::close(fd);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

namespace {

std::string ReadText(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return {};
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// Where each descriptor of `pid` above 2 leads.
std::vector<std::string> ExtraDescriptors(pid_t pid) {
    std::vector<std::string> targets;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (std::stoi(entry.path().filename().string()) <= 2) continue;
        targets.push_back(std::filesystem::read_symlink(entry.path(), ec).string());
    }
    return targets;
}

pid_t FirstChild(pid_t pid) {
    std::string children = ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return children.empty() ? -1 : std::stoi(children);
}

}  // namespace

TEST_F(SessionHostTest, StopEndsTheWholeGroupEvenWhenItsLeaderIsGone) {
    // The leader dies of SIGHUP at once; a member of its group ignores SIGHUP
    // and SIGTERM and must still be gone after the stop.
    const std::string socket = Socket("group");
    const std::string pidFile = (dir / "member.pid").string();
    HostRun client(Sh("start", socket,
                      "(trap '' HUP TERM; exec sleep 600) & echo $! > " + pidFile + "; echo ready; exec sleep 600"));
    ASSERT_TRUE(client.WaitFor("ready"));
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);
    const pid_t member = std::stoi(ReadText(pidFile));
    ASSERT_TRUE(Alive(member));
    HostRun stop({"stop", socket});
    EXPECT_EQ(stop.Wait(), 0);
    ASSERT_TRUE(DaemonEnds(daemon));
    // Orphaned members come to us (a subreaper): reaped means gone.
    EXPECT_TRUE(testsupport::ReapWithin(member, 2s));
    EXPECT_FALSE(Alive(member));
}

TEST_F(SessionHostTest, DaemonAndCommandHoldNoDescriptorTheyDoNotUse) {
    // This process leaks a device and a pipe to its children, as a careless
    // application would; neither may live on in the daemon or the command.
    const int leaked = ::open("/dev/urandom", O_RDONLY);
    ASSERT_GE(leaked, 3);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const std::string socket = Socket("fds");
    HostRun client(Sh("start", socket, "echo ready; exec sleep 600"));
    ASSERT_TRUE(client.WaitFor("ready"));
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);
    const pid_t command = FirstChild(daemon);
    ASSERT_GT(command, 0);
    // The command may have a file of its own open for a moment while it
    // starts (sleep reads the locale aliases); a leaked descriptor stays.
    std::vector<std::string> extra = ExtraDescriptors(command);
    for (int i = 0; i < 100 && !extra.empty(); ++i) {
        ::usleep(20000);
        extra = ExtraDescriptors(command);
    }
    EXPECT_EQ(extra, std::vector<std::string>{});
    // The daemon keeps its listening socket, the attached client's
    // connection, the terminal master and the process descriptor it learns
    // of the command's end from.
    for (const std::string& target : ExtraDescriptors(daemon))
        EXPECT_TRUE(target.rfind("socket:", 0) == 0 || target == "/dev/ptmx" || target == "anon_inode:[pidfd]")
            << target;
    // So does the attach client.
    for (const std::string& target : ExtraDescriptors(client.Pid()))
        EXPECT_EQ(target.rfind("socket:", 0), 0u) << target;
    ::close(leaked);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST_F(SessionHostTest, SideFilesGoWithTheSession) {
    const std::string socket = Socket("side");
    const std::vector<std::string> side = terminal::application::SessionSideFiles(socket);
    ASSERT_EQ(side.size(), 4u);
    EXPECT_EQ(side[0], socket + ".agents");
    EXPECT_EQ(side[1], socket + ".agents.lock");
    EXPECT_EQ(side[2], socket + ".agents.trace");
    EXPECT_EQ(side[3], socket + ".agents.rpc");
    {
        // A stop removes the socket and everything beside it.
        HostRun client(Sh("start", socket, "echo ready; exec sleep 600"));
        ASSERT_TRUE(client.WaitFor("ready"));
        for (const std::string& file : side) std::fclose(std::fopen(file.c_str(), "w"));
        const pid_t daemon = testsupport::DaemonPid(socket);
        HostRun stop({"stop", socket});
        EXPECT_EQ(stop.Wait(), 0);
        ASSERT_TRUE(DaemonEnds(daemon));
        EXPECT_FALSE(std::filesystem::exists(socket));
        for (const std::string& file : side) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    {
        // A killed daemon leaves them; the next attach finds the socket dead
        // and removes it with its side files, and still reports it gone.
        const std::string killed = Socket("killed");
        HostRun client(Sh("start", killed, "echo ready; exec sleep 600"));
        ASSERT_TRUE(client.WaitFor("ready"));
        for (const std::string& file : terminal::application::SessionSideFiles(killed))
            std::fclose(std::fopen(file.c_str(), "w"));
        const pid_t daemon = testsupport::DaemonPid(killed);
        ASSERT_GT(daemon, 0);
        const pid_t command = FirstChild(daemon);
        ::kill(daemon, SIGKILL);
        ASSERT_TRUE(DaemonEnds(daemon));
        if (command > 0) {
            ::kill(command, SIGKILL);
            testsupport::ReapWithin(command, 2s);
        }
        ASSERT_TRUE(std::filesystem::exists(killed));
        HostRun attach({"attach", killed});
        EXPECT_EQ(attach.Wait(), 125);
        EXPECT_NE(attach.Output().find(kUnavailable), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(killed));
        for (const std::string& file : terminal::application::SessionSideFiles(killed))
            EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
}

// A Codex session as the app starts it: the subagent host's bridge in front of
// a stand-in codex, whose terminal stays connected to the bridge socket. A
// hang-up or termination request to the daemon (a logout, `kill`) ends the
// session like a stop: the agent's processes and every file beside the
// socket go.
TEST_F(SessionHostTest, ACodexSessionsDaemonEndsCleanlyOnHangUpAndTermination) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string socket = Socket(signal == SIGTERM ? "codex-term" : "codex-hup");
        const std::string scenario = (dir / ("scenario-" + std::to_string(signal))).string();
        std::filesystem::create_directories(scenario);
        testsupport::WriteFile(scenario + "/terminal.script", "touch connected\nhang\n");
        testsupport::WriteFile(scenario + "/server.script", "hang\n");
        const std::string host = (testsupport::BinDir() / "brisquel_subagent_host").string();
        HostRun client({"start", socket, "/bin/sh", "-c",
                        "PATH=\"$0:$PATH\" BRISQUEL_CODEX_SCENARIO=\"$1\" exec \"$2\" codex \"$3\"", CODEX_STAND_IN_DIR,
                        scenario, host, socket + ".agents"});
        // Both stand-ins write their pid as they start; the terminal then connects.
        auto started = [&] {
            return std::filesystem::exists(scenario + "/connected") &&
                   !testsupport::ReadFile(scenario + "/server.pid").empty() &&
                   !testsupport::ReadFile(scenario + "/terminal.pid").empty();
        };
        for (int i = 0; i < 600 && !started(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(started()) << client.Output();
        for (const std::string& file : terminal::application::SessionSideFiles(socket))
            if (!std::filesystem::exists(file)) std::fclose(std::fopen(file.c_str(), "w"));
        const pid_t codexTerminal = std::stoi(testsupport::ReadFile(scenario + "/terminal.pid"));
        const pid_t codexServer = std::stoi(testsupport::ReadFile(scenario + "/server.pid"));
        const pid_t daemon = testsupport::DaemonPid(socket);
        ASSERT_GT(daemon, 0);

        ::kill(daemon, signal);
        ASSERT_TRUE(DaemonEnds(daemon));
        EXPECT_FALSE(std::filesystem::exists(socket));
        for (const std::string& file : terminal::application::SessionSideFiles(socket))
            EXPECT_FALSE(std::filesystem::exists(file)) << file;
        EXPECT_FALSE(Alive(codexTerminal));
        EXPECT_FALSE(Alive(codexServer));
        client.Wait();
    }
}

TEST_F(SessionHostTest, AttachThatSendsNothingStillGetsItsReplayAndAStopStillStops) {
    // A client that never writes is taken after the first-byte wait, while a
    // stop request on a fresh connection is settled at once, even with that
    // client still pending.
    const std::string socket = Socket("pending");
    HostRun client(Sh("start", socket, "echo ready; exec sleep 600"));
    ASSERT_TRUE(client.WaitFor("ready"));
    client.Kill(SIGKILL);
    client.Wait();
    const pid_t daemon = testsupport::DaemonPid(socket);
    const int silent = terminal::application::ConnectSession(socket);
    ASSERT_GE(silent, 0);
    std::string received;
    for (auto deadline = std::chrono::steady_clock::now() + 2s;
         received.find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
        struct pollfd p{silent, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(silent, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(received.find("ready"), std::string::npos);
    ::close(silent);

    const int idle = terminal::application::ConnectSession(socket);
    ASSERT_GE(idle, 0);
    terminal::application::SendStopFrame(socket);
    EXPECT_TRUE(DaemonEnds(daemon, 1s));
    ::close(idle);
}
