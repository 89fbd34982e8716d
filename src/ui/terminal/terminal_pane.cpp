#include "ui/terminal/terminal_pane.h"

#include <sys/stat.h>

#include <cerrno>
#include <initializer_list>

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/filename.h>
#include <wx/graphics.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uri.h>

#include "editor/domain/file_link.h"
#include "platform/browser.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "terminal/application/remote_session.h"
#include "terminal/application/screen_feeder.h"
#include "terminal/application/session_socket.h"
#include "terminal/model/screen.h"
#include "terminal/model/ssh_ready_matcher.h"
#include "ui/device_controls/device_controls.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/painting.h"
#include "ui/terminal/ssh_login.h"
#include "ui/terminal/terminal_loading_indicator.h"
#include "ui/terminal_web_view.h"

namespace ui {

namespace {

terminal::model::Colour ToModel(const wxColour& c) {
    return terminal::model::Colour(c.Red(), c.Green(), c.Blue(), 255);
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendCell(std::string& line, const terminal::model::Cell& cell) {
    if (cell.continuation) return;
    if (cell.char_count == 0) {
        line += ' ';
        return;
    }
    for (std::size_t i = 0; i < cell.char_count; ++i) AppendUtf8(line, cell.chars[i]);
}

wxStaticText* MakeLabel(wxWindow* parent, const wxString& label, const wxString& name, int size) {
    auto* text = new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, name);
    text->SetFont(shared::MakeUIFont(size, wxFONTWEIGHT_NORMAL, false));
    return text;
}

// The rounded box a notice shows in, over the terminal.
class NoticeBox : public wxPanel {
public:
    NoticeBox(wxWindow* parent, const wxString& name) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, name);
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxAutoBufferedPaintDC dc(this);
            const shared::Theme& theme = shared::currentTheme;
            dc.SetBackground(wxBrush(theme.windowBackground));
            dc.Clear();
            if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
                const wxSize size = GetClientSize();
                gc->SetBrush(wxBrush(theme.panelBackground));
                StrokeRoundedRect(gc, wxRect2DDouble(0, 0, size.x, size.y), theme.border, 1, 6.0);
            }
        });
    }
};

// Space around a notice's text, and between its box and the terminal's edges
// (and the next box).
constexpr int kNoticePadding = 10;
constexpr int kNoticeMargin = 12;
// A recovery notice's box is at most this much of the terminal's width (but
// at least kRecoveryWidth pixels): the output to its left stays in view.
constexpr int kRecoveryShare = 55;
constexpr int kRecoveryWidth = 420;
// The page's margin above the first row of the grid (terminal.css).
constexpr int kGridTop = 6;
// Height of the row the readiness label and the working strip share.
constexpr int kStatusRowHeight = 32;

// All terminal pages share one web process: one scheduler decides whose
// output goes to it next.
terminal::model::OutputScheduler& Scheduler() {
    static terminal::model::OutputScheduler scheduler(
        [](std::function<void()> call) { wxTheApp->CallAfter(std::move(call)); },
        [](std::chrono::milliseconds delay, std::function<void()> call) {
            auto* timer = new wxTimer();
            timer->Bind(wxEVT_TIMER, [timer, call = std::move(call)](wxTimerEvent&) {
                call();
                // Not from inside its own event.
                wxTheApp->CallAfter([timer] { delete timer; });
            });
            timer->StartOnce(static_cast<int>(delay.count()));
        },
        [] { return std::chrono::steady_clock::now(); });
    return scheduler;
}

}  // namespace

void OnPtyOutputStatic(char const* data, unsigned long length, void* user) {
    static_cast<TerminalPane*>(user)->OnOutput(data, length);
}

void OnPtyExitStatic(int code, void* user) { static_cast<TerminalPane*>(user)->OnExit(code); }

TerminalPane::TerminalPane(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), alive_(std::make_shared<bool>(true)) {
    SetBackgroundColour(shared::currentTheme.windowBackground);

    pty_ = std::make_unique<terminal::application::PtySession>();
    // Remote typing goes straight to the program: no readiness reset, no echo
    // back to the sharing session.
    terminal::application::PtySession* pty = pty_.get();
    remote_ = std::make_unique<terminal::application::RemoteSession>(
        [pty](std::string const& bytes) { return pty->Write(bytes); });
    screen_ = std::make_unique<terminal::application::ScreenFeeder>(std::make_unique<terminal::model::Screen>());
    screen_->SetDefaults(ToModel(shared::currentTheme.text), ToModel(shared::currentTheme.windowBackground));
    pty_->SetOnOutput(&OnPtyOutputStatic, this);
    pty_->SetOnExit(&OnPtyExitStatic, this);

    BuildWindows();
    WireWebView();

    poll_timer_.Bind(wxEVT_TIMER, &TerminalPane::OnPoll, this);
    batch_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { DrainOutput(); });
    poll_timer_.Start(100, wxTIMER_CONTINUOUS);

    pty_->SetOnWritable(
        [](void* user) {
            auto* pane = static_cast<TerminalPane*>(user);
            pane->CallAfter([pane] {
                if (pane->view_) pane->view_->RetryInput();
            });
        },
        this);

    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent&) { SetFocus(); });
    // Shown again (its tab selected): the page measures itself once more,
    // and the output waiting for it goes first from now on. Hidden: the
    // terminals that waited for it may go on.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        std::weak_ptr<bool> alive = alive_;
        const bool shown = event.IsShown();
        CallAfter([this, alive, shown] {
            if (alive.expired() || !*alive.lock() || !view_) return;
            if (shown) view_->Fit();
            Scheduler().ShownWriteTaken(true);
            DrainOutput();
        });
    });
    Scheduler().Add(this);
}

