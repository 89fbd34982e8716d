/*
 * Runs real child processes on a pseudo-terminal through PtySession and checks their output, exit
 * codes, environment, signals and descriptors. A Recorder takes the session's callbacks under a
 * mutex, and the test thread sleeps on its condition variable until the state it wants appears or
 * a timeout passes. The fixture attaches that recorder before it starts a program, and a test that
 * starts the same session again clears the recorder first. Teardown destroys the session and only
 * then looks for leftover children and descriptors.
 */
#include "terminal/application/pty_session.h"

#include "support/leftover_signals.h"

#include "shared/core/process_setup.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using terminal::application::ProcessLaunchSpec;
using terminal::application::PtySession;
using terminal::application::SshPassword;

namespace {

// Collects what a session reports on its reader thread.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::string output;
    // No child can exit with INT_MIN, so a code read before any exit report cannot pass for a real
    // one such as 0.
    int code = INT_MIN;
    // Counts reports instead of setting a flag, which lets a test notice a duplicate. It has to go
    // back to 0 before a restart, or WaitExit would return at once on the previous run's report.
    int exits = 0;
    int writable = 0;

    // The lambdas capture nothing, so they convert to plain function pointers, and this recorder
    // travels as the user pointer. It therefore has to stay alive for as long as the session may
    // call back.
    void Attach(PtySession& session) {
        session.SetOnOutput([](const char* d, unsigned long n, void* u) {
            auto* r = static_cast<Recorder*>(u);
            std::lock_guard<std::mutex> l(r->mutex);
            // Output comes in pieces with a length, so null bytes in it are kept; the paused
            // reading test counts a megabyte of them.
            r->output.append(d, n);
            r->changed.notify_all();
        }, this);
        session.SetOnExit([](int code, void* u) {
            auto* r = static_cast<Recorder*>(u);
            std::lock_guard<std::mutex> l(r->mutex);
            r->code = code;
            ++r->exits;
            r->changed.notify_all();
        }, this);
        session.SetOnWritable([](void* u) {
            auto* r = static_cast<Recorder*>(u);
            std::lock_guard<std::mutex> l(r->mutex);
            ++r->writable;
            r->changed.notify_all();
        }, this);
    }
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
        // The predicate runs with this mutex held, so it reads the fields directly. Calling
        // Output() from it would lock the same mutex twice. On a timeout the result is the
        // predicate's last value, normally false.
        std::unique_lock<std::mutex> l(mutex);
        return changed.wait_for(l, timeout, [&] { return pred(*this); });
    }
    bool WaitExit() { return WaitFor([](Recorder& r) { return r.exits > 0; }); }
    // Returns a copy made under the lock, because the reader thread may still be appending.
    std::string Output() {
        std::lock_guard<std::mutex> l(mutex);
        return output;
    }
};

ProcessLaunchSpec Shell(const std::string& script) {
    ProcessLaunchSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", script};
    return spec;
}

// Counts the entries of /proc/self/fd without "." and "..". The directory stream's own descriptor
// is counted too, but it is there in both counts that get compared and so cancels out.
int OpenDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

class PtySessionTest : public ::testing::Test {
protected:
    void SetUp() override { descriptors_ = OpenDescriptors(); }
    void TearDown() override {
        // The session must go before the checks below, and also before the recorder. Members are
        // destroyed in reverse order, so without this reset the recorder would die first while the
        // session still held pointers to it.
        session.reset();
        // Every child was reaped and every descriptor closed.
        int status;
        // With WNOHANG, waitpid returns 0 for a child that still runs and a pid for one not yet
        // reaped. Only -1 with ECHILD shows that no child is left.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(OpenDescriptors(), descriptors_);
    }
    // The size is given as 24 rows, then 80 columns. The result of PtySession::Start is passed on,
    // so tests can check failed starts as well.
    bool Start(const ProcessLaunchSpec& spec, std::unique_ptr<SshPassword> password = nullptr) {
        recorder.Attach(*session);
        return session->Start(spec, 24, 80, 8, 16, std::move(password));
    }

