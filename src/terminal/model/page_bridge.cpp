/*
 * Passes text messages and script calls between a terminal page and its PageHost, and turns what
 * the page sends into the on_* callbacks. A start goes from Start through the page's "loaded" and
 * "ready" messages, and most calls do nothing until ready_ is set. Output goes out through Write
 * one piece at a time, each held until the page acknowledges its sequence number. Input comes
 * either from the page (HandleData) or straight from the window (TypeKeys), and page_events_,
 * pending_input_ and typed_ together keep the two in the order they were made. Fail and Shutdown
 * both end all this by setting failed_.
 */
#include "terminal/model/page_bridge.h"

#include "shared/core/text_utils.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include <boost/url/parse.hpp>

#include "terminal/model/base64.h"

namespace terminal::model {
namespace {

// substr cuts the prefix length down to what the text has, so a text shorter than the prefix
// compares unequal and needs no length check.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whole-string unsigned decimal; nullopt for anything else.
std::optional<std::uint64_t> ParseSequence(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters leave end short of the text ("12x" stops at the x), and a number beyond
    // 64 bits sets ec. Both are refused, so a sequence number is never cut or wrapped.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool Contains(std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
}

}  // namespace

// The buffer holds exactly "#RRGGBB" and its terminator, which relies on each component being at
// most 255. Red 255, green 128, blue 0 gives "#FF8000".
std::string ColourToHex(const Colour& colour) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", colour.Red(), colour.Green(), colour.Blue());
    return buffer;
}

// A point is 1/72 inch and a CSS pixel 1/96, so 10 points become "13.33". to_chars ignores the
// locale: a decimal comma would split the number into two script arguments. A value too long for
// the buffer falls back to "13.00".
std::string CssPixels(double point_size) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, point_size * 96.0 / 72.0, std::chars_format::fixed, 2);
    if (ec != std::errc()) return "13.00";
    return std::string(buffer, end);
}

