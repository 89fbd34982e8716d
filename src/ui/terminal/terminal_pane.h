#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/timer.h>

#include "agents/domain/provider.h"
#include "agents/model/subagent_state.h"
#include "terminal/application/pty_session.h"
#include "terminal/application/session_socket.h"
#include "terminal/application/ssh_password.h"
#include "terminal/domain/task_progress.h"
#include "terminal/model/drain_pace.h"
#include "terminal/model/hardware_connection.h"
#include "terminal/model/output_scheduler.h"
#include "terminal/model/remote_config.h"

class wxStaticText;
class wxBoxSizer;

namespace terminal::model {
class Screen;
class SshReadyMatcher;
}  // namespace terminal::model
namespace terminal::application {
class DeviceControl;
class RemoteSession;
class ScreenFeeder;
struct RemoteStatus;
}  // namespace terminal::application

namespace ui {

class DeviceControls;
class ModernButton;
class FormTextCtrl;
class TerminalWebView;
class TerminalLoadingIndicator;
class SshLogin;

// Reader-thread entry points handed to the pty session (the pane is the context).
void OnPtyOutputStatic(char const* data, unsigned long length, void* user);
void OnPtyExitStatic(int code, void* user);

// One terminal: a program in a pseudo-terminal, its output mirrored into a
// headless screen and written to the renderer page one acknowledged chunk at
// a time, typed input sent back, and what the program reports (readiness,
// task progress, exit) turned into labels, recovery texts and callbacks.
// Terminals that are not shown write their pages in turns (see
// terminal::model::OutputScheduler), so that they never hold up the one the
// user looks at.
class TerminalPane : public wxPanel, private terminal::model::OutputScheduler::Terminal {
public:
    // Flow-control bookkeeping, readable by tests and diagnostics.
    struct FlowCounters {
        std::size_t pauses = 0;             // reading paused (transitions)
        std::size_t resumes = 0;            // reading resumed (transitions)
        bool paused = false;                // reading is paused now
        std::size_t peak_pending = 0;       // largest unconsumed backlog seen
        std::size_t pending_at_pause = 0;   // backlog when reading last paused
        std::size_t pending_at_resume = 0;  // backlog when reading last resumed
        std::size_t chunks_written = 0;
        std::size_t bytes_written = 0;
    };

    // Output goes to the page in writes of what it takes in a few
    // milliseconds, and reading pauses while more waits than the page takes
    // in a tenth of a second (terminal::model::DrainPace).
    static constexpr std::size_t kCompactOffset = 0x80000;
    // A drained output buffer larger than this goes back to the allocator:
    // one burst on a slow page must not stay with the pane.
    static constexpr std::size_t kKeptBuffer = 0x10000;
    // A hidden terminal hands its page what came within kHiddenBatchWait, or
    // kHiddenBatchBytes as soon as that much waits, in one write.
    static constexpr std::chrono::milliseconds kHiddenBatchWait{1000};
    static constexpr std::size_t kHiddenBatchBytes = 0x10000;
    // Consecutive re-attaches that never reached their replay before a lost
    // connection is reported as an ordinary exit; every attach that gets its
    // replay starts the count again.
    static constexpr int kMaxReattaches = 3;
    // Views made again in a row for a session whose renderer failed (its web
    // process died, or its page did not start in time) before one got ready;
    // past it the failure is shown and the session is left running.
    static constexpr int kMaxRendererRecoveries = 3;
    // Written ahead of a re-attach's replay: the replay then replaces what the
    // page and the screen show (reset, home, clear screen, clear scrollback).
    static constexpr const char* kClearForReplay =
        "\x1b"
        "c\x1b[H\x1b[2J\x1b[3J";

    explicit TerminalPane(wxWindow* parent);
    ~TerminalPane() override;

    bool Layout() override;

