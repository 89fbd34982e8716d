#include "ui/terminal_web_view.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "platform/held_keys.h"
#include "platform/web_view.h"
#include "platform/web_view_compositor.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/resource_paths.h"
#include "shared/theme.h"
#include "ui/terminal_web_view_native.h"

namespace ui {

using terminal::model::PageHost;

namespace {

std::string ToUtf8(const wxString& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

terminal::model::Colour ModelColour(const wxColour& colour) {
    return terminal::model::Colour(colour.Red(), colour.Green(), colour.Blue());
}

// Terminal pages share one web process, which loads them one after another
// anyway. Each page's start-up limit runs from when its own load begins, so
// that many tabs opening at once (a restore on a busy machine) do not use up
// their time waiting for each other; a view on screen goes first.
constexpr std::size_t kLoadsAtOnce = 2;
std::deque<TerminalWebView*> g_waiting_loads;
std::vector<TerminalWebView*> g_loading;

wxString TerminalPagePath() {
    wxString page_path = shared::ResourcesDir() + "/terminal/index.html";
    if (!wxFileName::FileExists(page_path)) page_path = shared::ExecutableDir() + "/terminal/index.html";
    return page_path;
}

}  // namespace

// The bridge's view of this panel.
class TerminalWebView::Host : public PageHost {
public:
    explicit Host(TerminalWebView& view) : view_(view) {}

    void RunScript(const std::string& script, std::function<void(bool, const std::string&)> done) override {
        ExecuteTerminalScriptUtf8(view_.view_, script, [done = std::move(done)](bool ok, const wxString& text) {
            if (done) done(ok, ToUtf8(text));
        });
    }
    void CallWithText(const std::string& function, const std::string& text, double number,
                      std::function<void(bool, const std::string&)> done) override {
        platform::CallWebViewFunctionWithText(view_.view_, function, text, number,
                                              [done = std::move(done)](bool ok, const wxString& message) {
                                                  if (done) done(ok, ToUtf8(message));
                                              });
    }
    void StartTimer(Timer timer, int milliseconds) override { view_.TimerFor(timer).StartOnce(milliseconds); }
    void StopTimer(Timer timer) override { view_.TimerFor(timer).Stop(); }
    bool IsTimerRunning(Timer timer) const override { return view_.TimerFor(timer).IsRunning(); }
    void Post(std::function<void()> call) override { view_.CallAfter(std::move(call)); }
    bool IsShownOnScreen() const override { return view_.IsShownOnScreen(); }
    void ViewSize(int& width, int& height) const override { view_.GetSize(&width, &height); }
    void FocusView() override {
        if (view_.view_) platform::FocusWebView(view_.view_);
    }
    void ShowContextMenu(bool has_selection) override { view_.ShowContextMenu(has_selection); }

    ClipboardOutcome CopyToClipboard(const std::string& text, Selection selection) override {
        wxLogNull quiet;
        if (wxTheClipboard->IsOpened()) return ClipboardOutcome::Busy;
        const SelectionInUse in_use(selection);
        if (!wxTheClipboard->Open()) return ClipboardOutcome::Busy;
        const bool accepted = wxTheClipboard->SetData(new wxTextDataObject(FromUtf8(text)));
        // The clipboard's text is kept after the application ends; a
        // selection is only offered while it lasts.
        if (accepted && selection == Selection::Clipboard) wxTheClipboard->Flush();
        wxTheClipboard->Close();
        return accepted ? ClipboardOutcome::Done : ClipboardOutcome::Busy;
    }
    ClipboardOutcome PasteFromClipboard(std::string& text, Selection selection) override {
        wxLogNull quiet;
        text.clear();
        if (wxTheClipboard->IsOpened()) return ClipboardOutcome::Busy;
        const SelectionInUse in_use(selection);
        if (!wxTheClipboard->Open()) return ClipboardOutcome::Busy;
        ClipboardOutcome outcome = ClipboardOutcome::Done;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
            wxTextDataObject data;
            if (wxTheClipboard->GetData(data))
                text = ToUtf8(data.GetText());
            else
                outcome = ClipboardOutcome::Busy;
        }
        wxTheClipboard->Close();
        return outcome;
    }

