// What comes and goes around a running program (a link's notice, an agent's
// readiness and working strip) never changes the program's terminal size:
// the program gets no SIGWINCH, and what it drew by cursor positioning at
// the bottom of its screen stays where it was.

#include "terminal_fixture.h"

#include <filesystem>
#include <string>

#include "shared/language.h"
#include "support/gui/terminal_click.h"
#include "support/gui/x_input.h"
#include "terminal/model/screen.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view/web_view_test_support.h"

namespace ui::testing {
namespace {

// A shell that counts its size changes in `winch`, prints its size and a
// reference to a file that does not exist, draws a marker on its last row
// by cursor positioning, and then, per line typed (not echoed): "work" and
// "idle" report an agent's task and state as a hook would, anything else
// is answered with its size.
std::string WatchingShell(const std::string& winch) {
    return "trap 'echo winch >> \"" + winch +
           "\"' WINCH\n"
           "stty -echo\n"
           "size=$(stty size)\n"
           "printf 'started %s\\nsee src/gone.c:3\\n' \"$size\"\n"
           "printf '\\033[%s;1Hbottom-of-screen' \"${size% *}\"\n"
           "while read -r line; do\n"
           "  case $line in\n"
           "    work) printf '\\033]9;4;3\\007\\033]777;brisquel;agent-state;claude;working\\007' ;;\n"
           "    idle) printf '\\033]9;4;0\\007\\033]777;brisquel;agent-state;claude;ready\\007' ;;\n"
           "    *) printf '\\ngot:%s %s\\n' \"$line\" \"$(stty size)\" ;;\n"
           "  esac\n"
           "done\n";
}

class TerminalSizeTest : public TerminalTest {
protected:
    // Starts the watching shell in a pane and waits for its marker.
    TerminalPane* StartWatched(bool asAgent) {
        TerminalPane* pane = MakePane();
        if (asAgent) {
            // An agent's pane gives its status row its height first: the
            // shell starts once the page has measured what is left.
            const std::string before = Page(pane, "gridSize");
            pane->SetAgentProvider(agents::domain::Provider::anthropic);
            EXPECT_TRUE(PumpUntil(
                [&] {
                    const std::string grid = Page(pane, "gridSize");
                    const terminal::model::Screen& screen = *pane->GetScreen();
                    return grid != before &&
                           grid == std::to_string(screen.Cols()) + "x" + std::to_string(screen.Rows());
                },
                10s));
        }
        Watch(pane);
        return pane;
    }

    // Starts the watching shell in `pane` and waits for its marker; notes
    // the size it started with.
    void Watch(TerminalPane* pane) {
        std::unique_ptr<terminal::application::SshPassword> none;
        EXPECT_TRUE(
            pane->StartProcess("/bin/sh", {"-c", WatchingShell(winch_)}, dir_.str(), none, std::string(), nullptr));
        EXPECT_TRUE(WaitForText(pane, "bottom-of-screen"));
        EXPECT_TRUE(PumpUntil([&] { return !pane->IsLoading(); }, 5s));
        const std::string tail = pane->TailLines(500);
        const std::size_t at = tail.find("started ");
        started_ = tail.substr(at + 8, tail.find('\n', at) - at - 8);
        view_ = pane->WebView()->GetRect();
        grid_ = Page(pane, "gridSize");
    }

    static std::string Page(TerminalPane* pane, const char* function) {
        return testsupport::webview::EvaluateInPage(pane->WebView()->GetWebView(),
                                                    wxString::Format("brisquel.%s()", function));
    }

    // The terminal has the size it started with, on screen and in the page.
    void ExpectSameSize(TerminalPane* pane) {
        EXPECT_EQ(pane->WebView()->GetRect(), view_);
        EXPECT_EQ(Page(pane, "gridSize"), grid_);
    }

    // The marker is still alone on the last row, in the page and in the
    // screen the pane keeps.
    static void ExpectBottomRowIntact(TerminalPane* pane) {
        const std::string visible = Page(pane, "visibleText");
        EXPECT_EQ(visible.substr(visible.rfind('\n') + 1), "bottom-of-screen") << visible;
        const std::string tail = pane->TailLines(1);
        EXPECT_EQ(tail, "bottom-of-screen");
    }

    // After everything that came before it, the shell answers with the size
    // it has now; it never saw a size change.
    void ExpectNoSizeChangeSeen(TerminalPane* pane) {
        ASSERT_TRUE(pane->Write("sync\r"));
        ASSERT_TRUE(WaitForText(pane, "got:sync"));
        EXPECT_NE(pane->TailLines(5).find("got:sync " + started_), std::string::npos) << pane->TailLines(5);
        EXPECT_FALSE(std::filesystem::exists(winch_)) << "size changes seen: " << testsupport::ReadFile(winch_);
    }

    static bool Shown(const wxString& name, wxWindow* within) {
        wxWindow* window = testsupport::gui::FindWindowByName(name, within);
        return window && window->IsShown();
    }

