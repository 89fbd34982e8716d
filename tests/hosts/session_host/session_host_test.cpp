// The real brisquel_session_host under a pseudo-terminal, in a private
// temporary socket folder.

#include "hosts/session_host/numbered_lines.h"
#include "support/host_run.h"
#include "support/leftover_signals.h"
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
#include <functional>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sched.h>
#include <optional>
#include <sstream>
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
    struct Case {
        std::string script;
        int code;
        std::string output;
    };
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
    struct Case {
        std::vector<std::string> args;
        int code;
        bool message;
    };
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

    // In the language of the window that starts the host.
    ::setenv("BRISQUEL_LANGUAGE", "es", 1);
    HostRun spanish({"attach", nothing});
    EXPECT_EQ(spanish.Wait(), 125);
    ::unsetenv("BRISQUEL_LANGUAGE");
    EXPECT_EQ(spanish.Output(),
              "Brisquel: el proceso guardado no est\xC3\xA1 disponible (puede que haya terminado o que el ordenador se "
              "haya reiniciado). Vuelve a iniciar el agente.\r\r\n");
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
    EXPECT_EQ(second.Output(), "Brisquel: this session is open in another terminal.\r\n");
    // Asked without attaching, the daemon says a client holds it, and the
    // first client goes on undisturbed.
    EXPECT_EQ(terminal::application::ProbeSession(socket).state, terminal::application::SessionState::HeldElsewhere);

    HostRun again(Sh("start", socket, "echo second-command-ran"));
    EXPECT_EQ(again.Wait(), 1);
    EXPECT_EQ(again.Output().find("second-command-ran"), std::string::npos);

    first.Type("x\r");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_NE(first.Output().find("got-x"), std::string::npos);
}

