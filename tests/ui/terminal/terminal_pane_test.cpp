#include "terminal_fixture.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <thread>

#include <wx/stattext.h>

#include "shared/language.h"
#include "support/gui/terminal_click.h"
#include "ui/terminal_web_view/web_view_test_support.h"

#include "terminal/application/device_control.h"
#include "terminal/application/session_socket.h"
#include "terminal/domain/session_frame.h"
#include "terminal/model/screen.h"

namespace ui::testing {
namespace {

using terminal::domain::TaskResult;

// Texts of the results a pane reported, "F" finished and "X" failed.
struct Recorder {
    std::string results;
    std::vector<int> exits;
    void Attach(TerminalPane* pane) {
        pane->on_task_result = [this](TaskResult r) { results += r == TaskResult::Finished ? "F" : "X"; };
        pane->on_exit = [this](int code) { exits.push_back(code); };
    }
};

// ------------------------------------------------------------ process and input

TEST_F(TerminalTest, SessionHostRunsShowsOutputTakesInputAndReattachesWithReplay) {
    testsupport::TempDir dir("panes");
    const std::string socket = (dir.path() / "s" / "one.sock").string();
    Recorder first;
    TerminalPane* pane = MakePane();
    first.Attach(pane);
    pane->session_socket = socket;
    pane->agent = true;
    ASSERT_TRUE(
        Run(pane, SessionHost(),
            {"start", socket, "/bin/sh", "-c", "echo hello-from-host; while read line; do echo got:$line; done"}));
    ASSERT_TRUE(WaitForText(pane, "hello-from-host"));
    EXPECT_TRUE(PumpUntil([&] { return !pane->IsLoading(); }, 5s));

    // Typed input reaches the agent through the attach client.
    ASSERT_TRUE(pane->WebView()->on_input("abc\r"));
    ASSERT_TRUE(WaitForText(pane, "got:abc"));

    // Closing the window keeps the session.
    pane->keep_session = true;
    frame_->GetSizer()->Clear(false);
    pane->Destroy();
    PumpEvents(100ms);
    int probe = terminal::application::ConnectSession(socket);
    ASSERT_GE(probe, 0) << "the session ended with its window";
    ::close(probe);

    // A new pane attaches and gets the replayed output.
    TerminalPane* again = MakePane();
    Recorder second;
    second.Attach(again);
    again->session_socket = socket;
    again->restored = again->replaying = true;
    again->agent = true;
    ASSERT_TRUE(Run(again, SessionHost(), {"attach", socket}));
    ASSERT_TRUE(WaitForText(again, "got:abc"));
    EXPECT_TRUE(PumpUntil([&] { return !again->replaying; }, 20s)) << "replay end marker not seen";
    ASSERT_TRUE(again->WebView()->on_input("def\r"));
    ASSERT_TRUE(WaitForText(again, "got:def"));

    // A user stop ends the session itself.
    again->Stop();
    ASSERT_TRUE(PumpUntil([&] { return !second.exits.empty(); }, 10s));
    // The daemon may still be finishing when its client has gone: wait for it.
    EXPECT_TRUE(PumpUntil(
        [&] {
            const int fd = terminal::application::ConnectSession(socket);
            if (fd < 0) return true;
            ::close(fd);
            return false;
        },
        5s))
        << "the session outlived its stop";
    EXPECT_TRUE(first.exits.empty());
}

// A unix socket in a private folder that records what is sent to it and, as
// the daemon of a session whose command has ended, answers whoever asks.
class StopFrameListener {
public:
    explicit StopFrameListener(const std::filesystem::path& folder) {
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        path_ = (folder / "stop.sock").string();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        terminal::application::MakeSessionAddress(path_, address);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        server_ = std::thread([this] { Serve(); });
    }
    ~StopFrameListener() {
        ::shutdown(fd_, SHUT_RDWR);
        server_.join();
        ::close(fd_);
    }
    const std::string& path() const { return path_; }

    // Every connection accepted so far, as the bytes it carried.
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    void Serve() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string bytes;
            char buffer[64];
            ssize_t n;
            while (bytes.size() < 5 && (n = ::read(c, buffer, sizeof buffer)) > 0)
                bytes.append(buffer, static_cast<size_t>(n));
            if (!bytes.empty() && bytes[0] == terminal::domain::kFrameQuery) {
                const std::string answer = terminal::domain::EncodeFrame(terminal::domain::kFrameQuery, "ended 0 0");
                (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(c);
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(bytes);
        }
    }

