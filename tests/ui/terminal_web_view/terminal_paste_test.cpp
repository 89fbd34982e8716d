// Pastes through the real window: the clipboard read by the application, the
// page's input sent one acknowledged message at a time, a terminal pane and
// a program in its pseudo-terminal that reads what arrives.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include "shared/core/text_utils.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "terminal/application/ssh_password.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"
#include "terminal_view_fixture.h"
#include "web_view_test_support.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

bool Xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

// Puts text on the clipboard, or on the primary selection (what a middle
// click pastes in X programs).
bool PutOn(bool primary, const std::string& utf8) {
    if (!wxTheClipboard->Open()) return false;
    wxTheClipboard->UsePrimarySelection(primary);
    const bool set = wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(utf8.data(), utf8.size())));
    wxTheClipboard->UsePrimarySelection(false);
    wxTheClipboard->Close();
    return set;
}
bool PutOnClipboard(const std::string& utf8) { return PutOn(false, utf8); }

// Where the page draws the character `offset` characters into `text`, on the screen.
wxPoint DrawnAt(TerminalPane* pane, const std::string& text, int offset) {
    wxWebView* page = pane->WebView()->GetWebView();
    std::string at;
    PumpUntil(
        [&] {
            at = testsupport::webview::EvaluateInPage(
                page, wxString::Format("brisquel.drawnPositionOf('%s', %d)", text, offset));
            return !at.empty();
        },
        10s);
    if (at.empty()) return wxDefaultPosition;
    const std::size_t comma = at.find(',');
    return page->GetScreenPosition() + wxPoint(std::stoi(at.substr(0, comma)), std::stoi(at.substr(comma + 1)));
}