    std::string Translate(const std::string& english) const override { return ToUtf8(shared::Tr(FromUtf8(english))); }
    Theme CurrentTheme() const override {
        const shared::Theme& current = shared::currentTheme;
        Theme theme;
        theme.background = ModelColour(current.windowBackground);  // 21
        theme.text = ModelColour(current.text);                    // 22
        theme.accent = ModelColour(current.accent);                // 13
        theme.dark = current.dark;
        for (std::size_t i = 0; i < theme.palette.size(); ++i) theme.palette[i] = ModelColour(current.palette[i]);
        return theme;
    }
    Font TerminalFont() const override {
        Font font;
        const wxFont wx_font = shared::MakeTerminalFont(13, wxFONTWEIGHT_NORMAL);
        if (wx_font.IsOk()) {
            font.face = ToUtf8(wx_font.GetFaceName());
            font.point_size = wx_font.GetFractionalPointSize();
        }
        return font;
    }

private:
    // The clipboard object works on the primary selection while one lives.
    class SelectionInUse {
    public:
        explicit SelectionInUse(Selection selection) : primary_(selection == Selection::Primary) {
            if (primary_) wxTheClipboard->UsePrimarySelection(true);
        }
        ~SelectionInUse() {
            if (primary_) wxTheClipboard->UsePrimarySelection(false);
        }
        SelectionInUse(const SelectionInUse&) = delete;
        SelectionInUse& operator=(const SelectionInUse&) = delete;

    private:
        bool primary_;
    };

    TerminalWebView& view_;
};

TerminalWebView::TerminalWebView(wxWindow* parent)
    : host_(std::make_unique<Host>(*this)),
      bridge_(*host_),
      init_timer_(this),
      write_watchdog_(this),
      clipboard_timer_(this),
      page_events_timer_(this),
      alive_(std::make_shared<TerminalWebView*>(this)) {
    // Transparent where a compositor can show the parent through; otherwise
    // the terminal's own background colour, which looks the same.
    const wxColour background = TransparentBackground();
    transparent_ = platform::WebViewCanBeTransparent();
    SetBackgroundStyle(transparent_ ? wxBG_STYLE_TRANSPARENT : wxBG_STYLE_COLOUR);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "Terminal view");
    SetBackgroundColour(PanelBackground(background));