    std::string path_;
    int fd_ = -1;
    std::thread server_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

TEST_F(TerminalTest, StopSendsTheStopFrameUnlessTheSessionIsKept) {
    testsupport::TempDir dir("panes");
    StopFrameListener listener(dir.path() / "s");
    const std::string frame("S\0\0\0\0", 5);
    auto stops = [&] {
        std::size_t count = 0;
        for (const std::string& bytes : listener.Received()) count += bytes == frame;
        return count;
    };

    // The pane's own client runs (a pane whose client has gone asks the
    // session first, and a session that does not answer at once, as a busy
    // machine may leave this listener, lives on).
    TerminalPane* pane = MakePane();
    pane->session_socket = listener.path();
    ASSERT_TRUE(RunShell(pane, "exec sleep 30"));
    pane->Stop();
    EXPECT_TRUE(PumpUntil([&] { return stops() == 1u; }, 2s));
    // Destroying the pane sends it once more.
    frame_->GetSizer()->Clear(false);
    pane->Destroy();
    EXPECT_TRUE(PumpUntil([&] { return stops() == 2u; }, 2s));

    TerminalPane* kept = MakePane();
    kept->session_socket = listener.path();
    kept->keep_session = true;
    const std::size_t before = listener.Received().size();
    kept->Stop();
    frame_->GetSizer()->Clear(false);
    kept->Destroy();
    PumpEvents(200ms);
    EXPECT_EQ(listener.Received().size(), before);
}

TEST_F(TerminalTest, RecoveryTextFollowsTheExitCode) {
    struct Case {
        bool restored;
        std::string script;
        int code;
        wxString text;
    } cases[] = {
        {true, "exit 125", 125, "This session could not be restored. Start the agent again."},
        {false, "exit 125", 125, "Session ended with error %d. Check the output, then retry."},
        {false, "exit 3", 3, "Session ended with error %d. Check the output, then retry."},
        {false, "exit 0", 0, "Session ended. You can restart it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TerminalPane* pane = MakePane();
        Recorder record;
        record.Attach(pane);
        pane->restored = c.restored;
        ASSERT_TRUE(RunShell(pane, c.script));
        ASSERT_TRUE(PumpUntil([&] { return !record.exits.empty(); }, 10s));
        EXPECT_EQ(record.exits, std::vector<int>{c.code});
        const wxString text =
            c.code == 0 || c.restored ? shared::Tr(c.text) : wxString::Format(shared::Tr(c.text), c.code);
        EXPECT_TRUE(testsupport::gui::FindWindowByName(text, pane)) << "no recovery text " << text;
        EXPECT_TRUE(pane->WebView()->IsShown()) << "the output stays beside the notice";
        EXPECT_EQ(pane->AgentStatus(), "stopped");
        frame_->GetSizer()->Clear(false);
        pane->Destroy();
    }
}

// An agent that failed asks the user to check its output: the output is still
// drawn, in a terminal that fills the pane, beside the notice and its restart
// offer, which show over the terminal's top right.
TEST_F(TerminalTest, EndedAgentKeepsItsOutputVisibleUnderTheNotice) {
    testsupport::TempDir dir("ended");
    const std::string socket = (dir.path() / "s" / "ended.sock").string();
    TerminalPane* pane = MakePane();
    Recorder record;
    record.Attach(pane);
    int restarts = 0;
    pane->SetOnRestartRequest([&] { ++restarts; });
    pane->session_socket = socket;
    pane->agent = true;
    ASSERT_TRUE(Run(pane, SessionHost(),
                    {"start", socket, "/bin/sh", "-c",
                     "for i in 1 2 3 4 5; do echo step-$i; done; "
                     "echo 'fatal: the last words'; exit 3"}));
    ASSERT_TRUE(PumpUntil([&] { return !record.exits.empty(); }, 10s));
    EXPECT_EQ(record.exits, std::vector<int>{3});
    PumpEvents(200ms);

    const wxString notice =
        wxString::Format(shared::Tr("Session ended with error %d. Check the output, then retry."), 3);
    wxWindow* text = testsupport::gui::FindWindowByName(notice, pane);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->IsShownOnScreen());
    wxWindow* view = pane->WebView();
    ASSERT_TRUE(view->IsShownOnScreen());
    EXPECT_GT(view->GetSize().y, pane->GetClientSize().y * 3 / 4) << "the terminal, not the notice, takes the pane";
    const wxRect box = text->GetParent()->GetScreenRect();
    EXPECT_TRUE(view->GetScreenRect().Contains(box)) << "the notice is not over the terminal";

    // What the renderer draws, read from the page: every line of the output
    // shows, none under the notice.
    auto drawn = [&] {
        return testsupport::webview::EvaluateInPage(pane->WebView()->GetWebView(), "brisquel.drawnText()");
    };
    EXPECT_TRUE(PumpUntil([&] { return drawn().find("fatal: the last words") != std::string::npos; }, 5s)) << drawn();
    for (const char* line : {"step-1", "step-5", "fatal: the last words"}) {
        const std::string at = testsupport::gui::PagePositionOf(pane, line);
        ASSERT_FALSE(at.empty()) << line << " is not drawn:\n" << drawn();
        const wxPoint point = pane->WebView()->GetWebView()->GetScreenPosition() +
                              wxPoint(std::stoi(at.substr(0, at.find(','))), std::stoi(at.substr(at.find(',') + 1)));
        EXPECT_FALSE(box.Contains(point)) << line << " is under the notice";
    }
    testsupport::gui::SaveScreenshot(frame_, testsupport::gui::ScreenshotDir() / "terminal-ended-agent.png");

    // Typing into the ended terminal goes nowhere.
    EXPECT_TRUE(pane->WebView()->on_input("ignored\r"));
    EXPECT_FALSE(pane->IsRunning());

    // The restart offer beside the notice asks the owner to restart, once.
    wxWindow* restart = testsupport::gui::FindWindowByName("terminal-recovery-restart", pane);
    ASSERT_NE(restart, nullptr);
    ASSERT_TRUE(restart->IsShownOnScreen());
    testsupport::gui::Click(restart);
    ASSERT_TRUE(PumpUntil([&] { return restarts == 1; }, 2s));
    EXPECT_FALSE(restart->IsShown());
}

// A program that writes many small pieces (a status line redrawn, a log
// written line by line) reaches the page in fewer, larger writes, with no
// byte lost or moved; a hidden terminal keeps taking them and shows them
// when it is shown again.
TEST_F(TerminalTest, SmallWritesReachThePageWholeInOrderAndJoinedShownOrHidden) {
    TerminalPane* pane = MakePane();
    auto page = [&](const char* script) {
        return testsupport::webview::EvaluateInPage(pane->WebView()->GetWebView(), script);
    };
    // `count` writes of one numbered line each, a millisecond apart, then "done-<tag>".
    auto writer = [](const std::string& tag, int count) {
        return "python3 -c 'import os, time\n"
               "for i in range(" +
               std::to_string(count) +
               "):\n"
               "    os.write(1, b\"" +
               tag +
               "%04d\\r\\n\" % i)\n"
               "    time.sleep(0.001)\n"
               "os.write(1, b\"done-" +
               tag + "\\r\\n\")\n'; sleep 30";
    };
    // Every numbered line of `tag` in the page's text, once each, in order.
    auto lines_in_order = [&](const std::string& tag, int count) {
        std::istringstream text(page("brisquel.bufferText()"));
        int next = 0;
        for (std::string line; std::getline(text, line);) {
            if (line.rfind(tag, 0) != 0) continue;
            if (line != tag + (std::ostringstream() << std::setw(4) << std::setfill('0') << next).str()) return false;
            ++next;
        }
        return next == count;
    };

    constexpr int kWrites = 400;
    ASSERT_TRUE(RunShell(pane, writer("shown", kWrites)));
    ASSERT_TRUE(PumpUntil([&] { return page("brisquel.bufferText()").find("done-shown") != std::string::npos; }, 20s));
    EXPECT_TRUE(lines_in_order("shown", kWrites)) << page("brisquel.bufferText()");
    // (Beside a second test run on two processors, where the program's
    // millisecond sleeps grow and the page answers as quickly, 234 of 400
    // were seen.)
    EXPECT_LT(pane->Flow().chunks_written, kWrites * 3u / 4u) << "the page took the writes one by one";
    pane->Stop();
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsRunning(); }, 10s));

