#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/model/colour.h"
#include "terminal/model/utf8_stream.h"

namespace terminal::model {

// What the renderer page bridge needs of the window that hosts the page: a
// script runner, one-shot timers, focus, the clipboard, deferred calls, a
// context menu, texts and the current theme and font. The terminal web view
// implements it over WebKit; tests implement it in memory.
class PageHost {
public:
    enum class Timer { Init, WriteWatchdog, Clipboard, PageEvents };
    enum class ClipboardOutcome { Busy, Done };
    // The clipboard proper, or the primary selection (what the mouse selected
    // last, which a middle click pastes).
    enum class Selection { Clipboard, Primary };

    struct Theme {
        Colour background;  // theme colour 21
        Colour text;        // theme colour 22
        Colour accent;      // theme colour 13
        bool dark = true;
        std::array<Colour, 16> palette;
    };
    struct Font {
        std::string face;  // UTF-8
        double point_size = 13;
    };

    virtual ~PageHost() = default;

    // Runs `script` in the page; `done` is called once, later, on the GUI
    // thread, with the outcome (an error description when ok is false).
    virtual void RunScript(const std::string& script, std::function<void(bool ok, const std::string& text)> done) = 0;
    // Calls the page function `function` (a name such as "brisquel.write")
    // with `text` (well-formed UTF-8 without NUL) and `number` as its two
    // arguments. They travel as values: no script is written from them, so
    // large text costs the page no parsing. `done` as for RunScript.
    virtual void CallWithText(const std::string& function, const std::string& text, double number,
                              std::function<void(bool ok, const std::string& text)> done) = 0;
    virtual void StartTimer(Timer timer, int milliseconds) = 0;  // one shot; restarts a running one
    virtual void StopTimer(Timer timer) = 0;
    virtual bool IsTimerRunning(Timer timer) const = 0;
    // Runs `call` after the current event, on the GUI thread.
    virtual void Post(std::function<void()> call) = 0;
    virtual bool IsShownOnScreen() const = 0;
    // The view's size in pixels (meaningful even while it is hidden, once
    // its owner has laid it out).
    virtual void ViewSize(int& width, int& height) const = 0;
    virtual void FocusView() = 0;
    virtual void ShowContextMenu(bool has_selection) = 0;
    // One clipboard attempt on `selection`. Copy puts `text` (UTF-8) there
    // (on the clipboard proper, kept after the application ends). Paste fills
    // `text` (empty when no text is offered). Busy when it cannot be used now.
    virtual ClipboardOutcome CopyToClipboard(const std::string& text, Selection selection) = 0;
    virtual ClipboardOutcome PasteFromClipboard(std::string& text, Selection selection) = 0;
    // The interface-language form of an English text.
    virtual std::string Translate(const std::string& english) const = 0;
    virtual Theme CurrentTheme() const = 0;
    virtual Font TerminalFont() const = 0;
};

// The native side of the terminal renderer page: start-up handshake, output
// flow control with acknowledgements, input sequencing, size validation,
// clipboard queue, link and file checks and failure reporting. Calls on the
// page object `brisquel` go out as scripts through the host; the page's string
// messages come in through OnMessage. GUI thread only.
class PageBridge {
public:
    // Reasons given to on_failure (in English; translated through the host).
    static constexpr const char* kInitTimedOut = "Terminal initialization timed out.";
    static constexpr const char* kStoppedResponding =
        "Terminal renderer stopped responding. Use Restart terminal to try again.";
    static constexpr const char* kRendererExited = "Terminal renderer exited. Use Restart terminal to try again.";
    static constexpr const char* kUnavailable = "Terminal assets or native message bridge are unavailable.";
    static constexpr const char* kClipboardBusy = "The clipboard is busy. Try copying or pasting again.";
    static constexpr const char* kPasteTooLarge = "Paste is too large. Paste less than 8 MiB at a time.";

