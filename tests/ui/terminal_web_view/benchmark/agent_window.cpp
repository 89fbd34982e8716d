/*
 * Opens a frame of terminal tabs inside the benchmark process and runs agent sessions in it.
 * Starting and attaching share one path, NewSessionTab, and differ in the host's arguments, the
 * restored flag and the optional view size. That path lets the event loop run until the new page
 * is ready, and only then starts the process. The waits are nested event loops, so events of other
 * tabs are handled while a call here blocks.
 */
#include "agent_window.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include <wx/frame.h>
#include <wx/sizer.h>

#include "bench_support.h"
#include "support/temp_dir.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"

namespace termbench {

Window MakeWindow(const char* title, int width, int height) {
    Window w;
    w.frame = new wxFrame(nullptr, wxID_ANY, title, wxPoint(0, 0), wxSize(width, height));
    w.tabs = new ui::TerminalTabs(w.frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(w.tabs, 1, wxEXPAND);
    w.frame->SetSizer(sizer);
    w.frame->Show();
    return w;
}

void CloseWindow(Window& w) {
    w.tabs->CloseAllTabs();
    RunLoopFor(std::chrono::milliseconds(300));
    // wxWidgets deletes a top-level window later, from its event loop, so the loop has to run once
    // more. Both pointers in `w` dangle afterwards.
    w.frame->Destroy();
    RunLoopFor(std::chrono::milliseconds(300));
}

std::string SessionHost() { return (testsupport::BinDir() / "brisquel_session_host").string(); }

std::string Quote(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {

// A new selected agent tab whose page is ready, its view `size` when one is
// given, then running the session host with `args`.
ui::TerminalPane* NewSessionTab(Window& w, const std::string& socket, const std::vector<std::string>& args,
                                bool restored, wxSize size = wxDefaultSize) {
    ui::TerminalPane* pane = w.tabs->NewTab("Agent", false, nullptr, std::nullopt);
    w.tabs->SetSelection(w.tabs->TabCount() - 1);
    // A failed view ends the wait too, instead of costing the full 60 s; the second IsReady tells
    // the two outcomes apart.
    if (!RunLoopUntil([&] { return pane->WebView()->IsReady() || pane->WebView()->HasFailed(); },
                      std::chrono::seconds(60)) ||
        !pane->WebView()->IsReady()) {
        std::printf("  the page did not start%s\n", pane->WebView()->HasFailed() ? " (the view failed)" : "");
        return nullptr;
    }
    if (size.IsFullySpecified()) {
        // The window grows or shrinks by what the view lacks or has too much.
        w.frame->SetClientSize(w.frame->GetClientSize() + size - pane->WebView()->GetSize());
        w.frame->Layout();
        // A size not reached in 5 s is only reported; the session still starts.
        if (!RunLoopUntil([&] { return pane->WebView()->GetSize() == size; }, std::chrono::seconds(5)))
            std::printf("  the terminal view is %dx%d, not %dx%d\n", pane->WebView()->GetSize().x,
                        pane->WebView()->GetSize().y, size.x, size.y);
    }
    RunLoopFor(std::chrono::milliseconds(500));
    pane->session_socket = socket;
    pane->agent = true;
    pane->restored = restored;
    // Set before StartProcess, so the replay's first output already finds the flag.
    pane->replaying = restored;
    std::unique_ptr<terminal::application::SshPassword> none;
    if (!pane->StartProcess(SessionHost(), args, std::string(), none, std::string(), nullptr)) return nullptr;
    return pane;
}

}  // namespace

ui::TerminalPane* StartAgentTab(Window& w, const std::string& socket, const std::vector<std::string>& command,
                                int width, int height) {
    std::vector<std::string> args{"start", socket};
    args.insert(args.end(), command.begin(), command.end());
    // wxDefaultSize is -1 by -1, which IsFullySpecified rejects, so the window keeps its size
    // unless both numbers are positive.
    return NewSessionTab(w, socket, args, false, width > 0 && height > 0 ? wxSize(width, height) : wxDefaultSize);
}

ui::TerminalPane* AttachAgentTab(Window& w, const std::string& socket) {
    return NewSessionTab(w, socket, {"attach", socket}, true);
}

}  // namespace termbench
