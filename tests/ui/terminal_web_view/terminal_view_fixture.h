#pragma once

// A frame holding one terminal view, a shell in a pseudo-terminal to feed it,
// and the waits the terminal view tests share.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include "support/gui/gui_test.h"
#include "ui/terminal_web_view.h"
#include "web_view_test_support.h"

namespace ui::test {

inline bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
    return testsupport::gui::PumpUntil(done, std::chrono::milliseconds(timeout_ms));
}
inline void PumpFor(int ms) { testsupport::gui::PumpEvents(std::chrono::milliseconds(ms)); }

inline constexpr int kReadyTimeoutMs = 20000;

// Where the page draws the screen: a canvas a row (in the document in no
// particular order: each lies where its row is).
inline constexpr const char* kRowCanvases = ".xterm-brisquel-canvas > canvas";

// Page functions: `rowCanvases()`, the rows' canvases from the screen's top
// down, and `screenCanvas()`, the drawn screen as one canvas (the rows'
// canvases stacked) to read pixels from, null when nothing is drawn.
inline constexpr const char* kScreenCanvas = R"(function rowCanvases() {
  return Array.from(document.querySelectorAll('.xterm-brisquel-canvas > canvas'))
    .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
}
function screenCanvas() {
  const rows = rowCanvases();
  if (!rows.length || !rows[0].width) return null;
  const out = document.createElement('canvas');
  out.width = rows[0].width;
  out.height = rows.reduce((sum, c) => sum + c.height, 0);
  const ctx = out.getContext('2d');
  let y = 0;
  for (const c of rows) { ctx.drawImage(c, 0, y); y += c.height; }
  return out;
})";

// A shell in a pseudo-terminal of the test, read without blocking.
class PtyShell {
public:
    PtyShell() {
        struct winsize size {
            24, 80, 0, 0
        };
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            const char* home = std::getenv("HOME");
            std::string home_env = std::string("HOME=") + (home ? home : "/tmp");
            char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-i"), nullptr};
            char* const envp[] = {const_cast<char*>("PS1=$ "), const_cast<char*>("TERM=xterm-256color"),
                                  const_cast<char*>("PATH=/usr/bin:/bin"), home_env.data(), nullptr};
            execve("/bin/sh", argv, envp);
            _exit(127);
        }
        if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyShell() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool Started() const { return pid_ > 0 && master_ >= 0; }
    std::string Read() {
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    void Write(const std::string& bytes) {
        ssize_t ignored = write(master_, bytes.data(), bytes.size());
        (void)ignored;
    }
    void Resize(int rows, int cols) {
        struct winsize size {
            static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0
        };
        ioctl(master_, TIOCSWINSZ, &size);
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
};

// A frame holding one terminal view, with its reports recorded.
class ViewFixture {
public:
    explicit ViewFixture(wxSize size = wxSize(900, 520)) {
        frame = new wxFrame(nullptr, wxID_ANY, "Terminal test", wxPoint(0, 0), size);
        view = new TerminalWebView(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(view, 1, wxEXPAND);
        frame->SetSizer(sizer);
        view->on_failure = [this](const wxString& reason) { failures.push_back(reason); };
        view->on_ready = [this] { ++ready; };
        view->on_size = [this](int r, int c, int w, int h) {
            rows = r;
            cols = c;
            cell_width = w;
            cell_height = h;
        };
        frame->Show();
        frame->Raise();
    }
    ~ViewFixture() {
        frame->Destroy();
        PumpFor(50);
    }

    wxFrame* frame = nullptr;
    TerminalWebView* view = nullptr;
    std::vector<wxString> failures;
    int ready = 0;
    int rows = 0, cols = 0, cell_width = 0, cell_height = 0;
};

// Connects a shell to a view as a pane does: the shell's output goes to the
// page one acknowledged write at a time; typed input and the grid's size go
// to the shell.
class ShellFeed : public wxEvtHandler {
public:
    explicit ShellFeed(ViewFixture& f) : f_(f), timer_(this) {
        f.view->on_write_acknowledged = [this] {
            ++acknowledged;
            Drain();
        };
        f.view->on_input = [this](const std::string& bytes) {
            typed += bytes;
            shell.Write(bytes);
            return true;
        };
        f.view->on_size = [this, recorded = f.view->on_size](int rows, int cols, int cell_width, int cell_height) {
            if (recorded) recorded(rows, cols, cell_width, cell_height);
            shell.Resize(rows, cols);
        };
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            pending_ += shell.Read();
            Drain();
        });
        timer_.Start(5);
    }
    ~ShellFeed() override { timer_.Stop(); }

    PtyShell shell;
    std::string typed;
    int acknowledged = 0;

private:
    void Drain() {
        if (pending_.empty() || !f_.view->IsReady() || f_.view->IsWriteInFlight()) return;
        const std::string chunk = pending_.substr(0, 65536);
        if (f_.view->Write(chunk)) pending_.erase(0, chunk.size());
    }

    ViewFixture& f_;
    wxTimer timer_;
    std::string pending_;
};

// A view whose acknowledgements are counted, for tests that write to it.
struct CountingView : ViewFixture {
    CountingView() {
        view->on_write_acknowledged = [this] { ++acks; };
    }
    // Whether the page became ready, without a failure.
    bool Ready() {
        return PumpUntil([&] { return ready > 0 || !failures.empty(); }, kReadyTimeoutMs) && failures.empty();
    }
    // Writes `text` and waits for the page to acknowledge it.
    bool WriteAndWait(const std::string& text) {
        const int before = acks;
        return view->Write(text) && PumpUntil([&] { return acks > before; }, 10000);
    }
    int acks = 0;
};

// The clipboard's text once it holds `wanted`, or what it holds after five
// seconds. Reading the clipboard runs a nested loop that holds it open: it is
// read only after the copy went through.
inline std::string ClipboardTextOnceItHolds(const std::string& wanted) {
    std::string copied;
    for (int attempt = 0; attempt < 20 && copied.find(wanted) == std::string::npos; ++attempt) {
        PumpFor(250);
        if (wxTheClipboard->Open()) {
            wxTextDataObject data;
            if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data))
                copied = data.GetText().utf8_string();
            wxTheClipboard->Close();
        }
    }
    return copied;
}

inline std::string VisibleText(TerminalWebView* view) {
    return testsupport::webview::EvaluateInPage(view->GetWebView(), "brisquel.visibleText()");
}

// The first row of the screen as the canvas last drew it.
inline std::string FirstRowDrawn(TerminalWebView* view) {
    return testsupport::webview::EvaluateInPage(view->GetWebView(), "brisquel.drawnText().split('\\n')[0]");
}

// Whether the page's keys go to the terminal: the page has the focus, and
// in it xterm.js's input field.
inline bool PageHasKeys(TerminalWebView* view) {
    return testsupport::webview::EvaluateInPage(
               view->GetWebView(),
               "String(document.hasFocus() && !!document.activeElement &&"
               " document.activeElement.classList.contains('xterm-helper-textarea'))") == "true";
}

}  // namespace ui::test