    static constexpr std::size_t kMaxMessageChars = 0x200000;
    static constexpr std::size_t kMaxInputBytes = 0x8000;
    static constexpr std::size_t kMaxCopyBytes = 0x800000;
    static constexpr std::size_t kMaxPasteBytes = 0x7FFFF5;  // a paste must be shorter than this
    static constexpr std::size_t kMaxFileReferenceBytes = 0x4000;
    static constexpr std::size_t kMaxClipboardRequests = 16;
    static constexpr int kMaxClipboardAttempts = 10;
    // The start-up limit is a limit on a stall, not on a slow start: each
    // window of kInitTimeoutMs in which the page showed progress (a message
    // from the page, or its web process answering the liveness check sent
    // at the start of each window) earns another, up to kInitWindows in all.
    // A window without any sign (the process hangs or a script never
    // returns) or the last window ending without "ready" fails the view.
    static constexpr int kInitTimeoutMs = 10000;
    static constexpr int kInitWindows = 12;
    static constexpr int kWriteWatchdogMs = 30000;
    static constexpr int kClipboardRetryMs = 50;
    // Keys typed in the window itself wait at most this long for input
    // events passed to the page before them (see TypeKeys); a page that never
    // tells of one is not waited for again.
    static constexpr int kPageEventWaitMs = 10000;
    // At most this much typed input waits for the program.
    static constexpr std::size_t kMaxTypedBytes = 0x10000;

    struct ClipboardRequest {
        bool copy = false;
        std::string text;  // UTF-8; empty for a paste
        PageHost::Selection selection = PageHost::Selection::Clipboard;
    };

