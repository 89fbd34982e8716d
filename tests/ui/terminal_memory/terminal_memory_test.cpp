// An agent may print all day: what the app keeps for a terminal must not
// grow with what the terminal has shown. Each test streams hundreds of MiB
// through real panes (real pseudo-terminals, the real renderer page, writes
// acknowledged by the page) and compares the heap in use once the stream is
// over with the heap in use after its first 20 MiB, when the terminal's own
// stores (the screen's scrollback, buffers) are already full.

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <utility>

#include "support/gui/gui_test.h"
#include "ui/terminal/terminal_fixture.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view/web_view_test_support.h"

namespace ui::testing {
namespace {

// What a script in `pane`'s page evaluates to, as text; empty when it fails.
std::string EvaluateIn(TerminalPane* pane, const char* script) {
    return testsupport::webview::EvaluateInPage(pane->WebView()->GetWebView(), script, 10000);
}

constexpr std::size_t kMiB = std::size_t(1) << 20;
// Where the terminal's stores are full and the stream goes on (shared out
// among the panes that stream).
constexpr std::size_t kSettled = 20 * kMiB;
// The heap may differ by this much between the two readings: what the
// toolkit and WebKit allocate and free on their own while a page draws.
constexpr std::size_t kSlack = 4 * kMiB;
constexpr auto kStreamTimeout = 900s;
// What a pane's screen model keeps above its screen.
constexpr std::size_t kScrollbackLines = 1000;

// Bytes handed out by malloc and not yet freed, in every arena, large
// (mapped) blocks included.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double InMiB(std::size_t bytes) { return static_cast<double>(bytes) / static_cast<double>(kMiB); }

class TerminalMemoryTest : public TerminalTest {
protected:
    TerminalTabs* MakeTabs() {
        auto* tabs = new TerminalTabs(frame_);
        frame_->GetSizer()->Add(tabs, 1, wxEXPAND);
        frame_->Layout();
        tabs->SetProject(&project_);
        return tabs;
    }

    // Starts the stream of `bytes` in `pane` once its page is ready; its end
    // is counted in `ended_`.
    void Stream(TerminalPane* pane, std::size_t bytes) { RunScript(pane, "stream_output.py " + std::to_string(bytes)); }

    // Runs one of this folder's Python scripts, with its arguments, in `pane`.
    void RunScript(TerminalPane* pane, const std::string& script_and_arguments) {
        ASSERT_TRUE(PumpUntil([&] { return pane->WebView()->IsReady(); }, 60s)) << "renderer page never got ready";
        pane->on_exit = [this](int) { ++ended_; };
        ASSERT_TRUE(RunShell(
            pane, "cd '" BRISQUEL_SOURCE_DIR "/tests/ui/terminal_memory' && exec python3 " + script_and_arguments));
        panes_.push_back(pane);
    }

    std::size_t Written() const {
        return std::accumulate(panes_.begin(), panes_.end(), std::size_t(0),
                               [](std::size_t sum, TerminalPane* pane) { return sum + pane->Flow().bytes_written; });
    }

    // The heap once every pane's screen model has taken what its page was
    // given (the model takes it when read: what waits for it is output on
    // its way, not memory kept).
    std::size_t HeapWhenCaughtUp() {
        for (TerminalPane* pane : panes_) pane->TailLines(1);
        return HeapInUse();
    }

    // The heap after the first kSettled bytes, then after everything was
    // shown; `halfway` runs once half the stream is through.
    void ExpectBounded(std::size_t total, const std::function<void()>& halfway = {}) {
        // Nothing streams when starting the streams failed (that failure is
        // already reported).
        ASSERT_FALSE(panes_.empty()) << "no stream was started";
        // Every pane has its share: on a busy machine one page can get ready
        // well after the others, and its stores would still be filling.
        const std::size_t share = kSettled / panes_.size();
        ASSERT_TRUE(PumpUntil(
            [&] {
                return std::all_of(panes_.begin(), panes_.end(),
                                   [&](TerminalPane* pane) { return pane->Flow().bytes_written >= share; });
            },
            kStreamTimeout))
            << "the stream never started";
        // The screen models take their output when read; what waits for them
        // (the latest output, however much came) fills their scrollback, and
        // with it their stores.
        const std::size_t settled = HeapWhenCaughtUp();
        for (TerminalPane* pane : panes_) EXPECT_GE(pane->ScrollbackLines(), kScrollbackLines);
        if (halfway) {
            ASSERT_TRUE(PumpUntil([&] { return Written() >= total / 2; }, kStreamTimeout));
            halfway();
        }
        ASSERT_TRUE(PumpUntil([&] { return ended_ == panes_.size(); }, kStreamTimeout))
            << "shown: " << InMiB(Written()) << " MiB of " << InMiB(total);
        const std::size_t after = HeapWhenCaughtUp();
        EXPECT_GE(Written(), total);
        for (TerminalPane* pane : panes_)
            EXPECT_NE(pane->TailLines(5).find("stream-done"), std::string::npos) << "the end of the stream is shown";
        std::printf("heap in use: %.1f MiB after 20 MiB of output, %.1f MiB after %.1f MiB\n", InMiB(settled),
                    InMiB(after), InMiB(Written()));
        EXPECT_LE(after, settled + kSlack) << "heap in use: " << InMiB(settled) << " MiB after 20 MiB of output, "
                                           << InMiB(after) << " MiB after " << InMiB(Written()) << " MiB";
    }