// An empty result stands for an empty payload and for one that cannot be decoded; callers cannot
// tell them apart.
std::string DecodePagePayload(std::string_view payload) {
    // A character outside ASCII stands in as '_', which base64 never accepts.
    for (char c : payload)
        if (static_cast<unsigned char>(c) >= 0x80) return {};
    return DecodeBase64(payload).value_or(std::string());
}

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). The two bytes C3 A9 count as
// one character, as only C3 starts one.
std::size_t CountCodePoints(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

bool IsValidUtf8(std::string_view text) { return shared::core::IsValidUtf8(text); }

bool IsOpenableLink(std::string_view url) {
    // Refused before parsing, so that a link can never carry a line break on to on_open_link.
    if (Contains(url, "\r\n")) return false;
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    std::string scheme(parsed->scheme());
    // Schemes are case-insensitive, so "HTTPS" has to pass the comparison below as "https" does.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return false;
    return !parsed->encoded_host().empty();
}

// alive_ owns a small cell holding this pointer. Posted calls and script answers keep only a weak
// reference to it, and once Shutdown resets alive_ their lock fails and they leave the bridge
// alone.
PageBridge::PageBridge(PageHost& host) : host_(host), alive_(std::make_shared<PageBridge*>(this)) {}

PageBridge::~PageBridge() { Shutdown(); }

// Ends the bridge without calling on_failure. It may run twice, as the destructor calls it again.
void PageBridge::Shutdown() {
    failed_ = true;
    ready_ = false;
    write_in_flight_ = false;
    // A second call stops here, so host_ is not used again after the first one.
    if (!alive_) return;
    host_.StopTimer(PageHost::Timer::Init);
    host_.StopTimer(PageHost::Timer::WriteWatchdog);
    host_.StopTimer(PageHost::Timer::Clipboard);
    host_.StopTimer(PageHost::Timer::PageEvents);
    clipboard_queue_.clear();
    ClearPendingInput();
    typed_.clear();
    page_events_ = 0;
    alive_.reset();
}

void PageBridge::Start(const std::string& page_url, bool page_available) {
    page_url_ = page_url;
    start_windows_ = 0;
    start_progress_ = false;
    answered_ = false;
    // Runs even when the page is unavailable; Fail stops it again.
    host_.StartTimer(PageHost::Timer::Init, init_timeout_ms);
    if (!page_available) {
        std::weak_ptr<PageBridge*> weak = alive_;
        // Posted rather than called, so that on_failure does not run while the caller is still
        // inside Start.
        host_.Post([weak] {
            if (auto alive = weak.lock()) (*alive)->Fail((*alive)->Tr(kUnavailable));
        });
        return;
    }
    CheckLiveness();
}

// Ends one window of the start and either fails or opens another. With init_windows at 3, a page
// that shows progress in each window but never gets ready fails at the end of the third; one that
// has answered before and then stays silent for a window fails at once.
void PageBridge::OnStartWindowEnd() {
    if (ready_ || failed_) return;
    ++start_windows_;
    // A busy machine slows every step of the start; only a page that gave no
    // sign at all for a whole window, or that never gets ready, is stuck.
    // Until its first answer the web process may still be launching (slow
    // on a busy machine): only the last window ends that wait.
    const bool stalled = !start_progress_ && answered_;
    if (stalled || start_windows_ >= init_windows) {
        Fail(Tr(kInitTimedOut));
        return;
    }
    // Progress counts per window, so the next one needs a sign of its own.
    start_progress_ = false;
    host_.StartTimer(PageHost::Timer::Init, init_timeout_ms);
    CheckLiveness();
}

void PageBridge::CheckLiveness() {
    // One at a time: a process that does not answer gets no pile of checks.
    if (liveness_pending_ || ready_ || failed_) return;
    // Cleared only by the answer. While a check is unanswered, the call at each window's end adds
    // no second one.
    liveness_pending_ = true;
    std::weak_ptr<PageBridge*> weak = alive_;
    // Any answer counts, an error too (the check sent before the page's
    // load is cancelled by it): a hung process gives none, and one that ends
    // fails the view through its own report.
    host_.RunScript("0", [weak](bool, const std::string&) {
        auto alive = weak.lock();
        if (!alive) return;
        PageBridge& bridge = **alive;
        bridge.liveness_pending_ = false;
        bridge.answered_ = true;
        if (!bridge.ready_) bridge.start_progress_ = true;
    });
}

void PageBridge::Fail(const std::string& reason) {
    // Only the first failure is reported; later errors from scripts already under way end here.
    if (failed_) return;
    ready_ = false;
    write_in_flight_ = false;
    failed_ = true;
    host_.StopTimer(PageHost::Timer::Init);
    host_.StopTimer(PageHost::Timer::WriteWatchdog);
    host_.StopTimer(PageHost::Timer::PageEvents);
    // Waiting input is dropped, not delivered. The clipboard queue is left alone here:
    // ProcessClipboard empties it when it next runs and sees failed_.
    ClearPendingInput();
    typed_.clear();
    page_events_ = 0;
    page_typing_ = false;
    // Called last, with the state already settled, because the handler may tear down the bridge.
    if (on_failure) on_failure(reason);
}

// Gives the answer handler for calls whose result does not matter: success is ignored, an error
// fails the bridge with its text.
std::function<void(bool, const std::string&)> PageBridge::FailOnError() {
    std::weak_ptr<PageBridge*> weak = alive_;
    return [weak](bool ok, const std::string& text) {
        if (ok) return;
        if (auto alive = weak.lock()) (*alive)->Fail(text);
    };
}

void PageBridge::Run(const std::string& script) { host_.RunScript(script, FailOnError()); }

void PageBridge::SendConfigure() {
    const PageHost::Theme theme = host_.CurrentTheme();
    const PageHost::Font font = host_.TerminalFont();
    // The background gets "00" as alpha, which makes it fully transparent. The font name goes as
    // base64, so a quote or backslash in it cannot end the script's string early.
    Run("brisquel.configure('" + ColourToHex(theme.background) + "00','" + ColourToHex(theme.text) + "','" +
        EncodeBase64(font.face) + "'," + CssPixels(font.point_size) + ")");
}

void PageBridge::OnTimer(PageHost::Timer timer) {
    switch (timer) {
        case PageHost::Timer::Init:
            OnStartWindowEnd();
            break;
        case PageHost::Timer::WriteWatchdog:
            // The flag is checked because the acknowledgement may have come just before the
            // timer's event was handled.
            if (write_in_flight_) Fail(Tr(kStoppedResponding));
            break;
        case PageHost::Timer::Clipboard:
            ProcessClipboard();
            break;
        case PageHost::Timer::PageEvents:
            // The page never said it was done with some event (one it did not
            // get as such): later keys do not wait for it any longer.
            if (page_events_ > 0) {
                page_events_ = 0;
                FlushTyped();
            }
            break;
    }
}

void PageBridge::OnMessage(std::string_view message, std::string_view source_url) {
    // Messages count only when they come from exactly the page given to Start. The length limit is
    // in characters, not bytes.
    if (failed_ || source_url != page_url_ || CountCodePoints(message) > kMaxMessageChars) return;
    // Before "ready", every message that passes the check above counts as a sign of life, even one
    // that no branch below knows.
    if (!ready_) start_progress_ = true;

    if (message == "loaded") {
        if (loaded_) return;
        loaded_ = true;
        // The viewport goes first, so the page knows its size when it is configured. Both calls
        // are made before ready_ is set.
        SendViewport();
        SendConfigure();
    } else if (message == "ready") {
        if (!loaded_ || ready_) return;
        host_.StopTimer(PageHost::Timer::Init);
        // Must be set before the calls below, since ApplyTheme and ApplyFont return at once
        // without it.
        ready_ = true;
        ApplyTheme();
        ApplyFont();
        if (focus_wanted_) FocusTerminal();
        if (on_ready) on_ready();
    } else if (StartsWith(message, "progress:")) {
        // Exactly one digit from 0 to 4 may follow the nine characters of "progress:".
        if (!ready_ || message.size() != 10 || message[9] < '0' || message[9] > '4') return;
        if (on_task_progress) on_task_progress(message[9] - '0');
    } else if (message == "replay:start" || message == "replay:end") {
        if (ready_ && on_replay) on_replay(message == "replay:start");
    } else if (message == "task:cancel") {
        if (ready_ && on_task_cancel) on_task_cancel();
    } else if (StartsWith(message, "agent-state:")) {
        if (ready_) HandleAgentState(message.substr(12));
    } else if (StartsWith(message, "title:")) {
        if (ready_ && on_title) on_title(DecodePagePayload(message.substr(6)));
    } else if (StartsWith(message, "data:")) {
        HandleData(message.substr(5));
    } else if (message == "event-done") {
        if (ready_) PageEventDone();
    } else if (message == "typing:1" || message == "typing:0") {
        page_typing_ = message == "typing:1";
    } else if (StartsWith(message, "size:")) {
        HandleSize(message.substr(5));
    } else if (StartsWith(message, "ack:")) {
        HandleAck(message.substr(4));
    } else if (StartsWith(message, "copy:")) {
        HandleCopy(message.substr(5), PageHost::Selection::Clipboard);
    } else if (StartsWith(message, "primary:")) {
        HandleCopy(message.substr(8), PageHost::Selection::Primary);
    } else if (StartsWith(message, "link:")) {
        if (ready_) HandleLink(message.substr(5));
    } else if (StartsWith(message, "file:")) {
        if (ready_) HandleFile(message.substr(5));
    } else if (message == "paste") {
        PasteClipboard();
    } else if (message == "paste:primary") {
        QueueClipboard(false, std::string(), PageHost::Selection::Primary);
    } else if (message == "menu:0" || message == "menu:1") {
        if (ready_) host_.ShowContextMenu(message == "menu:1");
    } else if (message == "tab:next" || message == "tab:previous") {
        if (ready_ && on_tab_navigation) on_tab_navigation(message == "tab:next" ? 1 : -1);
    } else if (message == "close") {
        std::weak_ptr<PageBridge*> weak = alive_;
        host_.Post([weak] {
            auto alive = weak.lock();
            if (!alive) return;
            // Copied first, since the call may destroy the bridge and with it the on_close_request
            // that is running.
            auto callback = (*alive)->on_close_request;  // may destroy the view
            if (callback) callback();
        });
    } else if (StartsWith(message, "error:")) {
        Fail(host_.Translate(std::string(message.substr(6))));
    } else if (StartsWith(message, "notice:")) {
        if (on_notice) on_notice(host_.Translate(std::string(message.substr(7))));
    }
}

// Splits at the first colon, so "a:b:c" gives "a" and "b:c". Texts of more than 63 characters are
// dropped whole.
void PageBridge::HandleAgentState(std::string_view rest) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || CountCodePoints(rest) > 63) return;
    if (on_agent_state) on_agent_state(std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1)));
}