    // Hidden: nothing is drawn, yet every write is taken.
    pane->Hide();
    PumpEvents(200ms);
    ASSERT_TRUE(RunShell(pane, writer("hidden", kWrites)));
    ASSERT_TRUE(PumpUntil([&] { return page("brisquel.bufferText()").find("done-hidden") != std::string::npos; }, 20s))
        << "a hidden terminal stopped taking output";
    EXPECT_TRUE(lines_in_order("hidden", kWrites));
    pane->Show();
    frame_->Layout();
    EXPECT_TRUE(PumpUntil([&] { return page("brisquel.visibleText()").find("done-hidden") != std::string::npos; }, 5s))
        << page("brisquel.visibleText()");
    pane->Stop();
}

// A hidden terminal's program printing a line every 50 ms (an agent at
// work behind another tab) costs its page a write a second, not one a line;
// nothing is lost, and what waits goes to the page as soon as it is shown.
TEST_F(TerminalTest, AHiddenTerminalHandsItsPageOutputInBatchesAndTheRestWhenShown) {
    TerminalPane* pane = MakePane();
    auto page = [&](const char* script) {
        return testsupport::webview::EvaluateInPage(pane->WebView()->GetWebView(), script);
    };
    pane->Hide();
    PumpEvents(200ms);
    constexpr int kLines = 60;
    ASSERT_TRUE(RunShell(pane,
                         "python3 -c 'import os, time\n"
                         "for i in range(" +
                             std::to_string(kLines) +
                             "):\n"
                             "    os.write(1, b\"slow%02d\\r\\n\" % i)\n"
                             "    time.sleep(0.05)\n"
                             "os.write(1, b\"done-slow\\r\\n\")\n"
                             "time.sleep(0.3)\n"
                             "os.write(1, b\"after-a-pause\\r\\n\")\n'; sleep 30"));
    ASSERT_TRUE(PumpUntil([&] { return page("brisquel.bufferText()").find("done-slow") != std::string::npos; }, 20s));
    const std::string text = page("brisquel.bufferText()");
    for (int i = 0; i < kLines; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "slow%02d", i);
        EXPECT_NE(text.find(line), std::string::npos) << line << " is missing";
    }
    // Three seconds of lines: a handful of writes (the shell's start included).
    EXPECT_LE(pane->Flow().chunks_written, 8u) << "the hidden page took the lines one by one";
    // The line after the pause waits for the next batch; shown, the terminal writes it now.
    PumpUntil([] { return false; }, 500ms);
    pane->Show();
    frame_->Layout();
    EXPECT_TRUE(
        PumpUntil([&] { return page("brisquel.visibleText()").find("after-a-pause") != std::string::npos; }, 5s))
        << page("brisquel.visibleText()");
    pane->Stop();
}

