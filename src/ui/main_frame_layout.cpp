/*
 * Builds the window's content and connects it to the services behind it. ShowMain creates a
 * splitter with the sidebar on the left and, on the right, a header above the welcome, tutorial
 * and terminal views, which share one column. It then creates the project, agent and pipeline
 * services on the sidebar's tree, lets WireTree connect the callbacks, and only then loads the
 * projects and restores the selection. The builders rely on this order, because they use parents
 * and members that earlier steps have set.
 */
#include "ui/main_frame.h"

#include <algorithm>
#include <cstdio>

#include <wx/filename.h>
#include <wx/menu.h>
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
#include "ui/app_icons.h"
#include "ui/form_controls.h"
#include "ui/main_window/modal_message.h"
#include "ui/main_window/session_restore.h"
#include "ui/main_window/window_size.h"
#include "ui/modern_button.h"
#include "shared/resource_paths.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"
#include "ui/main_window/transparent_panel.h"

namespace ui {
using main_window::TransparentPanel;

void MainFrame::ShowMain() {
    // tabs_ doubles as the mark that the content is built, so a second call changes nothing.
    if (tabs_) return;
    const shared::Theme& theme = shared::currentTheme;
    // An existing content panel is reused and keeps its place in the frame; only its colours and
    // inner layout are set below.
    if (!content_) {
        content_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL,
                               "main-content");
        auto* frameSizer = new wxBoxSizer(wxVERTICAL);
        frameSizer->Add(content_, 1, wxEXPAND);
        SetSizer(frameSizer);
    }
    content_->SetBackgroundColour(theme.windowBackground);
    content_->SetForegroundColour(theme.text);

    splitter_ = new wxSplitterWindow(content_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxSP_LIVE_UPDATE | wxSP_NOBORDER | wxSP_NOSASH, "splitter");
    splitter_->SetMinimumPaneSize(240);
    // With gravity 0 the left pane keeps its width when the window is resized: widening the frame
    // by 300 pixels gives all 300 to the content side.
    splitter_->SetSashGravity(0.0);
    splitter_->SetSashInvisible(true);
    splitter_->SetBackgroundColour(theme.windowBackground);
    auto* rootSizer = new wxBoxSizer(wxVERTICAL);
    rootSizer->Add(splitter_, 1, wxEXPAND);
    content_->SetSizer(rootSizer);

    wxPanel* sidebarPanel = TransparentPanel(splitter_);
    sidebar_ = new Sidebar(sidebarPanel);
    auto* sidebarSizer = new wxBoxSizer(wxVERTICAL);
    sidebarSizer->Add(sidebar_, 1, wxEXPAND);
    sidebarPanel->SetSizer(sidebarSizer);

    contentPanel_ = TransparentPanel(splitter_);
    BuildHeader();

    welcome_ = new WelcomePane(contentPanel_, [this] {
        // Acts only while the welcome page is showing, so a late call cannot replace another view.
        if (welcome_ && welcome_->IsShown()) ShowAgentEmptyState(sidebar_ ? sidebar_->currentProject : nullptr);
    });
    welcome_->SetName("workspace-welcome");
    welcome_->Hide();
    BuildTutorial();
    tabs_ = new TerminalTabs(contentPanel_);
    tabs_->Hide();

    // Hidden views take no space in a sizer, so showing one and hiding the others is enough to
    // switch. If tabs and one other view were both shown, they would share the height 3 to 1: of
    // 800 pixels, 600 and 200.
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(headerActions_, 0, wxEXPAND);
    auto* welcomeWrap = new wxBoxSizer(wxVERTICAL);
    // The one-pixel border at the top and left leaves a thin strip of the parent's background
    // visible.
    welcomeWrap->Add(welcome_, 1, wxEXPAND | wxTOP | wxLEFT, 1);
    column->Add(welcomeWrap, 1, wxEXPAND);
    auto* tutorialWrap = new wxBoxSizer(wxVERTICAL);
    tutorialWrap->Add(tutorial_, 1, wxEXPAND | wxTOP | wxLEFT, 1);
    column->Add(tutorialWrap, 1, wxEXPAND);
    auto* tabsRow = new wxBoxSizer(wxHORIZONTAL);
    tabsRow->Add(tabs_, 1, wxEXPAND);
    column->Add(tabsRow, 3, wxEXPAND);
    contentPanel_->SetSizer(column);

    // Both panels must be children of the splitter. The starting width of 320 lies above the
    // minimum pane size of 240, so it is not adjusted.
    splitter_->SplitVertically(sidebarPanel, contentPanel_, 320);

    // The services are built on references to the tree, the repository and the notification
    // service, so all three must exist at this point.
    ModernTree& tree = *sidebar_->tree;
    projects_ = std::make_unique<projects::application::ProjectService>(
        *repository_, tree, [](const std::string& folder, const std::function<void(const projects::application::ScannedEntry&)>& callback) {
            return projects::application::FileScanner::Scan(folder, callback);
        });
    agents_ = std::make_unique<agents::application::AgentService>(tree);
    pipelines_ = std::make_unique<agents::application::PipelineService>(*repository_, *notifications_, tree);
    pipelines_->translate = [](const std::string& text) { return std::string(shared::Tr(text).utf8_str()); };
    // Connected before LoadAll so that projects added during loading already find their callback
    // in place.
    WireTree();

