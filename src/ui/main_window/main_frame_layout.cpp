/*
 * Builds the window's content, wires it to the services and chooses the first view. ShowMain sets
 * the order: it removes the old content, creates the sidebar, content views and header, then the
 * services that work on the sidebar's tree, then the callbacks, and only then fills in projects
 * and devices. The content views share one column and take turns by being shown and hidden. Most
 * wiring is short lambdas that pass a click or tree action on to a method of the window. A rebuild
 * creates new widgets, so the wiring has to be done again with them.
 */
#include "ui/main_window/main_frame.h"
#include "ui/main_window/content_surface.h"
#include "ui/app_icons.h"

#include <algorithm>
#include <cstdio>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/fontenum.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>

#include "agents/application/agent_service.h"
#include "agents/application/pipeline_service.h"
#include "notifications/application/notification_service.h"
#include "projects/application/file_scanner.h"
#include "projects/application/project_service.h"
#include "projects/model/project_repository.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/animator.h"
#include "ui/form_controls.h"
#include "ui/main_window/agents_view_flow.h"
#include "ui/main_window/header_gradient.h"
#include "ui/main_window/notification_wiring.h"
#include "ui/main_window/workspace_opening.h"
#include "ui/main_window/step_card.h"
#include "ui/main_window/transparent_panel.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"

namespace ui {
using main_window::TransparentPanel;
using projects::model::ItemKind;
using projects::model::TreeNode;

namespace {

// Icon-font code points of the three getting-started steps.
constexpr int kProjectGlyph = 0xE256;
constexpr int kAgentGlyph = 0xE762;
constexpr int kLaunchGlyph = 0xEAE8;

// Wraps a content view so it fills the column with a 1-px gap at its top
// and left.
void AddContentView(wxSizer* column, wxWindow* view) {
    // A sizer gives no room to hidden content, so a wrapper whose view is hidden disappears from
    // the column, gap included.
    auto* wrap = new wxBoxSizer(wxVERTICAL);
    wrap->Add(view, 1, wxEXPAND | wxTOP | wxLEFT, 1);
    column->Add(wrap, 1, wxEXPAND);
}

}  // namespace

// Can be called again to rebuild everything. It needs the repository and notification service to
// exist, since both are dereferenced below.
void MainFrame::ShowMain() {
    // Unsaved editors keep the content when the user says so; otherwise the
    // content of a previous build goes first.
    if (tabs_ && !tabs_->ConfirmCloseEditors()) return;
    // Has to come before the new widgets are created, because the same members are then pointed at
    // them.
    DestroyContent();
    SetTitle("Brisquel");
    const shared::Theme& theme = shared::currentTheme;

    content_ =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "main-content");
    content_->SetBackgroundColour(theme.Role(1));
    content_->SetForegroundColour(theme.text);

    splitter_ = new wxSplitterWindow(content_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxSP_LIVE_UPDATE | wxSP_NOBORDER, "splitter");
    // Neither side can be dragged below 240 px, which leaves the sidebar 80 px to shrink from its
    // initial 320.
    splitter_->SetMinimumPaneSize(240);
    // With gravity 0 the right side takes the whole change when the window is resized. Widening it
    // by 200 px leaves the sidebar at its width.
    splitter_->SetSashGravity(0.0);
    splitter_->SetSashInvisible(true);
    splitter_->SetBackgroundColour(theme.Role(1));

    wxPanel* sidebarPanel = TransparentPanel(splitter_);
    sidebar_ = new Sidebar(sidebarPanel);
    auto* sidebarSizer = new wxBoxSizer(wxVERTICAL);
    sidebarSizer->Add(sidebar_, 1, wxEXPAND);
    sidebarPanel->SetSizer(sidebarSizer);

