// A terminal's web process that dies at any moment, even just after it was
// started, never puts a message box in front of the user: the tab makes a
// new view of the same session by itself.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/log.h>

#include "running_agent_window.h"
#include "support/host_run.h"
#include "ui/terminal_web_view.h"
#include "ui/terminal_web_view/web_view_test_support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

// Watches this process's web processes from a thread of its own and kills
// each new one right after it has sent its process id, as many as it was
// asked to.
class NewWebProcessKiller {
public:
    NewWebProcessKiller() : seen_(Running()), watcher_([this] { Watch(); }) {}
    ~NewWebProcessKiller() {
        stop_ = true;
        watcher_.join();
    }
    void KillNext(int count) { armed_ += count; }
    int Killed() const { return killed_; }

private:
    static std::set<pid_t> Running() {
        const std::vector<pid_t> running = testsupport::webview::StartedWebProcesses();
        return std::set<pid_t>(running.begin(), running.end());
    }
    void Watch() {
        while (!stop_) {
            // A process counts as new once it is past its start.
            for (pid_t pid : testsupport::webview::StartedWebProcesses()) {
                if (!seen_.insert(pid).second || armed_ <= 0) continue;
                ::kill(pid, SIGKILL);
                --armed_;
                ++killed_;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    std::set<pid_t> seen_;  // the watcher's own once it runs
    std::atomic<bool> stop_{false};
    std::atomic<int> armed_{0}, killed_{0};
    std::thread watcher_;
};

// What the application's log target would show in message boxes (errors,
// warnings and plain messages), kept here instead of shown.
class MessageBoxLog : public wxLog {
public:
    std::vector<std::string> boxes;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
        if (level <= wxLOG_Message) boxes.push_back(message.utf8_string());
    }
};

// Makes `log` the active log target while it lives.
class LogTarget {
public:
    explicit LogTarget(wxLog* log) : previous_(wxLog::SetActiveTarget(log)) {}
    ~LogTarget() { delete wxLog::SetActiveTarget(previous_); }

private:
    wxLog* previous_;
};

// What the page of `view` says of itself: its address, how far its document
// and fonts are, whether its script ran and its terminal exists.
std::string PageState(ui::TerminalWebView* view) {
    const std::string state = testsupport::webview::EvaluateInPage(
        view->GetWebView(),
        "location.href + ', document ' + document.readyState + ', fonts ' + "
        "(document.fonts ? document.fonts.status : '-') + ', script ' + typeof brisquel + ', terminal ' + "
        "(typeof brisquel === 'object' && brisquel.gridSize() !== '' ? 'made' : 'not made')");
    return state.empty() ? "no answer in 5 s" : state;
}

class WebProcessDeath : public testsupport::RunningAgentWindow {};

TEST_F(WebProcessDeath, AWebProcessKilledAsItStartsShowsNoMessageBoxAndTheTabComesBack) {
    SaveBuilder("builder-up");
    const Opened opened = OpenWithBuilderRunning();
    ASSERT_NE(opened.pane, nullptr);
    ui::TerminalPane* pane = opened.pane;
    // Whatever the toolkit would put in a message box is kept; every dialog
    // is answered at once and counted.
    auto* log = new MessageBoxLog;
    const LogTarget logging(log);
    testsupport::gui::ModalAnswerer dialogs([](wxDialog*) { return wxID_OK; });
    auto expectNoBox = [&] {
        int open = 0;
        for (wxWindow* window : wxTopLevelWindows) open += dynamic_cast<wxDialog*>(window) && window->IsShown();
        EXPECT_EQ(open, 0);
        EXPECT_EQ(dialogs.Count(), 0);
        EXPECT_TRUE(log->boxes.empty()) << log->boxes.front();
    };

    NewWebProcessKiller killer;
    constexpr int kRounds = 10;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int recoveries = pane->RendererRecoveries();
        // The web process of the terminal dies; so does the next one, just
        // after it started for the new view; the one after that lives.
        killer.KillNext(1);
        for (pid_t pid : testsupport::webview::StartedWebProcesses()) ::kill(pid, SIGKILL);
        const bool back = PumpUntil(
            [&] {
                return killer.Killed() == round && pane->RendererRecoveries() >= recoveries + 2 &&
                       pane->WebView()->IsReady() && !pane->IsLoading();
            },
            60s);
        expectNoBox();
        ASSERT_TRUE(back) << "killed " << killer.Killed() << ", views made again "
                          << pane->RendererRecoveries() - recoveries << ", page ready "
                          << pane->WebView()->IsReady() << ", loading " << pane->IsLoading()
                          << ", start-up windows run out " << pane->WebView()->StartWindowsForTesting()
                          << ", client running " << pane->IsRunning() << ", web processes now "
                          << testsupport::webview::StartedWebProcesses().size() << ", the page: "
                          << PageState(pane->WebView()) << ", the tab shows: "
                          << testsupport::gui::ShownTexts(pane);
    }
    PumpEvents(300ms);
    expectNoBox();

    // The same session in the tab, taking input.
    EXPECT_EQ(opened.frame->PaneForAgent(opened.agent), pane);
    ASSERT_TRUE(PumpUntil([&] { return pane->Write("still-here\r"); }, 10s));
    EXPECT_TRUE(
        PumpUntil([&] { return pane->TailLines(200).find("still-here\nstill-here") != std::string::npos; }, 30s))
        << pane->TailLines(200);
    testsupport::gui::SaveScreenshot(opened.frame, testsupport::gui::ScreenshotDir() / "web_process_killed_tab.png");
}

}  // namespace
