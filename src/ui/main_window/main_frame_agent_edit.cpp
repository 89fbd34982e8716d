/*
 * Renames and deletes agents of the project tree on the user's request. Both methods write to the
 * repository first and change labels, sessions, tabs and rows only once that write has succeeded,
 * so a failed write leaves the window as it was. Deleting also runs a modal confirmation, during
 * which the tree and even the window can change. It therefore keeps copies of what it needs and
 * checks the rest again afterwards. Agents are keyed by name in storage and in pipelines but by
 * node pointer in memory, so a change has to reach both.
 */
#include "ui/main_window/main_frame.h"

#include "terminal/application/session_socket.h"

#include <algorithm>
#include <string>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "agents/application/pipeline_service.h"
#include "notifications/application/notification_service.h"
#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace ui {
namespace {

using projects::model::ItemKind;
using projects::model::TreeNode;

// Asks before an agent is deleted: Cancel (focused) or "Delete agent".
class DeleteAgentDialog : public ModalDialog {
public:
    // The layout is complete before the handlers are bound, and the show handler uses cancel_, so
    // that button has to exist by then. The dialog reports its answer only through the code given
    // to EndModal.
    DeleteAgentDialog(wxWindow* parent, const wxString& message)
        : ModalDialog(parent, wxID_ANY, shared::Tr("Delete agent"), wxDefaultPosition, wxDefaultSize, 0) {
        SetName("delete-agent-dialog");
        ApplyWindowAppearance(this);
        const shared::Theme& theme = shared::currentTheme;
        SetBackgroundColour(theme.windowBackground);
        SetForegroundColour(theme.text);
        SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));

        // Laid out like every other confirmation (the stop and restart
        // questions): title and text 26 px in, the text in the message
        // colour, the buttons under it, and no taller than its content.
        auto* content = new wxBoxSizer(wxVERTICAL);
        AddTitle(content, wxString());
        auto* text =
            new wxStaticText(this, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, 0, "delete-agent-message");
        text->SetForegroundColour(theme.mutedText);
        // Lines break at 508 px. The 576 px asked for below, less 26 px of border on both sides,
        // leaves 524 px, so wrapped text fits with 16 px to spare.
        text->Wrap(508);
        content->Add(text, 0, wxEXPAND);

        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->AddStretchSpacer(1);
        cancel_ = new ModernButton(this, shared::Tr("Cancel"), ModernButton::Style::Secondary, wxID_CANCEL);
        StyleModalButton(cancel_);
        row->Add(cancel_, 0, wxLEFT, 12);
        auto* remove = new ModernButton(this, shared::Tr("Delete agent"), ModernButton::Style::Secondary, wxID_OK);
        remove->SetDestructive(true);
        StyleModalButton(remove);
        row->Add(remove, 0, wxLEFT, 12);
        content->Add(row, 0, wxEXPAND | wxTOP, 32);
        auto* outer = new wxBoxSizer(wxVERTICAL);
        outer->Add(content, 1, wxEXPAND | wxALL, 26);
        SetSizer(outer);

        // These codes are what ShowModal returns to DeleteAgent, which goes on only for wxID_OK.
        cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
        remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
        // Escape is consumed here and counts as Cancel. Other keys are skipped onwards, otherwise
        // Tab and Enter would stop working in the dialog.
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            if (event.GetKeyCode() == WXK_ESCAPE) {
                if (IsModal()) EndModal(wxID_CANCEL);
                return;
            }
            event.Skip();
        });
        // EndModal is valid only while the modal loop runs, so a close outside it just hides the
        // dialog and leaves destroying it to the owner.
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
            if (IsModal())
                EndModal(wxID_CANCEL);
            else
                Hide();
        });
        Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
            if (event.IsShown()) {
                // The text is measured again once the dialog's look is
                // applied, so the buttons keep their room.
                FitToDisplay(576, 0);
                cancel_->SetFocus();
            }
            event.Skip();
        });

        // Sized once before the first show, so the dialog already has a usable size when it
        // appears. The show handler repeats both steps.
        FitToDisplay(576, 0);
        cancel_->SetFocus();
    }

