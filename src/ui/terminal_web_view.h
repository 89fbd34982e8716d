#pragma once

#include <functional>
#include <memory>
#include <string>

#include <wx/panel.h>
#include <wx/timer.h>

#include "terminal/model/page_bridge.h"
#include "terminal/model/typed_keys.h"

class wxWebView;
class wxWebViewEvent;

namespace platform {
class HeldKeys;
}

namespace ui {

// The panel that shows one terminal: a WebKit view running the renderer page
// terminal/index.html, and the only code that talks to it. Output goes to the
// page one acknowledged write at a time; typed input comes back one
// acknowledged message at a time. GUI thread only.
class TerminalWebView : public wxPanel {
public:
    explicit TerminalWebView(wxWindow* parent);
    ~TerminalWebView() override;

    // Callbacks set by the owner; an empty one drops its event (on_input
    // empty: the input is acknowledged and dropped).
    std::function<bool(const std::string& bytes)> on_input;  // false: cannot take these bytes now
    // A key was pressed in the view: what it types reaches on_input soon
    // after (at once when the window types it itself).
    std::function<void()> on_key_press;
    std::function<void(int rows, int cols, int cell_width, int cell_height)> on_size;
    std::function<void()> on_ready;
    std::function<void()> on_write_acknowledged;
    std::function<void(bool started)> on_replay;
    std::function<void(int progress)> on_task_progress;  // 0 idle, 1 busy, 2 error, 3 indeterminate, 4 paused
    std::function<void(const std::string& title)> on_title;
    std::function<void(const std::string& key, const std::string& value)> on_agent_state;
    std::function<void()> on_task_cancel;
    std::function<void()> on_close_request;
    std::function<void(int step)> on_tab_navigation;
    std::function<void(const wxString& reason)> on_failure;
    std::function<void(const wxString& text)> on_notice;
    std::function<void(const wxString& url)> on_open_link;  // preset: the default browser
    std::function<void(const wxString& reference)> on_open_file;

    // One chunk of terminal output; false (nothing sent) when not ready or a
    // write is still unacknowledged.
    bool Write(const std::string& bytes);
    // Asks the page to refit its grid to the view; the panel's own size is untouched.
    void Fit() override;
    void SetRemoteSize(int rows, int cols);
    void FocusTerminal();
    void CopySelection();
    void PasteClipboard();
    void SelectAll();
    bool OwnsFocus() const;
    void RetryInput();
    void DiscardInput();
    // A press (down) or release of `button` (0 left, 1 middle, 2 right) in the
    // band above the grid, `x` pixels from the view's left: as on row 1.
    void PressAboveGrid(int button, int x, bool down, bool shift, bool ctrl, bool alt);
    void ApplyTheme();
    void ApplyFont();

    bool IsReady() const { return bridge_.IsReady(); }
    // Keys typed before the page took input are still held for it.
    bool HoldingKeys() const;
    bool HasFailed() const { return bridge_.HasFailed(); }
    bool IsWriteInFlight() const { return bridge_.IsWriteInFlight(); }
    // See PageBridge::LastWriteTaskTime.
    std::optional<std::chrono::microseconds> LastWriteTaskTime() const { return bridge_.LastWriteTaskTime(); }
    wxWebView* GetWebView() const { return view_; }
    const wxString& PageUrl() const { return page_url_; }

    // Time limits of the start-up handshake (a window's length and, when
    // given, how many windows) and the write watchdog; only tests shorten
    // them, before the page answers.
    void SetTimeLimitsForTesting(int init_ms, int write_watchdog_ms, int init_windows = 0);
    // How many start-up windows ended without the page ready: a test counts
    // a stall in them rather than in its own time, which stretches on a busy
    // machine.
    int StartWindowsForTesting() const { return bridge_.StartWindowsEnded(); }

private:
    class Host;
    friend class Host;

    void OnMessage(wxWebViewEvent& event);
    void Fail(const wxString& reason);
    void ShowContextMenu(bool has_selection);
    wxTimer& TimerFor(terminal::model::PageHost::Timer timer);
    wxColour TransparentBackground() const;
    // Without a compositor the panel paints the terminal background itself.
    wxColour PanelBackground(const wxColour& transparent) const;
    void WireBridgeCallbacks();
    void ReleaseHeldKeys();
    void RunKeyCommand(terminal::model::KeyCommand command);
    // Page loads wait their turn (see terminal_web_view.cpp).
    static void StartLoads();
    void LoadSettled();
    void LoadFirst();

    std::unique_ptr<Host> host_;
    std::unique_ptr<platform::HeldKeys> held_keys_;
    terminal::model::PageBridge bridge_;
    wxWebView* view_ = nullptr;
    wxString page_url_;
    wxTimer init_timer_;
    wxTimer write_watchdog_;
    wxTimer clipboard_timer_;
    wxTimer page_events_timer_;
    std::shared_ptr<TerminalWebView*> alive_;
    bool transparent_ = false;
    bool page_available_ = false;
};

// Sets up WebKit and starts the terminals' shared web process while nothing
// waits for them, so that the first terminal opened does not pay for it: a
// hidden blank view, a child of `parent`, in the process terminal views share.
void PrewarmTerminalRenderer(wxWindow* parent);

}  // namespace ui
