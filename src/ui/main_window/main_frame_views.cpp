/*
 * Decides what fills the main window's content area: the tutorial, an agent's start panel, or the
 * tabs with terminals and editors. Sidebar navigation and tree selection both end in one of the
 * Show methods, which hide the competing views, show their own, and then call UpdateConnectedAgent
 * so the header, start button and tree marking follow. That call picks the marked row from what is
 * visible, so it has to come after the showing and hiding. codeEditorShown_ records that an editor
 * tab is in front and keeps navigation from replacing it, while startStateAgent_ holds the agent
 * of the start panel. DestroyContent nulls the widget pointers, which is why the methods test them
 * before use.
 */
#include "ui/main_window/main_frame.h"

#include <algorithm>

#include <wx/dc.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>

#include "agents/application/agent_service.h"
#include "agents/application/pipeline_service.h"
#include "notifications/application/notification_service.h"
#include "projects/application/project_service.h"
#include "projects/model/project_repository.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/agents_view/orchestrator_pane.h"
#include "ui/animator.h"
#include "ui/form_controls.h"
#include "ui/main_window/header_gradient.h"
#include "ui/main_window/step_card.h"
#include "ui/modern_button.h"
#include "ui/painting.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"

namespace ui {
using projects::model::ItemKind;
using projects::model::ProjectOf;
using projects::model::TreeNode;

namespace {

constexpr int kDoneGlyph = 0xE184;

// "&", "<" and ">" as markup entities, in that order.
wxString EscapeMarkup(wxString text) {
    // The ampersand has to be replaced first, because the other two replacements insert ampersands
    // of their own. "a<b" becomes "a&lt;b"; with this step last it would end as "a&amp;lt;b" and
    // show the entity as text.
    text.Replace("&", "&amp;");
    text.Replace("<", "&lt;");
    text.Replace(">", "&gt;");
    return text;
}

// Marks one getting-started card as done or open.
void MarkStep(wxPanel* card, ModernButton* button, bool done, int glyph, const wxString& label) {
    if (!card) return;
    const shared::Theme& theme = shared::currentTheme;
    // Disabling the card also disables its child windows, so a finished step no longer reacts to
    // clicks.
    card->Enable(!done);
    for (wxWindow* child : card->GetChildren()) {
        // Texts are told apart by window name, so a label created without one of the two known
        // names is coloured as plain description text below. Children that are not static texts,
        // such as the button, are skipped here.
        auto* text = dynamic_cast<wxStaticText*>(child);
        if (!text) continue;
        const wxString name = text->GetName();
        if (name == main_window::kStepIconName) {
            text->SetLabel(wxString(wxUniChar(done ? kDoneGlyph : glyph)));
            text->SetForegroundColour(done ? theme.Role(23) : theme.Role(13));
        } else if (name == main_window::kStepTitleName) {
            text->SetForegroundColour(done ? theme.Role(23) : theme.Role(22));
        } else {
            text->SetForegroundColour(theme.Role(23));
        }
    }
    if (button) {
        button->SetLabel(done ? shared::Tr("Completed") : label);
        button->Enable(!done);
    }
    card->Layout();
    card->Refresh();
}

}  // namespace

// ---------------------------------------------------------------- views

void MainFrame::ShowAgentEmptyState(TreeNode* project) {
    if (sidebar_) sidebar_->LeaveOrchestrator();
    HideAgentsView();
    if (welcome_) welcome_->Hide();
    HideDevicesPane();
    codeEditorShown_ = false;
    // The cards are brought up to date before the widget check, so the steps match the given
    // project by the time the tutorial is shown. A null project marks both steps as open.
    UpdateTutorialProgress(project);
    if (!contentPanel_ || !tutorial_ || !tabs_) return;
    startStateAgent_ = nullptr;
    if (startPanel_) startPanel_->Hide();
    tabs_->Hide();
    // With the start panel and the tabs both hidden by now, this finds no agent in front and
    // clears the tree's connected row.
    UpdateConnectedAgent();
    tutorial_->Show();
    contentPanel_->Layout();
}

void MainFrame::ShowAgentStartState(TreeNode* agent) {
    if (sidebar_) sidebar_->LeaveOrchestrator();
    HideAgentsView();
    if (welcome_) welcome_->Hide();
    HideDevicesPane();
    if (!agent || !contentPanel_ || !startPanel_ || !tabs_) return;
    codeEditorShown_ = false;
    // Set before the button update, which reads this member and does nothing while it is null.
    startStateAgent_ = agent;
    UpdateAgentStartButton();
    if (tutorial_) tutorial_->Hide();
    tabs_->Hide();
    startPanel_->Show();
    // Has to follow Show, since the agent is marked as connected only while the start panel is
    // visible.
    UpdateConnectedAgent();
    contentPanel_->Layout();
}

void MainFrame::ShowAgentContent() {
    if (agentsViewToggle_) {
        agentsViewToggle_->SetChecked(false);
        agentsViewToggle_->Refresh();
    }
    if (sidebar_) sidebar_->LeaveOrchestrator();
    HideAgentsView();
    if (welcome_) welcome_->Hide();
    HideDevicesPane();
    if (!contentPanel_ || !tutorial_ || !tabs_) return;
    // Without a current page there is nothing to put in front, so the tutorial of the sidebar's
    // project is shown instead, and that call does the rest of the switching.
    if (!tabs_->GetCurrentPage()) {
        ShowAgentEmptyState(sidebar_ ? sidebar_->CurrentProject() : nullptr);
        return;
    }
    // Taken afresh from the current tab each time, so moving from an editor to a terminal lets
    // navigation change the content again.
    codeEditorShown_ = tabs_->GetCurrentEditor() != nullptr;
    if (startPanel_) startPanel_->Hide();
    tutorial_->Hide();
    tabs_->Show();
    UpdateConnectedAgent();
    contentPanel_->Layout();
}

// ---------------------------------------------------------------- navigation

void MainFrame::OnSidebarNavigate(NavKind kind, TreeNode* project) {
    if (kind == NavKind::AgentsView) {
        ShowOrchestrator();
        return;
    }
    if (kind == NavKind::Servers) {
        ShowDevices();
        return;
    }
    // Whether a view other than the project's own was in front (the agents
    // view or the Servers pane), or the tabs change project.
    bool leftSpecialView = DevicesShown() || (orchestrator_ && orchestrator_->IsShown());
    // The two views may be hidden only after leftSpecialView has been worked out, because it is
    // read from their visibility.
    HideAgentsView();
    HideDevicesPane();
    if (tabs_) {
        // Compared before SetProject, which would make the two equal and lose the fact that the
        // project changed.
        if (tabs_->Project() != project) leftSpecialView = true;
        tabs_->SetProject(project);
    }
    // An agent of another project must not stay behind the start panel, where the button and title
    // would still refer to it.
    if (startStateAgent_ && ProjectOf(startStateAgent_) != project) startStateAgent_ = nullptr;

    if (!project) {
        RefreshOrchestrator();
        UpdateTutorialProgress(nullptr);
        // An empty path stores that no project is selected.
        if (repository_) repository_->SaveSelectedProjectPath(std::string());
        if (!codeEditorShown_ && leftSpecialView) ShowAgentEmptyState(nullptr);
        return;
    }

    if (repository_ && !project->path.empty()) repository_->SaveSelectedProjectPath(project->path);
    if (kind == NavKind::ProjectFiles) {
        if (projects_) {
            std::string failedPath;
            if (projects_->EnsureScanned(project, &failedPath)) {
                reportedScanFailures_.erase(project->path);
            } else if (notifications_) {
                // insert reports false for a path already in the set, so a project that keeps
                // failing warns once. A successful scan erases the path and arms the warning
                // again: fail, fail, success, fail gives two warnings.
                if (reportedScanFailures_.insert(project->path).second) {
                    const wxString message =
                        wxString::Format(shared::Tr("Unable to scan %s. Select this project again to retry."),
                                         wxString::FromUTF8(failedPath));
                    notifications_->Publish(notifications::model::Notification::Warning(
                        std::string(shared::Tr("Project files could not be read").utf8_str()),
                        std::string(message.utf8_str())));
                }
            }
        }
        LoadAgentConfigsForProject(project);
    } else if (kind == NavKind::ProjectAgents) {
        LoadAgentConfigsForProject(project);
    }
    RefreshOrchestrator();
    UpdateTutorialProgress(project);
    // An open editor stays in front across navigation; only the sidebar, the tabs' project and the
    // tutorial state have followed so far.
    if (codeEditorShown_) return;

    if (kind == NavKind::ProjectAgents) {
        TreeNode* selected = sidebar_ ? sidebar_->Tree()->Selected() : nullptr;
        // The selected row counts only if it is an agent of this project. It is then handled like
        // a fresh selection, which chooses between its terminal and its start panel.
        if (selected && selected->kind == ItemKind::Agent && ProjectOf(selected) == project) {
            OnTreeSelection(selected);
        } else if (tabs_ && tabs_->GetCurrentPage()) {
            ShowAgentContent();
        } else {
            ShowAgentEmptyState(project);
        }
        return;
    }
    // Choosing the files of the project that is already in front leaves the content alone. It is
    // replaced only after a special view or a change of project.
    if (kind == NavKind::ProjectFiles && leftSpecialView) {
        if (sidebar_ && sidebar_->Tree()->Selected() != project) sidebar_->Tree()->Select(project);
        ShowAgentEmptyState(project);
    }
}

void MainFrame::OnTreeSelection(TreeNode* node) {
    // Rows with a terminal session are finished here. A null node gets false back and falls
    // through to the next test.
    if (FocusTerminalSession(node)) return;
    if (!node) {
        if (!codeEditorShown_) ShowAgentEmptyState(sidebar_ ? sidebar_->CurrentProject() : nullptr);
        return;
    }
    if (OpenFileNode(node)) return;
    if (node->kind == ItemKind::Agent) {
        TerminalPane* pane = PaneForAgent(node);
        // An existing pane is not enough to bring it forward: it must be asking for an SSH login
        // or its agent must be busy. Otherwise the start panel is shown, even though the pane
        // still exists.
        if (pane && (pane->IsSshLoginVisible() || IsAgentBusy(node)))
            FocusAgentPane(node);
        else
            ShowAgentStartState(node);
    }
}

void MainFrame::OnWelcomeStart() {
    if (!welcome_ || !welcome_->IsShown()) return;
    ShowAgentEmptyState(sidebar_ ? sidebar_->CurrentProject() : nullptr);
}

bool MainFrame::SelectTabOf(TerminalPane* pane) {
    const int index = tabs_ ? tabs_->TabOf(pane) : -1;
    // A negative index means the pane has no tab to select. The callers here set the tabs' project
    // first and give the pane focus only when this method returns true.
    if (index < 0) return false;
    tabs_->SetSelection(static_cast<std::size_t>(index));
    ShowAgentContent();
    return true;
}

bool MainFrame::FocusTerminalSession(TreeNode* node) {
    // False tells the caller that the node was not handled here, and both OnTreeSelection and
    // FocusAgentPane then go on with their own handling.
    if (!node || !tabs_ || !sidebar_) return false;
    TerminalPane* pane = sessions_.TerminalForNode(node);
    if (!pane) return false;
    // A session row is taken to hang directly under its project, so its parent is used as it is; a
    // null parent leads to the view without a project.
    TreeNode* project = node->parent;
    if (project != sidebar_->CurrentProject() || sidebar_->CurrentKind() == NavKind::Servers ||
        sidebar_->CurrentKind() == NavKind::AgentsView)
        sidebar_->Navigate(project ? NavKind::ProjectAgents : NavKind::NoProjectAgents, project);
    if (!tabs_) return false;
    tabs_->SetProject(project);
    if (!SelectTabOf(pane)) return false;
    if (sidebar_) {
        sidebar_->Tree()->Select(node);
        sidebar_->Tree()->RevealSelection();
    }
    pane->SetFocus();
    return true;
}

void MainFrame::FocusAgentPane(TreeNode* agent) {
    if (FocusTerminalSession(agent)) return;
    TerminalPane* pane = PaneForAgent(agent);
    if (!pane || !tabs_) return;
    if (ServerSessionDevice(pane) != 0) {
        // A device terminal belongs to no project.
        if (sidebar_) {
            sidebar_->Tree()->Select(agent);
            sidebar_->Tree()->RevealSelection();
        }
        // The tabs must leave the current project before the device terminal's tab is looked up.
        tabs_->SetProject(nullptr);
        if (SelectTabOf(pane)) pane->SetFocus();
        return;
    }
    // After a device terminal the tabs show no project's pages and the
    // sidebar may still be in the Servers view: both follow the agent.
    TreeNode* project = ProjectOf(agent);
    if (sidebar_ && (project != sidebar_->CurrentProject() || sidebar_->CurrentKind() == NavKind::Servers))
        sidebar_->Navigate(project ? NavKind::ProjectAgents : NavKind::NoProjectAgents, project);
    if (sidebar_) {
        sidebar_->Tree()->Select(agent);
        sidebar_->Tree()->RevealSelection();
    }
    tabs_->SetProject(project);
    if (SelectTabOf(pane)) pane->SetFocus();
}

// ---------------------------------------------------------------- presentation

void MainFrame::UpdateConnectedAgent() {
    LayoutWorkspaceHeader();
    UpdateAgentStartButton();
    if (!sidebar_ || !sidebar_->Tree()) return;
    TreeNode* connected = nullptr;
    // The start panel takes precedence over the tabs. If neither is visible, connected stays null
    // and the marking is removed from the tree.
    if (startPanel_ && startPanel_->IsShown()) {
        connected = startStateAgent_;
    } else if (tabs_ && tabs_->IsShown()) {
        connected = sessions_.RowOf(tabs_->GetCurrentTerminal());
    }
    sidebar_->Tree()->SetConnectedAgent(connected);
    if (contentPanel_) contentPanel_->Refresh(false);
}

void MainFrame::UpdateAgentStartButton() {
    if (!startStateAgent_ || !startButton_ || !startTitle_) return;
    const bool stop = IsAgentBusy(startStateAgent_);
    startButton_->SetLabel(stop ? shared::Tr("Stop agent") : shared::Tr("Start agent"));
    startButton_->SetLeadingGlyph(stop ? Glyph::Stop : Glyph::Play);
    startButton_->SetDestructive(stop);
    // The two labels differ in width, so the cached size is dropped before the panel is laid out
    // at the end.
    startButton_->InvalidateBestSize();
    startButton_->Refresh();

    const wxString format = stop ? shared::Tr("Stop %s") : shared::Tr("Start %s");
    const wxString label = wxString::FromUTF8(startStateAgent_->label);
    // Only the agent's label is escaped, because it is free text placed inside markup: "R&D" gives
    // "<b>Start R&amp;D</b>".
    const wxString markup = "<b>" + wxString::Format(format, EscapeMarkup(label)) + "</b>";
    // SetLabelMarkup returns false if the markup cannot be used. The title then gets a bold font
    // and the unescaped label, since a plain label would show entities literally.
    if (!startTitle_->SetLabelMarkup(markup)) {
        startTitle_->SetFont(shared::MakeUIFont(24, wxFONTWEIGHT_BOLD, false));
        startTitle_->SetLabel(wxString::Format(format, label));
    }
    if (startPanel_) startPanel_->Layout();
}

void MainFrame::UpdateTutorialProgress(TreeNode* project) {
    if (!stepCards_[0] || !stepCards_[1]) return;
    const bool projectDone = project != nullptr;
    // Only direct children of the project are examined, and the search ends at the first agent.
    // Without a project the test is false before children is touched.
    const bool agentDone = project && std::any_of(project->children.begin(), project->children.end(),
                                                  [](const auto& child) { return child->kind == ItemKind::Agent; });
    MarkStep(stepCards_[0], stepButtons_[0], projectDone, 0xE256, shared::Tr("Add project"));
    MarkStep(stepCards_[1], stepButtons_[1], agentDone, 0xE762, shared::Tr("New agent"));
    if (stepButtons_[1]) {
        // Must come after MarkStep, which enables the button of any open step. With no project the
        // agent step is open, yet there is nowhere to create an agent, so the button is disabled
        // again and the tooltip says why.
        stepButtons_[1]->Enable(project && !agentDone);
        stepButtons_[1]->SetToolTip(project ? wxString() : shared::Tr("Select a project before creating an agent."));
    }
}

void MainFrame::LayoutWorkspaceHeader() {
    if (!headerActions_ || !contentPanel_) return;
    if (agentsViewToggle_) {
        agentsViewToggle_->SetChecked(tabs_ && orchestrator_ && orchestrator_->IsShown() && tabs_->IsShown());
        agentsViewToggle_->Refresh();
    }
    const int width = headerActions_->GetSizer() ? headerActions_->GetSizer()->GetMinSize().x : 0;
    // Right-aligns the actions and never lets them start left of the panel: a panel 1000 wide with
    // actions 240 wide gives 760, while a panel 200 wide gives 0.
    const int x = std::max(0, contentPanel_->GetClientSize().x - width);
    headerActions_->SetSize(x, 1, width, 44);
    headerActions_->Layout();
    // The actions are positioned by hand over the content, so they are raised above their
    // siblings. The tabs are told the width below so that they can take it into account.
    headerActions_->Raise();
    headerActions_->Refresh();
    if (tabs_) tabs_->SetHeaderActionsWidth(width);
}

void MainFrame::PaintContentSurface(wxDC& dc) {
    dc.SetBackground(wxBrush(shared::currentTheme.Role(0)));
    dc.Clear();
    // These views fill the area themselves, so the cleared background is enough. The pane surface
    // is painted only behind the remaining ones.
    if ((tabs_ && tabs_->IsShown()) || (orchestrator_ && orchestrator_->IsShown()) || DevicesShown()) return;
    if (!contentPanel_) return;
    std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc);
    if (!gc) return;
    PaintPaneSurface(gc.get(), contentPanel_->GetClientSize(), true);
}