private:
    ModernButton* cancel_ = nullptr;
};

// Compares addresses and never reads through node, so it can be asked about a node that may
// already have been deleted. The parent is read and must still exist.
bool IsChildOf(const TreeNode* node, const TreeNode* parent) {
    return std::any_of(parent->children.begin(), parent->children.end(),
                       [node](const auto& child) { return child.get() == node; });
}

}  // namespace

// Returns true when the agent carries the name at the end, which includes a name that did not
// change and needs no write. False means nothing was changed: bad input, no project, a name in use
// or a failed save.
bool MainFrame::RenameAgent(TreeNode* agent, const wxString& name) {
    if (!agent || agent->kind != ItemKind::Agent || name.empty()) return false;
    const std::string newName = name.utf8_string();
    if (newName == agent->label) return true;
    TreeNode* project = projects::model::ProjectOf(agent);
    if (!project) return false;

    // Names must be unique among the agents of one project. The agent itself is left out, and
    // items of another kind may share the name. The comparison is exact, so "Build" and "build"
    // count as two names.
    const bool taken = std::any_of(project->children.begin(), project->children.end(), [&](const auto& child) {
        return child.get() != agent && child->kind == ItemKind::Agent && child->label == newName;
    });
    if (taken) {
        if (notifications_)
            notifications_->Publish(notifications::model::Notification::Warning(
                shared::Tr("Agent name already used").utf8_string(),
                shared::Tr("Choose a different name for this agent.").utf8_string()));
        return false;
    }

    // Copied before the label is overwritten, because the repository and the pipelines find the
    // agent by its old name.
    const std::string oldName = agent->label;
    if (!repository_ || !repository_->RenameAgent(project->path, oldName, newName)) {
        if (notifications_)
            notifications_->Publish(notifications::model::Notification::Error(
                shared::Tr("Agent name not saved").utf8_string(),
                shared::Tr("Could not rename the agent. Check storage access and try again.").utf8_string()));
        return false;
    }

    agent->label = newName;
    // Only an agent that already has a config gets the new name written into it; one without is
    // left alone.
    if (sessions_.ConfigOf(agent)) sessions_.Config(agent).name = newName;
    if (pipelines_) pipelines_->NotifyAgentRenamed(project->path, oldName, newName);
    if (TerminalPane* pane = PaneForAgent(agent); pane && tabs_) tabs_->RenameTab(pane, name);
    // Run again only when the start state stands for this agent, so that renaming another one does
    // not switch the view.
    if (agent == startStateAgent_) ShowAgentStartState(agent);
    if (sidebar_ && sidebar_->Tree()) {
        sidebar_->Tree()->RefreshNode(agent);
        sidebar_->Tree()->Refresh();
    }
    return true;
}