// A panel hands its focus to a child window, which for the web view gives
// the widget the keyboard but leaves the page without a focused element:
// keys typed next would go nowhere. The terminal is focused in the page too.
void TerminalPane::SetFocus() {
    if (IsSshLoginVisible()) {
        wxWindow* field = wxWindow::FindWindowByName("ssh-login-password", ssh_login_);
        if (field && field->IsShown() && field->IsEnabled()) field->SetFocus();
        return;
    }
    if (view_) view_->FocusTerminal();
}

void TerminalPane::MakeView() {
    view_ = new TerminalWebView(this);
    view_->SetName(shared::Tr("Terminal"));
    view_->on_open_file = [this](const wxString& reference) { OpenFileLink(reference); };
    view_->on_open_link = [this](const wxString& url) { OpenWebLink(url); };
}

void TerminalPane::BuildWindows() {
    const shared::Theme& theme = shared::currentTheme;
    MakeView();

    loading_ = new TerminalLoadingIndicator(this, false, shared::Tr("Terminal loading status"));
    loading_->SetText(shared::Tr("Opening terminal…"));
    BuildSshLogin();

    // A notice shows over the top of the terminal, not in a row of its own:
    // the program keeps its size (and what it drew) while it comes and goes.
    notice_box_ = new NoticeBox(this, "terminal-notice");
    notice_ = MakeLabel(notice_box_, wxString(), shared::Tr("Terminal message"), 10);
    notice_->SetForegroundColour(theme.text);
    notice_->SetBackgroundColour(theme.panelBackground);
    auto* notice_sizer = new wxBoxSizer(wxHORIZONTAL);
    notice_sizer->Add(notice_, 1, wxALL, kNoticePadding);
    notice_box_->SetSizer(notice_sizer);
    notice_box_->Hide();
    for (wxWindow* part : {static_cast<wxWindow*>(notice_box_), static_cast<wxWindow*>(notice_)})
        part->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { HideNotice(); });
    notice_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { HideNotice(); });

    main_sizer_ = new wxBoxSizer(wxVERTICAL);

    // Sharing status: kept current but never shown in this window.
    remote_strip_ = new wxPanel(this, wxID_ANY);
    auto* remote_sizer = new wxBoxSizer(wxHORIZONTAL);
    remote_status_ =
        MakeLabel(remote_strip_, shared::Tr("Local session"), shared::Tr("Terminal connection status"), 10);
    remote_status_->SetForegroundColour(theme.dimText);
    remote_button_ = new ModernButton(remote_strip_, shared::Tr("Go remote…"), ModernButton::Style::Subtle);
    remote_button_->SetCompact(true);
    remote_button_->SetFont(shared::MakeUIFont(10, wxFONTWEIGHT_NORMAL, false));
    remote_button_->SetName(shared::Tr("Go remote"));
    remote_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        auto callback = remote_callback_;
        if (callback) callback();
    });
    remote_sizer->Add(remote_status_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    remote_sizer->Add(remote_button_, 0, wxRIGHT, 8);
    remote_strip_->SetSizer(remote_sizer);
    remote_button_->Hide();
    remote_strip_->Hide();
    main_sizer_->Add(remote_strip_, 0, wxEXPAND);

    // The recovery notice (an ended session, a session kept elsewhere) shows
    // over the terminal as well: the output it may ask the user to check
    // stays in view around it, and a running program keeps its size.
    recovery_bar_ = new NoticeBox(this, "terminal-recovery-bar");
    auto* recovery_sizer = new wxBoxSizer(wxHORIZONTAL);
    recovery_text_ = MakeLabel(recovery_bar_, wxString(), shared::Tr("Terminal recovery status"), 10);
    recovery_text_->SetForegroundColour(theme.text);
    recovery_text_->SetBackgroundColour(theme.panelBackground);
    recovery_restart_ = new ModernButton(recovery_bar_, shared::Tr("Restart terminal"), ModernButton::Style::Subtle);
    recovery_restart_->SetCompact(true);
    recovery_restart_->SetFont(shared::MakeUIFont(10, wxFONTWEIGHT_NORMAL, false));
    recovery_restart_->SetName("terminal-recovery-restart");
    recovery_restart_->Hide();
    recovery_restart_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RequestRestart(); });
    recovery_hide_ = new ModernButton(recovery_bar_, wxString(), ModernButton::Style::Subtle);
    recovery_hide_->SetIconGlyph(Glyph::Close);
    recovery_hide_->SetCompact(true);
    recovery_hide_->SetName("terminal-recovery-hide");
    recovery_hide_->SetToolTip(shared::Tr("Hide message"));
    recovery_hide_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { HideRecovery(); });
    recovery_sizer->Add(recovery_text_, 1, wxALIGN_CENTER_VERTICAL | wxALL, kNoticePadding);
    recovery_sizer->Add(recovery_restart_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kNoticePadding);
    recovery_sizer->Add(recovery_hide_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kNoticePadding / 2);
    recovery_bar_->SetSizer(recovery_sizer);
    recovery_bar_->SetBackgroundColour(theme.panelBackground);
    recovery_bar_->Hide();
    for (wxWindow* part : {static_cast<wxWindow*>(recovery_bar_), static_cast<wxWindow*>(recovery_text_)})
        part->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { HideRecovery(); });

    submitted_strip_ = new wxPanel(this, wxID_ANY);
    auto* submitted_sizer = new wxBoxSizer(wxVERTICAL);
    auto* submitted_row = new wxBoxSizer(wxHORIZONTAL);
    auto* submitted_label =
        MakeLabel(submitted_strip_, shared::Tr("Submitted message"), shared::Tr("Submitted message"), 10);
    submitted_label->SetForegroundColour(theme.dimText);
    auto* hide_button = new ModernButton(submitted_strip_, wxString(), ModernButton::Style::Subtle);
    hide_button->SetIconGlyph(Glyph::Close);
    hide_button->SetCompact(true);
    hide_button->SetName(shared::Tr("Hide submitted message"));
    hide_button->SetToolTip(shared::Tr("Hide message"));
    hide_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        submitted_strip_->Hide();
        Layout();
    });
    submitted_row->Add(submitted_label, 1, wxALIGN_CENTER_VERTICAL);
    submitted_row->Add(hide_button, 0);
    submitted_content_ = new FormTextCtrl(submitted_strip_, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 64),
                                          wxTE_MULTILINE | wxTE_READONLY | wxBORDER_NONE);
    submitted_content_->SetName(shared::Tr("Submitted message content"));
    submitted_content_->SetToolTip(shared::Tr("Submitted message"));
    submitted_content_->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    submitted_content_->SetBackgroundColour(theme.windowBackground);
    submitted_content_->SetForegroundColour(theme.text);
    submitted_content_->SetMinSize(wxSize(-1, 64));
    submitted_sizer->Add(submitted_row, 0, wxEXPAND);
    submitted_sizer->Add(submitted_content_, 0, wxEXPAND | wxBOTTOM, 8);
    submitted_strip_->SetSizer(submitted_sizer);
    submitted_strip_->Hide();
    main_sizer_->Add(submitted_strip_, 0, wxEXPAND | wxLEFT | wxRIGHT, 16);

    // The readiness label and the working strip share one row, which an
    // agent's pane keeps at its height whatever shows in it (see
    // ReserveStatusRow): the agent's state changes at every task, its
    // terminal's size does not.
    readiness_label_ = MakeLabel(this, wxString(), "agent-readiness", 9);
    readiness_label_->Hide();
    activity_ = new TerminalLoadingIndicator(this, true, shared::Tr("Agent activity"));
    activity_->SetMinSize(wxSize(-1, kStatusRowHeight));
    activity_->SetText(shared::Tr("Agent working…"));
    activity_->Hide();
    // The row is part of the terminal to the mouse: a press there is one on
    // the first row (selecting, or reported to a program that asked for the
    // mouse), as one in the page's own margins is.
    for (wxWindow* part : std::initializer_list<wxWindow*>{this, readiness_label_, activity_})
        for (const wxEventTypeTag<wxMouseEvent>& type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MIDDLE_DOWN,
                                                          wxEVT_MIDDLE_UP, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP})
            part->Bind(type, [this, part](wxMouseEvent& event) { PressAboveGrid(part, event); });
    status_row_ = new wxBoxSizer(wxHORIZONTAL);
    status_row_->Add(readiness_label_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 12);
    status_row_->Add(activity_, 1, wxEXPAND);
    main_sizer_->Add(status_row_, 0, wxEXPAND);

    terminal_row_ = new wxBoxSizer(wxHORIZONTAL);
    // The space under the last row belongs to the page (its bottom margin),
    // so that a press there reaches the terminal as one on the last row.
    terminal_row_->Add(view_, 1, wxEXPAND | wxRESERVE_SPACE_EVEN_IF_HIDDEN);
    main_sizer_->Add(terminal_row_, 1, wxEXPAND);
    SetSizer(main_sizer_);
}