TEST_F(TerminalTest, FailedStartShowsTheStartErrorAndIsNotRunning) {
    TerminalPane* pane = MakePane();
    ASSERT_FALSE(Run(pane, "/nonexistent/program", {}));
    EXPECT_FALSE(pane->IsRunning());
    EXPECT_TRUE(testsupport::gui::FindWindowByName(
        shared::Tr("Could not start the terminal. Check its settings and retry."), pane));
    EXPECT_EQ(pane->Readiness(), 6);
}

TEST_F(TerminalTest, StartWhileRunningIsRefused) {
    TerminalPane* pane = MakePane();
    ASSERT_TRUE(RunShell(pane, "sleep 30"));
    EXPECT_FALSE(RunShell(pane, "echo second"));
    EXPECT_EQ(pane->saved_launch.arguments.back(), "sleep 30");
    pane->Stop();
}

// A session-host client killed while its session lives on (as when the daemon
// detaches a slow client) attaches again instead of reporting an exit.
std::vector<int> ChildrenRunning(const std::string& program) {
    std::vector<int> found;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return found;
    while (dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        int pid;
        while (children >> pid) {
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            std::string argv0;
            std::getline(cmdline, argv0, '\0');
            if (argv0 == program) found.push_back(pid);
        }
    }
    ::closedir(tasks);
    return found;
}

TEST_F(TerminalTest, LostConnectionToALiveSessionReattachesInsteadOfEnding) {
    testsupport::TempDir dir("panes");
    const std::string socket = (dir.path() / "s" / "lost.sock").string();
    TerminalPane* pane = MakePane();
    Recorder record;
    record.Attach(pane);
    pane->session_socket = socket;
    pane->agent = true;
    ASSERT_TRUE(Run(pane, SessionHost(),
                    {"start", socket, "/bin/sh", "-c", "echo up; while read line; do echo got:$line; done"}));
    ASSERT_TRUE(WaitForText(pane, "up"));

    std::vector<int> clients = ChildrenRunning(SessionHost());
    ASSERT_EQ(clients.size(), 1u);
    ::kill(clients[0], SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return pane->ReattachCount() == 1 && pane->IsRunning(); }, 10s));
    ASSERT_TRUE(pane->WebView()->on_input("after\r"));
    ASSERT_TRUE(WaitForText(pane, "got:after"));
    EXPECT_TRUE(record.exits.empty());
    EXPECT_TRUE(record.results.empty());

    pane->Stop();
    ASSERT_TRUE(PumpUntil([&] { return !record.exits.empty(); }, 10s));
    EXPECT_EQ(pane->ReattachCount(), 1);
}