void MainFrame::StopEntranceAnimation() {
    if (animator_ && entranceAnimation_ != -1) animator_->Stop(entranceAnimation_);
    // -1 stands for no animation. The window is left where it is, as only AnimateContentEntrance
    // moves an interrupted window back to its base.
    entranceAnimation_ = -1;
    entranceWindow_ = nullptr;
}

void MainFrame::AnimateContentEntrance(wxWindow* window, int offset) {
    if (!window || !animator_) return;
    // If the same window is still sliding in, the new run starts from where it stands instead of
    // jumping back. With a base of 10 and a current x of 22 the offset becomes 12, whatever was
    // passed in.
    if (window == entranceWindow_.get() && entranceAnimation_ != -1 && animator_->IsRunning(entranceAnimation_))
        offset = std::max(0, window->GetPosition().x - entranceBase_.x);
    if (entranceAnimation_ != -1) animator_->Stop(entranceAnimation_);
    entranceAnimation_ = -1;
    // The interrupted window returns to its resting place before the new base is measured;
    // otherwise a half-finished shift could be taken for the real position.
    if (wxWindow* previous = entranceWindow_.get()) previous->Move(entranceBase_);

    entranceWindow_ = window;
    // Laying out the parent first puts the window where its sizer wants it, and that position
    // becomes the base of the slide.
    if (wxWindow* parent = window->GetParent()) parent->Layout();
    entranceBase_ = window->GetPosition();
    window->Move(entranceBase_.x + offset, entranceBase_.y);
    entranceAnimation_ = animator_->Start(
        280,
        [this, offset](float p) {
            // Looked up at each step instead of capturing the window, so a cleared or replaced
            // entranceWindow_ is respected.
            wxWindow* moving = entranceWindow_.get();
            if (!moving || !moving->IsShown()) return;
            // A resize during the slide can change the resting place, so the base is read again
            // from the sizer item. Without this the window would end at its old position.
            if (wxSizer* sizer = moving->GetContainingSizer())
                if (wxSizerItem* item = sizer->GetItem(moving)) entranceBase_ = item->GetRect().GetPosition();
            // The shift shrinks as p grows: an offset of 24 adds 24 at p = 0, 12 at p = 0.5 and
            // nothing at p = 1.
            moving->Move(entranceBase_.x + static_cast<int>((1.0f - p) * offset), entranceBase_.y);
            if (contentPanel_)
                contentPanel_->RefreshRect(wxRect(0, 0, offset + 1, contentPanel_->GetClientSize().y), false);
        },
        animation::Animator::EaseOutCubic);
}

