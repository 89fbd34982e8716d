/*
 * Toggles remote sharing of an agent's terminal in one pass. A pane that is connecting or
 * connected is disconnected and the flow ends there. Otherwise the dialog's address and token are
 * validated before a running pane is looked up or launched, and that pane is then connected.
 * Validation and connection errors both go through the same notification helper.
 */
#include "ui/main_window/terminal_sharing_flow.h"

#include <wx/string.h>

#include "notifications/application/notification_service.h"
#include "shared/language.h"
#include "terminal/application/remote_session.h"
#include "ui/remote_session_dialog.h"
#include "ui/terminal/terminal_pane.h"

namespace ui::main_window {

namespace {

// Zeroes the characters in place with a call the optimizer may not drop, as it may a plain memset
// on a buffer about to die. The length stays as it was.
void Wipe(std::string& secret) {
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
}

void ConnectionFailed(TerminalSharingContext const& context, std::string const& error) {
    if (!context.notifications) return;
    context.notifications->Publish(notifications::model::Notification::Error(
        shared::Tr("Remote connection failed").utf8_string(), shared::Tr(wxString::FromUTF8(error)).utf8_string()));
}

}  // namespace

void RunTerminalSharingFlow(TerminalSharingContext& context) {
    using terminal::application::RemoteState;
    if (TerminalPane* pane = context.any_pane ? context.any_pane() : nullptr) {
        const RemoteState state = pane->RemoteSharingStatus().state;
        if (state == RemoteState::Connecting || state == RemoteState::Connected) {
            pane->DisconnectRemote();
            return;
        }
    }

    RemoteSessionDialog dialog(context.parent, wxString::FromUTF8(context.agentName), wxString());
    if (dialog.ShowModal() != wxID_OK) return;

    // Validated before the launch, so input that fails here does not start the agent.
    terminal::model::RemoteConfig check;
    check.serverUrl = dialog.ServerUrl().utf8_string();
    check.token = dialog.Token().utf8_string();
    std::string error;
    const bool valid = terminal::application::RemoteSession::ValidateConfig(check, error, nullptr);
    // Wiped before the result is looked at, so that both outcomes leave the copy cleared.
    Wipe(check.token);
    if (!valid) {
        ConnectionFailed(context, error);
        return;
    }

    TerminalPane* pane = context.running_pane ? context.running_pane() : nullptr;
    // The launch hook returns nothing, so the pane is asked for again afterwards.
    if (!pane && context.launch) {
        context.launch();
        pane = context.running_pane ? context.running_pane() : nullptr;
    }
    // A launch that did not start reported that itself.
    if (!pane) return;

    // Filled from the dialog again, because the token in `check` is zeroed by now.
    terminal::model::RemoteConfig config;
    config.serverUrl = dialog.ServerUrl().utf8_string();
    config.token = dialog.Token().utf8_string();
    config.agent = context.agentName;
    config.project = context.projectPath;
    config.provider = context.providerId;
    config.readOnly = dialog.ReadOnly();
    const bool connected = pane->ConnectRemote(config, error);
    Wipe(config.token);
    if (!connected) {
        ConnectionFailed(context, error);
        return;
    }
    // Saved only after connecting, so an address that failed is not remembered. A failed save is a
    // warning and the connection stays up.
    if (!dialog.SaveServerUrl(wxString()) && context.notifications)
        context.notifications->Publish(notifications::model::Notification::Warning(
            shared::Tr("Remote address not saved").utf8_string(),
            shared::Tr("The connection was started, but its server address could not be saved. Check storage access "
                       "before connecting again.")
                .utf8_string()));
    if (context.focus_pane) context.focus_pane();
}

}  // namespace ui::main_window