    std::unique_ptr<PtySession> session = std::make_unique<PtySession>();
    Recorder recorder;
    int descriptors_ = 0;
};

}  // namespace

TEST_F(PtySessionTest, ExitCodesAndLastOutputBeforeExit) {
    // A death by signal is reported the way a shell does it, as 128 plus the signal number:
    // SIGTERM is 15 and gives 143, SIGKILL is 9 and gives 137.
    struct Case { const char* script; int code; const char* output; };
    // The last case leaves the terminal open behind it: only the end of the
    // command itself can tell the session it is over.
    for (Case c : {Case{"printf last; exit 3", 3, "last"}, Case{"exit 0", 0, ""},
                   Case{"kill -TERM $$", 143, ""}, Case{"kill -KILL $$", 137, ""},
                   Case{"sleep 30 & exit 4", 4, ""}}) {
        recorder.output.clear();
        recorder.exits = 0;
        ASSERT_TRUE(Start(Shell(c.script))) << c.script;
        ASSERT_TRUE(recorder.WaitExit()) << c.script;
        EXPECT_EQ(recorder.code, c.code) << c.script;
        // No further wait happens after the exit report, so the text must already be here: the
        // session has to deliver the last output before it reports the exit.
        EXPECT_EQ(recorder.Output(), c.output) << c.script;
        EXPECT_FALSE(session->IsRunning());
        EXPECT_EQ(recorder.exits, 1);
    }
}

TEST_F(PtySessionTest, EnvironmentGetsTerminalEntriesAndDropsColourHints) {
    ProcessLaunchSpec spec;
    spec.program = "/usr/bin/env";
    // An engaged but empty list means that nothing is inherited, which leaves just the three
    // entries the session adds itself. The terminal turns each newline of the output into "\r\n".
    spec.environment = std::vector<std::string>{};
    ASSERT_TRUE(Start(spec));
    ASSERT_TRUE(recorder.WaitExit());
    EXPECT_EQ(recorder.Output(), "TERM=xterm-256color\r\nCOLORTERM=truecolor\r\nTERM_PROGRAM=Brisquel\r\n");

    recorder.output.clear();
    recorder.exits = 0;
    // NO_COLOR and COLORFGBG are dropped, while TERM and TERM_PROGRAM are replaced.
    // TERM_PROGRAM_VERSION survives because whole names are compared, not beginnings. Kept entries
    // stay in their order, ahead of the session's own.
    spec.environment = std::vector<std::string>{"NO_COLOR=1", "COLORFGBG=15;0", "TERM=dumb",
                                                "TERM_PROGRAM=Other", "TERM_PROGRAM_VERSION=9", "KEEP=yes"};
    ASSERT_TRUE(Start(spec));
    ASSERT_TRUE(recorder.WaitExit());
    EXPECT_EQ(recorder.Output(),
              "TERM_PROGRAM_VERSION=9\r\nKEEP=yes\r\nTERM=xterm-256color\r\nCOLORTERM=truecolor\r\n"
              "TERM_PROGRAM=Brisquel\r\n");

    // Without an engaged list the child starts from our own environment.
    recorder.output.clear();
    recorder.exits = 0;
    ::setenv("BRISQUEL_PTY_PROBE", "inherited", 1);
    ::setenv("NO_COLOR", "1", 1);
    spec.environment.reset();
    ASSERT_TRUE(Start(spec));
    ASSERT_TRUE(recorder.WaitExit());
    ::unsetenv("BRISQUEL_PTY_PROBE");
    ::unsetenv("NO_COLOR");
    EXPECT_NE(recorder.Output().find("BRISQUEL_PTY_PROBE=inherited\r\n"), std::string::npos);
    EXPECT_EQ(recorder.Output().find("NO_COLOR"), std::string::npos);
}