// ---------------------------------------------------------------- lifetime

void MainFrame::PopulateWorkspace() {
    if (!sidebar_ || !sidebar_->Tree()) return;
    ModernTree& tree = *sidebar_->Tree();
    tree.Clear();
    // Projects hang under one Workspace node below the tree's invisible root;
    // the sidebar and the project picker list that node's children.
    TreeNode* workspace =
        tree.AddRoot(std::string(shared::Tr("Workspace").utf8_str()), ItemKind::Workspace, std::string());
    if (projects_) projects_->AttachRoot(workspace);
    if (agents_) agents_->SetRoot(workspace);
    // Loading comes last, once both services know the workspace node that the projects are added
    // under.
    if (projects_) projects_->LoadAll();
}

void MainFrame::DetachContent() {
    // The callbacks are removed while the widgets still exist, so that tearing them down cannot
    // call back into a half-dismantled window.
    if (sidebar_) sidebar_->Tree()->on_painted = nullptr;
    if (tabs_) {
        tabs_->on_terminal_closed = nullptr;
        tabs_->on_tabs_changed = nullptr;
        tabs_->on_page_changed = nullptr;
        tabs_->on_confirm_close = nullptr;
        tabs_->on_task_result = nullptr;
        for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
            if (TerminalPane* pane = tabs_->TerminalAt(i)) {
                // Set on each terminal before its window is destroyed, and its exit handler is
                // dropped, so closing the window is not handled as the end of a session.
                pane->keep_session = true;
                pane->on_exit = nullptr;
            }
    }
    if (sidebar_) {
        // The sidebar gets empty lists before sessionNodes_ is cleared, so it does not go on
        // listing sessions whose nodes are gone.
        sidebar_->SetServerSessions({});
        sidebar_->SetTerminalSessions({});
    }
    sessionNodes_.Clear();
}