    testsupport::TempDir dir_{"size"};
    std::string winch_ = (dir_.path() / "winch").string();
    std::string started_, grid_;
    wxRect view_;
};

TEST_F(TerminalSizeTest, ALinksNoticeShowsOverTheTerminalAndGoesWithoutAResize) {
    TerminalPane* pane = StartWatched(false);
    std::vector<wxString> opened;
    pane->on_open_file = [&](const wxString& file, int, int) {
        opened.push_back(file);
        return true;
    };
    const wxString said =
        wxString::Format(shared::Tr("File not found: %s"), wxString::FromUTF8(dir_.str() + "/src/gone.c"));
    wxWindow* notice = nullptr;
    auto noticeShown = [&] {
        return (notice = testsupport::gui::FindWindowByName(said, pane)) && notice->IsShownOnScreen();
    };
    ASSERT_TRUE(testsupport::gui::ClickDrawnTextUntil(pane, "src/gone.c:3", noticeShown));
    PumpEvents(300ms);
    // Over the terminal, inside it.
    const wxRect onScreen = pane->WebView()->GetScreenRect();
    EXPECT_TRUE(onScreen.Contains(notice->GetScreenRect())) << "the notice is not over the terminal";
    ExpectSameSize(pane);
    testsupport::gui::SaveScreenshot(frame_, testsupport::gui::ScreenshotDir() / "terminal_notice_over_terminal.png");

    // It goes by itself.
    ASSERT_TRUE(PumpUntil([&] { return !notice->IsShownOnScreen(); }, 10s));
    PumpEvents(300ms);
    ExpectSameSize(pane);
    ExpectBottomRowIntact(pane);

    // Shown again, a click on it puts it away; the keyboard stays with the
    // terminal.
    ASSERT_TRUE(testsupport::gui::ClickDrawnTextUntil(pane, "src/gone.c:3", noticeShown));
    const wxRect box = notice->GetParent()->GetScreenRect();
    ASSERT_EQ(std::system(wxString::Format("xdotool mousemove --sync %d %d click 1", box.x + box.width / 2,
                                           box.y + box.height / 2)
                              .c_str()),
              0);
    ASSERT_TRUE(PumpUntil([&] { return !notice->IsShownOnScreen(); }, 5s));
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "type typed"));
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "key Return"));
    ASSERT_TRUE(WaitForText(pane, "got:typed")) << pane->TailLines(5);
    ExpectSameSize(pane);
    ExpectNoSizeChangeSeen(pane);
    EXPECT_TRUE(opened.empty());
}

// An agent's states come and go with every task: the working strip while it
// works, the readiness label once it is ready, neither when input is sent.
TEST_F(TerminalSizeTest, AnAgentsStatusRowKeepsItsHeightWhateverItShows) {
    TerminalPane* pane = StartWatched(true);
    const wxString working = shared::Tr("Agent activity");
    struct Step {
        std::string input;
        bool strip, label;
    } steps[] = {
        {"work\r", true, false},
        {"idle\r", false, true},
        {"work\r", true, false},
        {"idle\r", false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.input);
        ASSERT_TRUE(pane->Write(step.input));
        ASSERT_TRUE(PumpUntil(
            [&] { return Shown(working, pane) == step.strip && Shown("agent-readiness", pane) == step.label; }, 10s));
        PumpEvents(200ms);
        ExpectSameSize(pane);
        testsupport::gui::SaveScreenshot(frame_,
                                         testsupport::gui::ScreenshotDir() /
                                             (step.strip ? "terminal_agent_working.png" : "terminal_agent_ready.png"));
    }
    ExpectBottomRowIntact(pane);
    ExpectNoSizeChangeSeen(pane);
}

// A tab shown again had its page measure itself before WebKit laid it out
// at its shown size: the page took the size it was last laid out at (before
// the window was resized, here), resized its terminal to that and back a
// moment later, and its program redrew its screen at each.
TEST_F(TerminalSizeTest, ATabShownAgainKeepsItsProgramsSize) {
    auto* tabs = new TerminalTabs(frame_);
    frame_->GetSizer()->Add(tabs, 1, wxEXPAND);
    frame_->SetSize(wxSize(1000, 700));
    frame_->Layout();
    TerminalPane* watched = tabs->NewTab("watched", false, nullptr, std::nullopt);
    ASSERT_TRUE(PumpUntil([&] { return watched->WebView()->IsReady(); }, 30s));
    tabs->SetSelection(0);
    PumpEvents(300ms);
    TerminalPane* other = tabs->NewTab("other", false, nullptr, std::nullopt);
    ASSERT_TRUE(PumpUntil([&] { return other->WebView()->IsReady(); }, 30s));
    tabs->SetSelection(1);
    ASSERT_TRUE(PumpUntil([&] { return other->IsShownOnScreen() && !watched->IsShownOnScreen(); }, 5s));
    // Resized while its tab is in the background: the hidden page takes the
    // new size from the window, its layout stays at the old one.
    frame_->SetSize(wxSize(1200, 820));
    PumpEvents(500ms);
    Watch(watched);

    // Back to it with the keyboard, as a person switches tabs.
    ASSERT_TRUE(testsupport::gui::XdotoolInto(other, "key ctrl+Prior"));
    ASSERT_TRUE(PumpUntil([&] { return watched->IsShownOnScreen(); }, 5s));
    PumpEvents(1s);
    EXPECT_EQ(Page(watched, "gridSize"), grid_);
    ExpectNoSizeChangeSeen(watched);
}

}  // namespace
}  // namespace ui::testing