bool PointerTo(wxPoint at) { return Xdotool("mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y)); }

// An xterm on the test display running `script`; ended (by its id) with the test.
class Xterm {
public:
    Xterm(const std::string& title, const std::string& script) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("xterm", "xterm", "-geometry", "60x6+0+0", "-T", title.c_str(), "-e", "/bin/sh", "-c",
                     script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Xterm() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Text of `size` bytes in lines of mixed scripts, as a long log or source
// file pasted whole: characters of one to four bytes, some cut by the
// page's 32 KiB messages.
std::string PastedText(std::size_t size) {
    const std::string line = "paste \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82 line ";
    std::string text;
    text.reserve(size + 64);
    for (int n = 0; text.size() < size; ++n) text += line + std::to_string(n) + "\n";
    text.resize(shared::core::Utf8CompleteLength(text.substr(0, size)));  // no character cut at the end
    text.resize(size, 'x');
    return text;
}

// The text of a shown static text whose label is `label`, anywhere in `root`.
bool NoticeShown(wxWindow* root, const wxString& label) {
    for (wxStaticText* text : testsupport::gui::FindWindowsOfType<wxStaticText>(root))
        if (text->IsShownOnScreen() && text->GetLabel() == label) return true;
    return false;
}

class TerminalPasteTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::webview::PrepareWebViewTests();
        frame_ = new wxFrame(nullptr, wxID_ANY, "paste test", wxDefaultPosition, wxSize(900, 600));
        frame_->SetSizer(new wxBoxSizer(wxVERTICAL));
        frame_->Show();
        pane_ = new TerminalPane(frame_);
        frame_->GetSizer()->Add(pane_, 1, wxEXPAND);
        frame_->Layout();
        ASSERT_TRUE(PumpUntil([&] { return pane_->WebView()->IsReady(); }, 20s)) << "renderer page never got ready";
        // Every notice the view gives, on its way to the pane.
        pane_->WebView()->on_notice = [this, shown = pane_->WebView()->on_notice](const wxString& text) {
            notices_.push_back(text);
            if (shown) shown(text);
        };
        ASSERT_TRUE(Xdotool("search --name '^paste test$' windowfocus --sync >/dev/null 2>&1"));
    }
    void TearDown() override {
        frame_->Destroy();
        PumpEvents(50ms);
    }

    // Runs `script` in the pane's shell, raw and without echo (no line
    // length limit, no line editing), once it says it reads.
    void Run(const std::string& script) {
        ASSERT_TRUE(PumpUntil([&] { return !pane_->IsRunning(); }, 10s));
        std::unique_ptr<terminal::application::SshPassword> none;
        // Each program says so in words of its own: an earlier one's are
        // still on the screen.
        const std::string reading = "<reading " + std::to_string(++runs_) + ">";
        ASSERT_TRUE(pane_->StartProcess("/bin/sh", {"-c", "stty raw -echo; printf '" + reading + "\\r\\n'; " + script},
                                        std::string(), none, std::string(), nullptr));
        ASSERT_TRUE(WaitForText(reading));
        pane_->WebView()->FocusTerminal();
        ASSERT_TRUE(PumpUntil([&] { return test::PageHasKeys(pane_->WebView()); }, 5s));
    }
    bool WaitForText(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        return PumpUntil([&] { return pane_->TailLines(50).find(text) != std::string::npos; }, timeout);
    }

    wxFrame* frame_ = nullptr;
    TerminalPane* pane_ = nullptr;
    std::vector<wxString> notices_;
    testsupport::TempDir dir_;
    int runs_ = 0;
};

TEST_F(TerminalPasteTest, APasteBelowTheLimitArrivesWholeALargerOneIsRefusedWithNothingSent) {
    // 9 MiB: refused, saying so with the limit; the program's first byte is
    // the key typed after it.
    const std::string first = (dir_ / "first").string();
    Run("head -c 1 > '" + first + "'; stty sane; echo first-read");
    ASSERT_TRUE(PutOnClipboard(PastedText(9 * 1024 * 1024)));
    ASSERT_TRUE(Xdotool("key ctrl+shift+v"));
    const wxString too_large = shared::Tr("Paste is too large. Paste less than 8 MiB at a time.");
    EXPECT_TRUE(PumpUntil([&] { return NoticeShown(pane_, too_large); }, 20s)) << "no notice of the refused paste";
    ASSERT_TRUE(Xdotool("key Z"));
    ASSERT_TRUE(WaitForText("first-read"));
    EXPECT_EQ(testsupport::ReadFile(first), "Z");
    EXPECT_EQ(notices_, std::vector<wxString>{too_large});

    // 7 MiB: every byte, in order, line ends as a terminal sends them.
    notices_.clear();
    const std::size_t size = 7 * 1024 * 1024;
    const std::string text = PastedText(size);
    std::string expected = text;
    for (char& c : expected)
        if (c == '\n') c = '\r';
    const std::string pasted = (dir_ / "pasted").string();
    Run("head -c " + std::to_string(size) + " > '" + pasted + "'; stty sane; echo all-read");
    ASSERT_TRUE(PutOnClipboard(text));
    ASSERT_TRUE(Xdotool("key ctrl+shift+v"));
    EXPECT_TRUE(WaitForText("all-read", 120s))
        << "the program read " << testsupport::ReadFile(pasted).size() << " of " << size << " bytes";
    const std::string read = testsupport::ReadFile(pasted);
    EXPECT_EQ(read.size(), expected.size());
    EXPECT_TRUE(read == expected) << "the paste arrived changed";
    EXPECT_TRUE(notices_.empty()) << notices_[0];
}

// A program that asks for pastes in brackets gets the pasted text between
// them, whatever brackets the text itself holds: a text from the clipboard
// cannot end the paste early and have the rest taken as typed commands.
TEST_F(TerminalPasteTest, BracketsInsideAPastedTextAreDroppedSoItCannotEndThePaste) {
    struct Case {
        const char* name;
        std::string pasted;
        std::string read;  // by a program that asked for brackets
    } cases[] = {
        {"an end bracket", "safe\x1b[201~rm -rf x\n", "\x1b[200~saferm -rf x\r\x1b[201~"},
        {"brackets that make one once one goes", "a\x1b[20\x1b[201~1~b", "\x1b[200~ab\x1b[201~"},
        {"a start bracket and other sequences", "\x1b[200~\x1b[1mx\x1b[0m", "\x1b[200~\x1b[1mx\x1b[0m\x1b[201~"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "read" + std::to_string(++round);
        const std::string read = (dir_ / name).string();
        Run("printf '\\033[?2004h'; head -c " + std::to_string(c.read.size()) + " > '" + read +
            "'; printf '\\033[?2004l'; stty sane; echo " + name + "-done");
        ASSERT_TRUE(PutOnClipboard(c.pasted));
        ASSERT_TRUE(Xdotool("key ctrl+shift+v"));
        ASSERT_TRUE(WaitForText(name + "-done", 20s)) << testsupport::ReadFile(read);
        EXPECT_EQ(testsupport::ReadFile(read), c.read);
    }
    // The X way to paste, a middle click, pastes the primary selection, and
    // through the same filter.
    const Case& c = cases[0];
    const std::string read = (dir_ / "middle").string();
    Run("printf '\\033[?2004h'; head -c " + std::to_string(c.read.size()) + " > '" + read +
        "'; printf '\\033[?2004l'; stty sane; echo middle-done");
    ASSERT_TRUE(PutOn(true, c.pasted));
    ASSERT_TRUE(PutOnClipboard("the clipboard's own text, longer than the pasted one"));
    const wxRect at = pane_->WebView()->GetScreenRect();
    ASSERT_TRUE(Xdotool("mousemove --sync " + std::to_string(at.x + at.width / 2) + " " +
                        std::to_string(at.y + at.height / 2) + " click 2"));
    const bool done = WaitForText("middle-done", 20s);
    EXPECT_TRUE(done) << "nothing pasted";
    EXPECT_EQ(testsupport::ReadFile(read), c.read);
}

// Select, then middle-click: the word selected in the terminal arrives, not
// what the clipboard holds, also after the terminal sat still a while.
TEST_F(TerminalPasteTest, AMiddleClickPastesTheWordJustSelectedNotTheClipboard) {
    const std::string read = (dir_ / "middle").string();
    // The word and the key typed after it: whatever else arrived first would be read instead.
    Run("printf 'choose pebble now\\r\\n'; dd bs=1 count=7 of='" + read + "' status=none; stty sane; echo middle-done");
    ASSERT_TRUE(PutOnClipboard("clipboard text"));
    const wxPoint word = DrawnAt(pane_, "pebble", 2);
    ASSERT_NE(word, wxDefaultPosition);
    ASSERT_TRUE(PointerTo(word));
    ASSERT_TRUE(Xdotool("click --repeat 2 --delay 80 1"));
    // Left alone until the cursor stops blinking: the page then keeps the
    // caret out of its input field, and the word stays the selection.
    const char* still =
        "(function () { const t = document.activeElement;"
        " return String(!!t && t.tagName === 'TEXTAREA' && document.getSelection().type !== 'Caret'); })()";
    ASSERT_TRUE(PumpUntil(
        [&] { return testsupport::webview::EvaluateInPage(pane_->WebView()->GetWebView(), still) == "true"; }, 20s));
    const wxRect at = pane_->WebView()->GetScreenRect();
    ASSERT_TRUE(PointerTo(wxPoint(at.x + at.width / 2, at.y + at.height / 2)));
    ASSERT_TRUE(Xdotool("click 2"));
    PumpEvents(500ms);
    ASSERT_TRUE(Xdotool("key Z"));
    EXPECT_TRUE(WaitForText("middle-done", 20s)) << testsupport::ReadFile(read);
    EXPECT_EQ(testsupport::ReadFile(read), "pebbleZ");
}

// Lines selected in the terminal are offered to other programs with their
// line breaks: an xterm's middle click pastes them as lines (it sends each
// line break as a carriage return), not as one line.
TEST_F(TerminalPasteTest, LinesSelectedReachAnXtermsMiddleClickAsLines) {
    Run("printf 'alpha\\r\\nbravo\\r\\ncharlie\\r\\n'; head -c 1 > /dev/null");
    const wxPoint from = DrawnAt(pane_, "alpha", 0);
    const wxPoint to = DrawnAt(pane_, "charlie", 6);
    ASSERT_NE(from, wxDefaultPosition);
    ASSERT_NE(to, wxDefaultPosition);
    ASSERT_TRUE(PointerTo(from));
    ASSERT_TRUE(Xdotool("mousedown 1"));
    ASSERT_TRUE(PointerTo(from + wxPoint(3, 0)));
    ASSERT_TRUE(PointerTo(to + wxPoint(3, 0)));  // the right half of the last letter takes it in
    ASSERT_TRUE(Xdotool("mouseup 1"));
    PumpEvents(300ms);

    const std::string ready = (dir_ / "xterm-ready").string();
    const std::string pasted = (dir_ / "xterm-pasted").string();
    const std::string expected = "alpha\rbravo\rcharlie";
    // dd takes its bytes one at a time and writes each at once: a paste of
    // another length shows as it came.
    Xterm xterm("brisquel-paste-probe", "stty raw -echo; touch '" + ready +
                                            "'; dd bs=1 count=" + std::to_string(expected.size()) + " of='" + pasted +
                                            "' status=none; sleep 30");
    ASSERT_TRUE(xterm.Started());
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(ready); }, 20s)) << "the xterm did not start";
    // The xterm asks this application for the selection: events are pumped meanwhile.
    ASSERT_TRUE(Xdotool("search --sync --name '^brisquel-paste-probe$' mousemove --sync --window %1 60 30 click 2"));
    EXPECT_TRUE(PumpUntil([&] { return testsupport::ReadFile(pasted).size() == expected.size(); }, 20s))
        << testing::PrintToString(testsupport::ReadFile(pasted));
    EXPECT_EQ(testsupport::ReadFile(pasted), expected);
}

}  // namespace
}  // namespace ui