void TerminalPane::WireWebView() {
    view_->on_input = [this](const std::string& bytes) {
        // Keys typed while the program is on its way wait in the page, as a
        // pseudo-terminal holds them, and go once it runs (RetryInput); keys
        // for a program that ended or never could start go nowhere: never a
        // part of what was typed.
        if (!pty_->IsRunning()) return !InputWaitsForStart();
        if (!SshInputAllowed()) return false;
        // The echo of what the user types comes before any hidden terminal's output.
        if (Shown()) Scheduler().ShownInput();
        return Write(bytes);
    };
    // From the press on, not from when the page passes the key on: on a busy
    // machine the page may take a while, and hidden terminals' writes queued
    // meanwhile in the web process would go before the key.
    view_->on_key_press = [this] {
        if (Shown()) Scheduler().ShownInput();
    };
    view_->on_notice = [this](const wxString& text) { OnNotice(text); };
    view_->on_size = [this](int rows, int cols, int cw, int ch) { OnSizeReport(rows, cols, cw, ch); };
    view_->on_ready = [this] { OnPageReady(); };
    view_->on_write_acknowledged = [this] { OnWriteAcknowledged(); };
    view_->on_replay = [this](bool started) { OnReplay(started); };
    view_->on_task_progress = [this](int progress) {
        if (codex_) return;
        OnTaskProgress(static_cast<terminal::domain::TaskProgress>(progress));
    };
    view_->on_task_cancel = [this] { OnTaskCancel(); };
    view_->on_title = [this](const std::string& title) { OnTitle(title); };
    view_->on_agent_state = [this](const std::string& dialect, const std::string& word) {
        OnAgentState(dialect, word);
    };
    view_->on_failure = [this](const wxString& reason) { OnRendererFailure(reason); };
}

TerminalPane::~TerminalPane() {
    *alive_ = false;
    if (session_end_ == SessionEnd::Stopped && !keep_session) {
        // Said again on the way out; a daemon that already went hears nothing.
        terminal::application::SendStopFrame(session_socket);
    } else {
        EndSessionUnlessLive();
    }
    poll_timer_.Stop();
    notice_timer_.Stop();
    batch_timer_.Stop();
    remote_->Disconnect();
    on_activity = nullptr;
    ClearViewCallbacks();
    Scheduler().Remove(this);
    pty_->ClearCallbacks();
    // A session that lives on: its client is let go, as Stop does.
    if (keep_session && !session_socket.empty()) pty_->Release();
    pty_.reset();  // ends the process and its reader
}