void PageBridge::HandleData(std::string_view rest) {
    // One piece of page input is held at a time; another is ignored until RetryInput has handed on
    // the first and told the page.
    if (!ready_ || pending_input_sequence_ != 0) return;
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    // "<seq>+" when more input waits in the page behind this piece.
    std::string_view number = rest.substr(0, colon);
    // For "7+:bHM=" the sequence is 7, more is true and the bytes are "ls". The flag makes
    // TypeKeys refuse keys that would overtake the input still in the page.
    const bool more = !number.empty() && number.back() == '+';
    if (more) number.remove_suffix(1);
    const auto sequence = ParseSequence(number);
    // Zero is refused because pending_input_sequence_ uses it to mean that nothing is pending.
    if (!sequence || *sequence == 0) return;
    std::string bytes = DecodePagePayload(rest.substr(colon + 1));
    if (bytes.size() > kMaxInputBytes) return;
    pending_input_sequence_ = *sequence;
    pending_input_ = std::move(bytes);
    page_input_more_ = more;
    RetryInput();
}

// The page gives columns first, on_size takes rows first: "80,24,9,18" becomes on_size(24, 80, 9,
// 18). The copy gives sscanf the terminating zero a string_view lacks.
void PageBridge::HandleSize(std::string_view rest) {
    const std::string text(rest);
    int cols = 0, rows = 0, cell_width = 0, cell_height = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d", &cols, &rows, &cell_width, &cell_height) != 4) return;
    if (cols < 2 || cols > 1000 || rows < 1 || rows > 1000 || cell_width < 1 || cell_width > 256 || cell_height < 1 ||
        cell_height > 256)
        return;
    if (on_size) on_size(rows, cols, cell_width, cell_height);
}