    contentPanel_ = TransparentPanel(splitter_);
    contentPanel_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC dc(contentPanel_);
        PaintContentSurface(dc);
    });

    // The event is skipped so that the sizer still lays out the views. The header is not added to
    // the column built here and is placed separately at each size change.
    contentPanel_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        LayoutWorkspaceHeader();
    });

    codeEditorShown_ = false;

    // The callback acts only while the welcome pane is visible, so a late call cannot replace
    // another view with the empty state.
    welcome_ = new WelcomePane(contentPanel_, [this] {
        if (welcome_ && welcome_->IsShown()) ShowAgentEmptyState(sidebar_ ? sidebar_->CurrentProject() : nullptr);
    });
    welcome_->SetName("workspace-welcome");
    // During start-up the pane shows what is being waited for; without a pending opening it keeps
    // its own text.
    if (workspaceOpening_) welcome_->SetStatus(workspaceOpening_->WaitLine());
    // The logo paints the content surface behind itself, so its own window does not stand out as a
    // block against it.
    if (auto* logo = dynamic_cast<AppLogo*>(wxWindow::FindWindowByName("welcome-logo", welcome_)))
        logo->paint_behind = [this, logo](wxDC& dc) { main_window::PaintSurfaceBehind(dc, logo, contentPanel_); };
    welcome_->Hide();

    BuildTutorial();
    BuildStartPanel();

    tabs_ = new TerminalTabs(contentPanel_);
    // The sessions find panes through the tabs, so they are attached to the new ones before any
    // callback or launch can ask for an agent's pane.
    sessions_.Attach(tabs_, &sessionNodes_);
    WireTerminalTabs();
    tabs_->Hide();
    // The agents view is given the tabs, so it can only be built once they exist.
    orchestrator_ = main_window::BuildAgentsView(contentPanel_, tabs_);
    BuildDevicesPane();

    // The header lies over the top of the content views: built after them,
    // it stacks above them (GTK draws siblings in the order they were made).
    BuildHeader();

    auto* column = new wxBoxSizer(wxVERTICAL);
    AddContentView(column, welcome_);
    AddContentView(column, tutorial_);
    AddContentView(column, startPanel_);
    auto* tabsRow = new wxBoxSizer(wxHORIZONTAL);
    tabsRow->Add(tabs_, 1, wxEXPAND);
    // Tabs weigh 3 and the other views 1. If one of those is visible together with the tabs, 800
    // px of height divide into about 200 and 600, minimum sizes aside.
    column->Add(tabsRow, 3, wxEXPAND);
    PlaceDevicesPane(column);
    contentPanel_->SetSizer(column);
    contentPanel_->Layout();

    splitter_->SplitVertically(sidebarPanel, contentPanel_, 320);
    auto* rootSizer = new wxBoxSizer(wxVERTICAL);
    rootSizer->Add(splitter_, 1, wxEXPAND);
    content_->SetSizer(rootSizer);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(content_, 1, wxEXPAND);
    SetSizer(frameSizer);
    Layout();

    ModernTree& tree = *sidebar_->Tree();
    // The services keep working on the tree of the sidebar built above. They are therefore created
    // anew with each rebuild and not carried over to a tree that no longer exists.
    projects_ = std::make_unique<projects::application::ProjectService>(
        *repository_, tree,
        [](const std::string& folder, const std::function<void(const projects::application::ScannedEntry&)>& callback) {
            return projects::application::FileScanner::Scan(folder, callback);
        });
    agents_ = std::make_unique<agents::application::AgentService>(tree);
    pipelines_ = std::make_unique<agents::application::PipelineService>(*repository_, *notifications_, tree);
    pipelines_->translate = [](const std::string& text) { return std::string(shared::Tr(text).utf8_str()); };

    // Set before PopulateWorkspace, so that projects added there also get their agents. The
    // pipelines follow the agents because their steps refer to agents by name.
    projects_->on_project_added = [this](TreeNode* project) {
        // Saved agents get their rows as their project arrives, so sessions of
        // any project can be restored.
        LoadAgentConfigsForProject(project);
        if (pipelines_) pipelines_->ReloadForProject(project);
    };
    projects_->on_scan_partial = main_window::WarnPartialScan(*notifications_);
    InstallPipelineHooks();

    WireSidebar();
    // While start-up still waits for the database, the welcome pane says so.
    if (!workspaceOpening_ || !workspaceOpening_->Waiting()) main_window::ShowWorkspaceFault(*repository_, *sidebar_);
    WireTree();
    WireAgentsView();

    // Projects have to be in the tree before the last one can be looked up, so reselecting comes
    // at the end. Its navigation also picks the first view, as the views created here start
    // without a selection.
    PopulateWorkspace();
    ImportDevices();
    ReselectLastProject();
}