void TerminalPane::ClearViewCallbacks() {
    if (!view_) return;
    view_->on_input = nullptr;
    view_->on_key_press = nullptr;
    view_->on_notice = nullptr;
    view_->on_size = nullptr;
    view_->on_ready = nullptr;
    view_->on_write_acknowledged = nullptr;
    view_->on_replay = nullptr;
    view_->on_task_progress = nullptr;
    view_->on_task_cancel = nullptr;
    view_->on_title = nullptr;
    view_->on_agent_state = nullptr;
    view_->on_failure = nullptr;
    view_->on_open_file = nullptr;
    view_->on_open_link = nullptr;
    view_->on_close_request = nullptr;
    view_->on_tab_navigation = nullptr;
}

void TerminalPane::ReplaceView() {
    TerminalWebView* old = view_;
    auto close = old->on_close_request;
    auto navigation = old->on_tab_navigation;
    ClearViewCallbacks();
    MakeView();
    terminal_row_->Replace(old, view_);
    old->Destroy();
    WireWebView();
    view_->on_close_request = std::move(close);
    view_->on_tab_navigation = std::move(navigation);
    renderer_failed_ = false;
    Layout();
}

bool TerminalPane::Layout() {
    bool result = wxPanel::Layout();
    if (view_ && loading_) {
        loading_->SetSize(view_->GetRect());
        if (loading_->IsShown()) loading_->Raise();
    }
    if (view_ && ssh_login_) {
        ssh_login_->SetSize(view_->GetRect());
        if (ssh_login_->IsShown()) ssh_login_->Raise();
    }
    if (recovery_bar_ && recovery_bar_->IsShown()) PlaceRecovery();
    if (notice_box_ && notice_box_->IsShown()) PlaceNotice();
    return result;
}

void TerminalPane::ReserveStatusRow() {
    // Every notice shows over the terminal: nothing takes the row's place.
    const bool reserve = agent;
    wxSizerItem* item = main_sizer_->GetItem(status_row_);
    if (!item) return;
    const int flags = item->GetFlag();
    item->SetFlag(reserve ? flags | wxRESERVE_SPACE_EVEN_IF_HIDDEN : flags & ~wxRESERVE_SPACE_EVEN_IF_HIDDEN);
    status_row_->SetMinSize(wxSize(-1, reserve ? kStatusRowHeight : 0));
}

void TerminalPane::PlaceNotice() {
    // At the terminal's top right, as wide as its text (wrapped to the
    // terminal's width), above the overlays.
    const wxRect area = view_->GetRect();
    const int widest = std::max(area.width - 2 * kNoticeMargin, 2 * kNoticePadding + 1);
    notice_->SetLabel(notice_text_);
    notice_->Wrap(widest - 2 * kNoticePadding);
    notice_box_->GetSizer()->Layout();
    const wxSize text = notice_->GetBestSize();
    const wxSize box(std::min(text.x + 2 * kNoticePadding, widest), text.y + 2 * kNoticePadding);
    // Under the recovery notice when that shows and leaves room for it.
    int top = recovery_bar_->IsShown() ? recovery_bar_->GetRect().GetBottom() + 1 : area.y;
    if (top + kNoticeMargin + box.y > area.GetBottom() + 1) top = area.y;
    notice_box_->SetSize(area.GetRight() + 1 - kNoticeMargin - box.x, top + kNoticeMargin, box.x, box.y);
    notice_box_->Layout();
    notice_box_->Raise();
}

void TerminalPane::PlaceRecovery() {
    // At the terminal's right, its text wrapped to a part of the terminal's
    // width, above the overlays (and under a link's notice): below the rows
    // the screen uses when there is room there, so that what the command
    // said last (why it failed, what to do) stays readable; else at the top,
    // over the oldest rows shown.
    const wxRect area = view_->GetRect();
    const int buttons = (recovery_restart_->IsShown() ? recovery_restart_->GetBestSize().x + kNoticePadding : 0) +
                        recovery_hide_->GetBestSize().x + kNoticePadding / 2;
    const int widest =
        std::max(std::min(area.width - 2 * kNoticeMargin, std::max(kRecoveryWidth, area.width * kRecoveryShare / 100)),
                 buttons + 2 * kNoticePadding + 1);
    // The label holds the text as wrapped last; the tooltip holds it whole.
    recovery_text_->SetLabel(recovery_text_->GetToolTipText());
    recovery_text_->Wrap(widest - buttons - 2 * kNoticePadding);
    recovery_bar_->GetSizer()->Layout();
    const wxSize best = recovery_bar_->GetSizer()->GetMinSize();
    const wxSize box(std::min(best.x, widest), best.y);
    int top = area.y + kNoticeMargin;
    const int below = area.y + kGridTop + UsedRows() * cell_height_ + kNoticeMargin;
    if (below + box.y + kNoticeMargin <= area.GetBottom() + 1) top = below;
    recovery_bar_->SetSize(area.GetRight() + 1 - kNoticeMargin - box.x, top, box.x, box.y);
    recovery_bar_->Layout();
    recovery_bar_->Raise();
}

