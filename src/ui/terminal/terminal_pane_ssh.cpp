// An SSH pane: the system's ssh runs behind the sign-in overlay, its output
// is held back until the remote side prints the ready marker, questions ssh
// asks on the terminal become a dialog or a failure, and an attempt that ends
// early explains itself in the overlay.

#include <wx/sizer.h>

#include "shared/language.h"
#include "terminal/application/device_control.h"
#include "terminal/application/hardware_arguments.h"
#include "terminal/model/ssh_ready_matcher.h"
#include "ui/device_controls/device_controls.h"
#include "ui/modal_dialog.h"
#include "ui/terminal/ssh_login.h"
#include "ui/terminal/terminal_loading_indicator.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"

namespace ui {

namespace {
// Counted from PrepareSshStart and checked by PollSsh.
constexpr auto kReadyLimit = std::chrono::seconds(45);
// The start of the question OpenSSH asks about an unknown host key; DrainSshChunk searches for it
// in the output it is handed.
constexpr char kHostKeyQuestion[] = "Are you sure you want to continue connecting";
}  // namespace

using terminal::application::SshPassword;
using terminal::model::SshReadyMatcher;

// Wires the overlay to the attempt: a submitted password runs StartSsh a second time, now with
// what the first pass lacked, and a cancel takes the same path as any failure.
void TerminalPane::BuildSshLogin() {
    ssh_login_ = new SshLogin(this);
    ssh_login_->on_password = [this](std::unique_ptr<SshPassword> password) {
        if (!IsSshPane() || pty_->IsRunning()) return;  // the password goes with `password`
        // A copy, because StartSsh takes a reference and assigns to ssh_connection, the very
        // object it would otherwise refer to.
        const terminal::model::HardwareConnection connection = *ssh_connection;
        if (!StartSsh(connection, std::move(password)))
            FailSsh(shared::Tr("Could not start SSH. Check your connection settings and retry."));
    };
    ssh_login_->on_cancel = [this] { FailSsh(shared::Tr("Connection cancelled. You can try again.")); };
}

bool TerminalPane::IsSshLoginVisible() const { return IsSshPane() && ssh_login_->IsShown(); }

std::string TerminalPane::SshHeldOutput() const { return ssh_matcher_ ? ssh_matcher_->Held() : std::string(); }

// With password sign-in this takes two passes: the first, without a password, shows the overlay
// and returns true with no process started; the second comes from on_password and launches ssh. So
// true does not mean that ssh is running.
bool TerminalPane::StartSsh(terminal::model::HardwareConnection const& connection,
                            std::unique_ptr<SshPassword> password) {
    if (pty_->IsRunning()) return false;
    std::string error;
    // Checked before anything is stored, so a refused connection leaves the previous attempt's
    // state as it was.
    if (!terminal::application::ValidateHardware(connection, error)) return false;
    ssh_connection = connection;
    ssh_failed_ = false;
    shell_marker_pending_ = false;
    // Must be emptied for each attempt: EndSshAttempt keeps a message it finds here and would show
    // the old one.
    ssh_failure_.clear();

    ssh_login_->Configure(connection, wxString());
    view_->Hide();
    loading_->Hide();
    if (connection.password_auth && !password) {
        Layout();
        return true;  // the overlay asks for the password
    }

    const std::string token = terminal::model::NewSshReadyToken();
    if (pty_->IsRunning()) return false;
    std::vector<std::string> arguments = terminal::application::HardwareArguments(connection, token);
    if (arguments.empty()) return false;
    try {
        device_control_ = std::make_shared<terminal::application::DeviceControl>(connection);
    } catch (std::exception const& failure) {
        ShowRecovery(wxString::FromUTF8(failure.what()));
        return false;
    }
    device_control_->ConfigureSession(arguments, password.get());
    CreateDeviceControls();
    Layout();

    // The same token goes into ssh's arguments and to StartProcess; it is kept because
    // DrainSshChunk derives the shell's marker from it.
    ssh_token_ = token;
    const bool started = StartProcess("/usr/bin/ssh", arguments, std::string(), password, token, nullptr);
    if (started) {
        // Without a remote command the login ends in a shell, which must print a second marker of
        // its own. With one, the first marker is enough.
        shell_marker_pending_ = connection.remote_command.empty();
        return true;
    }
    shell_marker_pending_ = false;
    FailSsh(shared::Tr("Could not start SSH. Check your connection settings and retry."));
    return false;
}

// Each attempt gets controls bound to its own device_control_, so those of the previous attempt
// are taken out of the row and destroyed first.
void TerminalPane::CreateDeviceControls() {
    if (device_controls_) {
        terminal_row_->Detach(device_controls_);
        device_controls_->Destroy();
        device_controls_ = nullptr;
    }
    device_controls_ = new DeviceControls(
        this, device_control_,
        [this](std::shared_ptr<terminal::application::DeviceControl> control, wxString const& title,
               std::string const& command) {
            auto callback = on_device_controls;
            if (callback) callback(std::move(control), title, command);
        });
    device_controls_->on_identity = [this](std::string const& host, bool raspberryPi) {
        // Detection can turn the flag on but not off: SetRaspberryPi ignores false.
        if (raspberryPi && !ssh_connection->raspberry_pi) SetRaspberryPi(true);
        auto callback = on_device_identity;
        if (callback) callback(host, raspberryPi);
    };
    device_controls_->Hide();
    terminal_row_->Add(device_controls_, 0, wxEXPAND);
}

// Records the message and asks the process to stop. If ssh is still running, the overlay stays
// busy and EndSshAttempt shows the stored message on exit; otherwise the form returns at once for
// a retry.
void TerminalPane::FailSsh(wxString const& message) {
    if (device_controls_) device_controls_->Hide();
    ssh_failed_ = true;
    ssh_failure_ = message;
    loading_state_ = false;
    pty_->RequestStop();
    view_->Hide();
    loading_->Hide();
    // While ssh still runs the exit shows the message.
    if (pty_->IsRunning() || !IsSshPane())
        ssh_login_->SetBusy(shared::Tr("Closing connection…"));
    else
        ssh_login_->Configure(*ssh_connection, message);
    Layout();
}

void TerminalPane::SetRaspberryPi(bool raspberryPi) {
    if (!raspberryPi || !IsSshPane()) return;
    ssh_connection->raspberry_pi = true;
    ssh_login_->SetRaspberryPi(true);
    loading_->SetKind(TerminalLoadingIndicator::RaspberryPi);
    loading_->RefreshLook();
}

// An empty token drops the matcher, and without one the loading texts, input and output are
// treated as those of a plain terminal. A pane that is not an SSH pane can still have a matcher,
// but skips the overlay part below.
void TerminalPane::PrepareSshStart(std::string const& token, bool passwordGiven) {
    if (token.empty()) ssh_matcher_.reset();
    else ssh_matcher_ = std::make_unique<SshReadyMatcher>(token, passwordGiven);
    if (!IsSshPane()) return;
    if (device_controls_) device_controls_->Hide();
    ssh_started_ = std::chrono::steady_clock::now();
    view_->Hide();
    ssh_login_->SetBusy(shared::Tr("Authenticating securely…"));
}

// The matcher decides, not the pane type: a pane that waits for a marker without being an SSH pane
// shows the server indicator.
int TerminalPane::LoadingKind() const {
    if (ssh_matcher_)
        return IsSshPane() && ssh_connection->raspberry_pi ? TerminalLoadingIndicator::RaspberryPi
                                                           : TerminalLoadingIndicator::Server;
    return agent ? TerminalLoadingIndicator::Agent : TerminalLoadingIndicator::Terminal;
}

wxString TerminalPane::LoadingLabel() const {
    if (ssh_matcher_ && !ssh_matcher_->Matched()) return shared::Tr("Connecting to server…");
    if (agent) return shared::Tr("Starting agent…");
    return view_->IsReady() ? shared::Tr("Waiting for terminal output…") : shared::Tr("Opening terminal…");
}

// True through both stages: until the current matcher has matched, and while the shell's own
// marker is still to be requested.
bool TerminalPane::SshAwaitingReady() const {
    return ssh_matcher_ && (!ssh_matcher_->Matched() || shell_marker_pending_);
}

// Input is let through before the marker if a prompt has been seen, since ssh may be waiting for
// an answer.
bool TerminalPane::SshInputAllowed() const {
    return !ssh_matcher_ || ssh_matcher_->Matched() || ssh_matcher_->PromptSeen();
}

// Sorts a chunk into one of four outcomes: the login marker starts the shell stage, visible text
// becomes a question or a failure, unfinished output stays held, and output after the last marker
// goes to the renderer. The paths that write nothing to the renderer queue the next drain
// themselves.
void TerminalPane::DrainSshChunk(std::string const& chunk) {
    SshReadyMatcher::Result result = ssh_matcher_->Feed(chunk);
    if (result.ready && shell_marker_pending_) {
        // The login reached the shell: have the shell itself say so, so that
        // its banner and prompt noise stay behind the cleared screen.
        shell_marker_pending_ = false;
        // A token "abc" becomes "abcshell", so the login's marker cannot pass for the shell's.
        // With the pending flag cleared, the next match falls through to the renderer.
        ssh_matcher_ = std::make_unique<SshReadyMatcher>(ssh_token_ + "shell", true);
        ssh_login_->SetBusy(shared::Tr("Starting the remote shell…"));
        // The shell receives a backslash and the digits 033, not an escape byte, so the echo of
        // this line differs from the marker that printf then prints. The leading space keeps the
        // line out of the history of shells set to ignore such lines.
        pty_->Write(" printf '\\033]777;brisquel-ssh-ready-" + ssh_token_ + "shell\\007'\n");
        QueueDrain();
        return;
    }
    if (result.visible) {
        if (!IsSshPane()) {
            loading_->Hide();
            Layout();
            WriteToRenderer(result.bytes);
            return;
        }
        // After a failure further text is drained without a second dialog or message.
        if (!ssh_failed_) {
            if (result.bytes.find(kHostKeyQuestion) != std::string::npos) {
                // ShowModal runs a nested event loop in which the pane may be destroyed, so alive_
                // is tested before any member is touched again.
                std::weak_ptr<bool> alive = alive_;
                ModalMessageDialog dialog(this, wxString::FromUTF8(result.bytes), shared::Tr("Verify server identity"),
                                          wxYES_NO | wxNO_DEFAULT);
                const int answer = dialog.ShowModal();
                if (alive.expired() || !*alive.lock()) return;
                // The matcher is checked again because events handled during the dialog may have
                // reset it.
                if (answer == wxID_YES && ssh_matcher_) {
                    ssh_matcher_->ClearPrompt();
                    pty_->Write("yes\n");
                } else {
                    FailSsh(shared::Tr("Server identity was not accepted."));
                }
            } else {
                FailSsh(shared::Tr(
                    "Authentication failed or requires another method. Check your password and SSH settings."));
            }
        }
        QueueDrain();
        return;
    }
    if (!result.ready) {
        QueueDrain();
        return;
    }
    WriteToRenderer(result.bytes);
}

// Reveals the terminal once every condition holds: no failure, both markers seen, the page ready
// and no write in flight. Until then it changes nothing and returns false, so it can be called
// again at any time.
bool TerminalPane::FinishSshLoading() {
    if (ssh_failed_ || !ssh_matcher_ || !ssh_matcher_->Matched() || shell_marker_pending_ || !view_->IsReady() ||
        view_->IsWriteInFlight())
        return false;
    // Repeated calls find this false, so focus and on_agent_ready come once per loading.
    const bool wasLoading = loading_state_;
    loading_state_ = false;
    ssh_login_->Hide();
    loading_->Hide();
    view_->Show();
    if (device_controls_) {
        device_controls_->Hide();
        device_controls_->SetConnected(pty_->IsRunning());
    }
    Layout();
    if (wasLoading) {
        view_->FocusTerminal();
        auto callback = on_agent_ready;
        if (callback) callback();
    }
    return true;
}

// Returns false if the login had completed, which leaves an ordinary session end to
// ReportProcessEnd. Otherwise it sets ssh_failed_, which makes ReportProcessEnd skip its notice in
// favour of the overlay.
bool TerminalPane::EndSshAttempt() {
    if (!ssh_failed_ && ssh_matcher_ && ssh_matcher_->Matched() && !shell_marker_pending_) return false;
    loading_state_ = false;
    shell_marker_pending_ = false;
    ssh_failed_ = true;
    // A reason given by FailSsh, such as a cancel or the time limit, wins over one derived from
    // ssh's held output.
    if (ssh_failure_.empty())
        ssh_failure_ = shared::Tr(terminal::model::SshFailureText(ssh_matcher_ ? ssh_matcher_->TakeHeld() : ""));
    view_->Hide();
    loading_->Hide();
    ssh_login_->Configure(*ssh_connection, ssh_failure_);
    Layout();
    return true;
}

void TerminalPane::PollSsh() {
    if (device_controls_)
        device_controls_->SetConnected(pty_->IsRunning() && ssh_matcher_ && ssh_matcher_->Matched() &&
                                       !shell_marker_pending_);
    // FailSsh clears loading_state_ and sets ssh_failed_, so the limit fires once per attempt. It
    // is a strict comparison: at exactly 45 seconds the attempt goes on, and a poll after that
    // ends it.
    if (loading_state_ && !ssh_failed_ && std::chrono::steady_clock::now() - ssh_started_ > kReadyLimit)
        FailSsh(shared::Tr("The server did not become ready. Check your connection and try again."));
}

}  // namespace ui
