// What the window shows of a shared terminal: the tree asks whether an
// agent is shared, its row is repainted when that changes, and a sharing
// that ends without the user asking is told in a notification.

#include <wx/string.h>

#include "notifications/application/notification_service.h"
#include "shared/language.h"
#include "terminal/application/remote_session.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace ui {

using projects::model::TreeNode;
using terminal::application::RemoteState;

bool MainFrame::IsShared(TreeNode* agent) const {
    TerminalPane* pane = PaneForAgent(agent);
    if (!pane) return false;
    const RemoteState state = pane->RemoteSharingStatus().state;
    return state == RemoteState::Connecting || state == RemoteState::Connected;
}

void MainFrame::WatchSharing(TreeNode* agent, TerminalPane* pane) {
    std::weak_ptr<int> alive = callbackGuard_;
    // The row is the pane's only while the pane is still its agent's.
    auto current = [this, alive, agent, pane] { return !alive.expired() && PaneForAgent(agent) == pane; };
    pane->on_remote_status = [this, current, agent] {
        if (current() && sidebar_ && sidebar_->Tree()) sidebar_->Tree()->RefreshNode(agent);
    };
    pane->on_remote_ended = [this, current, agent](bool connected, wxString const& reason) {
        if (!current() || !notifications_) return;
        const wxString name = wxString::FromUTF8(agent->label);
        const wxString message = connected
                                     ? wxString::Format(shared::Tr("Sharing of \"%s\" ended: %s"), name, reason)
                                     : wxString::Format(shared::Tr("\"%s\" could not be shared: %s"), name, reason);
        notifications_->Publish(notifications::model::Notification::Error(
            shared::Tr(connected ? "Remote sharing ended" : "Remote connection failed").utf8_string(),
            message.utf8_string()));
    };
}

}  // namespace ui