    // ---- process ----
    void Start(wxString const& shell);
    bool StartProcess(std::string const& program, std::vector<std::string> const& args, std::string const& directory,
                      std::unique_ptr<terminal::application::SshPassword>& password, std::string const& sshReadyToken,
                      std::vector<std::string> const* environment);
    // Runs the system's ssh against `connection` behind the sign-in overlay
    // (terminal_pane_ssh.cpp); the terminal shows once the remote side
    // printed its ready marker.
    bool StartSsh(terminal::model::HardwareConnection const& connection,
                  std::unique_ptr<terminal::application::SshPassword> password);
    void FailSsh(wxString const& message);
    void SetRaspberryPi(bool raspberryPi);
    void Stop();
    // The owner stopped this pane's session through its socket while no
    // client of the pane was attached: closing the pane forgets it.
    void ForgetStoppedSession() { session_end_ = SessionEnd::Stopped; }
    bool IsRunning() const;

    // ---- output and input ----
    void OnOutput(char const* data, size_t length);
    void OnExit(int code);
    void DrainOutput();
    // The pane is about to be shown (its tab selected): output waiting for
    // the page goes to it now, while it is still hidden.
    void WriteBeforeShown();
    size_t PendingOutputSizeLocked() const;
    void CompactPendingOutputLocked();
    std::string TakePendingOutputLocked(size_t max);
    bool Write(std::string const& bytes);
    FlowCounters Flow() const;

    std::string TailLines(int n) const;
    // Lines the screen model keeps above its screen, once it has taken
    // everything shown so far (it starts again empty when it skips output
    // it could not keep up with).
    std::size_t ScrollbackLines() const;
    void RefreshTheme();
    void ShowSubmittedMessage(wxString const& text);
    void CopySelection();
    void PasteClipboard();
    void SelectAll();
    bool OwnsTerminalFocus() const;
    void SetOnCloseRequest(std::function<void()> callback);
    void SetOnTabNavigation(std::function<void(int)> callback);

    // ---- readiness, tasks, restart ----
    void SetAgentProvider(agents::domain::Provider provider);
    int Readiness() const;
    std::string AgentStatus() const;
    void RefreshReadiness();
    void OnTaskProgress(terminal::domain::TaskProgress progress);
    void SetActive(bool working);
    void FinishLoading();
    void ShowRecovery(wxString const& text);
    void SetOnRestartRequest(std::function<void()> callback);
    void RequestRestart();
    bool HasRestartCallback() const { return static_cast<bool>(restart_callback_); }
    bool RestartRequested() const { return restart_requested_; }
    bool CanRestart() const { return HasRestartCallback() && !restart_requested_; }
    // Whether the notice of an ended session carries a restart button of its
    // own; a tab set that has one in its header says no.
    void SetRestartInNotice(bool offer) { restart_in_notice_ = offer; }
    bool IsLoading() const;
    bool IsSshLoginVisible() const;
    // What ssh has said so far that the sign-in holds back (nothing once the
    // remote side is ready): where a sign-in that takes long stands.
    std::string SshHeldOutput() const;
    // The keyboard goes to the terminal itself (or to the SSH sign-in's
    // password field while that shows), not merely to the pane's first child.
    void SetFocus() override;
    bool IsSshPane() const { return ssh_connection.has_value(); }
    bool IsWorking() const { return working_; }
    const std::string& Dialect() const { return dialect_; }

    // Sharing with a remote viewer (terminal_pane_sharing.cpp).
    void SetOnRemoteRequest(std::function<void()> callback);
    bool ConnectRemote(terminal::model::RemoteConfig const& config, std::string& error);
    void DisconnectRemote();
    void UpdateRemoteStatus();
    terminal::application::RemoteStatus RemoteSharingStatus() const;