// A variable the program set for itself (how its web views paint) stays out
// of its terminals; one the user had set before is passed on as any other.
TEST_F(PtySessionTest, VariablesTheProgramSetForItselfStayOutOfItsTerminals) {
    ::setenv("BRISQUEL_USER_PROBE", "users", 1);
    shared::core::SetOwnEnvironmentVariable("BRISQUEL_USER_PROBE", "ours");
    shared::core::SetOwnEnvironmentVariable("BRISQUEL_OWN_PROBE", "ours");
    // The variable was already set, so the call above left its value alone and it still counts as
    // the user's. The second one did not exist, so it was set and is the program's own.
    EXPECT_STREQ(std::getenv("BRISQUEL_USER_PROBE"), "users");
    EXPECT_STREQ(std::getenv("BRISQUEL_OWN_PROBE"), "ours");

    ProcessLaunchSpec spec;
    spec.program = "/usr/bin/env";
    ASSERT_TRUE(Start(spec));
    ASSERT_TRUE(recorder.WaitExit());
    // A login shell's captured environment, read from such a child, is passed as a list.
    std::vector<std::string> captured{"BRISQUEL_OWN_PROBE=ours", "KEEP=yes"};
    const std::string inherited = recorder.Output();
    recorder.output.clear();
    recorder.exits = 0;
    // The program's own variable is filtered out of an explicit list too, not just out of the
    // inherited environment.
    spec.environment = captured;
    ASSERT_TRUE(Start(spec));
    ASSERT_TRUE(recorder.WaitExit());
    ::unsetenv("BRISQUEL_USER_PROBE");
    ::unsetenv("BRISQUEL_OWN_PROBE");

    EXPECT_NE(inherited.find("BRISQUEL_USER_PROBE=users\r\n"), std::string::npos) << inherited;
    EXPECT_EQ(inherited.find("BRISQUEL_OWN_PROBE"), std::string::npos) << inherited;
    EXPECT_EQ(recorder.Output().find("BRISQUEL_OWN_PROBE"), std::string::npos) << recorder.Output();
    EXPECT_NE(recorder.Output().find("KEEP=yes\r\n"), std::string::npos);
}

TEST_F(PtySessionTest, ProgramNameIsLookedUpOnOurPathWithEmptyElementAsCurrentFolder) {
    // The PATH set below starts with ':', so its first element is empty and stands for the current
    // folder. From "cwd" the script there wins over the one in "next"; from "empty" the search
    // goes on and finds the one in "next".
    testsupport::TempDir dir;
    auto script = [&](const std::string& folder, const std::string& text) {
        testsupport::WriteFile(dir / folder / "brisquel-probe", "#!/bin/sh\necho " + text + "\n");
        ::chmod((dir / folder / "brisquel-probe").c_str(), 0755);
    };
    script("cwd", "from-cwd");
    script("next", "from-next");
    std::filesystem::create_directories(dir / "empty");
    // PATH and the current folder belong to the whole process, so both are remembered here and put
    // back at the end for the tests that follow.
    const std::string oldPath = std::getenv("PATH");
    const auto oldCwd = std::filesystem::current_path();
    ::setenv("PATH", (":" + (dir / "next").string() + ":/usr/bin:/bin").c_str(), 1);

    ProcessLaunchSpec spec;
    spec.program = "brisquel-probe";
    struct Case { const char* cwd; const char* expected; };
    for (Case c : {Case{"cwd", "from-cwd\r\n"}, Case{"empty", "from-next\r\n"}}) {
        std::filesystem::current_path(dir / c.cwd);
        recorder.output.clear();
        recorder.exits = 0;
        ASSERT_TRUE(Start(spec));
        ASSERT_TRUE(recorder.WaitExit());
        EXPECT_EQ(recorder.Output(), c.expected) << c.cwd;
    }
    // Found nowhere: executed by its bare name, which fails.
    spec.program = "brisquel-no-such-program";
    // Cleared so that the ENOENT checked below must come from this start. A failed exec is thus
    // reported through the return value and errno of Start, not as an exit of the child.
    errno = 0;
    EXPECT_FALSE(Start(spec));
    EXPECT_EQ(errno, ENOENT);
    std::filesystem::current_path(oldCwd);
    ::setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(PtySessionTest, StartFailuresLeaveNoChild) {
    ProcessLaunchSpec spec = Shell("exit 0");
    // The shell itself exists, so the ENOENT comes from the folder: a program is not started
    // somewhere else when its directory is missing.
    spec.directory = "/nonexistent/brisquel";
    errno = 0;
    EXPECT_FALSE(Start(spec));
    EXPECT_EQ(errno, ENOENT);

    // A default spec names no program. Only the refusal is checked here, not errno.
    ProcessLaunchSpec empty;
    EXPECT_FALSE(Start(empty));

    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "not-executable", "#!/bin/sh\n");
    // The file exists but has no execute bit, which gives EACCES where a missing file gives
    // ENOENT.
    ProcessLaunchSpec denied;
    denied.program = (dir / "not-executable").string();
    ::chmod(denied.program.c_str(), 0644);
    errno = 0;
    EXPECT_FALSE(Start(denied));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(recorder.exits, 0);  // no exit report without a start
}