// Restores the project selected last time, or goes to the agents view without a project when
// nothing was saved or the project is gone.
void MainFrame::ReselectLastProject() {
    if (!sidebar_) return;
    const std::string selected = repository_ ? repository_->LoadSelectedProjectPath() : std::string();
    if (!selected.empty() && projects_) {
        if (TreeNode* project = FindProjectNode(selected)) {
            sidebar_->Navigate(NavKind::ProjectAgents, project);
            return;
        }
        // The saved path matches no project in the tree, so it is cleared and will not be searched
        // for at the next start. The repository exists here, since the path came from it.
        repository_->SaveSelectedProjectPath(std::string());
    }
    sidebar_->Navigate(NavKind::NoProjectAgents, nullptr);
}

void MainFrame::BuildHeader() {
    headerActions_ = TransparentPanel(contentPanel_, "workspace-header-actions");
    // Only the height is fixed, at 44 px; the width is left to the layout.
    headerActions_->SetMinSize(wxSize(-1, 44));
    // The panel is transparent, so it repaints the part of the header band that lies behind it,
    // taken from the content panel.
    headerActions_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC dc(headerActions_);
        PaintHeaderBandBehind(dc, headerActions_, contentPanel_);
    });

    settingsButton_ =
        new ModernButton(headerActions_, shared::Tr("Settings"), ModernButton::Style::Icon, wxID_PREFERENCES);
    settingsButton_->SetName("header-settings");
    settingsButton_->SetIconGlyph(11);
    settingsButton_->SetGlyphSize(16);
    settingsButton_->SetToolTip(shared::Tr("Settings"));
    settingsButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { OnSettings(event); });

    agentsViewToggle_ = new FormCheckBox(headerActions_, wxID_ANY, shared::Tr("Agents view"));
    agentsViewToggle_->SetName("orchestrator-view-toggle");
    agentsViewToggle_->SetBackgroundPainter([this](wxDC& dc) {
        // The toggle's own window: without this it would clear to the
        // panel's transparent colour, which shows as black.
        dc.SetBackground(wxBrush(shared::currentTheme.windowBackground));
        dc.Clear();
        PaintHeaderBandBehind(dc, agentsViewToggle_, contentPanel_);
    });
    agentsViewToggle_->Refresh();
    agentsViewToggle_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        if (event.IsChecked())
            ShowOrchestrator();
        else
            ShowAgentContent();
    });

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(agentsViewToggle_, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    row->Add(settingsButton_, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    // The notification centre is given the same row after the toggle and the settings button have
    // been added. Its result is attached to the routing, which connects notifications to this
    // newly built header.
    notificationRouting_->Attach(
        main_window::AddNotificationCenter(headerActions_, row, notificationHistoryPath_, contentPanel_));
    headerActions_->SetSizer(row);
}

// Builds the getting-started view from three cards. Cards and buttons that change later are kept
// in members; the launch card stays the same and needs none.
void MainFrame::BuildTutorial() {
    tutorial_ = TransparentPanel(contentPanel_, "workspace-tutorial");
    auto* heading = new wxStaticText(tutorial_, wxID_ANY, shared::Tr("Get started with Brisquel"), wxDefaultPosition,
                                     wxDefaultSize, 0, "welcome-title");
    heading->SetFont(shared::MakeUIFont(24, wxFONTWEIGHT_BOLD, false));
    heading->SetForegroundColour(shared::currentTheme.Role(22));

    using main_window::MakeStepCard;
    using main_window::StepCardContent;
    // MakeStepCard is given the address of the button slot, so stepButtons_ can be used for this
    // card only after the call.
    stepCards_[0] =
        MakeStepCard(tutorial_, contentPanel_,
                     StepCardContent{kProjectGlyph, shared::Tr("Choose project"), wxString(), shared::Tr("Add project"),
                                     [this] { OnAddProjectRequested(); }, &stepButtons_[0]});
    stepCards_[1] = MakeStepCard(
        tutorial_, contentPanel_,
        StepCardContent{kAgentGlyph, shared::Tr("Create an agent"),
                        shared::Tr("Pick its provider, model, and working instructions."), shared::Tr("New agent"),
                        [this] {
                            if (sidebar_ && sidebar_->CurrentProject()) OnNewAgentRequested(false);
                        },
                        &stepButtons_[1]});
    // This step is done in the tree and not on the card, so it has no button text, no action and
    // no slot for a button.
    wxPanel* launchCard =
        MakeStepCard(tutorial_, contentPanel_,
                     StepCardContent{kLaunchGlyph,
                                     shared::Tr("Launch a session"),
                                     shared::Tr("Press {play} beside an agent, its terminal will open here."),
                                     wxString(),
                                     {},
                                     nullptr});
    // An agent needs a project, so the second step starts disabled. Its action tests for a current
    // project as well.
    if (stepButtons_[1]) stepButtons_[1]->Enable(false);

    auto* column = new wxBoxSizer(wxVERTICAL);
    // The column is at least 640 px wide. With the 54 px margins on both sides the view asks for
    // 748 px.
    column->SetMinSize(wxSize(640, -1));
    column->Add(heading, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 24);
    column->Add(stepCards_[0], 0, wxEXPAND | wxBOTTOM, 8);
    column->Add(stepCards_[1], 0, wxEXPAND | wxBOTTOM, 8);
    column->Add(launchCard, 0, wxEXPAND);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    // Equal stretch above and below keeps the cards vertically centred at any window height.
    outer->AddStretchSpacer(1);
    outer->Add(column, 0, wxALIGN_CENTRE_HORIZONTAL | wxLEFT | wxRIGHT, 54);
    outer->AddStretchSpacer(1);
    tutorial_->SetSizer(outer);
    tutorial_->Layout();
}

// Builds the view for an agent that is not running. It starts hidden and is tied to an agent only
// through startStateAgent_, which the button handler reads.
void MainFrame::BuildStartPanel() {
    startPanel_ = TransparentPanel(contentPanel_, "stopped-agent");
    startTitle_ = new wxStaticText(startPanel_, wxID_ANY, shared::Tr("Start agent"));
    wxFont titleFont = shared::MakeUIFont(24, wxFONTWEIGHT_NORMAL, false);
    // The face is replaced only if the other font is installed; otherwise the title keeps the one
    // it was given.
    if (titleFont.GetFaceName() == "ProggyForever" && wxFontEnumerator::IsValidFacename("JetBrains Mono"))
        titleFont.SetFaceName("JetBrains Mono");
    startTitle_->SetFont(titleFont);
    startTitle_->SetForegroundColour(shared::currentTheme.Role(22));

    startButton_ = new ModernButton(startPanel_, shared::Tr("Start agent"), ModernButton::Style::Secondary);
    startButton_->SetName("start-agent");
    startButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartButton(); });

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddStretchSpacer(1);
    column->Add(startTitle_, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 24);
    column->Add(startButton_, 0, wxALIGN_CENTRE_HORIZONTAL);
    column->AddStretchSpacer(1);
    startPanel_->SetSizer(column);
    startPanel_->Layout();
    startPanel_->Hide();
}