// Every lost connection of a long session attaches again (the limit counts
// failed attaches in a row, not attaches per run); each replay replaces what
// the page and the screen showed, and a task that runs across the
// re-attaches keeps its working mark and reports its result.
TEST_F(TerminalTest, ReattachesShowTheHistoryOnceAndKeepTheRunningTask) {
    testsupport::TempDir dir("panes");
    const std::string socket = (dir.path() / "s" / "again.sock").string();
    TerminalPane* pane = MakePane();
    Recorder record;
    record.Attach(pane);
    pane->session_socket = socket;
    pane->agent = true;
    ASSERT_TRUE(Run(pane, SessionHost(),
                    {"start", socket, "/bin/sh", "-c",
                     "echo once-only-line; printf '\\033]9;4;1\\007'; echo task-started; read go; "
                     "printf '\\033]9;4;0\\007'; echo task-done; while read line; do echo got:$line; done"}));
    ASSERT_TRUE(WaitForText(pane, "task-started"));
    ASSERT_TRUE(PumpUntil([&] { return pane->IsWorking(); }, 5s));

    const int kLosses = TerminalPane::kMaxReattaches + 1;
    for (int loss = 1; loss <= kLosses; ++loss) {
        std::vector<int> clients = ChildrenRunning(SessionHost());
        ASSERT_EQ(clients.size(), 1u);
        ::kill(clients[0], SIGKILL);
        ASSERT_TRUE(PumpUntil([&] { return pane->ReattachCount() == loss && pane->IsRunning(); }, 10s)) << loss;
        ASSERT_TRUE(PumpUntil([&] { return !pane->replaying; }, 10s)) << "replay end marker not seen";
        ASSERT_TRUE(WaitForText(pane, "task-started"));
        const std::string tail = pane->TailLines(200);
        EXPECT_EQ(tail.find("once-only-line"), tail.rfind("once-only-line")) << "history shown twice:\n" << tail;
        EXPECT_TRUE(pane->IsWorking()) << "the running task lost its working mark";
        EXPECT_TRUE(record.exits.empty());
    }

    ASSERT_TRUE(pane->WebView()->on_input("go\r"));
    ASSERT_TRUE(WaitForText(pane, "task-done"));
    ASSERT_TRUE(PumpUntil([&] { return record.results == "F"; }, 5s)) << record.results;
    EXPECT_FALSE(pane->IsWorking());
    ASSERT_TRUE(pane->WebView()->on_input("after\r"));
    ASSERT_TRUE(WaitForText(pane, "got:after"));
    EXPECT_TRUE(record.exits.empty());

    pane->Stop();
    ASSERT_TRUE(PumpUntil([&] { return !record.exits.empty(); }, 10s));
    EXPECT_EQ(record.results, "F") << "the stop adds no result";
}

// ------------------------------------------------------------ output path

TEST_F(TerminalTest, ReadingPausesAboveTheHighMarkAndResumesBelowTheLowMark) {
    using terminal::model::DrainPace;
    TerminalPane* pane = MakePane();
    // Output arrives faster than the page takes it: nothing is drained until
    // the event loop runs again. Before the page has taken a write (and so
    // told its pace) the pane holds the least backlog.
    const std::string block(10000, 'x');
    const std::size_t blocks = DrainPace::kSmallestBehind / block.size() + 1;
    const std::size_t total = blocks * block.size();
    for (std::size_t i = 0; i < blocks; ++i) pane->OnOutput(block.data(), block.size());
    TerminalPane::FlowCounters flow = pane->Flow();
    EXPECT_TRUE(flow.paused);
    EXPECT_EQ(flow.pauses, 1u);
    EXPECT_EQ(flow.pending_at_pause, total);
    EXPECT_EQ(flow.resumes, 0u);

    ASSERT_TRUE(PumpUntil([&] { return pane->Flow().bytes_written == total; }, 20s));
    flow = pane->Flow();
    EXPECT_FALSE(flow.paused);
    EXPECT_EQ(flow.resumes, 1u);
    EXPECT_LT(flow.pending_at_resume, DrainPace::kSmallestBehind / 2);
    EXPECT_GE(flow.chunks_written, (total + DrainPace::kLargestWrite - 1) / DrainPace::kLargestWrite);
}

TEST_F(TerminalTest, ExitIsReportedOnlyAfterTheLastChunkWasAcknowledged) {
    TerminalPane* pane = MakePane();
    size_t written_at_exit = 0;
    bool in_flight_at_exit = true;
    pane->on_exit = [&](int) {
        written_at_exit = pane->Flow().bytes_written;
        in_flight_at_exit = pane->WebView()->IsWriteInFlight();
    };
    ASSERT_TRUE(RunShell(pane, "head -c 65536 /dev/zero | tr '\\0' a"));
    ASSERT_TRUE(PumpUntil([&] { return written_at_exit > 0; }, 20s));
    EXPECT_GE(written_at_exit, 65536u);
    EXPECT_FALSE(in_flight_at_exit);
}

TEST_F(TerminalTest, TailLinesReadsScrollbackAndScreen) {
    struct Case {
        const char* name;
        std::string fed;
        int n;
        std::string expected;
    } cases[] = {
        {"empty screen", "", 3, ""},
        {"zero lines", "abc", 0, ""},
        {"negative", "abc", -1, ""},
        {"letter above two empty rows", std::string(21, '\n') + "a", 3, "a\n\n"},
        {"trailing spaces trimmed", "x   \r\ny", 24, "x\ny" + std::string(22, '\n')},
        {"wide characters counted once", "\xE7\x8C\xAB!", 24, "\xE7\x8C\xAB!" + std::string(23, '\n')},
    };
    TerminalPane* pane = new TerminalPane(frame_);
    terminal::model::Screen* screen = pane->GetScreen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen->Resize(24, 80);
        screen->Feed(
            "\x1b"
            "c",
            2);  // full reset
        screen->ClearScrollback();
        screen->Feed(c.fed.data(), c.fed.size());
        EXPECT_EQ(pane->TailLines(c.n), c.expected);
    }

    // Lines that scrolled off the screen come first.
    screen->Feed(
        "\x1b"
        "c",
        2);
    screen->ClearScrollback();
    screen->Resize(3, 20);
    const std::string lines = "one\r\ntwo\r\nthree\r\nfour\r\nfive";
    pane->GetScreen()->Feed(lines.data(), lines.size());
    EXPECT_EQ(pane->TailLines(4), "two\nthree\nfour\nfive");
    EXPECT_EQ(pane->TailLines(100), "one\ntwo\nthree\nfour\nfive");
    pane->Destroy();
}