    explicit PageBridge(PageHost& host);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Event callbacks; an empty one drops its event (on_input empty: input is
    // acknowledged and dropped). Texts are UTF-8.
    std::function<bool(const std::string& bytes)> on_input;
    std::function<void(int rows, int cols, int cell_width, int cell_height)> on_size;
    std::function<void()> on_ready;
    std::function<void()> on_write_acknowledged;
    std::function<void(bool started)> on_replay;
    std::function<void(int progress)> on_task_progress;  // 0 to 4
    std::function<void(const std::string& title)> on_title;
    std::function<void(const std::string& key, const std::string& value)> on_agent_state;
    std::function<void()> on_task_cancel;
    std::function<void()> on_close_request;
    std::function<void(int step)> on_tab_navigation;
    std::function<void(const std::string& reason)> on_failure;  // translated
    std::function<void(const std::string& text)> on_notice;     // translated
    std::function<void(const std::string& url)> on_open_link;
    std::function<void(const std::string& reference)> on_open_file;

    // Time limits; only tests shorten them.
    int init_timeout_ms = kInitTimeoutMs;
    int init_windows = kInitWindows;
    int write_watchdog_ms = kWriteWatchdogMs;

    // Starts the start-up timer (see kInitTimeoutMs); with `page_available`
    // false (page file missing or handler refused) the bridge fails in a
    // deferred call.
    void Start(const std::string& page_url, bool page_available);
    // Marks the bridge failed without reporting and stops every timer (the
    // owner calls it first when it is destroyed).
    void Shutdown();

    // A message posted by the page (UTF-8) and the URL of the page it came from.
    void OnMessage(std::string_view message, std::string_view source_url);
    void OnTimer(PageHost::Timer timer);
    // A failure seen by the host (renderer exit, navigation or script error).
    // `reason` is already in the interface language.
    void Fail(const std::string& reason);

    bool Write(std::string_view bytes);
    void Fit();
    void SetRemoteSize(int rows, int cols);
    void FocusTerminal();
    void CopySelection();
    void PasteClipboard();
    void SelectAll();
    // A mouse press or release above the grid (see the page's pressAboveGrid).
    void PressAboveGrid(int button, int x, bool down, bool shift, bool ctrl, bool alt);
    void RetryInput();
    void DiscardInput();
    // Typing. On a busy machine the page's process may take a while to get
    // to a key, and each key waits for the one before it there. The window
    // therefore types the keys whose bytes it knows itself (see
    // TypedKeyBytes): TypeKeys sends `bytes` as typed input in order with
    // everything else typed into the page, and tells the page (which scrolls
    // to the end and restarts its cursor's blink, as for a key of its own).
    // False when the page must take the key: it is not ready, its terminal
    // does not have the keyboard (composition, another field), or input it
    // took is still on its way; the key is then passed on to the page and
    // counted as a page event. Only page events' input goes before later
    // typed keys: each key and button press passed to the page is counted
    // here (PageEventPassed) until the page says it is done with it.
    bool TypeKeys(const std::string& bytes);
    void PageEventPassed(int count = 1);
    bool TypingWaitsForPage() const { return page_events_ > 0 || !typed_.empty(); }
    void ApplyTheme();
    void ApplyFont();

    bool IsReady() const { return ready_; }
    bool IsLoaded() const { return loaded_; }
    bool HasFailed() const { return failed_; }
    bool IsWriteInFlight() const { return write_in_flight_; }
    // The start-up windows that ended without "ready" (see kInitTimeoutMs).
    int StartWindowsEnded() const { return start_windows_; }
    // How long the page's task took with the write acknowledged last, when
    // the page parsed it whole in that task (it says so in its
    // acknowledgement); nullopt otherwise. Read it from on_write_acknowledged.
    std::optional<std::chrono::microseconds> LastWriteTaskTime() const { return last_write_task_; }
    bool HasPendingInput() const { return pending_input_sequence_ != 0; }
    std::uint64_t WriteSequence() const { return write_sequence_; }
    std::size_t ClipboardQueueSize() const { return clipboard_queue_.size(); }
    const std::string& PageUrl() const { return page_url_; }

private:
    void Run(const std::string& script);
    // A script's completion that fails the bridge (while it lives) on an error.
    std::function<void(bool ok, const std::string& text)> FailOnError();
    void SendConfigure();
    // The start-up stall rule: a window has passed without "ready".
    void OnStartWindowEnd();
    // Asks the page's web process to run an empty script; its answer counts
    // as progress of the start.
    void CheckLiveness();
    // Gives the page the size of a view that is not on screen, or lets it
    // measure itself once the view shows.
    void SendViewport();
    void QueueClipboard(bool copy, std::string text, PageHost::Selection selection = PageHost::Selection::Clipboard);
    void ProcessClipboard();
    void ClearPendingInput();
    // Writes the typed keys when nothing typed before them waits.
    void FlushTyped();
    void PageEventDone();
    std::string Tr(const char* english) const { return host_.Translate(english); }

    void HandleData(std::string_view rest);
    void HandleSize(std::string_view rest);
    void HandleAck(std::string_view rest);
    void HandleAgentState(std::string_view rest);
    void HandleLink(std::string_view payload);
    void HandleFile(std::string_view payload);
    void HandleCopy(std::string_view payload, PageHost::Selection selection);

    PageHost& host_;
    std::shared_ptr<PageBridge*> alive_;  // weak copies guard deferred calls and script completions
    std::string page_url_;
    bool ready_ = false;
    bool loaded_ = false;
    bool focus_wanted_ = false;
    bool write_in_flight_ = false;
    std::optional<std::chrono::microseconds> last_write_task_;
    bool failed_ = false;
    int start_windows_ = 0;        // start-up windows that ended without "ready"
    bool start_progress_ = false;  // a sign of progress in the current window
    bool liveness_pending_ = false;
    bool answered_ = false;  // the web process has answered a check
    // The hidden view's size last given to the page (0, 0: the page
    // measures itself).
    int viewport_width_ = 0;
    int viewport_height_ = 0;
    std::deque<ClipboardRequest> clipboard_queue_;
    int clipboard_attempts_ = 0;
    std::uint64_t write_sequence_ = 0;
    std::uint64_t pending_input_sequence_ = 0;
    std::string pending_input_;
    bool page_input_more_ = false;  // the page has more typed input queued behind the pending one
    bool page_typing_ = false;      // the page's terminal has the keyboard, nothing composing
    int page_events_ = 0;           // key and button presses passed to the page, not yet done
    std::string typed_;             // keys typed in the window, waiting for the program
    Utf8Stream output_text_;  // output bytes become the page's text here
};

// Bridge text helpers, shared with the web view.
// "#RRGGBB" in upper-case hexadecimal.
std::string ColourToHex(const Colour& colour);
// A point size in CSS pixels (× 96 / 72) with two decimals, "." as separator.
std::string CssPixels(double point_size);
// Page payload decoding: characters outside ASCII make the text invalid;
// text that does not decode as strict base64 yields empty bytes.
std::string DecodePagePayload(std::string_view payload);
// Number of code points in UTF-8 text (invalid bytes count one each).
std::size_t CountCodePoints(std::string_view utf8);
// Whether `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// Whether a page link may be opened: http or https (any case), a host, no CR or LF.
bool IsOpenableLink(std::string_view url);

}  // namespace terminal::model