// One button serves both directions: a busy agent is stopped, an idle one launched. The pointer is
// null after ShowWelcome or when the agent was deleted, and the click is then ignored.
void MainFrame::OnStartButton() {
    TreeNode* agent = startStateAgent_;
    if (!agent) return;
    if (IsAgentBusy(agent))
        StopAgent(agent);
    else
        OnLaunchAgent(agent, nullptr, wxString(), nullptr);
}

// Called by the tabs with the pane now selected, which is null when the page is not a terminal or
// no page is left.
void MainFrame::OnTabSelected(TerminalPane* pane) {
    if (!tabs_) return;
    // While the agents view is visible, a change of tab only moves its focus. Going on would
    // replace that view with the empty state. A pane that belongs to no agent clears the focus.
    if (orchestrator_ && orchestrator_->IsShown()) {
        orchestrator_->FocusAgent(pane ? sessions_.AgentOf(pane) : nullptr);
        UpdateConnectedAgent();
        return;
    }
    // An editor counts as shown only if the tabs are visible too, since a hidden tab area can
    // still have an editor as its current page.
    codeEditorShown_ = tabs_->GetCurrentEditor() && tabs_->IsShown();
    // With the last page closed the tab area would be blank, so the empty state takes its place.
    if (tabs_->IsShown() && !tabs_->GetCurrentPage())
        ShowAgentEmptyState(sidebar_ ? sidebar_->CurrentProject() : nullptr);
    UpdateConnectedAgent();
}