void MainFrame::DestroyContent() {
    if (orchestrator_) {
        orchestrator_->Hide();
        orchestrator_->onRefresh = nullptr;
    }
    orchestrator_ = nullptr;
    // The animation steps move content windows, so they are stopped before those windows are
    // destroyed.
    StopEntranceAnimation();
    DetachContent();
    ClearDeviceContent();
    pipelines_.reset();
    projects_.reset();
    agents_.reset();

    sessions_.Clear();
    sessions_.Attach(nullptr, nullptr);
    restoreQueue_.clear();
    restoredProjects_.clear();

    if (content_) {
        content_->Hide();
        // The content is taken out of the sizer first, because SetSizer(nullptr) deletes the old
        // sizer and the window is destroyed separately afterwards.
        if (wxSizer* sizer = GetSizer()) sizer->Detach(content_);
        SetSizer(nullptr);
        content_->Destroy();
    } else {
        SetSizer(nullptr);
    }
    codeEditorShown_ = false;
    // The widgets below go down with content_, so their pointers are cleared together. A pointer
    // added for a new widget inside the content needs the same treatment, or the null checks
    // elsewhere would let a dangling one through.
    content_ = nullptr;
    splitter_ = nullptr;
    sidebar_ = nullptr;
    contentPanel_ = nullptr;
    headerActions_ = nullptr;
    agentsViewToggle_ = nullptr;
    settingsButton_ = nullptr;
    welcome_ = nullptr;
    tutorial_ = nullptr;
    stepCards_[0] = stepCards_[1] = nullptr;
    stepButtons_[0] = stepButtons_[1] = nullptr;
    startPanel_ = nullptr;
    startTitle_ = nullptr;
    startButton_ = nullptr;
    tabs_ = nullptr;
    startStateAgent_ = nullptr;
}

}  // namespace ui