void PageBridge::HandleAck(std::string_view rest) {
    // "<seq>" or "<seq>:<milliseconds the write took the page's task>".
    const std::size_t colon = rest.find(':');
    const auto sequence = ParseSequence(rest.substr(0, colon));
    // Only the write now in flight can be acknowledged; a repeated or outdated number must not
    // release a newer write.
    if (!sequence || !write_in_flight_ || *sequence != write_sequence_) return;
    // Cleared first, so that an acknowledgement without a usable time does not leave the previous
    // write's time standing. "5:12.5" stores 12500 microseconds.
    last_write_task_.reset();
    if (colon != std::string_view::npos) {
        const std::string_view ms = rest.substr(colon + 1);
        double value = -1;
        auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
        // A page that cannot say stays unsized by it; the write counts as taken.
        if (ec == std::errc() && end == ms.data() + ms.size() && value >= 0 && value < 60000)
            last_write_task_ = std::chrono::microseconds(static_cast<long long>(value * 1000));
    }
    // Cleared before the callback, so that on_write_acknowledged can call Write again directly.
    write_in_flight_ = false;
    host_.StopTimer(PageHost::Timer::WriteWatchdog);
    if (on_write_acknowledged) on_write_acknowledged();
}

void PageBridge::HandleCopy(std::string_view payload, PageHost::Selection selection) {
    std::string bytes = DecodePagePayload(payload);
    if (bytes.size() > kMaxCopyBytes) return;
    if (!IsValidUtf8(bytes)) bytes.clear();
    QueueClipboard(true, std::move(bytes), selection);
}