// ------------------------------------------------------------ readiness and tasks

TEST_F(TerminalTest, ReportedStatesMoveReadinessOnlyInTheirDialect) {
    TerminalPane* pane = MakePane();
    pane->SetAgentProvider(agents::domain::Provider::opencode);
    int ready_calls = 0;
    pane->on_agent_ready = [&] { ++ready_calls; };
    ASSERT_TRUE(RunShell(pane, "sleep 30"));
    TerminalWebView* view = pane->WebView();

    view->on_agent_state("claude", "ready");
    EXPECT_EQ(pane->Readiness(), 0);
    view->on_agent_state("opencode", "initialized");
    EXPECT_EQ(pane->Readiness(), 1);
    view->on_agent_state("opencode", "waiting");
    view->on_agent_state("opencode", "initialized");
    EXPECT_EQ(pane->Readiness(), 4);
    view->on_agent_state("opencode", "ready");
    EXPECT_EQ(pane->AgentStatus(), "ready");
    EXPECT_EQ(ready_calls, 1);
    wxWindow* label = testsupport::gui::FindWindowByName("agent-readiness", pane);
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->IsShown());
    EXPECT_EQ(label->GetLabel(), shared::Tr("Ready"));

    // Typing only resets Ready on a line end (or Ctrl-C, Esc).
    ASSERT_TRUE(pane->Write("ls"));
    EXPECT_EQ(pane->Readiness(), 2);
    ASSERT_TRUE(pane->Write("\r"));
    EXPECT_EQ(pane->Readiness(), 0);
    view->on_agent_state("opencode", "ready");
    EXPECT_EQ(ready_calls, 1) << "on_agent_ready fires once per start";

    pane->Stop();
    view->on_agent_state("opencode", "ready");
    EXPECT_EQ(pane->Readiness(), 6);
}

TEST_F(TerminalTest, CodexTitlesDriveReadinessAndTasks) {
    TerminalPane* pane = MakePane();
    pane->SetAgentProvider(agents::domain::Provider::openai);
    Recorder record;
    record.Attach(pane);
    ASSERT_TRUE(RunShell(pane, "sleep 30"));
    TerminalWebView* view = pane->WebView();
    view->on_task_progress(1);  // Codex panes ignore progress messages
    EXPECT_FALSE(pane->IsWorking());
    view->on_title("Working");
    EXPECT_TRUE(pane->IsWorking());
    EXPECT_EQ(pane->AgentStatus(), "active");
    view->on_title("Ready");
    EXPECT_FALSE(pane->IsWorking());
    EXPECT_EQ(pane->AgentStatus(), "ready");
    EXPECT_EQ(record.results, "F");
    pane->Stop();
}