int TerminalPane::UsedRows() const {
    int used = 0;
    screen_->Read([&](const terminal::model::Screen& screen) {
        used = std::min(screen.CursorPosition().row + 1, screen.Rows());
        terminal::model::Cell cell;
        for (int row = screen.Rows() - 1; row >= used; --row)
            for (int col = 0; col < screen.Cols(); ++col) {
                screen.GetCell(row, col, cell);
                if (cell.char_count > 0 && cell.chars[0] != ' ') {
                    used = row + 1;
                    return;
                }
            }
    });
    return used;
}

void TerminalPane::HideRecovery() {
    if (!recovery_bar_->IsShown()) return;
    recovery_bar_->Hide();
    RefreshReadiness();
    Layout();
}

void TerminalPane::HideNotice() {
    notice_timer_.Stop();
    notice_->Hide();
    notice_box_->Hide();
}

// ---------------------------------------------------------------- process

void TerminalPane::Start(wxString const& shell) {
    std::unique_ptr<terminal::application::SshPassword> none;
    StartProcess(shell.utf8_string(), {"-l"}, std::string(), none, std::string(), nullptr);
}

bool TerminalPane::IsRunning() const { return pty_->IsRunning(); }

bool TerminalPane::InputWaitsForStart() const {
    // Not started yet (a tab is made before its program starts), or between
    // one attach of a running session and the next: the program will read
    // them. Once its end is reported, or its start failed, nothing will.
    return !session_ended_ && !start_failed_ && !renderer_failed_ && !stop_requested_ && !held_elsewhere_;
}

bool TerminalPane::StartProcess(std::string const& program, std::vector<std::string> const& args,
                                std::string const& directory,
                                std::unique_ptr<terminal::application::SshPassword>& password,
                                std::string const& sshReadyToken, std::vector<std::string> const* environment) {
    if (pty_->IsRunning() || renderer_failed_) return false;

    saved_launch = terminal::application::ProcessLaunchSpec{};
    saved_launch.program = program;
    saved_launch.arguments = args;
    saved_launch.directory = directory;
    saved_launch.sshReadyToken = sshReadyToken;
    saved_launch.agent = agent;
    if (environment) saved_launch.environment = *environment;
    if (!reattaching_) {
        reattaches_ = 0;
        attach_failures_ = 0;
        reattach_replay_ = false;
        session_end_ = SessionEnd::Undecided;
    }
    held_elsewhere_ = false;

    ResetForRun(reattaching_);

    loading_state_ = true;
    PrepareSshStart(sshReadyToken, password != nullptr);
    loading_->SetKind(LoadingKind());
    loading_->SetText(LoadingLabel());
    loading_->RefreshLook();
    // A re-attach keeps the terminal in view: only a fresh start covers it;
    // an SSH pane shows its sign-in overlay instead.
    loading_->Show(!reattaching_ && !IsSshPane());
    Layout();

    terminal::application::ProcessLaunchSpec launch;
    launch.program = program;
    launch.arguments = args;
    launch.directory = directory;
    launch.environment = saved_launch.environment;
    // A session's client waits for the view's own size before the session
    // starts or attaches (no size: 0 x 0), and holds what is typed meanwhile
    // as typed.
    const bool session = !session_socket.empty();
    launch.rawTerminal = session;
    // A window that goes while it makes its session does not take the
    // session with it.
    launch.holdHangUp = session;
    const bool sized = view_measured_ || !session;
    // An end of the previous run that has not been handled yet is that
    // run's, not this one's.
    DropClient();
    bool started = pty_->Start(launch, sized ? screen_->Rows() : 0, sized ? screen_->Cols() : 0, cell_width_,
                               cell_height_, std::move(password));
    if (!started) readiness_ = 6;
    start_failed_ = !started;
    KeepPolling();
    RefreshReadiness();
    if (started) {
        // What was typed while it started goes to it now.
        view_->RetryInput();
    } else {
        view_->DiscardInput();
        FinishLoading();
        ShowRecovery(shared::Tr("Could not start the terminal. Check its settings and retry."));
    }
    return started;
}

void TerminalPane::ResetForRun(bool reattach) {
    session_ended_ = false;
    command_ended_ = false;
    if (ended_size_) {
        screen_->Resize(ended_size_->first, ended_size_->second);
        ended_size_.reset();
    }
    exit_reported_ = false;
    stop_requested_ = false;
    exit_pending_ = false;
    if (reattach) {
        // The same run goes on: its task, readiness and working mark stay;
        // the replay brings whatever changed meanwhile.
        ShowRecovery(wxString());
        return;
    }
    task_running_ = task_closed_ = task_ended_ = final_reported_ = false;
    tracker_dialect_ = dialect_;
    readiness_ = 0;
    tracker_paused_ = restored;
    ready_latch_ = false;
    ShowRecovery(wxString());
    if (working_) TurnWorkingOff();
}

// The session is stopped only when this pane's own client is attached (the
// owner asked the user before stopping a running agent) or when its command
// has ended anyway. A session whose client went while the agent runs on, or
// that another window serves, lives on: nobody asked to stop that agent.
void TerminalPane::EndSessionUnlessLive() {
    if (keep_session || session_socket.empty() || session_end_ != SessionEnd::Undecided) return;
    using terminal::application::SessionState;
    if (!pty_->IsRunning() && !command_ended_) {
        // Within a frame: a daemon that does not answer so soon may still
        // hold a running agent, so its session lives on (the window asks
        // again later, off the GUI thread, and forgets it if it ended).
        const SessionState state =
            terminal::application::ProbeSession(session_socket, terminal::application::kProbeWithinFrameMs).state;
        if (state == SessionState::Running || state == SessionState::HeldElsewhere) {
            session_end_ = SessionEnd::LivesOn;
            return;
        }
    }
    session_end_ = SessionEnd::Stopped;
    terminal::application::SendStopFrame(session_socket);
}