    WireBridgeCallbacks();
    on_open_link = [](const wxString& url) { wxLaunchDefaultBrowser(url); };

    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { bridge_.OnTimer(PageHost::Timer::Init); }, init_timer_.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { bridge_.OnTimer(PageHost::Timer::WriteWatchdog); },
        write_watchdog_.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { bridge_.OnTimer(PageHost::Timer::Clipboard); }, clipboard_timer_.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { bridge_.OnTimer(PageHost::Timer::PageEvents); },
        page_events_timer_.GetId());

    platform::WebViewEditRoutes routes;
    routes.can_copy = [this] { return bridge_.IsReady(); };
    routes.can_paste = [this] { return bridge_.IsReady(); };
    routes.copy = [this] { bridge_.CopySelection(); };
    routes.paste = [this] { bridge_.PasteClipboard(); };
    routes.select_all = [this] { bridge_.SelectAll(); };
    view_ = platform::CreateRoutedWebView(this, wxWebViewDefaultURLStr, wxBORDER_NONE, std::move(routes), true);

    const wxString page_path = TerminalPagePath();
    page_url_ = wxFileName::FileNameToURL(wxFileName(page_path));

    bool bridge_ok = false;
    if (view_) {
        // Keys typed before the page takes input wait for it (ReleaseHeldKeys).
        held_keys_ = std::make_unique<platform::HeldKeys>(view_);
        view_->SetName("Terminal renderer");
        view_->EnableContextMenu(false);
        view_->EnableAccessToDevTools(false);
        std::weak_ptr<TerminalWebView*> weak = alive_;
        ConfigureTerminalWebView(view_, PanelBackground(background), [weak] {
            if (auto alive = weak.lock())
                (*alive)->Fail((*alive)->host_->Translate(terminal::model::PageBridge::kRendererExited));
        });
        // A page hears of a new pixel ratio only when it draws next: an idle
        // terminal would stay drawn at the old one. A refit tells it now.
        OnTerminalWebViewScaleChanged(view_, [weak] {
            if (auto alive = weak.lock()) (*alive)->Fit();
        });
        // Keys whose bytes the window knows go to the program from here, in
        // order with the rest: on a busy machine the page may take a while to
        // get to each (see PageBridge::TypeKeys).
        OnTerminalWebViewKeyPress(view_, [weak](const terminal::model::TypedKey& key, bool modifier_only) {
            auto alive = weak.lock();
            if (!alive) return false;
            TerminalWebView* self = *alive;
            if (self->on_key_press) self->on_key_press();
            if (!modifier_only && self->bridge_.IsReady()) {
                // The terminal's shortcuts that are the window's business
                // need no trip through the page, after this key's handling.
                // (A paste goes after keys the page has yet to handle: it
                // goes the page's way too while some wait.)
                const terminal::model::KeyCommand command = terminal::model::TerminalKeyCommand(key);
                const bool behind = command == terminal::model::KeyCommand::Paste && self->bridge_.TypingWaitsForPage();
                if (command != terminal::model::KeyCommand::None && !behind) {
                    self->CallAfter([weak, command] {
                        if (auto view = weak.lock()) (*view)->RunKeyCommand(command);
                    });
                    return true;
                }
                if (const auto bytes = terminal::model::TypedKeyBytes(key); bytes && self->bridge_.TypeKeys(*bytes))
                    return true;
            }
            // A modifier's own press (Shift, Ctrl, Alt...) types nothing in
            // the page, which does not say it is done with one: the key it
            // goes with need not wait for the page to get to it.
            if (!modifier_only) self->bridge_.PageEventPassed();
            return false;
        });
        OnTerminalWebViewButtonPress(view_, [weak] {
            if (auto alive = weak.lock()) (*alive)->bridge_.PageEventPassed();
        });

        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(view_, 1, wxEXPAND);
        SetSizer(sizer);

        view_->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& event) {
            const wxString url = event.GetURL();
            if (url != page_url_ && url != wxWebViewDefaultURLStr) event.Veto();
        });
        view_->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent& event) { event.Veto(); });
        view_->Bind(wxEVT_WEBVIEW_ERROR, [this](wxWebViewEvent& event) {
            // A navigation we refused ends as a cancelled load: not a failure.
            if (event.GetInt() == wxWEBVIEW_NAV_ERR_USER_CANCELLED) return;
            Fail(event.GetString());
        });
        view_->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &TerminalWebView::OnMessage, this);
        view_->Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, [this](wxWebViewEvent& event) {
            if (event.IsError()) Fail(event.GetString());
        });
        bridge_ok = platform::AddScriptMessageHandler(view_, "brisquelHost");
    }

    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        Fit();
    });
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) CallAfter([this] { Fit(); });
    });

    page_available_ = bridge_ok && wxFileName::FileExists(page_path);
    g_waiting_loads.push_back(this);
    StartLoads();
}

void TerminalWebView::StartLoads() {
    while (g_loading.size() < kLoadsAtOnce && !g_waiting_loads.empty()) {
        TerminalWebView* next = g_waiting_loads.front();
        g_waiting_loads.pop_front();
        g_loading.push_back(next);
        next->bridge_.Start(ToUtf8(next->page_url_), next->page_available_);
        if (next->page_available_) next->view_->LoadURL(next->page_url_);
    }
}

void TerminalWebView::LoadSettled() {
    const bool waiting = std::erase(g_waiting_loads, this) > 0;
    if (std::erase(g_loading, this) == 0 && !waiting) return;
    // Not from inside this view's own calls (it may be on its way out).
    wxTheApp->CallAfter([] { StartLoads(); });
}

void TerminalWebView::LoadFirst() {
    const auto at = std::find(g_waiting_loads.begin(), g_waiting_loads.end(), this);
    if (at == g_waiting_loads.end() || at == g_waiting_loads.begin()) return;
    g_waiting_loads.erase(at);
    g_waiting_loads.push_front(this);
}

TerminalWebView::~TerminalWebView() {
    LoadSettled();
    alive_.reset();
    bridge_.Shutdown();
    if (view_) {
        platform::RemoveScriptMessageHandler(view_, "brisquelHost");
        view_->Stop();
    }
}