    projects::model::TreeNode project_{"memory", projects::model::ItemKind::Folder, nullptr, "/tmp"};
    std::vector<TerminalPane*> panes_;
    std::size_t ended_ = 0;
};

TEST_F(TerminalMemoryTest, OneShownTabKeepsNothingOfWhatItShowed) {
    ASSERT_NO_FATAL_FAILURE(Stream(MakePane(), 210 * kMiB));
    ExpectBounded(210 * kMiB);
}

TEST_F(TerminalMemoryTest, ATabHiddenForHalfTheStreamKeepsNothingEither) {
    TerminalTabs* tabs = MakeTabs();
    tabs->NewTab("other", false, nullptr, std::nullopt);
    TerminalPane* streaming = tabs->NewTab("stream", false, nullptr, std::nullopt);
    ASSERT_EQ(tabs->GetCurrentTerminal(), streaming);
    ASSERT_NO_FATAL_FAILURE(Stream(streaming, 210 * kMiB));
    ASSERT_TRUE(PumpUntil([&] { return Written() >= kSettled / 2; }, kStreamTimeout));
    // Hidden from early on to halfway through, then shown again.
    tabs->SetSelection(0);
    ASSERT_FALSE(streaming->IsShownOnScreen());
    ExpectBounded(210 * kMiB, [&] { tabs->SetSelection(1); });
    EXPECT_TRUE(streaming->IsShownOnScreen());
}

// The terminal pages share one web process and one JavaScript heap. While
// one of them is hidden, nothing of WebKit's or of the engine's own collects
// that heap when the terminals stop printing: what they made since the last
// collection would stay until they printed again. Here the garbage is an
// object that only a weak reference holds, in a hidden page.
TEST_F(TerminalMemoryTest, TerminalsThatStopPrintingHaveTheirGarbageCollected) {
    TerminalTabs* tabs = MakeTabs();
    TerminalPane* quiet = tabs->NewTab("quiet", false, nullptr, std::nullopt);
    TerminalPane* shown = tabs->NewTab("shown", false, nullptr, std::nullopt);
    ASSERT_EQ(tabs->GetCurrentTerminal(), shown);
    ASSERT_FALSE(quiet->IsShownOnScreen());
    ASSERT_TRUE(PumpUntil([&] { return quiet->WebView()->IsReady() && shown->WebView()->IsReady(); }, 60s));
    ASSERT_EQ(EvaluateIn(quiet, "window.probe = new WeakRef(new Array(4096).fill(7)), 'made'"), "made");
    ASSERT_TRUE(RunShell(quiet, "echo some output; exec sleep 600"));
    ASSERT_TRUE(WaitForText(quiet, "some output"));
    EXPECT_TRUE(PumpUntil([&] { return EvaluateIn(quiet, "String(window.probe.deref() === undefined)") == "true"; }, 30s))
        << "the garbage of the quiet terminals was not collected";
}

TEST_F(TerminalMemoryTest, TenTabsStreamingAtOnceKeepNothing) {
    TerminalTabs* tabs = MakeTabs();
    std::vector<TerminalPane*> panes;
    for (int i = 0; i < 10; ++i) panes.push_back(tabs->NewTab(wxString::Format("stream %d", i), false, nullptr, {}));
    for (TerminalPane* pane : panes) ASSERT_NO_FATAL_FAILURE(Stream(pane, 21 * kMiB));
    ExpectBounded(210 * kMiB);
}

}  // namespace
}  // namespace ui::testing