void PageBridge::HandleLink(std::string_view payload) {
    const std::string url = DecodePagePayload(payload);
    if (!IsValidUtf8(url) || !IsOpenableLink(url)) return;
    if (on_open_link) on_open_link(url);
}

void PageBridge::HandleFile(std::string_view payload) {
    const std::string reference = DecodePagePayload(payload);
    if (reference.empty() || reference.size() > kMaxFileReferenceBytes) return;
    // The explicit length of 3 includes the zero byte, at which a plain literal would end.
    if (reference.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return;
    if (!IsValidUtf8(reference)) return;
    if (on_open_file) on_open_file(reference);
}

bool PageBridge::Write(std::string_view bytes) {
    // False means nothing was taken: the caller keeps the bytes and tries again after
    // on_write_acknowledged.
    if (!ready_ || write_in_flight_) return false;
    write_in_flight_ = true;
    host_.StartTimer(PageHost::Timer::WriteWatchdog, write_watchdog_ms);
    ++write_sequence_;
    // The number goes as a double, which holds whole numbers exactly up to 2^53; HandleAck
    // compares it with what the page sends back.
    host_.CallWithText("brisquel.write", output_text_.Take(bytes), static_cast<double>(write_sequence_), FailOnError());
    return true;
}

void PageBridge::Fit() {
    if (!loaded_ || failed_) return;
    // Zero means the page already measures itself, so SendViewport sends nothing new to a shown
    // view and fit() has to be asked for. When a fixed size is being lifted, setViewport(0,0) is
    // the change itself.
    const bool measured = viewport_width_ == 0;
    SendViewport();
    if (measured && ready_ && host_.IsShownOnScreen()) Run("brisquel.fit()");
}

void PageBridge::SendViewport() {
    int width = 0, height = 0;
    // Only a hidden view gets a size from here. At 800 by 600 the page is sent (800,600) while
    // hidden and (0,0) once shown, which leaves the measuring to it.
    if (!host_.IsShownOnScreen()) host_.ViewSize(width, height);
    // A view never laid out has no size worth giving: the page keeps its own.
    constexpr int kSmallest = 48;
    if (width < kSmallest || height < kSmallest) width = height = 0;
    if (width == viewport_width_ && height == viewport_height_) return;
    viewport_width_ = width;
    viewport_height_ = height;
    Run("brisquel.setViewport(" + std::to_string(width) + "," + std::to_string(height) + ")");
}

void PageBridge::SetRemoteSize(int rows, int cols) {
    if (ready_) Run("brisquel.remoteSize(" + std::to_string(rows) + "," + std::to_string(cols) + ")");
}

void PageBridge::FocusTerminal() {
    // Remembered even when the view is hidden or the page not ready; the "ready" message repeats
    // the request.
    focus_wanted_ = true;
    if (!host_.IsShownOnScreen()) return;
    host_.FocusView();
    if (ready_) Run("brisquel.focus()");
}

void PageBridge::CopySelection() {
    if (ready_) Run("brisquel.copy()");
}

void PageBridge::PasteClipboard() { QueueClipboard(false, std::string()); }

void PageBridge::SelectAll() {
    if (ready_) Run("brisquel.selectAll()");
}

void PageBridge::PressAboveGrid(int button, int x, bool down, bool shift, bool ctrl, bool alt) {
    if (!ready_ || button < 0 || button > 2) return;
    auto flag = [](bool on) { return on ? "1" : "0"; };
    Run("brisquel.pressAboveGrid(" + std::to_string(button) + "," + std::to_string(x) + "," + flag(down) + "," +
        flag(shift) + "," + flag(ctrl) + "," + flag(alt) + ")");
}

void PageBridge::RetryInput() {
    if (!ready_) return;
    // Keys typed in the window wait only for what the page took before them,
    // and the page's input that came while they waited is newer than they are.
    FlushTyped();
    if (pending_input_sequence_ == 0 || !typed_.empty()) return;
    // A refusal keeps the piece and its sequence number, and a later RetryInput offers it again.
    if (on_input && !on_input(pending_input_)) return;
    // Copied because ClearPendingInput zeroes it. The page hears of the acceptance only after the
    // program took the bytes.
    const std::uint64_t sequence = pending_input_sequence_;
    ClearPendingInput();
    Run("brisquel.inputAccepted(" + std::to_string(sequence) + ")");
}

void PageBridge::DiscardInput() {
    ClearPendingInput();
    page_input_more_ = false;
    typed_.clear();
    if (ready_) Run("brisquel.discardInput()");
}

// False means none of the keys were taken. True means they were, though they may still wait in
// typed_ until on_input accepts them.
bool PageBridge::TypeKeys(const std::string& bytes) {
    if (!ready_ || failed_ || !page_typing_ || bytes.empty()) return false;
    // Input the page took first goes first: while any waits, keys go the
    // page's way too, behind it.
    if (page_events_ > 0 || pending_input_sequence_ != 0 || page_input_more_) return false;
    if (typed_.size() + bytes.size() > kMaxTypedBytes) return false;  // the page says why it drops them
    // Ctrl+C anywhere in the bytes counts, Escape only when alone: an arrow key's "\x1b[A" starts
    // with the same byte and is no interrupt.
    const bool interrupt = bytes.find('\x03') != std::string::npos || bytes == "\x1b";
    typed_ += bytes;
    FlushTyped();
    Run(std::string("brisquel.typed(") + (interrupt ? "true" : "false") + ")");
    return true;
}

// Counts events that went to the page and may yield input. While any is open TypeKeys refuses new
// keys, and each new event starts the full wait afresh.
void PageBridge::PageEventPassed(int count) {
    if (!ready_ || failed_ || count <= 0) return;
    page_events_ += count;
    host_.StartTimer(PageHost::Timer::PageEvents, kPageEventWaitMs);
}

void PageBridge::PageEventDone() {
    // An event reported after the timer gave up on it must not take the count below zero.
    if (page_events_ == 0) return;
    if (--page_events_ == 0) {
        host_.StopTimer(PageHost::Timer::PageEvents);
        FlushTyped();
    } else {
        // One event done shows the page is working, so those left get a full wait again.
        host_.StartTimer(PageHost::Timer::PageEvents, kPageEventWaitMs);
    }
}

void PageBridge::FlushTyped() {
    if (typed_.empty() || !ready_ || failed_) return;
    if (on_input && !on_input(typed_)) return;  // the program is not taking input yet: RetryInput
    // Cleared before RetryInput, which calls back into here: the empty typed_ ends that inner call
    // and lets the page's input through.
    typed_.clear();
    // Input of the page's that came meanwhile.
    if (pending_input_sequence_ != 0) RetryInput();
}

void PageBridge::ClearPendingInput() {
    pending_input_sequence_ = 0;
    pending_input_.clear();
}

void PageBridge::ApplyTheme() {
    if (!ready_ || failed_) return;
    const PageHost::Theme theme = host_.CurrentTheme();
    std::string palette;
    for (std::size_t i = 0; i < theme.palette.size(); ++i) {
        if (i) palette += ',';
        palette += "'" + ColourToHex(theme.palette[i]) + "'";
    }
    Run("brisquel.setTheme('" + ColourToHex(theme.background) + "00','" + ColourToHex(theme.text) + "','" +
        ColourToHex(theme.accent) + "'," + (theme.dark ? "true" : "false") + ",[" + palette + "])");
}

void PageBridge::ApplyFont() {
    if (!ready_ || failed_) return;
    const PageHost::Font font = host_.TerminalFont();
    // void drops whatever setFont returns, so the script's own result is undefined.
    Run("void brisquel.setFont('" + EncodeBase64(font.face) + "'," + CssPixels(font.point_size) + ")");
}

void PageBridge::QueueClipboard(bool copy, std::string text, PageHost::Selection selection) {
    if (!ready_ || failed_) return;
    // Checked before PageEventPassed, so a refused paste leaves no open event that would hold up
    // the keys after it.
    if (clipboard_queue_.size() >= kMaxClipboardRequests) {
        if (on_notice) on_notice(Tr(kClipboardBusy));
        return;
    }
    clipboard_queue_.push_back(ClipboardRequest{copy, std::move(text), selection});
    // Keys typed after a paste go after it: until the page has it, the
    // paste counts as an event of the page's.
    if (!copy) PageEventPassed();
    // A running timer means a retry or the next request is already due; the new one waits behind
    // it, which keeps the order.
    if (!host_.IsTimerRunning(PageHost::Timer::Clipboard)) ProcessClipboard();
}

// Handles one request per call, the front one. A busy clipboard leaves it there for the next try,
// so requests never overtake each other.
void PageBridge::ProcessClipboard() {
    if (failed_ || !ready_) {
        clipboard_queue_.clear();
        if (alive_) host_.StopTimer(PageHost::Timer::Clipboard);
        return;
    }
    if (clipboard_queue_.empty()) return;

    ClipboardRequest& request = clipboard_queue_.front();
    std::string pasted;
    const PageHost::ClipboardOutcome outcome = request.copy ? host_.CopyToClipboard(request.text, request.selection)
                                                            : host_.PasteFromClipboard(pasted, request.selection);

    if (outcome == PageHost::ClipboardOutcome::Busy) {
        ++clipboard_attempts_;
        // With a limit of 5 there are five tries with four waits between them; the fifth busy
        // answer gives up.
        if (clipboard_attempts_ < kMaxClipboardAttempts) {
            host_.StartTimer(PageHost::Timer::Clipboard, kClipboardRetryMs);
            return;
        }
    }
    const bool given_up = outcome == PageHost::ClipboardOutcome::Busy;
    // Read before pop_front, which destroys the request that the reference points to.
    const bool was_paste = !request.copy;
    clipboard_attempts_ = 0;
    clipboard_queue_.pop_front();

    if (given_up) {
        if (on_notice) on_notice(Tr(kClipboardBusy));
    } else if (was_paste && !pasted.empty()) {
        if (pasted.size() < kMaxPasteBytes) {
            // As a value: megabytes of text cost the page no script to parse.
            // The page says when it is done with it.
            host_.CallWithText("brisquel.paste", PageText(pasted), 0, FailOnError());
            FocusTerminal();
        } else if (on_notice) {
            on_notice(Tr(kPasteTooLarge));
        }
    }
    // No text went to the page in these cases, so it will report nothing; the event counted in
    // QueueClipboard is closed here, or later keys would wait for the timer.
    if (was_paste && (given_up || pasted.empty() || pasted.size() >= kMaxPasteBytes)) PageEventDone();
    // A notice handler may have failed or torn down the bridge.
    if (!clipboard_queue_.empty() && alive_) host_.StartTimer(PageHost::Timer::Clipboard, 1);
}

}  // namespace terminal::model