TEST_F(TerminalTest, TaskResultsFromProgressReportsAndTheExit) {
    // Steps: p<d> progress, "start"/"end" replay markers, "cancel", "stop",
    // "exit <n>" ends the program with that code.
    struct Case {
        const char* name;
        bool restored;
        std::vector<std::string> steps;
        std::string results;
    } cases[] = {
        {"busy busy idle, exit 0", false, {"p1", "p1", "p0", "exit 0"}, "F"},
        {"busy busy idle, exit 1", false, {"p1", "p1", "p0", "exit 1"}, "FX"},
        {"no task, exit 3", false, {"exit 3"}, "X"},
        {"no task, exit 0", false, {"exit 0"}, "F"},
        {"paused keeps the task", false, {"p1", "p4", "p0", "exit 0"}, "F"},
        {"error then exit 1", false, {"p1", "p2", "exit 1"}, "X"},
        {"cancel then exit 0", false, {"p1", "cancel", "exit 0"}, ""},
        {"stop during a task", false, {"p1", "stop"}, ""},
        {"replayed task is not reported", true, {"start", "p1", "p0", "end", "p1", "p2", "exit 1"}, "X"},
        {"restored run without live task", true, {"start", "p1", "p0", "end", "exit 0"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalPane* pane = MakePane();
        pane->restored = c.restored;
        pane->SetAgentProvider(agents::domain::Provider::anthropic);
        Recorder record;
        record.Attach(pane);
        ASSERT_TRUE(RunShell(pane, "read code; exit $code"));
        TerminalWebView* view = pane->WebView();
        bool ended = false;
        for (const std::string& step : c.steps) {
            if (step[0] == 'p') {
                view->on_task_progress(step[1] - '0');
                if (step == "p4") {
                    EXPECT_FALSE(pane->IsWorking());
                }
            } else if (step == "start" || step == "end") {
                view->on_replay(step == "start");
            } else if (step == "cancel") {
                view->on_task_cancel();
            } else if (step == "stop") {
                pane->Stop();
                ended = true;
            } else {
                ASSERT_TRUE(pane->Write(step.substr(5) + "\r"));
                ended = true;
            }
        }
        ASSERT_TRUE(ended);
        ASSERT_TRUE(PumpUntil([&] { return !record.exits.empty(); }, 10s));
        PumpEvents(30ms);
        EXPECT_EQ(record.results, c.results);
        EXPECT_EQ(record.exits.size(), 1u);
        EXPECT_FALSE(pane->IsWorking());
        frame_->GetSizer()->Clear(false);
        pane->Destroy();
    }
}

TEST_F(TerminalTest, RestartAsksWhileRunningAndOnlyOnce) {
    TerminalPane* pane = MakePane();
    int restarts = 0;
    pane->SetOnRestartRequest([&] { ++restarts; });
    ASSERT_TRUE(RunShell(pane, "sleep 30"));

    {
        testsupport::gui::ModalAnswerer no([](wxDialog*) { return wxID_NO; });
        pane->RequestRestart();
        EXPECT_EQ(no.Count(), 1);
    }
    PumpEvents(30ms);
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(pane->IsRunning());

    testsupport::gui::ModalAnswerer yes([](wxDialog*) { return wxID_YES; });
    pane->RequestRestart();
    pane->RequestRestart();
    EXPECT_EQ(yes.Count(), 1);
    ASSERT_TRUE(PumpUntil([&] { return restarts > 0; }, 5s));
    PumpEvents(30ms);
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(pane->IsRunning());
    EXPECT_FALSE(pane->CanRestart());
}

// ------------------------------------------------------------ file links

TEST_F(TerminalTest, FileLinksOpenOnlyLocalRegularNonExecutableFiles) {
    testsupport::TempDir dir("links");
    const std::string text = (dir.path() / "notes.txt").string();
    const std::string tool = (dir.path() / "tool.sh").string();
    testsupport::WriteFile(text, "hello");
    testsupport::WriteFile(tool, "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);
    ::mkfifo((dir.path() / "pipe").c_str(), 0600);

    TerminalPane* pane = MakePane();
    pane->saved_launch.directory = dir.str();
    std::vector<wxString> opened;
    std::vector<std::pair<int, int>> positions;
    pane->on_open_file = [&](const wxString& path, int line, int column) {
        opened.push_back(path);
        positions.emplace_back(line, column);
        return true;
    };
    struct Case {
        wxString link;
        wxString opens;  // empty: refused
    } cases[] = {
        {"file://" + text, text},
        {"file://localhost" + text, text},
        {"FILE://LOCALHOST" + text, text},
        {"notes.txt", text},
        {"sub/../notes.txt", text},
        {"notes%2Etxt", text},
        {"notes.txt:3", text},
        {"file://" + text + ":12:4", text},
        {"file://otherhost" + text, ""},
        {"https://example.invalid/notes.txt", ""},
        {"tool.sh", ""},
        {"tool.sh:1", ""},
        {"pipe", ""},
        {dir.str(), ""},
        {"missing.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.utf8_string());
        opened.clear();
        bool result = pane->OpenFileLink(c.link);
        EXPECT_EQ(result, !c.opens.empty());
        if (c.opens.empty()) {
            EXPECT_TRUE(opened.empty());
        } else {
            EXPECT_EQ(opened, std::vector<wxString>{c.opens});
        }
    }

    // A line and column suffix reaches the editor as a position.
    positions.clear();
    EXPECT_TRUE(pane->OpenFileLink("notes.txt:3:7"));
    EXPECT_TRUE(pane->OpenFileLink("notes.txt"));
    EXPECT_EQ(positions, (std::vector<std::pair<int, int>>{{3, 7}, {0, 0}}));

    // Without an editor to open them in, links are refused.
    pane->on_open_file = nullptr;
    EXPECT_FALSE(pane->OpenFileLink("notes.txt"));
}

// Which folder a relative reference is taken from: the start's own folder,
// else the folder the owner says the program works in (a restored agent's
// attach client is started without one). A device tool's terminal prints
// the device's paths: nothing of this computer opens from it.
TEST_F(TerminalTest, FileLinksFollowTheProgramsFolderAndNeverOpenFromADevice) {
    testsupport::TempDir started("started"), work("work"), elsewhere("elsewhere");
    for (const testsupport::TempDir* dir : {&started, &work, &elsewhere})
        testsupport::WriteFile(dir->path() / "notes.txt", "hello");
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());

    TerminalPane* pane = MakePane();
    std::vector<wxString> opened;
    pane->on_open_file = [&](const wxString& path, int, int) {
        opened.push_back(path);
        return true;
    };
    terminal::model::HardwareConnection device;
    device.host = "127.0.0.1";
    device.username = "pi";
    const auto control = std::make_shared<terminal::application::DeviceControl>(device);
    const std::string absolute = (started.path() / "notes.txt").string();
    struct Case {
        std::string directory, work_folder;
        bool on_device;
        std::string link;
        std::string opens;  // empty: refused
    } cases[] = {
        {started.str(), work.str(), false, "notes.txt", absolute},
        {"", work.str(), false, "notes.txt", (work.path() / "notes.txt").string()},
        {"", "", false, "notes.txt", (elsewhere.path() / "notes.txt").string()},
        {"", work.str(), true, "notes.txt", ""},
        {started.str(), "", true, absolute, ""},
        {"", "", true, "file://" + absolute, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link + " in " + c.directory + " / " + c.work_folder + (c.on_device ? " on a device" : ""));
        pane->saved_launch.directory = c.directory;
        pane->work_folder = c.work_folder;
        pane->shared_control = c.on_device ? control : nullptr;
        opened.clear();
        EXPECT_EQ(pane->OpenFileLink(wxString::FromUTF8(c.link)), !c.opens.empty());
        EXPECT_EQ(opened,
                  c.opens.empty() ? std::vector<wxString>{} : std::vector<wxString>{wxString::FromUTF8(c.opens)});
    }
    pane->shared_control = nullptr;
    std::filesystem::current_path(cwd);
}

// A clicked link that cannot open says why in the pane's notice: a web
// address with no browser to open it (the desktop's opener fails, as xdg-open
// does without one, also when its search takes longer than a browser that
// it started itself would be given), and a file reference whose file does
// not exist.
TEST_F(TerminalTest, ClickedLinksThatCannotOpenSayWhy) {
    testsupport::TempDir dir("links");
    // As on a loaded machine, the search for a browser may take its time.
    testsupport::WriteFile(dir.path() / "bin" / "xdg-open",
                           "#!/bin/sh\ncase $1 in *slow*) sleep 11 ;; esac\n"
                           "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    std::filesystem::permissions(dir.path() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", ((dir.path() / "bin").string() + ":" + path).c_str(), 1);
    TerminalPane* pane = MakePane();
    std::vector<wxString> opened;
    pane->on_open_file = [&](const wxString& file, int, int) {
        opened.push_back(file);
        return true;
    };
    // File references are resolved against the folder the program runs in.
    std::unique_ptr<terminal::application::SshPassword> none;
    ASSERT_TRUE(pane->StartProcess(
        "/bin/sh",
        {"-c",
         "printf 'docs at https://example.invalid/slow/docs\\ndocs at https://example.invalid/docs\\n"
         "failed at src/gone.cpp:7\\n'; sleep 60"},
        dir.str(), none, std::string(), nullptr));
    struct Case {
        std::string link;
        wxString said;
    };
    const wxString gone = wxString::FromUTF8(dir.str() + "/src/gone.cpp");
    const wxString noBrowser = shared::Tr("Could not open the browser for this link.");
    for (const Case& c : {Case{"https://example.invalid/slow/docs", noBrowser},
                          Case{"https://example.invalid/docs", noBrowser},
                          Case{"src/gone.cpp:7", wxString::Format(shared::Tr("File not found: %s"), gone)}}) {
        SCOPED_TRACE(c.link);
        // The notice of the link before has gone.
        ASSERT_TRUE(PumpUntil(
            [&] {
                wxWindow* shown = testsupport::gui::FindWindowByName(noBrowser, pane);
                return !shown || !shown->IsShown();
            },
            10s));
        testsupport::gui::ClickDrawnText(pane, c.link);
        wxWindow* notice = nullptr;
        EXPECT_TRUE(PumpUntil(
            [&] { return (notice = testsupport::gui::FindWindowByName(c.said, pane)) && notice->IsShown(); }, 25s));
        PumpEvents(200ms);
        testsupport::gui::SaveScreenshot(frame_, testsupport::gui::ScreenshotDir() / "terminal_link_not_opened.png");
    }
    EXPECT_TRUE(opened.empty());
    ::setenv("PATH", path.c_str(), 1);
}

TEST_F(TerminalTest, ScreenshotOfAPaneWithShellOutput) {
    TerminalPane* pane = MakePane();
    ASSERT_TRUE(RunShell(pane,
                         "printf 'Brisquel pane \\033[32mgreen\\033[0m \\033[1;34mblue bold\\033[0m\\n'; "
                         "for i in 1 2 3; do echo line $i; done; sleep 30"));
    ASSERT_TRUE(WaitForText(pane, "line 3"));
    PumpEvents(300ms);
    auto file = testsupport::gui::ScreenshotDir() / "terminal_pane.png";
    std::filesystem::create_directories(file.parent_path());
    EXPECT_TRUE(testsupport::gui::SaveScreenshot(frame_, file));
    pane->Stop();
}

}  // namespace
}  // namespace ui::testing