    TerminalWebView* WebView() const { return view_; }
    // The screen model once it has taken everything shown so far; for tests
    // and diagnostics, while no output flows.
    terminal::model::Screen* GetScreen() const;
    // Re-attaches made after lost connections in the current run.
    int ReattachCount() const { return reattaches_; }
    // Views made again after renderer failures, in all.
    int RendererRecoveries() const { return renderer_recoveries_total_; }
    // The pane's session is served to another client (another window of
    // this application); the pane shows so instead of an exit.
    bool SessionHeldElsewhere() const { return held_elsewhere_; }
    // The pane let its session live on when it stopped or closed (its client
    // had gone while the agent still runs): the saved session stays.
    bool SessionLivesOn() const { return session_end_ == SessionEnd::LivesOn; }

    // ---- owner's members ----
    terminal::application::ProcessLaunchSpec saved_launch;
    // The folder the program works in when its start names none: an attach
    // client runs anywhere, while the agent it shows works in its checkout.
    // Relative file links resolve against the start's folder, else this one.
    std::string work_folder;
    std::shared_ptr<terminal::application::DeviceControl> shared_control;
    // Engaged by the first StartSsh: the pane is an SSH pane for good.
    std::optional<terminal::model::HardwareConnection> ssh_connection;
    std::string session_socket;
    bool keep_session = false;
    bool restored = false;
    bool replaying = false;
    bool agent = false;

    std::function<void(std::vector<agents::model::Subagent> const&)> on_subagents;
    std::function<void(std::shared_ptr<terminal::application::DeviceControl>, wxString const&, std::string const&)>
        on_device_controls;
    std::function<void()> on_agent_ready;
    std::function<void(std::string const&, bool)> on_device_identity;
    std::function<void(int)> on_exit;
    std::function<void(bool)> on_activity;
    std::function<void(terminal::domain::TaskResult)> on_task_result;
    // The sharing status changed (connecting, connected, ended or not shared).
    std::function<void()> on_remote_status;
    // A sharing the user did not end is over: it never connected, or the
    // server ended it or reported an error. `reason` is translated, and is
    // the server's own text when it sent one. Once per connection.
    std::function<void(bool connected, wxString const& reason)> on_remote_ended;
    // Opens a file from a terminal link in the application's editor at a
    // 1-based line and column (0: none given); false when it cannot. Unset:
    // links are refused. Only regular, non-executable files reach it.
    std::function<bool(wxString const& path, int line, int column)> on_open_file;