// Has to run after the tabs are created and again for each new set, as the callbacks live in the
// tabs object.
void MainFrame::WireTerminalTabs() {
    tabs_->on_page_changed = [this](TerminalPane* pane) { OnTabSelected(pane); };
    tabs_->on_task_result = [this](TerminalPane* pane, const wxString& title, terminal::domain::TaskResult result) {
        OnTaskResult(pane, title, result);
    };
    tabs_->on_tabs_changed = [this] { RefreshTerminalSessions(); };
    tabs_->on_terminal_closed = [this](TerminalPane* pane) { OnTerminalClosed(pane); };
    // True lets the tab close. Plain terminals and stopped agents close without a question; a
    // running agent closes only if the user confirms.
    tabs_->on_confirm_close = [this](TerminalPane* pane) {
        // A running agent's tab asks before its session is stopped.
        TreeNode* agent = sessions_.AgentOf(pane);
        return !agent || !pane->IsRunning() || ConfirmStopAgent(agent, pane);
    };
}

// The handlers call methods of this window and hold no state of their own, so they stay valid when
// the selected project changes.
void MainFrame::WireSidebar() {
    sidebar_->on_add_existing_project = [this] { OnAddProjectRequested(); };
    sidebar_->on_create_project = [this] { OnNewProjectRequested(); };
    sidebar_->on_quick_idea = [this] { OnQuickThought(); };
    sidebar_->on_new_workspace = [this] { OnNewAgentRequested(true); };
    sidebar_->on_open_terminal = [this] { OnOpenTerminal(); };
    sidebar_->on_new_agent = [this] { OnNewAgentRequested(false); };
    // Keeps the current project while switching to the servers, so it is still selected on the way
    // back.
    sidebar_->on_show_servers = [this] {
        if (sidebar_) sidebar_->Navigate(NavKind::Servers, sidebar_->CurrentProject());
    };
    sidebar_->on_tree_selection = [this](TreeNode* node) { OnTreeSelection(node); };
    sidebar_->on_navigate = [this](NavKind kind, TreeNode* project) { OnSidebarNavigate(kind, project); };
}

void MainFrame::WireTree() {
    ModernTree& tree = *sidebar_->Tree();
    tree.on_open_project = [this](TreeNode* project) {
        if (sidebar_) sidebar_->Navigate(NavKind::ProjectAgents, project);
    };
    tree.on_launch = [this](TreeNode* agent) { OnLaunchAgent(agent, nullptr, wxString(), nullptr); };
    tree.on_stop = [this](TreeNode* agent) { StopAgent(agent); };
    tree.on_focus = [this](TreeNode* agent) { FocusAgentPane(agent); };
    tree.on_configure = [this](TreeNode* agent) { ConfigureAgent(agent); };
    // The result goes back to the tree, which can tell an accepted name from a refused one.
    tree.on_rename = [this](TreeNode* agent, const wxString& name) { return RenameAgent(agent, name); };
    tree.on_delete = [this](TreeNode* agent) { DeleteAgent(agent); };
    tree.on_share = [this](TreeNode* agent) { GoRemote(agent); };
    tree.on_sharing_status = [this](TreeNode* agent) { return IsShared(agent); };
    tree.on_pipeline = [this](TreeNode* pipeline) { OnPipelineRunClicked(pipeline); };
    tree.on_delete_pipeline = [this](TreeNode* node) { OnPipelineDeleteClicked(node); };
    // An agent row is passed on directly. For a project row the project is first made the current
    // one, and the null argument then stands for the project itself. Navigation is left out if it
    // is already selected.
    tree.on_local_environment = [this](TreeNode* node) {
        if (node->kind != projects::model::ItemKind::Project) return LocalEnvironment(node);
        if (sidebar_ && sidebar_->CurrentProject() != node) sidebar_->Navigate(NavKind::ProjectAgents, node);
        LocalEnvironment(nullptr);
    };
}

// The agents view is left first, even if the welcome pane has not been built. The other views are
// hidden before the pane is shown, so that they do not share the column with it.
void MainFrame::ShowWelcome() {
    if (sidebar_) sidebar_->LeaveOrchestrator();
    HideAgentsView();
    if (!welcome_ || !contentPanel_) return;
    codeEditorShown_ = false;
    StopEntranceAnimation();
    if (tutorial_) tutorial_->Hide();
    if (startPanel_) startPanel_->Hide();
    if (tabs_) tabs_->Hide();
    // Cleared so that neither the start button nor a rename acts on an agent whose start view is
    // no longer visible.
    startStateAgent_ = nullptr;
    welcome_->Show();
    UpdateConnectedAgent();
    // Showing and hiding does not resize anything by itself; this layout gives the room of the
    // hidden views to the welcome pane.
    contentPanel_->Layout();
}

}  // namespace ui
