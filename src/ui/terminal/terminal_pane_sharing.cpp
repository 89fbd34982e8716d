// Sharing a terminal with a remote viewer: the hooks the main window drives,
// the status it reads, and the sizes a viewer may ask for.

#include <wx/stattext.h>

#include "shared/language.h"
#include "terminal/application/remote_session.h"
#include "terminal/application/screen_feeder.h"
#include "terminal/model/screen.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"

namespace ui {

using terminal::application::RemoteState;

namespace {

// The session's English reasons, translated; a connection failure keeps the
// system's own explanation after the translated prefix.
wxString RemoteMessage(std::string const& message) {
    // An array, not a pointer, so that sizeof gives the prefix length plus its terminating zero.
    static constexpr char kPrefix[] = "Connection failed: ";
    // A server's error message may be empty.
    if (message.empty()) return shared::Tr("The server reported an error");
    // rfind from position 0 can match at the start only. For "Connection failed: timed out" sizeof
    // is 20, so substr(19) leaves "timed out" to follow the translated prefix.
    if (message.rfind(kPrefix, 0) == 0)
        return shared::Tr(kPrefix) + wxString::FromUTF8(message.substr(sizeof kPrefix - 1));
    return shared::Tr(wxString::FromUTF8(message));
}

}  // namespace

// Both controls are hidden whatever callback is given, an empty one included. UpdateRemoteStatus
// goes on keeping their labels current while they are hidden.
void TerminalPane::SetOnRemoteRequest(std::function<void()> callback) {
    remote_callback_ = std::move(callback);
    remote_button_->Hide();
    remote_strip_->Hide();
    Layout();
}

// Needs a running program: without one it fills error and returns false before the session is
// touched.
bool TerminalPane::ConnectRemote(terminal::model::RemoteConfig const& config, std::string& error) {
    if (!pty_->IsRunning()) {
        error = shared::Tr("Launch the agent before sharing its session").utf8_string();
        return false;
    }
    const bool started = remote_->Connect(config, error);
    // Set before the status update below, so that a sharing that has already ended by then is
    // still reported.
    if (started) remote_end_pending_ = true;
    UpdateRemoteStatus();
    // The poll picks up later state changes and viewer sizes; OnPoll stops the timer again once
    // PollNeeded says no.
    KeepPolling();
    return started;
}

void TerminalPane::DisconnectRemote() {
    // A sharing the user ends is not reported.
    remote_end_pending_ = false;
    remote_->Disconnect();
    // Done here directly, since UpdateRemoteStatus resets the size only when the label text
    // changes.
    view_->SetRemoteSize(0, 0);
    UpdateRemoteStatus();
}

terminal::application::RemoteStatus TerminalPane::RemoteSharingStatus() const { return remote_->Status(); }

// Runs on each poll. A requested size must reach the screen model, the pty, the session and the
// view alike, or they would wrap lines at different widths.
void TerminalPane::PollRemoteResize() {
    const std::optional<std::pair<int, int>> size = remote_->TakeRemoteResize();
    if (!size) return;
    const auto [rows, cols] = *size;
    screen_->Resize(rows, cols);
    pty_->Resize(rows, cols, cell_width_, cell_height_);
    remote_->Resize(rows, cols);
    view_->SetRemoteSize(rows, cols);
}

void TerminalPane::UpdateRemoteStatus() {
    const terminal::application::RemoteStatus status = remote_->Status();
    wxString text;
    bool shared = false;
    // Ended and Idle keep this value, so a new sharing needs a running program. Connecting and
    // Connected force it on, so the user can still disconnect after the program has stopped.
    bool enabled = pty_->IsRunning();
    switch (status.state) {
        case RemoteState::Connecting:
            text = shared::Tr("Connecting remote…");
            shared = enabled = true;
            break;
        case RemoteState::Connected:
            text = shared::Tr("Remote connected") + " · " + wxString::FromUTF8(status.sessionId);
            shared = enabled = true;
            break;
        case RemoteState::Ended:
            text = shared::Tr("Remote disconnected") + " · " + RemoteMessage(status.message);
            break;
        case RemoteState::Idle:
            text = IsSshPane() ? wxString::FromUTF8(ssh_connection->username + "@" + ssh_connection->host)
                               : shared::Tr("Local session");
            break;
    }
    remote_button_->Enable(enabled);
    remote_status_->SetName(text);
    remote_button_->SetName(shared ? shared::Tr("Disconnect remote") : shared::Tr("Go remote"));
    // The label doubles as the memory of what was last shown: polls that find the same text skip
    // the layout and the callback.
    if (remote_status_->GetLabel() != text) {
        remote_status_->SetLabel(text);
        remote_status_->SetToolTip(text);
        remote_button_->SetLabel(shared ? shared::Tr("Disconnect remote") : shared::Tr("Go remote…"));
        if (!shared) view_->SetRemoteSize(0, 0);
        Layout();
        auto changed = on_remote_status;
        if (changed) changed();
    }
    // The flag makes the end a single report, although later polls still see Ended. It is cleared
    // before the callback, so a nested status update cannot report it again.
    if (status.state == RemoteState::Ended && remote_end_pending_) {
        remote_end_pending_ = false;
        auto ended = on_remote_ended;
        if (ended) ended(status.registered, RemoteMessage(status.message));
    }
}

}  // namespace ui