TEST_F(PtySessionTest, SecondStartWhileRunningFailsAndRestartAfterExitWorks) {
    ASSERT_TRUE(Start(Shell("sleep 5")));
    // Calls the session directly and not through the helper, which would attach the callbacks
    // again while the first program is still running.
    EXPECT_FALSE(session->Start(Shell("exit 0"), 24, 80, 8, 16, nullptr));
    session->Stop();
    ASSERT_TRUE(recorder.WaitExit());
    // Without this the next WaitExit would be satisfied by the exit of the stopped program.
    recorder.exits = 0;
    ASSERT_TRUE(Start(Shell("exit 4")));
    ASSERT_TRUE(recorder.WaitExit());
    EXPECT_EQ(recorder.code, 4);
}

TEST_F(PtySessionTest, PasswordForAnotherProgramIsDroppedAndTheProgramStarts) {
    const unsigned char secret[] = "hunter2";
    // The length 7 leaves out the literal's closing null byte. With it the password would be
    // rejected when constructed, and the test would no longer cover a usable password being
    // dropped.
    auto password = std::make_unique<SshPassword>("me@host's password:", secret, 7);
    ASSERT_TRUE(Start(Shell("printf ok"), std::move(password)));
    ASSERT_TRUE(recorder.WaitExit());
    EXPECT_EQ(recorder.Output(), "ok");
}

