// What the terminal pane knows and reports about its program: readiness,
// the working indicator, task results, the end of the run, renderer failure,
// restart, and the 100 ms poll.

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "agents/application/subagent_reader.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "terminal/application/remote_session.h"
#include "terminal/application/session_socket.h"
#include "ui/session_probe_later.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_loading_indicator.h"
#include "ui/terminal/ssh_login.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"

#include <unistd.h>

namespace ui {

using terminal::application::RemoteState;
using terminal::domain::TaskProgress;
using terminal::domain::TaskResult;

void TerminalPane::SetAgentProvider(agents::domain::Provider provider) {
    using agents::domain::Provider;
    agent = true;
    codex_ = provider == Provider::openai;
    switch (provider) {
        case Provider::openai:
            dialect_ = "codex";
            break;
        case Provider::anthropic:
            dialect_ = "claude";
            break;
        case Provider::pi:
            dialect_ = "pi";
            break;
        case Provider::deepseek:
        case Provider::minimax:
        case Provider::google:
        case Provider::opencode:
        case Provider::local:
            dialect_ = "opencode";
            break;
        case Provider::copilot:
        case Provider::ollama:
        case Provider::meta:
            dialect_.clear();
            break;
        default:
            break;
    }
    tracker_dialect_ = dialect_;
    tracker_paused_ = restored;
    readiness_ = 0;
    RefreshReadiness();
}

int TerminalPane::Readiness() const { return pty_->IsRunning() ? readiness_ : 6; }

std::string TerminalPane::AgentStatus() const {
    if (!pty_->IsRunning()) return "stopped";
    switch (readiness_) {
        case 1:
            return "initialized";
        case 2:
            return "ready";
        case 3:
            return "active";
        case 4:
            return "waiting";
        case 5:
            return "failed";
        case 6:
            return "stopped";
        default:
            return "unverified";
    }
}

void TerminalPane::RefreshReadiness() {
    if (!readiness_label_) return;
    const bool running = pty_->IsRunning();
    wxString text;
    if (!running) {
        text = shared::Tr("Stopped");
    } else {
        switch (readiness_) {
            case 2:
                text = shared::Tr("Ready");
                break;
            case 4:
                text = shared::Tr("Waiting");
                break;
            case 5:
                text = shared::Tr("Failed");
                break;
            case 6:
                text = shared::Tr("Stopped");
                break;
            default:
                break;
        }
    }
    readiness_label_->SetLabel(text);
    readiness_label_->SetForegroundColour(running && readiness_ == 2 ? shared::currentTheme.success
                                                                     : shared::currentTheme.dimText);
    readiness_label_->SetToolTip(shared::Tr(
        "Ready means the client reported idle. It does not guarantee authentication, quota, or the next request will "
        "succeed."));
    const bool show = agent && !text.empty() && !recovery_bar_->IsShown();
    if (readiness_label_->IsShown() != show) {
        readiness_label_->Show(show);
    }
    ReserveStatusRow();
    Layout();
    if (agent && running && readiness_ == 2 && !ready_latch_) {
        ready_latch_ = true;
        auto callback = on_agent_ready;
        if (callback) callback();
    }
}

bool TerminalPane::TrackerUpdate(std::string const& dialect, std::string const& word) {
    if (tracker_dialect_.empty() || dialect != tracker_dialect_ || tracker_paused_ || readiness_ == 6) return false;
    int next = readiness_;
    if (word == "initialized") {
        if (readiness_ != 0) return false;
        next = 1;
    } else if (word == "ready") {
        next = 2;
    } else if (word == "working") {
        next = 3;
    } else if (word == "waiting") {
        next = 4;
    } else if (word == "failed") {
        next = 5;
    } else if (word == "unverified") {
        next = 0;
    } else {
        return false;
    }
    bool changed = next != readiness_;
    readiness_ = next;
    return changed;
}

void TerminalPane::OnAgentState(std::string const& dialect, std::string const& word) {
    if (TrackerUpdate(dialect, word)) RefreshReadiness();
}

void TerminalPane::OnTitle(std::string const& title) {
    if (tracker_dialect_ != "codex") return;
    if (reattach_replay_) {
        if (title == "Working" || title == "Waiting" || title == "Thinking")
            replay_progress_ = 3;
        else if (title == "Ready")
            replay_progress_ = 0;
        return;
    }
    std::string word;
    if (title == "Ready")
        word = "ready";
    else if (title == "Working" || title == "Thinking")
        word = "working";
    else if (title == "Waiting")
        word = "waiting";
    if (!word.empty() && TrackerUpdate("codex", word)) RefreshReadiness();
    if (title == "Working" || title == "Waiting" || title == "Thinking") {
        OnTaskProgress(TaskProgress::BusyIndeterminate);
    } else if (title == "Ready") {
        if (!task_closed_ && !final_reported_ && task_running_) {
            task_running_ = false;
            task_ended_ = true;
            last_task_failed_ = false;
            if (working_) TurnWorkingOff();
            ReportResult(TaskResult::Finished);
        }
    }
}

void TerminalPane::ReportResult(TaskResult result) {
    if (replaying || (restored && !live_task_)) return;
    auto callback = on_task_result;
    if (callback) callback(result);
}

void TerminalPane::TurnWorkingOff() {
    working_ = false;
    activity_->Hide();
    Layout();
    auto callback = on_activity;
    if (callback) callback(false);
}

void TerminalPane::SetWorking(bool working, bool checkRun) {
    if (checkRun) working = working && !stop_requested_ && pty_->IsRunning() && !exit_pending_;
    if (working == working_) return;
    working_ = working;
    activity_->Show(working && agent && !loading_->IsShown());
    Layout();
    auto callback = on_activity;
    if (callback) callback(working);
}

void TerminalPane::OnTaskProgress(TaskProgress progress) {
    const int value = static_cast<int>(progress);
    if (reattach_replay_) {
        replay_progress_ = value;
        return;
    }
    const bool running = value == 1 || value == 3;
    bool report = false;
    TaskResult result = TaskResult::Finished;
    if (!task_closed_ && !final_reported_) {
        if (running) {
            task_running_ = true;
        } else if (value != 4 && task_running_) {
            task_running_ = false;
            task_ended_ = true;
            last_task_failed_ = value == 2;
            result = value == 2 ? TaskResult::Failed : TaskResult::Finished;
            report = true;
        }
    }
    if (running && !replaying) live_task_ = true;
    SetWorking(running, true);
    if (report) ReportResult(result);
}

void TerminalPane::SetActive(bool working) { SetWorking(working, false); }

void TerminalPane::OnReplay(bool started) {
    if (!restored) return;
    if (reattach_replay_) {
        // The same run goes on: readiness stays, and the task's progress is
        // settled from the replay's last report once it is through.
        if (started) {
            attach_failures_ = 0;
            tracker_paused_ = true;
            replaying = true;
            return;
        }
        reattach_replay_ = false;
        tracker_paused_ = false;
        replaying = false;
        const int last = replay_progress_;
        replay_progress_ = -1;
        // A task that started while the client was away is a live one.
        if ((last == 1 || last == 3) && !task_running_) live_task_ = true;
        if (last >= 0) OnTaskProgress(static_cast<TaskProgress>(last));
        RefreshReadiness();
        return;
    }
    if (started) {
        tracker_paused_ = true;
        if (readiness_ != 6) readiness_ = 0;
        RefreshReadiness();
        replaying = true;
    } else {
        tracker_paused_ = false;
        RefreshReadiness();
        replaying = false;
        live_task_ = task_running_;
    }
}

void TerminalPane::OnTaskCancel() {
    TrackerUpdate(dialect_, "unverified");
    RefreshReadiness();
    task_running_ = false;
    task_ended_ = true;
    last_task_failed_ = true;
    if (working_) TurnWorkingOff();
}

bool TerminalPane::IsLoading() const { return loading_->IsShown() || (IsSshPane() && loading_state_); }

void TerminalPane::FinishLoading() {
    if (IsSshPane()) {
        FinishSshLoading();
        return;
    }
    loading_state_ = false;
    if (loading_->IsShown()) {
        loading_->Hide();
        activity_->Show(agent && working_);
        Layout();
    }
}

void TerminalPane::ShowRecovery(wxString const& text) {
    // The restart offer goes with the notice while the owner can restart.
    recovery_restart_->Show(restart_in_notice_ && !text.empty() && restart_callback_ && !restart_requested_);
    recovery_text_->SetLabel(text);
    recovery_text_->SetToolTip(text);
    recovery_text_->SetName(text.empty() ? shared::Tr("Terminal recovery status") : text);
    recovery_bar_->Show(!text.empty());
    // The terminal stays beside the notice (read-only once the session has
    // ended: its input is discarded), unless the renderer failed or the SSH
    // sign-in overlay stands in its place.
    if (text.empty() || (!renderer_failed_ && !(ssh_login_ && ssh_login_->IsShown()))) view_->Show();
    RefreshReadiness();
    remote_strip_->Hide();
    Layout();
}

// A session-host client that ended with an error may only have lost its
// connection (the daemon detaches a client that falls 8 MiB behind, or
// serves another window): the session is asked what became of its command.
// A live one is attached again, one held elsewhere is shown as such, and an
// ended one reports its own exit code. False when an exit is to be reported.
bool TerminalPane::HandleLostConnection(int& code) {
    if (code == 0 || session_socket.empty() || saved_launch.program.empty()) return false;
    if (stop_requested_ || restart_requested_ || renderer_failed_) return false;
    const terminal::application::SessionProbe probe =
        terminal::application::ProbeSession(session_socket, terminal::application::kProbeWithinFrameMs);
    if (!probe.answered) {
        // A daemon that takes its time (stopped, swapped out) is asked again
        // off the GUI thread; the end is settled once it answers.
        const unsigned run = run_.load();
        ProbeSessionLater(session_socket, alive_, [this, run, code](const terminal::application::SessionProbe& later) {
            int settled = code;
            if (run == run_.load() && !SettleLostConnection(later, settled)) ReportProcessEnd(settled);
        });
        return true;
    }
    return SettleLostConnection(probe, code);
}

bool TerminalPane::SettleLostConnection(const terminal::application::SessionProbe& probe, int& code) {
    using terminal::application::SessionState;
    switch (probe.state) {
        case SessionState::Running:
            if (attach_failures_ >= kMaxReattaches) return false;
            Reattach();
            return true;
        case SessionState::HeldElsewhere:
            ShowHeldElsewhere();
            return true;
        case SessionState::Ended:
            command_ended_ = true;
            code = probe.exitCode;
            return false;
        case SessionState::Gone:
            return false;
    }
    return false;
}

void TerminalPane::Reattach() {
    ++reattaches_;
    ++attach_failures_;  // until this attach gets its replay
    reattach_replay_ = true;
    replay_progress_ = -1;
    {
        // What the old client read but the page has not shown yet is in the
        // replay too; the page and the screen start again from the replay.
        std::lock_guard<std::mutex> lock(pending_mutex_);
        pending_.assign(kClearForReplay);
        consumed_ = 0;
        SetReadPaused(false);
        if (!drain_posted_) {
            drain_posted_ = true;
            CallAfter([this] { DrainOutput(); });
        }
    }
    const terminal::application::ProcessLaunchSpec previous = saved_launch;
    reattaching_ = true;
    restored = true;
    std::unique_ptr<terminal::application::SshPassword> none;
    std::vector<std::string> arguments{"attach", session_socket};
    const bool started = StartProcess(previous.program, arguments, previous.directory, none, std::string(),
                                      previous.environment ? &*previous.environment : nullptr);
    reattaching_ = false;
    if (!started) OnProcessEnd(1);
}

void TerminalPane::ShowHeldElsewhere() {
    held_elsewhere_ = true;
    reattach_replay_ = false;
    FinishLoading();
    if (working_) TurnWorkingOff();
    view_->DiscardInput();
    ShowRecovery(shared::Tr("This agent is open in another terminal, which holds its session."));
}

void TerminalPane::OnProcessEnd(int code) {
    // A session client ends with 0 only on its daemon's word that the
    // command ended with 0 (it ends with 1 when it loses its daemon).
    if (code == 0 && !session_socket.empty()) command_ended_ = true;
    if (HandleLostConnection(code)) return;
    ReportProcessEnd(code);
}

void TerminalPane::ReportProcessEnd(int code) {
    session_ended_ = true;
    reattach_replay_ = false;
    if (IsSshPane()) EndSshAttempt();
    readiness_ = 6;
    RefreshReadiness();
    FinishLoading();
    if (working_) TurnWorkingOff();
    view_->DiscardInput();
    if (!renderer_failed_ && !ssh_failed_) {
        wxString text;
        if (restored && code == 125) text = shared::Tr("This session could not be restored. Start the agent again.");
        // A stop the user asked for ends with the signal's status: no error.
        else if (code != 0 && !stop_requested_)
            text = wxString::Format(shared::Tr("Session ended with error %d. Check the output, then retry."), code);
        else
            text = shared::Tr("Session ended. You can restart it.");
        ShowRecovery(text);
    }
    exit_code_ = code;
    exit_pending_ = true;
    KeepPolling();
    DrainOutput();
}

void TerminalPane::FinishRun() {
    exit_pending_ = false;
    // The command's last output is on the screen now: the notice of its end
    // moves clear of it.
    if (recovery_bar_->IsShown()) PlaceRecovery();
    if (!task_closed_ && !final_reported_) {
        final_reported_ = true;
        const bool settled = !task_running_ && task_ended_ && (exit_code_ == 0 || last_task_failed_);
        if (!settled) {
            task_running_ = false;
            ReportResult(exit_code_ != 0 ? TaskResult::Failed : TaskResult::Finished);
        }
    }
    if (!exit_reported_) {
        exit_reported_ = true;
        auto callback = on_exit;
        if (callback) callback(exit_code_);
    }
}

bool TerminalPane::CanRecoverRenderer() const {
    // Only a session host's client can be made again for a new view: the
    // session keeps the output the new page needs (its replay).
    return !session_socket.empty() && !saved_launch.program.empty() && !IsSshPane() && !stop_requested_ &&
           !restart_requested_ && renderer_recoveries_ < kMaxRendererRecoveries;
}

// The session runs on in its daemon; only this window's view of it went. A
// new view is made and the same session attached to it again, from its
// replay. Nothing is reported: no exit, no task result.
void TerminalPane::RecoverRenderer() {
    ++renderer_recoveries_;
    ++renderer_recoveries_total_;
    const bool focused = view_->OwnsFocus();
    // The client of the old view goes (the session does not).
    DropClient();
    ReplaceView();
    Reattach();
    loading_->SetText(LoadingLabel());
    loading_->RefreshLook();
    loading_->Show();
    Layout();
    if (focused) view_->FocusTerminal();
}

void TerminalPane::OnRendererFailure(wxString const& reason) {
    EndOutputTurn();
    if (CanRecoverRenderer()) {
        // Not from inside the failing view's own call.
        std::weak_ptr<bool> alive = alive_;
        CallAfter([this, alive] {
            if (!alive.expired() && *alive.lock() && CanRecoverRenderer()) RecoverRenderer();
        });
        return;
    }
    readiness_ = 6;
    RefreshReadiness();
    renderer_failed_ = true;
    // A session host's session runs on without this view: its task and its
    // end are not known here, and it stays the agent's (a restart attaches it).
    const bool sessionLivesOn = !session_socket.empty() && !saved_launch.program.empty() && !IsSshPane();
    if (!sessionLivesOn && !task_closed_ && !final_reported_) {
        final_reported_ = true;
        const bool settled = !task_running_ && task_ended_ && last_task_failed_;
        if (!settled) {
            task_running_ = false;
            ReportResult(TaskResult::Failed);
        }
    }
    task_running_ = false;
    task_closed_ = true;
    stop_requested_ = true;
    if (working_) TurnWorkingOff();
    FinishLoading();
    // The client's end that follows is not the session's.
    if (sessionLivesOn)
        DropClient();
    else
        pty_->Stop();
    view_->Hide();
    if (IsSshPane()) FailSsh(shared::Tr("Terminal unavailable: ") + reason);
    ShowRecovery(shared::Tr("Terminal unavailable: ") + reason);
    if (!exit_reported_ && !sessionLivesOn) {
        exit_reported_ = true;
        auto callback = on_exit;
        if (callback) callback(-1);
    }
}

void TerminalPane::SetOnRestartRequest(std::function<void()> callback) {
    restart_callback_ = std::move(callback);
    ShowRecovery(recovery_text_->GetLabel().empty() ? wxString() : recovery_text_->GetToolTipText());
}

void TerminalPane::RequestRestart() {
    if (!restart_callback_ || restart_requested_) return;
    if (pty_->IsRunning()) {
        std::weak_ptr<bool> alive = alive_;
        ModalMessageDialog dialog(this, shared::Tr("Restart this terminal? Its current process will be stopped."),
                                  shared::Tr("Restart terminal"), wxYES_NO | wxNO_DEFAULT);
        int answer = dialog.ShowModal();
        if (alive.expired() || !*alive.lock() || answer != wxID_YES) return;
    }
    restart_requested_ = true;
    exit_reported_ = true;
    recovery_restart_->Hide();
    Stop();
    pty_->Stop();
    // The callback usually destroys this pane: run it outside the pane's own events.
    std::weak_ptr<bool> alive = alive_;
    wxTheApp->CallAfter([this, alive] {
        if (alive.expired() || !*alive.lock()) return;
        auto callback = restart_callback_;
        if (callback) callback();
    });
}

void TerminalPane::OnPoll(wxTimerEvent&) {
    if (on_subagents && !session_socket.empty()) {
        std::vector<agents::model::Subagent> list;
        if (agents::application::ReadSubagents(session_socket + ".agents", subagent_signature_, list,
                                               pty_->IsRunning())) {
            auto callback = on_subagents;
            callback(list);
        }
    }
    PollRemoteResize();
    UpdateRemoteStatus();
    if (IsSshPane()) {
        PollSsh();
        // Keys typed while the login was on its way go once it lets them.
        if (pty_->IsRunning() && SshInputAllowed()) view_->RetryInput();
    }
    if (!PollNeeded()) poll_timer_.Stop();
}

bool TerminalPane::PollNeeded() const {
    if (!*alive_) return false;
    // Subagents are known only from the file the session host's helper
    // rewrites; an SSH pane watches its ready limit and its connection.
    if (on_subagents && !session_socket.empty()) return true;
    if (IsSshPane()) return true;
    // A sharing session reports its state and a viewer's size from its own thread.
    const RemoteState state = remote_->Status().state;
    return state == RemoteState::Connecting || state == RemoteState::Connected;
}

bool TerminalPane::Polling() const { return poll_timer_.IsRunning(); }

void TerminalPane::KeepPolling() {
    if (*alive_ && !poll_timer_.IsRunning()) poll_timer_.Start(100, wxTIMER_CONTINUOUS);
}

}  // namespace ui