// Returns true only after the stored agent and its row are gone. Cancelling, a changed tree or a
// failed save returns false and keeps the agent.
bool MainFrame::DeleteAgent(TreeNode* agent) {
    if (!agent || agent->kind != ItemKind::Agent || !agent->parent || agent->parent->kind != ItemKind::Project ||
        !repository_ || !sidebar_ || !IsChildOf(agent, agent->parent))
        return false;
    TreeNode* project = agent->parent;
    // A copy, because the label is needed after the dialog, when the node may no longer exist, and
    // for the storage calls that follow.
    const std::string name = agent->label;

    wxString message = shared::Tr("Delete \"%s\"?\n\nIts saved settings will be removed. Project files will be kept.");
    // Plain text replacement instead of formatting, so a percent sign in the agent's name, as in
    // "100%", comes through unchanged.
    message.Replace("%s", wxString::FromUTF8(name), false);
    // A session that runs with no client of ours (another one holds it) is
    // stopped too: its saved row goes with the agent.
    const std::optional<agents::application::LiveSession> detached = DetachedLiveSession(agent);
    // At most one of the two terminal warnings is added. A session held elsewhere takes
    // precedence, even if a pane here runs as well.
    if (detached && detached->heldElsewhere)
        message += "\n\n" + shared::Tr("It is open in another terminal, where it will be stopped too.");
    else if (TerminalPane* pane = PaneForAgent(agent); (pane && pane->IsRunning()) || detached)
        message += "\n\n" + shared::Tr("Its running terminal will also be stopped.");
    const auto pipelines = repository_->LoadPipelinesForProject(project->path);
    // Pipeline steps hold agent names, so the search goes by name and not by node.
    const bool inPipeline = std::any_of(pipelines.begin(), pipelines.end(), [&](const auto& pipeline) {
        return std::find(pipeline.steps.begin(), pipeline.steps.end(), name) != pipeline.steps.end();
    });
    if (inPipeline)
        message +=
            "\n\n" + shared::Tr("Its pipeline steps will be removed and affected pipeline runs will be cancelled.");

    // The window can go while the dialog's loop runs; only a weak reference
    // crosses it.
    wxWeakRef<MainFrame> self(this);
    // The dialog is a child of this window and is destroyed with it. The weak reference then turns
    // null, which keeps the Destroy below from running on a deleted dialog.
    wxWeakRef<wxDialog> dialog(new DeleteAgentDialog(this, message));
    const int answer = dialog->ShowModal();
    if (dialog) dialog->Destroy();
    // The window is tested before any member is read, since after the modal loop this object may
    // be gone.
    if (answer != wxID_OK || !self) return false;
    // The tree may have changed while the dialog was open.
    if (!sidebar_ || !repository_ || !IsChildOf(agent, project) || agent->label != name) return false;

    // Every saved session of the agent ends with it: none is left to run
    // on without a row.
    std::vector<std::string> savedSockets;
    // Collected before the deletion, which takes these rows along, but stopped only after it
    // succeeded. If the save fails, the sessions keep running.
    for (const auto& row : repository_->LoadOpenSessions())
        if (row.project_path == project->path && row.agent_name == name) savedSockets.push_back(row.socket_path);
    if (!repository_->DeleteAgent(project->path, name)) {
        if (notifications_)
            notifications_->Publish(notifications::model::Notification::Error(
                shared::Tr("Agent not deleted").utf8_string(),
                shared::Tr("Could not save the deletion. The agent was kept. Check storage access and try again.")
                    .utf8_string()));
        return false;
    }

    if (pipelines_) pipelines_->NotifyAgentDeleted(project->path, name);
    for (const std::string& socket : savedSockets) terminal::application::SendStopFrame(socket);
    if (TerminalPane* pane = PaneForAgent(agent); pane && tabs_) {
        // Applies when the detached session is the very one this pane was attached to; a pane with
        // another socket is left alone.
        if (detached && detached->socketPath == pane->session_socket) pane->ForgetStoppedSession();
        // The callbacks are cleared before the tab is closed. They hold the raw agent pointer, and
        // closing the pane could otherwise call back into an agent that is being removed.
        pane->on_agent_ready = nullptr;
        pane->on_exit = nullptr;
        pane->on_activity = nullptr;
        pane->on_subagents = nullptr;
        pane->on_device_identity = nullptr;
        pane->SetOnRemoteRequest({});
        pane->SetOnRestartRequest({});
        DeleteTabOf(pane);
    }
    // The session entry and the start state still refer to the node, so both are cleared before
    // RemoveAgent takes the row away. From there on the agent pointer must not be used.
    sessions_.ForgetAgent(agent);
    if (startStateAgent_ == agent) startStateAgent_ = nullptr;
    if (sidebar_->Tree()) sidebar_->Tree()->RemoveAgent(agent);
    // Run last, so that progress and connection state are worked out without the deleted agent.
    UpdateTutorialProgress(sidebar_->CurrentProject());
    UpdateConnectedAgent();
    return true;
}

}  // namespace ui