void TerminalWebView::WireBridgeCallbacks() {
    // The bridge reports through this panel's own members, read at call time
    // so that the owner may set or replace them whenever it likes.
    bridge_.on_input = [this](const std::string& bytes) { return on_input ? on_input(bytes) : true; };
    bridge_.on_size = [this](int rows, int cols, int cw, int ch) {
        if (on_size) on_size(rows, cols, cw, ch);
    };
    bridge_.on_ready = [this] {
        LoadSettled();
        ReleaseHeldKeys();
        if (on_ready) on_ready();
    };
    bridge_.on_write_acknowledged = [this] {
        if (on_write_acknowledged) on_write_acknowledged();
    };
    bridge_.on_replay = [this](bool started) {
        if (on_replay) on_replay(started);
    };
    bridge_.on_task_progress = [this](int progress) {
        if (on_task_progress) on_task_progress(progress);
    };
    bridge_.on_title = [this](const std::string& title) {
        if (on_title) on_title(title);
    };
    bridge_.on_agent_state = [this](const std::string& key, const std::string& value) {
        if (on_agent_state) on_agent_state(key, value);
    };
    bridge_.on_task_cancel = [this] {
        if (on_task_cancel) on_task_cancel();
    };
    bridge_.on_close_request = [this] {
        auto callback = on_close_request;  // may destroy this panel
        if (callback) callback();
    };
    bridge_.on_tab_navigation = [this](int step) {
        if (on_tab_navigation) on_tab_navigation(step);
    };
    bridge_.on_failure = [this](const std::string& reason) {
        LoadSettled();
        if (held_keys_) held_keys_->Discard();
        if (on_failure) on_failure(FromUtf8(reason));
    };
    bridge_.on_notice = [this](const std::string& text) {
        if (on_notice) on_notice(FromUtf8(text));
    };
    bridge_.on_open_link = [this](const std::string& url) {
        if (on_open_link) on_open_link(FromUtf8(url));
    };
    bridge_.on_open_file = [this](const std::string& reference) {
        if (on_open_file) on_open_file(FromUtf8(reference));
    };
}

void TerminalWebView::ReleaseHeldKeys() {
    if (!held_keys_ || !held_keys_->Holding()) return;
    if (held_keys_->Count() == 0) {
        held_keys_->Release();
        return;
    }
    // The keys were typed into this terminal: its input takes them, after
    // the page has given it the focus.
    std::weak_ptr<TerminalWebView*> weak = alive_;
    ExecuteTerminalScriptUtf8(view_, "brisquel.focus()", [weak](bool, const wxString&) {
        auto alive = weak.lock();
        if (!alive) return;
        TerminalWebView* self = *alive;
        if (!self->held_keys_) return;
        if (self->bridge_.IsReady()) {
            // Keys typed later go after these.
            self->bridge_.PageEventPassed(static_cast<int>(self->held_keys_->Presses()));
            self->held_keys_->Release();
        } else
            self->held_keys_->Discard();
    });
}

void TerminalWebView::RunKeyCommand(terminal::model::KeyCommand command) {
    if (!bridge_.IsReady()) return;
    switch (command) {
        case terminal::model::KeyCommand::NextTab:
        case terminal::model::KeyCommand::PreviousTab:
            if (on_tab_navigation) on_tab_navigation(command == terminal::model::KeyCommand::NextTab ? 1 : -1);
            break;
        case terminal::model::KeyCommand::Paste:
            bridge_.PasteClipboard();
            break;
        case terminal::model::KeyCommand::Close: {
            auto callback = on_close_request;  // may destroy this panel
            if (callback) callback();
            break;
        }
        case terminal::model::KeyCommand::None:
            break;
    }
}

bool TerminalWebView::HoldingKeys() const { return held_keys_ && held_keys_->Holding(); }

void TerminalWebView::SetTimeLimitsForTesting(int init_ms, int write_watchdog_ms, int init_windows) {
    bridge_.init_timeout_ms = init_ms;
    if (init_windows > 0) bridge_.init_windows = init_windows;
    bridge_.write_watchdog_ms = write_watchdog_ms;
    if (init_timer_.IsRunning()) init_timer_.StartOnce(init_ms);
}

wxTimer& TerminalWebView::TimerFor(PageHost::Timer timer) {
    switch (timer) {
        case PageHost::Timer::Init:
            return init_timer_;
        case PageHost::Timer::WriteWatchdog:
            return write_watchdog_;
        case PageHost::Timer::PageEvents:
            return page_events_timer_;
        case PageHost::Timer::Clipboard:
            break;
    }
    return clipboard_timer_;
}

wxColour TerminalWebView::TransparentBackground() const {
    const terminal::model::Colour bg = host_->CurrentTheme().background;
    return wxColour(bg.Red(), bg.Green(), bg.Blue(), 0);
}

wxColour TerminalWebView::PanelBackground(const wxColour& transparent) const {
    return transparent_ ? transparent : wxColour(transparent.Red(), transparent.Green(), transparent.Blue());
}