    // The path a "file:" link names (without a ":line:column" suffix),
    // resolved against `directory` (the process's working folder when empty);
    // empty when the link is not a local file.
    static wxString ResolveFileLink(wxString const& reference, std::string const& directory);
    // A link target may be opened only when it is a regular, non-executable file.
    static bool IsOpenableLinkTarget(wxString const& path);
    // Handles a "file:" link from the page as a click would; true when opened.
    // A file that does not exist is said so in the pane's notice. A pane
    // whose program runs on a device (an SSH pane, a device tool's terminal)
    // names the device's files: none is opened here.
    bool OpenFileLink(wxString const& reference);
    // Opens a web address from the page in the desktop's browser; a browser
    // that cannot be opened is said so in the pane's notice.
    void OpenWebLink(wxString const& url);
    DeviceControls* DeviceControlsPanel() const { return device_controls_; }
    // Whether the pane's poll timer runs (it rests while nothing it watches can change).
    bool Polling() const;

private:
    void BuildWindows();
    void WireWebView();
    void OnSizeReport(int rows, int cols, int cellWidth, int cellHeight);
    void OnPageReady();
    void OnWriteAcknowledged();
    void OnNotice(wxString const& text);
    void PlaceNotice();
    void HideNotice();
    void PlaceRecovery();
    // The screen's rows down to the last one holding text or the cursor.
    int UsedRows() const;
    // The user put the recovery notice away (it comes back with the next one).
    void HideRecovery();
    // Keeps the status row's height in an agent's pane, so that its contents
    // come and go without a resize (notices show over the terminal).
    void ReserveStatusRow();
    void OnReplay(bool started);
    void OnTitle(std::string const& title);
    void OnAgentState(std::string const& dialect, std::string const& word);
    void OnTaskCancel();
    void OnRendererFailure(wxString const& reason);
    // Ends the program in the pseudo-terminal without its end being handled
    // as this pane's: the run it belonged to is over.
    void DropClient();
    bool CanRecoverRenderer() const;
    void RecoverRenderer();
    // A new web view in place of the current one, wired as the first was.
    void ReplaceView();
    void MakeView();
    void ClearViewCallbacks();
    void OnProcessEnd(int code);
    void ReportProcessEnd(int code);
    // What the session's daemon said after this pane's client ended: true
    // when the pane attached again or shows the session held elsewhere,
    // false when an exit (with `code`) is to be reported.
    bool SettleLostConnection(terminal::application::SessionProbe const& probe, int& code);
    void FinishRun();
    bool HandleLostConnection(int& code);
    void Reattach();
    void ShowHeldElsewhere();
    void EndSessionUnlessLive();
    void OnPoll(wxTimerEvent& event);
    bool TrackerUpdate(std::string const& dialect, std::string const& word);
    void ReportResult(terminal::domain::TaskResult result);
    void SetWorking(bool working, bool checkRun);
    void TurnWorkingOff();
    void SetReadPaused(bool paused);
    void ResetForRun(bool reattach);
    void WriteToRenderer(std::string const& chunk);
    void QueueDrain();
    // Pauses or resumes reading the program by what waits for the page.
    // The pending mutex is held.
    void UpdateReadPauseLocked();
    // A write of a view that failed is never taken: its turn ends now.
    void EndOutputTurn();
    // Turns (terminal::model::OutputScheduler::Terminal).
    bool Shown() const override;
    bool Busy() const override;
    void TakeTurn() override;
    bool WriteInFlight() const override;
    // SSH (terminal_pane_ssh.cpp).
    void BuildSshLogin();
    void PrepareSshStart(std::string const& token, bool passwordGiven);
    int LoadingKind() const;
    wxString LoadingLabel() const;
    bool SshAwaitingReady() const;
    void DrainSshChunk(std::string const& chunk);
    bool SshInputAllowed() const;
    // Typed keys wait for the program (true) rather than go nowhere.
    bool InputWaitsForStart() const;
    void PressAboveGrid(wxWindow* from, wxMouseEvent& event);
    bool FinishSshLoading();
    bool EndSshAttempt();
    void PollSsh();
    void CreateDeviceControls();
    // Sharing (terminal_pane_sharing.cpp).
    void PollRemoteResize();
    // The poll timer: one pass after anything it shows may have changed, and
    // on only while something it watches changes by itself.
    bool PollNeeded() const;
    void KeepPolling();

    std::unique_ptr<terminal::application::PtySession> pty_;
    std::unique_ptr<terminal::application::RemoteSession> remote_;
    std::unique_ptr<terminal::application::ScreenFeeder> screen_;

    TerminalWebView* view_ = nullptr;
    TerminalLoadingIndicator* loading_ = nullptr;
    TerminalLoadingIndicator* activity_ = nullptr;
    SshLogin* ssh_login_ = nullptr;
    wxPanel* notice_box_ = nullptr;
    wxStaticText* notice_ = nullptr;
    wxString notice_text_;
    wxPanel* remote_strip_ = nullptr;
    wxStaticText* remote_status_ = nullptr;
    ModernButton* remote_button_ = nullptr;
    wxPanel* recovery_bar_ = nullptr;
    wxStaticText* recovery_text_ = nullptr;
    ModernButton* recovery_restart_ = nullptr;
    ModernButton* recovery_hide_ = nullptr;
    bool restart_in_notice_ = true;
    wxPanel* submitted_strip_ = nullptr;
    FormTextCtrl* submitted_content_ = nullptr;
    wxStaticText* readiness_label_ = nullptr;
    wxBoxSizer* status_row_ = nullptr;
    wxBoxSizer* terminal_row_ = nullptr;
    wxBoxSizer* main_sizer_ = nullptr;
    wxTimer poll_timer_;
    wxTimer notice_timer_;
    wxTimer batch_timer_;  // a hidden terminal's next batch of output