    projects_->AttachRoot(tree.Root());
    agents_->SetRoot(tree.Root());
    projects_->LoadAll();
    // Reselect the project that was selected at the last exit.
    const std::string selected = repository_->LoadSelectedProjectPath();
    // The path must match exactly and the first match wins. An empty saved path selects nothing,
    // even if a project has an empty path itself.
    for (const auto& child : tree.Root()->children) {
        if (!selected.empty() && child->path == selected) {
            sidebar_->Navigate(NavKind::ProjectAgents, child.get());
            break;
        }
    }
    Layout();
}

// Needs contentPanel_, and has to run before ShowMain puts tutorial_ into the column. The equal
// spacers above and below keep the block centred vertically.
void MainFrame::BuildTutorial() {
    tutorial_ = TransparentPanel(contentPanel_, "workspace-tutorial");
    auto* heading = new wxStaticText(tutorial_, wxID_ANY, shared::Tr("Get started with Brisquel"), wxDefaultPosition,
                                     wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "welcome-title");
    heading->SetFont(shared::MakeUIFont(24, wxFONTWEIGHT_BOLD, false));
    heading->SetForegroundColour(shared::currentTheme.text);
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Fixes only the width; -1 leaves the height to the contents. With the side borders of 54 the
    // panel asks for at least 640 + 2 * 54 = 748 pixels.
    column->SetMinSize(wxSize(640, -1));
    column->Add(heading, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 24);
    // The step cards join this column once the flows they start exist.
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->AddStretchSpacer(1);
    outer->Add(column, 0, wxALIGN_CENTRE_HORIZONTAL | wxLEFT | wxRIGHT, 54);
    outer->AddStretchSpacer(1);
    tutorial_->SetSizer(outer);
}

// Sets headerActions_, which ShowMain then adds as the fixed top row of the column; its proportion
// of 0 there keeps it from growing with the window.
void MainFrame::BuildHeader() {
    headerActions_ = TransparentPanel(contentPanel_, "workspace-header-actions");
    headerActions_->SetMinSize(wxSize(-1, 44));
    agentsViewToggle_ = new FormCheckBox(headerActions_, wxID_ANY, shared::Tr("Agents view"));
    agentsViewToggle_->SetName("orchestrator-view-toggle");
    auto* settings = new ModernButton(headerActions_, shared::Tr("Settings"), ModernButton::Style::Icon, wxID_PREFERENCES);
    settings->SetIconGlyph(11);
    settings->SetGlyphSize(16);
    settings->SetToolTip(shared::Tr("Settings"));
    settings->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { OnSettings(event); });
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The spacer takes up the free width and pushes the controls to the right edge.
    row->AddStretchSpacer(1);
    row->Add(agentsViewToggle_, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    row->Add(settings, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    // The notification center joins this row once it exists.
    headerActions_->SetSizer(row);
}

// Uses sidebar_, projects_ and tabs_ without testing them, so it must run after all three are
// created.
void MainFrame::WireTree() {
    ModernTree& tree = *sidebar_->tree;
    projects_->on_project_added = [this](projects::model::TreeNode* project) {
        // The configurations come first because this step also adds missing agent rows, which are
        // then present when the pipelines reload.
        LoadAgentConfigsForProject(project);
        if (pipelines_) pipelines_->ReloadForProject(project);
    };
    tree.on_open_project = [this](projects::model::TreeNode* project) {
        std::string failed;
        if (projects_) projects_->EnsureScanned(project, &failed);
    };
    sidebar_->on_navigate = [this](NavKind, projects::model::TreeNode* project) {
        // Navigating without a project leaves the saved path alone, so the next start returns to
        // the last project chosen; the tabs are still told that there is none.
        if (project && repository_) repository_->SaveSelectedProjectPath(project->path);
        if (tabs_) tabs_->SetProject(project);
    };
    tree.on_launch = [this](projects::model::TreeNode* agent) { LaunchAgent(agent); };
    tree.on_stop = [this](projects::model::TreeNode* agent) { StopAgent(agent); };
    tabs_->on_terminal_closed = [this](TerminalPane* pane) { OnTerminalClosed(pane); };
    // The result decides whether the tab may close. Plain terminals and agents that are no longer
    // running are allowed at once; for a running agent the answer comes from ConfirmStopAgent.
    tabs_->on_confirm_close = [this](TerminalPane* pane) {
        // A running agent's tab asks before its session is stopped.
        for (const auto& [node, agentPane] : agentPanes_)
            if (agentPane == pane && pane->IsRunning()) return ConfirmStopAgent(node, pane);
        return true;
    };
    sidebar_->on_new_agent = [this] { OnNewAgentRequested(false); };
    sidebar_->on_new_workspace = [this] { OnNewAgentRequested(true); };
    sidebar_->on_quick_idea = [this] { OnQuickThought(); };
}

// Has no effect before ShowMain has built the views. The other two views are hidden first so that
// the page gets the whole area below the header.
void MainFrame::ShowWelcome() {
    if (!welcome_ || !contentPanel_) return;
    if (tabs_) tabs_->Hide();
    if (tutorial_) tutorial_->Hide();
    welcome_->Show();
    // Showing and hiding does not rearrange a sizer by itself, so the column is laid out again
    // here.
    contentPanel_->Layout();
}

}  // namespace ui