void TerminalPane::Stop() {
    readiness_ = 6;
    RefreshReadiness();
    EndSessionUnlessLive();
    task_running_ = false;
    task_closed_ = true;
    stop_requested_ = true;
    if (working_) TurnWorkingOff();
    FinishLoading();
    view_->DiscardInput();
    // A session that lives on loses only its client, which is let go: one
    // still making its session (launched a moment ago) finishes that first.
    if (keep_session && !session_socket.empty())
        pty_->RequestRelease();
    else
        pty_->RequestStop();
}

// ---------------------------------------------------------------- output path

void TerminalPane::SetReadPaused(bool paused) {
    if (flow_.paused == paused) return;
    flow_.paused = paused;
    ++(paused ? flow_.pauses : flow_.resumes);
    (paused ? flow_.pending_at_pause : flow_.pending_at_resume) = PendingOutputSizeLocked();
    pty_->SetReadPaused(paused);
}

void TerminalPane::UpdateReadPauseLocked() {
    const size_t pending = PendingOutputSizeLocked();
    const size_t above = pause_above_.load();
    if (!flow_.paused) {
        if (pending > above) SetReadPaused(true);
    } else if (pending < above / 2) {
        SetReadPaused(false);
    }
}

terminal::model::Screen* TerminalPane::GetScreen() const { return &screen_->Caught(); }

TerminalPane::FlowCounters TerminalPane::Flow() const {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return flow_;
}

void TerminalPane::OnOutput(char const* data, size_t length) {
    if (!data || length == 0) return;
    remote_->Output(data, length);
    {
        std::unique_lock<std::mutex> lock(pending_mutex_);
        CompactPendingOutputLocked();
        if (PendingOutputSizeLocked() == 0) pending_since_ = std::chrono::steady_clock::now();
        pending_.append(data, length);
        size_t unconsumed = PendingOutputSizeLocked();
        if (unconsumed > flow_.peak_pending) flow_.peak_pending = unconsumed;
        UpdateReadPauseLocked();
        // A hidden terminal's batch goes once it is full, not only when its time is up.
        const bool batch_full = batch_waiting_ && unconsumed >= kHiddenBatchBytes;
        if (drain_posted_ && !batch_full) return;
        drain_posted_ = true;
        batch_waiting_ = false;
    }
    CallAfter([this] { DrainOutput(); });
}

void TerminalPane::DropClient() {
    // The reader has delivered the run's end when this returns; counting a
    // new run makes that end (still queued) a stale one. A session's client
    // is let go: the session is not what goes.
    if (!session_socket.empty())
        pty_->Release();
    else
        pty_->Stop();
    ++run_;
}

void TerminalPane::OnExit(int code) {
    remote_->Exit(code);
    const unsigned run = run_.load();
    CallAfter([this, code, run] {
        if (run == run_.load()) OnProcessEnd(code);
    });
}

size_t TerminalPane::PendingOutputSizeLocked() const { return pending_.size() - consumed_; }

void TerminalPane::CompactPendingOutputLocked() {
    if (consumed_ == 0) return;
    if (consumed_ >= pending_.size()) {
        if (pending_.capacity() > kKeptBuffer)
            std::string().swap(pending_);
        else
            pending_.clear();
        consumed_ = 0;
    } else if (consumed_ >= kCompactOffset && consumed_ >= pending_.size() - consumed_) {
        pending_.erase(0, consumed_);
        consumed_ = 0;
    }
}

std::string TerminalPane::TakePendingOutputLocked(size_t max) {
    size_t n = std::min(PendingOutputSizeLocked(), max);
    std::string chunk = pending_.substr(consumed_, n);
    consumed_ += n;
    CompactPendingOutputLocked();
    drain_posted_ = PendingOutputSizeLocked() > 0;
    UpdateReadPauseLocked();
    return chunk;
}

void TerminalPane::DrainOutput() {
    if (!view_->IsReady() || view_->IsWriteInFlight()) {
        // The page's "ready" or "ack:" resumes the chain; keep it marked as posted.
        std::lock_guard<std::mutex> lock(pending_mutex_);
        drain_posted_ = true;
        return;
    }
    // A shown terminal writes when it likes; a hidden one in its turn.
    const bool shown = Shown();
    if (shown) Scheduler().TurnEnded(this);
    std::string chunk;
    {
        std::unique_lock<std::mutex> lock(pending_mutex_);
        batch_waiting_ = false;
        if (!shown && PendingOutputSizeLocked() > 0 && !Scheduler().HoldsTurn(this)) {
            // Hidden, output goes in batches: each write costs the shared web
            // process (and this thread) as much again as the bytes it carries
            // when they are few, and nobody looks.
            const auto waited = std::chrono::steady_clock::now() - pending_since_;
            if (PendingOutputSizeLocked() < kHiddenBatchBytes && waited < kHiddenBatchWait) {
                drain_posted_ = true;  // the batch timer, or the batch filling up, resumes the chain
                batch_waiting_ = true;
                lock.unlock();
                if (!batch_timer_.IsRunning())
                    batch_timer_.StartOnce(
                        static_cast<int>(
                            std::chrono::ceil<std::chrono::milliseconds>(kHiddenBatchWait - waited).count()) +
                        1);
                return;
            }
            lock.unlock();
            const bool turn = Scheduler().RequestTurn(this);
            lock.lock();
            if (!turn) {
                drain_posted_ = true;  // TakeTurn resumes the chain
                return;
            }
        }
        chunk = TakePendingOutputLocked(pace_.WriteSize(shown, !shown && Scheduler().UserTyping()));
    }
    if (chunk.empty() && !shown) Scheduler().TurnEnded(this);
    // A ready-token start without sign-in overlay that failed: show what it said.
    if (chunk.empty() && exit_pending_ && !IsSshPane() && ssh_matcher_ && !ssh_matcher_->Matched()) {
        chunk = ssh_matcher_->TakeHeld();
        ssh_matcher_.reset();
    }
    if (!chunk.empty()) {
        if (ssh_matcher_ && !ssh_matcher_->Matched()) {
            DrainSshChunk(chunk);
            return;
        }
        WriteToRenderer(chunk);
        return;
    }
    if (exit_pending_) {
        exit_pending_ = false;
        FinishRun();
    }
}