TEST(SshPasswordTest, KeepsOnlyPlainPasswordsOfOneTo1023Bytes) {
    // These two lengths sit on either side of the limit: 1023 bytes are kept and 1024 are dropped
    // whole, not cut short.
    std::string longest(1023, 'x'), tooLong(1024, 'x');
    struct Case { std::string bytes; bool kept; };
    for (const Case& c : {Case{"secret", true}, Case{"", false}, Case{longest, true}, Case{tooLong, false},
                          Case{std::string("a\0b", 3), false}, Case{"a\nb", false}, Case{"a\rb", false}}) {
        SshPassword p("prompt", reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        // A rejected password is seen as empty bytes, with no exception. A null byte, a line feed
        // or a carriage return is enough to reject it, while the prompt is kept either way.
        EXPECT_EQ(!p.bytes.empty(), c.kept) << c.bytes.size();
        EXPECT_EQ(p.listenSocket, -1);
        EXPECT_EQ(p.expectedPrompt, "prompt");
        // Wiping also has to work on a password that was rejected and holds no bytes, as the loop
        // calls it for both kinds.
        terminal::application::WipeSshPassword(p);
        EXPECT_TRUE(p.bytes.empty());
        EXPECT_FALSE(p.locked);
    }
}

TEST_F(PtySessionTest, InputReachesTheChildAndTheQueueIsBounded) {
    // Raw mode, no echo, and nobody reading for a while: the queue fills.
    ASSERT_TRUE(Start(Shell("stty raw -echo; echo ready; sleep 0.5; head -c 390000 >/dev/null; echo got")));
    ASSERT_TRUE(recorder.WaitFor([](Recorder& r) { return r.output.find("ready") != std::string::npos; }));
    EXPECT_TRUE(session->Write(""));
    // This is one byte more than 256 KiB and is refused although nothing is queued yet, so a
    // single write is bounded as well.
    EXPECT_FALSE(session->Write(std::string(262145, 'x')));
    ASSERT_TRUE(session->Write(std::string(200000, 'a')));
    // With 200000 bytes already queued, another 200000 would make 400000. The write is refused,
    // and this refusal is what makes the session report later that it can take more.
    EXPECT_FALSE(session->Write(std::string(200000, 'b')));
    EXPECT_EQ(recorder.writable, 0);
    // Once the child reads, the session asks for more exactly once.
    ASSERT_TRUE(recorder.WaitFor([](Recorder& r) { return r.writable > 0; }));
    // Together with the first write this makes 200000 + 190000 = 390000 bytes, exactly what head
    // waits for. "got" therefore appears only if no accepted byte was lost.
    EXPECT_TRUE(session->Write(std::string(190000, 'c')));
    ASSERT_TRUE(recorder.WaitFor([](Recorder& r) { return r.output.find("got") != std::string::npos; }));
    // The second accepted write brings no further report, since no write was refused after the
    // first one.
    EXPECT_EQ(recorder.writable, 1);
    session->Stop();
    EXPECT_FALSE(session->Write("late"));
}

TEST_F(PtySessionTest, StopEscalatesThroughSignals) {
    struct Case { const char* script; int code; std::chrono::milliseconds atLeast; };
    // In the first case exec puts sleep in the shell's place, so SIGHUP ends it at once with 128 +
    // 1 = 129. The second ignores SIGHUP and SIGTERM, so it takes SIGKILL and gives 137; the 190
    // ms show that the session waited before going that far.
    for (Case c : {Case{"echo ready; exec sleep 30", 129, 0ms},
                   Case{"trap '' HUP TERM; echo ready; while :; do sleep 0.05; done", 137, 190ms}}) {
        recorder.output.clear();
        recorder.exits = 0;
        ASSERT_TRUE(Start(Shell(c.script)));
        // "ready" is printed after the trap is set. A stop sent earlier could end the second
        // script by SIGHUP with 129.
        ASSERT_TRUE(recorder.WaitFor([](Recorder& r) { return r.output.find("ready") != std::string::npos; }));
        auto begin = std::chrono::steady_clock::now();
        session->RequestStop();
        ASSERT_TRUE(recorder.WaitExit());
        auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(recorder.code, c.code) << c.script;
        EXPECT_GE(took, c.atLeast) << c.script;
        EXPECT_LT(took, 1500ms) << c.script;
    }
}

TEST_F(PtySessionTest, StopEndsGroupMembersThatOutliveTheirLeader) {
    // The shell dies of SIGHUP at once; a member of its group ignores SIGHUP
    // and SIGTERM. Orphans come to this process (a subreaper), so reaped
    // means gone.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ASSERT_TRUE(Start(Shell("(trap '' HUP TERM; exec sleep 600) & echo member=$!; exec sleep 600")));
    ASSERT_TRUE(recorder.WaitFor([](Recorder& r) { return r.output.find("\n") != std::string::npos; }));
    const std::string out = recorder.Output();
    // Skips the seven characters of "member="; atoi then stops at the carriage return after the
    // number.
    const pid_t member = std::atoi(out.c_str() + out.find("member=") + 7);
    // atoi gives 0 when there is no number, and waitpid with 0 would wait for any child of the
    // group instead of this member.
    ASSERT_GT(member, 1);
    session->RequestStop();
    ASSERT_TRUE(recorder.WaitExit());
    EXPECT_EQ(recorder.code, 129);
    bool reaped = false;
    // Polls for up to 200 times 10 ms, about two seconds, because the member may outlive the
    // leader whose exit was just reported.
    for (int i = 0; i < 200 && !reaped; ++i) {
        int status;
        reaped = ::waitpid(member, &status, WNOHANG) == member;
        if (!reaped) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(reaped) << "a member of the stopped group lives on";
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(PtySessionTest, PausedReadingBlocksTheChildUntilResumed) {
    // The first half second without output leaves time to pause reading before the child writes
    // anything.
    ASSERT_TRUE(Start(Shell("sleep 0.5; head -c 1048576 /dev/zero; printf END")));
    session->SetReadPaused(true);
    // By the end of this wait the child has been trying to write for about half a second. A
    // megabyte is more than the terminal buffers, so it is blocked and still running.
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(recorder.Output().size(), 0u);
    EXPECT_TRUE(session->IsRunning());
    session->SetReadPaused(false);
    ASSERT_TRUE(recorder.WaitExit());
    // The zero bytes pass through the terminal unchanged, and the 3 are the letters of END.
    // Pausing delays output but loses none of it.
    EXPECT_EQ(recorder.Output().size(), 1048576u + 3);
    EXPECT_EQ(recorder.code, 0);
}

TEST_F(PtySessionTest, ResizeReachesTheChild) {
    ASSERT_TRUE(Start(Shell("sleep 0.3; stty size")));
    // Has to arrive within the 0.3 seconds before stty asks for the size. Rows come first, as in
    // what stty prints.
    session->Resize(30, 100, 8, 16);
    ASSERT_TRUE(recorder.WaitExit());
    EXPECT_EQ(recorder.Output(), "30 100\r\n");
}

TEST_F(PtySessionTest, ChildInheritsNoDescriptorOfTheSession) {
    // Neither what the session opens (master, pipes) nor what this process
    // holds without close-on-exec (an inherited pipe, a device) reaches the
    // child: it starts with its terminal only.
    const int leaked = ::open("/dev/urandom", O_RDONLY);
    // A number of 3 or above makes a leak visible, since 0, 1 and 2 are expected in the child
    // anyway.
    ASSERT_GE(leaked, 3);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const std::set<std::string> expected = {"0", "1", "2"};
    ProcessLaunchSpec spec;
    spec.program = "/bin/ls";
    spec.arguments = {"-l", "/proc/self/fd"};
    ASSERT_TRUE(Start(spec));
    ASSERT_TRUE(recorder.WaitExit());
    std::set<std::string> seen;
    std::string out = recorder.Output();
    for (std::size_t pos = 0, end; (end = out.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        std::string line = out.substr(pos, end - pos);
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;  // "total 0"
        if (line.compare(arrow + 4, 6, "/proc/") == 0) continue;  // the folder ls lists
        // In a line ending in "0 -> /dev/pts/3" the descriptor is the word before the arrow, so
        // the text between the last space and the arrow, "0", is taken.
        auto space = line.rfind(' ', arrow - 1);
        seen.insert(line.substr(space + 1, arrow - space - 1));
    }
    EXPECT_EQ(seen, expected);
    ::close(leaked);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// A terminal's program starts as a terminal emulator starts one: the stop
// signals whoever started the application left ignored (and its own ignored
// SIGPIPE) reach it as their defaults, so Ctrl+C works there.
TEST_F(PtySessionTest, ProgramStartsWithEverySignalAtItsDefault) {
    ProcessLaunchSpec spec;
    spec.program = "/bin/grep";
    // grep reads its own status and is started without a shell between, so the masks it prints are
    // those the session gave it.
    spec.arguments = {"-E", "^Sig(Ign|Blk):", "/proc/self/status"};
    {
        // Lives only around the start, because a child takes over ignored signals when it is
        // created and keeps them across exec.
        testsupport::IgnoredStopSignals stops;
        ASSERT_TRUE(Start(spec));
    }
    ASSERT_TRUE(recorder.WaitExit());
    const std::string status = recorder.Output();
    EXPECT_EQ(testsupport::IgnoredSignals(status), 0u) << status;
    EXPECT_EQ(testsupport::BlockedSignals(status), 0u) << status;
}
