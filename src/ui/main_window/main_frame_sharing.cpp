// What the window shows of a shared terminal: the tree asks whether an
// agent is shared, and its row is repainted when that changes.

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

void MainFrame::ShowSharing(std::weak_ptr<int> const& alive, TreeNode* agent, TerminalPane* pane) {
    if (alive.expired() || PaneForAgent(agent) != pane || !sidebar_ || !sidebar_->Tree()) return;
    sidebar_->Tree()->RefreshNode(agent);
}

}  // namespace ui