    // Pending output, shared with the reader thread.
    mutable std::mutex pending_mutex_;
    std::string pending_;
    size_t consumed_ = 0;
    std::chrono::steady_clock::time_point pending_since_{};  // when the oldest pending byte came
    bool drain_posted_ = false;
    bool batch_waiting_ = false;  // a hidden terminal's batch is filling (its timer runs)
    FlowCounters flow_;
    // What the pending output may grow to before reading pauses (set from
    // the page's pace on the GUI thread, read by the reader thread).
    // Until the page has taken a write, and so told its pace: little, so
    // that a program that starts with a flood (nine at once, in tabs not
    // shown) waits in its session host rather than keep every processor
    // busy filling queues before the page has drawn anything.
    std::atomic<std::size_t> pause_above_{terminal::model::DrainPace::kSmallestBehind};
    terminal::model::DrainPace pace_;

    int cell_width_ = 8;
    int cell_height_ = 16;
    bool loading_state_ = false;
    bool stop_requested_ = false;
    bool exit_pending_ = false;
    bool session_ended_ = false;                     // its process ended; the screen keeps its size
    // The session's daemon told this pane that its command ended (its exit
    // code came, or it answered so when asked): nothing runs there any more,
    // however slowly the daemon answers later.
    bool command_ended_ = false;
    bool start_failed_ = false;                      // the last start could not run its program
    bool view_measured_ = false;                     // the page has reported its grid's size
    std::optional<std::pair<int, int>> ended_size_;  // rows, cols the view reported since
    int exit_code_ = -1;
    bool exit_reported_ = false;
    bool restart_requested_ = false;
    bool renderer_failed_ = false;
    int reattaches_ = 0;
    int attach_failures_ = 0;
    int renderer_recoveries_ = 0;  // in a row, since a view last got ready
    int renderer_recoveries_total_ = 0;
    // Counts the pseudo-terminal runs: the end of a run that has since been
    // replaced (a client dropped for a new view) is not this pane's end.
    std::atomic<unsigned> run_{0};
    bool reattaching_ = false;
    bool held_elsewhere_ = false;
    // Between a re-attach and the end of its replay: progress reports are
    // only noted (the last one), then applied once the replay is through.
    bool reattach_replay_ = false;
    int replay_progress_ = -1;
    // What became of the session when the pane stopped or closed.
    enum class SessionEnd { Undecided, Stopped, LivesOn };
    SessionEnd session_end_ = SessionEnd::Undecided;

    // Readiness tracker.
    int readiness_ = 0;
    std::string tracker_dialect_;
    bool tracker_paused_ = false;

    std::string dialect_;
    bool codex_ = false;
    bool ready_latch_ = false;
    bool working_ = false;
    bool task_running_ = false;
    bool task_closed_ = false;
    bool task_ended_ = false;
    bool final_reported_ = false;
    bool last_task_failed_ = false;
    bool live_task_ = false;

    // SSH state.
    std::unique_ptr<terminal::model::SshReadyMatcher> ssh_matcher_;
    std::string ssh_token_;
    bool ssh_failed_ = false;
    bool shell_marker_pending_ = false;
    wxString ssh_failure_;
    std::chrono::steady_clock::time_point ssh_started_;
    std::shared_ptr<terminal::application::DeviceControl> device_control_;
    // Created for every SSH session and kept hidden; it still reports the
    // device's identity once the connection is up.
    DeviceControls* device_controls_ = nullptr;

    std::function<void()> restart_callback_;
    std::function<void()> remote_callback_;
    // The current connection's end is still to be reported.
    bool remote_end_pending_ = false;
    std::string subagent_signature_;
    std::shared_ptr<bool> alive_;
};

}  // namespace ui