TEST_F(SessionHostTest, StopEndsTheCommandEvenWhenItIgnoresHangUp) {
    struct Case {
        std::string script;
        std::chrono::milliseconds atLeast;
    };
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
                 "ls -l " +
                     socket + " | cut -c1-10"});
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
    auto client =
        std::make_unique<HostRun>(Sh("start", socket,
                                     "head -c 3932160 /dev/urandom | base64 -w0 > " + data +
                                         "; echo ready; read x; cat " + data + "; touch " + done + "; exec sleep 30"));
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
    const std::string missing = (other / "none" / "deeper").string();
    // Each refusal names the folder and what is wrong with it, in one line,
    // in the language of the window that started the host (the terminal
    // adds a carriage return of its own: it is not raw yet).
    const auto shown = [](std::string text) {
        std::erase(text, '\r');
        return text;
    };
    struct Case {
        std::string folder;
        const char* english;
        const char* spanish;
    };
    const Case cases[] = {
        {open, "other users can open it", "otros usuarios pueden abrirla"},
        {link, "it is a symbolic link", "es un enlace simb\u00f3lico"},
        {foreign, "it belongs to another user", "pertenece a otro usuario"},
        {missing, "it does not exist and cannot be created", "no existe y no se puede crear"},
    };
    for (const Case& c : cases) {
        for (const char* language : {"en", "es"}) {
            SCOPED_TRACE(c.folder + " " + language);
            ::setenv("BRISQUEL_LANGUAGE", language, 1);
            HostRun run(Sh("start", c.folder + "/sock", "echo ran"));
            EXPECT_EQ(run.Wait(), 1);
            const std::string line =
                std::string(language) == "es"
                    ? "Brisquel: La carpeta de sesiones " + c.folder + " no se puede usar con seguridad: " + c.spanish +
                          ".\n"
                    : "Brisquel: The session folder " + c.folder + " cannot be used safely: " + c.english + ".\n";
            EXPECT_EQ(shown(run.Output()), line);
            EXPECT_FALSE(std::filesystem::exists(c.folder + "/sock"));
        }
    }
    ::unsetenv("BRISQUEL_LANGUAGE");
    // The unprivileged user "nobody" may not use root's private folder.
    ASSERT_EQ(::chmod(other.path().c_str(), 0755), 0);
    HostRun asNobody(Sh("start", real + "/sock", "echo ran"),
                     {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(asNobody.Wait(), 1);
    EXPECT_EQ(shown(asNobody.Output()),
              "Brisquel: The session folder " + real + " cannot be used safely: it belongs to another user.\n");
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
    EXPECT_EQ(shown(attach.Output()),
              "Brisquel: The session folder " + folder + " cannot be used safely: other users can open it.\n");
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
    HostRun canonical(
        Sh("start", Socket("lines"), "echo ready; IFS= read -r line; printf '<%s>' \"$line\" | od -An -c"));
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
        struct pollfd p {
            silent, POLLIN, 0
        };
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

namespace {

// A client of our own at the session socket: sends frames and collects what
// the daemon sends, as slowly as it is told to.
class RawClient {
public:
    explicit RawClient(const std::string& socket) : fd_(terminal::application::ConnectSession(socket)) {}
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    void Send(char type, std::string_view payload) {
        const std::string frame = terminal::domain::EncodeFrame(type, payload);
        ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // One read of at most `most` bytes, waiting up to `wait`; false at the end
    // of the stream or on time-out.
    bool ReadSome(std::size_t most, std::chrono::milliseconds wait) {
        struct pollfd p {
            fd_, POLLIN, 0
        };
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        std::string buffer(most, '\0');
        const ssize_t n = ::read(fd_, buffer.data(), most);
        if (n <= 0) return false;
        reader_.Append(buffer.data(), static_cast<std::size_t>(n));
        char type = 0;
        std::string_view payload;
        while (reader_.Next(type, payload)) {
            types_ += type;
            if (type == terminal::domain::kFrameOutput) output_.append(payload);
            if (type == terminal::domain::kFrameExit) exit_ = std::string(payload);
        }
        return true;
    }
    const std::string& Output() const { return output_; }
    const std::string& Types() const { return types_; }
    const std::optional<std::string>& Exit() const { return exit_; }

private:
    int fd_;
    terminal::domain::FrameReader reader_;
    std::string output_, types_;
    std::optional<std::string> exit_;
};

std::string WindowSizeRecord(unsigned short rows, unsigned short cols) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    return std::string(reinterpret_cast<const char*>(&ws), sizeof ws);
}

}  // namespace

TEST_F(SessionHostTest, ClientThatReadsSlowlyGetsEveryByteOfAFloodInOrder) {
    // 64 MiB of numbered lines, far faster than the client reads them: the
    // command is slowed down, the client is never dropped, nothing is lost.
    constexpr int kLines = 7456540;  // "%07d\r\n": 9 bytes a line, 64 MiB in all
    const std::string socket = Socket("flood");
    HostRun starter(
        Sh("start", socket, "echo ready; read go; seq -w 1 " + std::to_string(kLines) + " | cat; exec sleep 600"));
    ASSERT_TRUE(starter.WaitFor("ready"));
    starter.Kill(SIGKILL);
    starter.Wait();
    // Ours is the client once the daemon has let the first one go.
    std::unique_ptr<RawClient> client;
    for (int attempt = 0; attempt < 100 && !client; ++attempt) {
        auto candidate = std::make_unique<RawClient>(socket);
        ASSERT_TRUE(candidate->Connected());
        candidate->Send(terminal::domain::kFrameResize, WindowSizeRecord(24, 80));
        if (candidate->ReadSome(65536, 2s) && candidate->Types()[0] == terminal::domain::kFrameOutput)
            client = std::move(candidate);
        else
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(client);
    client->Send(terminal::domain::kFrameInput, "go\r");
    std::string expected;
    expected.reserve(std::size_t(kLines) * 9);
    char line[16];
    for (int i = 1; i <= kLines; ++i) {
        std::snprintf(line, sizeof line, "%07d\r\n", i);
        expected += line;
    }
    // About 20 MiB/s, with one long pause: the daemon's queue for us fills.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool paused = false;
    auto flooded = [&] {
        const std::size_t start = client->Output().find("0000001\r\n");
        return start != std::string::npos && client->Output().size() - start >= expected.size();
    };
    while (!flooded() && std::chrono::steady_clock::now() < deadline) {
        if (!client->ReadSome(32768, 5s)) break;
        if (!paused && client->Output().size() > 0x100000) {
            std::this_thread::sleep_for(1s);
            paused = true;
        }
        std::this_thread::sleep_for(1ms);
    }
    const std::string& got = client->Output();
    const std::size_t start = got.find("0000001\r\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_EQ(got.size() - start, expected.size()) << "bytes lost or added";
    EXPECT_TRUE(got.compare(start, expected.size(), expected) == 0) << "bytes out of order or changed";
    // Still attached: the command waits for input, the daemon says it has
    // a client.
    EXPECT_EQ(terminal::application::ProbeSession(socket).state, terminal::application::SessionState::HeldElsewhere);
}

TEST_F(SessionHostTest, QueryTellsRunningHeldAndEndedWithoutAttaching) {
    using terminal::application::SessionState;
    const std::string socket = Socket("query");
    {
        HostRun client(Sh("start", socket, "echo ready; read x; exit 7"));
        ASSERT_TRUE(client.WaitFor("ready"));
        // Asking takes nothing from the attached client.
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(terminal::application::ProbeSession(socket).state, SessionState::HeldElsewhere);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 100ms);
        client.Type("x\r");
        EXPECT_EQ(client.Wait(), 7);
    }
    const terminal::application::SessionProbe ended = terminal::application::ProbeSession(socket);
    EXPECT_EQ(ended.state, SessionState::Ended);
    EXPECT_EQ(ended.exitCode, 7);
    // A query is no client: an attach right after gets the replay and the code.
    HostRun attach({"attach", socket});
    EXPECT_EQ(attach.Wait(), 7);
    EXPECT_NE(attach.Output().find("ready"), std::string::npos);

    const std::string running = Socket("running");
    HostRun client(Sh("start", running, "echo ready; exec sleep 600"));
    ASSERT_TRUE(client.WaitFor("ready"));
    client.Kill(SIGKILL);
    client.Wait();
    EXPECT_EQ(terminal::application::ProbeSession(running).state, SessionState::Running);
    EXPECT_EQ(terminal::application::ProbeSession(Socket("nothing-here")).state, SessionState::Gone);
}

namespace {

// Exit codes of the scenario below, run as the first process of a new pid
// namespace: 0, a set-up failure or a skip, or kReuseFaults plus the faults
// seen.
enum ReuseOutcome { kReuseOk = 0, kReuseSetupFailed = 10, kReuseFaults = 32, kReuseSkip = 77 };
enum ReuseFault { kEndNotSeen = 1, kVictimKilled = 2, kNoStop = 4 };

std::string ReadPid(const std::string& path) {
    std::string text = ReadText(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

int StopAfterEndWithReusedNumber(const std::string& socket, const std::string& pidFile, bool leftover) {
    // The session's command writes its number and ends at once; the client
    // (standard input at its end) leaves, the daemon stays.
    const int null = ::open("/dev/null", O_RDWR);
    pid_t host = ::fork();
    if (host == 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Kept across the exec: the host starts with what its caller left.
        std::optional<testsupport::LeftoverSignals> signals;
        if (leftover) signals.emplace();
        const std::string program = testsupport::SessionHostPath();
        const std::string script = "echo $$ > " + pidFile;
        ::execl(program.c_str(), program.c_str(), "start", socket.c_str(), "/bin/sh", "-c", script.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(126);
    }
    int status = 0;
    ::waitpid(host, &status, 0);
    using terminal::application::SessionState;
    int faults = 0;
    int old = 0;
    for (int i = 0; i < 200 && old == 0; ++i) {
        ::usleep(10000);
        while (::waitpid(-1, &status, WNOHANG) > 0) {}
        old = std::atoi(ReadPid(pidFile).c_str());
    }
    if (old < 3) return kReuseSetupFailed;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = terminal::application::ProbeSession(socket).state == SessionState::Ended;
        if (!ended) ::usleep(10000);
    }
    if (!ended) faults |= kEndNotSeen;
    // The next process is handed the ended command's number if it is free,
    // and makes it the id of a group of its own.
    pid_t victim = -1;
    for (int attempt = 0; attempt < 3 && victim < 0; ++attempt) {
        const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
        if (last < 0) return kReuseSkip;
        const std::string text = std::to_string(old - 1);
        const bool written = ::write(last, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(last);
        if (!written) return kReuseSkip;
        victim = ::fork();
        if (victim == 0) {
            ::setsid();
            for (;;) ::pause();
        }
    }
    std::fprintf(stderr, "command was %d, the next process is %d\n", old, victim);
    terminal::application::SendStopFrame(socket);
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = ::access(socket.c_str(), F_OK) != 0;
        ::usleep(10000);
        while (::waitpid(-1, &status, WNOHANG) > 0) {}
    }
    ::usleep(50000);
    const bool alive = ::waitpid(victim, &status, WNOHANG) == 0 && ::kill(victim, 0) == 0;
    ::kill(victim, SIGKILL);
    ::waitpid(victim, &status, 0);
    if (!gone) faults |= kNoStop;
    if (!alive) faults |= kVictimKilled;
    return faults == 0 ? kReuseOk : kReuseFaults + faults;
}

}  // namespace

// Also when the host was started with SIGCHLD ignored, which would let the
// kernel reap the command at once and free its number for anyone.
TEST_F(SessionHostTest, StopAfterTheCommandEndedSignalsNoProcessThatTookItsNumber) {
    for (bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "host started with SIGCHLD ignored and signals blocked" : "host started plainly");
        const std::string socket = Socket(leftover ? "reuse-leftover" : "reuse");
        const std::string pidFile = (dir / (leftover ? "leftover.pid" : "command.pid")).string();
        pid_t outer = ::fork();
        ASSERT_GE(outer, 0);
        if (outer == 0) {
            if (::unshare(CLONE_NEWPID) != 0) ::_exit(kReuseSkip);
            pid_t first = ::fork();
            if (first == 0) ::_exit(StopAfterEndWithReusedNumber(socket, pidFile, leftover));
            int status = 0;
            ::waitpid(first, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : kReuseSetupFailed);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(outer, &status, 0), outer);
        ASSERT_TRUE(WIFEXITED(status));
        const int outcome = WEXITSTATUS(status);
        if (outcome == kReuseSkip) GTEST_SKIP() << "no new pid namespace or ns_last_pid here";
        ASSERT_NE(outcome, kReuseSetupFailed) << "the session did not start";
        const int faults = outcome >= kReuseFaults ? outcome - kReuseFaults : 0;
        EXPECT_FALSE(faults & kEndNotSeen) << "the daemon never saw its command end";
        EXPECT_FALSE(faults & kNoStop) << "the stop did not end the daemon";
        EXPECT_FALSE(faults & kVictimKilled) << "the stop killed a process outside the session";
        EXPECT_EQ(outcome, kReuseOk);
    }
}

namespace {

// CPU time the process has used so far, in seconds.
double CpuSeconds(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // utime and stime are fields 14 and 15 of the line: 12 and 13 after the name.
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) user = std::stoull(field);
        if (i == 13) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

// A caller may start the host with SIGCHLD ignored and signals blocked (any
// parent can pass that on). The command's end still reaches the client, the
// command starts with the defaults, and the idle daemon sleeps.
TEST_F(SessionHostTest, WhatTheCallerLeftNeitherHidesTheEndNorReachesTheCommand) {
    const std::string socket = Socket("leftover");
    std::unique_ptr<HostRun> run;
    {
        testsupport::LeftoverSignals leftover;
        // awk, unlike a shell, keeps the dispositions it was started with.
        run = std::make_unique<HostRun>(
            std::vector<std::string>{"start", socket, "/usr/bin/awk",
                                     "BEGIN { while ((getline l < \"/proc/self/status\") > 0) print l; exit 3 }"});
    }
    EXPECT_EQ(run->Wait(), 3) << "the end of the command never reached the client";
    EXPECT_EQ(testsupport::IgnoredSignals(run->Output()), 0u) << run->Output();
    EXPECT_EQ(testsupport::BlockedSignals(run->Output()), 0u) << run->Output();

    // The daemon stays for later attaches, asleep until one comes.
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);
    const double before = CpuSeconds(daemon);
    std::this_thread::sleep_for(5s);
    const double used = CpuSeconds(daemon) - before;
    EXPECT_LT(used, 0.05) << "the idle daemon used " << used << " s of CPU in 5 s";
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads the host's output at a fixed pace, as a terminal that draws slowly.
class PacedReader {
public:
    PacedReader(HostRun& run, double bytesPerSecond) : run_(run), pace_(bytesPerSecond) {}

    // Reads at the pace until `done` holds, `within` has passed or the host
    // has ended; whether `done` held. The pace counts from the first read
    // after a pause: a pause is not made up for.
    bool ReadUntil(const std::function<bool()>& done, Clock::duration within) {
        const auto deadline = Clock::now() + within;
        if (!reading_) {
            reading_ = true;
            start_ = Clock::now();
            takenAtStart_ = taken_;
        }
        while (!done()) {
            const auto now = Clock::now();
            if (now > deadline || run_.Exited()) return done();
            const double owed = pace_ * std::chrono::duration<double>(now - start_).count() -
                                static_cast<double>(taken_ - takenAtStart_);
            if (owed < 1) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            taken_ += run_.Read(std::min<std::size_t>(static_cast<std::size_t>(owed), 32768), 5);
        }
        return true;
    }
    void Pause() { reading_ = false; }
    std::size_t Taken() const { return taken_; }

private:
    HostRun& run_;
    double pace_;
    bool reading_ = false;
    Clock::time_point start_;
    std::size_t taken_ = 0, takenAtStart_ = 0;
};

// Whether `needle` has come in the host's output since the last look.
class Seen {
public:
    Seen(const HostRun& run, std::string needle) : run_(run), needle_(std::move(needle)) {}
    bool operator()() {
        const std::string& output = run_.Output();
        if (output.find(needle_, from_) != std::string::npos) return true;
        if (output.size() >= needle_.size()) from_ = output.size() - needle_.size();
        return false;
    }

private:
    const HostRun& run_;
    std::string needle_;
    std::size_t from_ = 0;
};

// The resident size of a process in MiB, or a negative figure when it is gone.
double ResidentMiB(pid_t pid) {
    std::istringstream lines(ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return -1;
}

// Ended (a zombie, as the daemon reaps only when it ends) or gone.
bool Ended(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

pid_t WaitForPidFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        const int pid = std::atoi(ReadPid(path).c_str());
        if (pid > 0) return pid;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

}  // namespace

// The command prints numbered lines as fast as it can to a terminal that
// draws slowly. It may get ahead only by what the terminal takes in a moment
// (and the few buffers on the way), not by megabytes: a ^C typed while the
// output waits reaches it at once, and little output follows the ^C.
TEST_F(SessionHostTest, SlowTerminalKeepsTheCommandCloseBehindAndCtrlCStopsItAtOnce) {
    namespace lines = session_host_testing;
    for (const double pace : {256.0 * 1024, 2.0 * 1024 * 1024}) {
        SCOPED_TRACE("reading " + std::to_string(static_cast<int>(pace / 1024)) + " KiB/s");
        // What the reader takes in half a second, and the buffers on the way:
        // two terminals, the socket, the client's last read.
        const double allowance = pace / 2 + 512 * 1024;
        const std::string socket = Socket("pace" + std::to_string(static_cast<int>(pace)));
        const std::string pidFile = socket + "-writer";
        HostRun run(Sh("start", socket, lines::NumberedLinesCommand(pidFile)));
        const pid_t writer = WaitForPidFile(pidFile);
        ASSERT_GT(writer, 0);
        PacedReader reader(run, pace);
        auto never = [] { return false; };
        ASSERT_FALSE(reader.ReadUntil(never, 1s));
        for (int sample = 0; sample < 5; ++sample) {
            reader.ReadUntil(never, 400ms);
            const long long written = lines::BytesWritten(writer);
            const long long line = lines::LastLine(run.Output());
            ASSERT_GE(written, 0);
            ASSERT_GE(line, lines::kFirstNumberedLine);
            const auto ahead = static_cast<double>(lines::BytesAhead(written, line));
            EXPECT_LT(ahead, allowance) << "the command was " << ahead << " bytes ahead of the reader";
        }

        // The reader stops; the ^C reaches the command all the same.
        reader.Pause();
        run.Type("\x03");
        bool interrupted = false;
        for (int i = 0; i < 500 && !(interrupted = Ended(writer)); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(interrupted) << "the ^C waited for the terminal to take the output";
        const std::size_t atInterrupt = run.Output().size();
        reader.ReadUntil([&] { return run.Output().size() - atInterrupt > 2 * allowance; }, 30s);
        EXPECT_EQ(run.Wait(10s), 130);
        EXPECT_LT(static_cast<double>(run.Output().size() - atInterrupt), allowance) << "bytes after the ^C";
    }
}

// A daemon whose client fell behind during a flood holds the output queued
// for it; once the client has taken it all, the daemon hands the memory
// back and is its fresh size again, but for the replay it keeps: also when
// the command goes on printing a little, steadily, and is never quiet.
TEST_F(SessionHostTest, FloodedDaemonGivesItsMemoryBackOnceItsClientHasCaughtUp) {
    constexpr double kPace = 4.0 * 1024 * 1024;
    // The replay holds the last 4 MiB of output; a daemon that kept its
    // queue held 4 to 16 MiB more.
    constexpr double kKept = 4 + 2;
    struct Case {
        const char* name;
        bool attachAfterFlood;
        bool trickle;  // a line every 5 ms, from before the flood to the end
    };
    const Case cases[] = {
        {"the client reads slowly through the flood", false, false},
        {"the flood goes by without a client; one attaches and takes the replay slowly, with a pause", true, false},
        {"the client reads slowly through the flood, and a line comes every 5 ms all along", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string socket = Socket("memory-" + std::to_string(&c - cases));
        const std::string done = socket + "-done";
        // 16 MiB of numbered lines. The trickle is one process, which waits
        // for nothing between its lines, and has started before the flood:
        // the daemon's output is never quiet for long.
        const std::string trickle =
            "python3 -c 'import time\nopen(\"" + done + "-trickle\", \"w\")\n"
            "while True: print(\"tick\", flush=True); time.sleep(0.005)' & "
            "while [ ! -e " + done + "-trickle ]; do sleep 0.05; done; ";
        auto first = std::make_unique<HostRun>(Sh("start", socket,
                                                  "echo ready; read go; " + (c.trickle ? trickle : std::string()) +
                                                      "seq -w 1 1864135 | cat; echo flood-over; touch " + done +
                                                      (c.trickle ? "; wait" : "; exec sleep 600")));
        ASSERT_TRUE(first->WaitFor("ready"));
        const pid_t daemon = testsupport::DaemonPid(socket);
        ASSERT_GT(daemon, 0);
        const double fresh = ResidentMiB(daemon);
        first->Type("go\r");
        std::unique_ptr<HostRun> client;
        if (c.attachAfterFlood) {
            ASSERT_TRUE(first->WaitFor("go"));
            first->Kill(SIGKILL);
            first->Wait();
            for (int i = 0; i < 2000 && ::access(done.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
            ASSERT_EQ(::access(done.c_str(), F_OK), 0) << "the flood did not end";
            client = std::make_unique<HostRun>(std::vector<std::string>{"attach", socket});
            PacedReader reader(*client, kPace);
            ASSERT_TRUE(reader.ReadUntil([&] { return reader.Taken() >= 256 * 1024; }, 10s));
            reader.Pause();
            std::this_thread::sleep_for(500ms);
            ASSERT_TRUE(reader.ReadUntil(Seen(*client, kReplayEnd), 20s));
        }
        // The client goes on reading what comes.
        PacedReader reader(c.attachAfterFlood ? *client : *first, kPace);
        if (!c.attachAfterFlood) {
            ASSERT_TRUE(reader.ReadUntil(Seen(*first, "flood-over"), 30s));
        }
        double resident = ResidentMiB(daemon);
        for (int i = 0; i < 100 && resident > fresh + kKept; ++i) {
            reader.ReadUntil([] { return false; }, 50ms);
            resident = ResidentMiB(daemon);
        }
        EXPECT_LE(resident, fresh + kKept) << "the daemon holds " << resident << " MiB, " << fresh << " MiB fresh";
    }
}
