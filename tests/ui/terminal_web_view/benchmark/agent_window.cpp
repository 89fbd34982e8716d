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
    w.frame->Destroy();
    RunLoopFor(std::chrono::milliseconds(300));
}

std::string SessionHost() { return (testsupport::BinDir() / "brisquel_session_host").string(); }

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {

// A new selected agent tab whose page is ready, then running the session
// host with `args`.
ui::TerminalPane* NewSessionTab(Window& w, const std::string& socket, const std::vector<std::string>& args,
                                bool restored) {
    ui::TerminalPane* pane = w.tabs->NewTab("Agent", false, nullptr, std::nullopt);
    w.tabs->SetSelection(w.tabs->TabCount() - 1);
    if (!RunLoopUntil([&] { return pane->WebView()->IsReady() || pane->WebView()->HasFailed(); },
                      std::chrono::seconds(60)) ||
        !pane->WebView()->IsReady()) {
        std::printf("  the page did not start%s\n", pane->WebView()->HasFailed() ? " (the view failed)" : "");
        return nullptr;
    }
    RunLoopFor(std::chrono::milliseconds(500));
    pane->session_socket = socket;
    pane->agent = true;
    pane->restored = restored;
    pane->replaying = restored;
    std::unique_ptr<terminal::application::SshPassword> none;
    if (!pane->StartProcess(SessionHost(), args, std::string(), none, std::string(), nullptr)) return nullptr;
    return pane;
}

}  // namespace

ui::TerminalPane* StartAgentTab(Window& w, const std::string& socket, const std::vector<std::string>& command) {
    std::vector<std::string> args{"start", socket};
    args.insert(args.end(), command.begin(), command.end());
    return NewSessionTab(w, socket, args, false);
}

ui::TerminalPane* AttachAgentTab(Window& w, const std::string& socket) {
    return NewSessionTab(w, socket, {"attach", socket}, true);
}

}  // namespace termbench