void TerminalWebView::OnMessage(wxWebViewEvent& event) {
    // wx 3.2 on WebKitGTK reports no handler name: the content tells messages apart.
    const wxString& message = event.GetString();
    if (message.length() > terminal::model::PageBridge::kMaxMessageChars) return;
    bridge_.OnMessage(ToUtf8(message), ToUtf8(event.GetURL()));
}

void TerminalWebView::Fail(const wxString& reason) { bridge_.Fail(ToUtf8(reason)); }

bool TerminalWebView::Write(const std::string& bytes) { return bridge_.Write(bytes); }

void TerminalWebView::Fit() {
    if (IsShownOnScreen()) LoadFirst();
    bridge_.Fit();
}

void TerminalWebView::SetRemoteSize(int rows, int cols) { bridge_.SetRemoteSize(rows, cols); }

void TerminalWebView::FocusTerminal() { bridge_.FocusTerminal(); }

void TerminalWebView::CopySelection() { bridge_.CopySelection(); }

void TerminalWebView::PasteClipboard() { bridge_.PasteClipboard(); }

void TerminalWebView::SelectAll() { bridge_.SelectAll(); }

bool TerminalWebView::OwnsFocus() const {
    // The page area takes the focus below wx, where FindFocus cannot see it.
    if (view_ && platform::WebViewHasFocus(view_)) return true;
    for (const wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent()) {
        if (w == this) return true;
    }
    return false;
}

void TerminalWebView::RetryInput() { bridge_.RetryInput(); }

void TerminalWebView::DiscardInput() { bridge_.DiscardInput(); }

void TerminalWebView::PressAboveGrid(int button, int x, bool down, bool shift, bool ctrl, bool alt) {
    if (down) bridge_.FocusTerminal();
    bridge_.PressAboveGrid(button, x, down, shift, ctrl, alt);
}

void TerminalWebView::ApplyTheme() {
    const wxColour background = TransparentBackground();
    SetBackgroundColour(PanelBackground(background));
    if (view_) platform::SetWebViewBackground(view_, PanelBackground(background));
    Refresh();
    bridge_.ApplyTheme();
}

void TerminalWebView::ApplyFont() { bridge_.ApplyFont(); }

void TerminalWebView::ShowContextMenu(bool has_selection) {
    // Not the stock ids: the toolkit would show their Ctrl+C, Ctrl+V and
    // Ctrl+A, which in a terminal interrupt, insert a literal ^V and go to
    // the start of the line. The terminal's own keys hold Shift too.
    enum { kCopy = wxID_HIGHEST + 1, kPaste, kSelectAll };
    wxMenu menu;
    menu.Append(kCopy, shared::Tr("Copy\tCtrl+Shift+C"))->Enable(has_selection);
    menu.Append(kPaste, shared::Tr("Paste\tCtrl+Shift+V"));
    menu.AppendSeparator();
    menu.Append(kSelectAll, shared::Tr("Select All\tCtrl+Shift+A"));
    const int choice = GetPopupMenuSelectionFromUser(menu, ScreenToClient(wxGetMousePosition()));
    switch (choice) {
        case kCopy:
            bridge_.CopySelection();
            break;
        case kPaste:
            bridge_.PasteClipboard();
            break;
        case kSelectAll:
            bridge_.SelectAll();
            break;
        default:
            break;
    }
}

void PrewarmTerminalRenderer(wxWindow* parent) {
    if (!parent) return;
    auto* holder =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(1, 1), wxBORDER_NONE, "Terminal renderer warm-up");
    holder->Hide();
    wxWebView* view = platform::CreateRoutedWebView(holder, wxWebViewDefaultURLStr, wxBORDER_NONE,
                                                    platform::WebViewEditRoutes{}, true);
    if (!view) {
        holder->Destroy();
        return;
    }
    // The page itself, without a terminal in it (nobody configures it): its
    // scripts and styles are then in the process's memory when a terminal
    // loads them.
    const wxString page_path = TerminalPagePath();
    const wxString page_url = wxFileName::FileNameToURL(wxFileName(page_path));
    view->EnableContextMenu(false);
    view->Bind(wxEVT_WEBVIEW_NAVIGATING, [page_url](wxWebViewEvent& event) {
        if (event.GetURL() != page_url && event.GetURL() != wxWebViewDefaultURLStr) event.Veto();
    });
    view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent& event) { event.Veto(); });
    if (wxFileName::FileExists(page_path)) view->LoadURL(page_url);
}

}  // namespace ui