// A hidden page lags its program by its turns' spacing, and shown again it
// draws the screen it has, whole, in its first frame: output written after
// that comes in a second frame, at the spacing the costly first one taught
// the page. Written before the page is shown (the web process takes the
// write before it hears of the showing), the first frame is already the
// latest screen. One write, as large as a shown page's: a bigger backlog
// follows once the page is shown.
void TerminalPane::WriteBeforeShown() {
    if (!view_ || !view_->IsReady() || view_->IsWriteInFlight() || Shown()) return;
    if (ssh_matcher_ && !ssh_matcher_->Matched()) return;
    std::string chunk;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        if (PendingOutputSizeLocked() == 0) return;
        batch_waiting_ = false;
        chunk = TakePendingOutputLocked(pace_.WriteSize(true, false));
    }
    if (!chunk.empty()) WriteToRenderer(chunk);
}

void TerminalPane::WriteToRenderer(std::string const& chunk) {
    screen_->Feed(chunk);
    if (view_->Write(chunk)) {
        bool more = false;
        {
            std::lock_guard<std::mutex> lock(pending_mutex_);
            ++flow_.chunks_written;
            flow_.bytes_written += chunk.size();
            more = PendingOutputSizeLocked() > 0;
        }
        pace_.Wrote(chunk.size(), more, std::chrono::steady_clock::now());
    } else {
        Scheduler().TurnEnded(this);
    }
}

bool TerminalPane::Shown() const { return IsShownOnScreen(); }

bool TerminalPane::WriteInFlight() const { return view_ && view_->IsWriteInFlight(); }

bool TerminalPane::Busy() const {
    if (!view_ || !view_->IsReady()) return false;
    if (view_->IsWriteInFlight()) return true;
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return PendingOutputSizeLocked() > 0;
}

void TerminalPane::TakeTurn() { DrainOutput(); }

void TerminalPane::EndOutputTurn() { Scheduler().TurnEnded(this); }

void TerminalPane::QueueDrain() {
    std::weak_ptr<bool> alive = alive_;
    CallAfter([this, alive] {
        if (!alive.expired() && *alive.lock()) DrainOutput();
    });
}

bool TerminalPane::Write(std::string const& bytes) {
    if (IsSshPane() && (IsLoading() || IsSshLoginVisible())) return false;
    if (!pty_->Write(bytes)) return false;
    remote_->LocalInput(bytes);
    if (bytes.find_first_of(std::string("\x03\n\r\x1b", 4)) != std::string::npos) {
        if (readiness_ == 2) readiness_ = 0;
        RefreshReadiness();
    }
    return true;
}

void TerminalPane::OnSizeReport(int rows, int cols, int cellWidth, int cellHeight) {
    cell_width_ = cellWidth;
    cell_height_ = cellHeight;
    view_measured_ = true;
    // An ended session's screen keeps the size it ended with: the notice
    // above the terminal takes a few rows, and reflowing the last screen
    // for a process that is gone only risks the model (and changes the tail
    // lines a pipeline takes). The next start applies the new size.
    if (session_ended_) {
        ended_size_ = {rows, cols};
        return;
    }
    screen_->Resize(rows, cols);
    pty_->Resize(rows, cols, cellWidth, cellHeight);
    remote_->Resize(rows, cols);
}

void TerminalPane::PressAboveGrid(wxWindow* from, wxMouseEvent& event) {
    event.Skip();
    if (!view_ || !agent) return;
    const wxPoint at = view_->ScreenToClient(from->ClientToScreen(event.GetPosition()));
    if (at.y >= 0 || at.y < -kStatusRowHeight || at.x < 0 || at.x >= view_->GetClientSize().x) return;
    const wxEventType type = event.GetEventType();
    const int button = event.LeftDown() || event.LeftUp() ? 0 : event.MiddleDown() || event.MiddleUp() ? 1 : 2;
    const bool down = type == wxEVT_LEFT_DOWN || type == wxEVT_MIDDLE_DOWN || type == wxEVT_RIGHT_DOWN;
    view_->PressAboveGrid(button, at.x, down, event.ShiftDown(), event.ControlDown(), event.AltDown());
}

void TerminalPane::OnPageReady() {
    renderer_recoveries_ = 0;
    // The page reports its grid's size before it says it is ready, when its
    // view has room to measure. One that has none yet (laid out nowhere)
    // gives its session the default size rather than keep it waiting.
    if (!view_measured_ && !session_socket.empty() && pty_->IsRunning())
        pty_->Resize(screen_->Rows(), screen_->Cols(), cell_width_, cell_height_);
    if (loading_state_) {
        loading_->SetText(LoadingLabel());
        loading_->RefreshLook();
    } else {
        FinishLoading();
    }
    DrainOutput();
}

void TerminalPane::OnWriteAcknowledged() {
    pace_.Taken(std::chrono::steady_clock::now(), view_->LastWriteTaskTime());
    pause_above_ = pace_.PauseAbove(Shown());
    Scheduler().WriteTaken(this, pace_.WrittenAt());
    Scheduler().TurnEnded(this);
    if (!SshAwaitingReady()) FinishLoading();
    // The last of a run's output drained ends the run, and whoever hears of
    // that may close this pane on the spot.
    const auto alive = alive_;
    DrainOutput();
    if (!*alive) return;
    if (Shown()) Scheduler().ShownWriteTaken(!Busy());
}

void TerminalPane::OnNotice(wxString const& text) {
    notice_text_ = text;
    notice_->SetName(text);
    notice_->Show();
    notice_box_->Show();
    PlaceNotice();
    notice_box_->Refresh();
    notice_timer_.StartOnce(6000);
}

// ---------------------------------------------------------------- file links

namespace {

std::optional<editor::domain::FileLink> ResolveLink(wxString const& reference, std::string const& directory) {
    const std::string base = directory.empty() ? wxGetCwd().utf8_string() : directory;
    return editor::domain::ResolveFileLink(reference.utf8_string(), base, wxGetHomeDir().utf8_string());
}

}  // namespace

wxString TerminalPane::ResolveFileLink(wxString const& reference, std::string const& directory) {
    auto link = ResolveLink(reference, directory);
    return link ? wxString::FromUTF8(link->path) : wxString();
}

bool TerminalPane::IsOpenableLinkTarget(wxString const& path) {
    struct stat info {};
    if (::stat(path.utf8_string().c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return false;
    return (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

bool TerminalPane::OpenFileLink(wxString const& reference) {
    if (IsSshPane() || shared_control) return false;
    auto link = ResolveLink(reference, !saved_launch.directory.empty() ? saved_launch.directory : work_folder);
    if (!link) return false;
    const wxString path = wxString::FromUTF8(link->path);
    if (!IsOpenableLinkTarget(path)) {
        struct stat info {};
        if (::stat(link->path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
            OnNotice(wxString::Format(shared::Tr("File not found: %s"), path));
        return false;
    }
    auto open = on_open_file;
    return open && open(path, link->line, link->column);
}

void TerminalPane::OpenWebLink(wxString const& url) {
    // The opener tells only a moment later that no browser opened.
    std::weak_ptr<bool> alive = alive_;
    auto failed = [this, alive] {
        if (!alive.expired() && *alive.lock()) OnNotice(shared::Tr("Could not open the browser for this link."));
    };
    if (!platform::OpenInBrowser(url, failed)) failed();
}

// ---------------------------------------------------------------- text tail

std::size_t TerminalPane::ScrollbackLines() const {
    std::size_t lines = 0;
    if (screen_) screen_->Read([&](const terminal::model::Screen& screen) { lines = screen.ScrollbackSize(); });
    return lines;
}

std::string TerminalPane::TailLines(int n) const {
    std::string result;
    if (n <= 0 || !screen_) return result;
    // Everything shown so far is in the model first.
    screen_->Read([&](const terminal::model::Screen& screen) {
        if (screen.Rows() <= 0 || screen.Cols() <= 0) return;
        const size_t scrollback = screen.ScrollbackSize();
        const size_t rows = static_cast<size_t>(screen.Rows());
        const size_t total = scrollback + rows;
        const size_t first = total < static_cast<size_t>(n) ? 0 : total - static_cast<size_t>(n);
        terminal::model::Cell cell;
        for (size_t i = first; i < total; ++i) {
            std::string line;
            if (i < scrollback) {
                terminal::model::ScrollbackLine stored;
                if (!screen.GetScrollbackLine(i, stored)) continue;
                for (const auto& c : stored.cells) AppendCell(line, c);
            } else {
                int row = static_cast<int>(i - scrollback);
                for (int col = 0; col < screen.Cols(); ++col) {
                    screen.GetCell(row, col, cell);
                    AppendCell(line, cell);
                }
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (!result.empty()) result += '\n';
            result += line;
        }
    });
    return result;
}

// ---------------------------------------------------------------- look

void TerminalPane::RefreshTheme() {
    const shared::Theme& theme = shared::currentTheme;
    RefreshReadiness();
    SetBackgroundColour(theme.windowBackground);
    screen_->SetDefaults(ToModel(theme.text), ToModel(theme.windowBackground));
    view_->ApplyTheme();
    notice_->SetForegroundColour(theme.text);
    notice_->SetBackgroundColour(theme.panelBackground);
    notice_box_->Refresh();
    remote_status_->SetForegroundColour(theme.dimText);
    recovery_text_->SetForegroundColour(theme.text);
    recovery_text_->SetBackgroundColour(theme.panelBackground);
    recovery_bar_->SetBackgroundColour(theme.panelBackground);
    recovery_bar_->Refresh();
    submitted_content_->SetBackgroundColour(theme.windowBackground);
    submitted_content_->SetForegroundColour(theme.text);
    if (device_controls_) device_controls_->RefreshTheme();
    Refresh();
}

void TerminalPane::ShowSubmittedMessage(wxString const& text) {
    submitted_content_->SetValue(text);
    submitted_strip_->Show(!text.empty());
    Layout();
    Update();
}

void TerminalPane::CopySelection() { view_->CopySelection(); }
void TerminalPane::PasteClipboard() { view_->PasteClipboard(); }
void TerminalPane::SelectAll() { view_->SelectAll(); }
bool TerminalPane::OwnsTerminalFocus() const { return view_->OwnsFocus(); }
void TerminalPane::SetOnCloseRequest(std::function<void()> callback) { view_->on_close_request = std::move(callback); }
void TerminalPane::SetOnTabNavigation(std::function<void(int)> callback) {
    view_->on_tab_navigation = std::move(callback);
}

}  // namespace ui
