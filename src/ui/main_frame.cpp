/*
 * Builds the application's main window and ties its parts together: the stored state, the project,
 * agent and pipeline services, the sidebar tree and the terminal tabs. The constructor gets the
 * repository and the notification service ready before ShowMain, which builds the widgets and the
 * services on them, and restores saved sessions last. Launching or restoring an agent gives it a
 * pane in a tab and records the pair in agentPanes_, while stoppingPanes_ and exitedPanes_ say how
 * far that pane's end has come. OnTerminalClosed takes a pane out of all three. The welcome pane,
 * the tutorial and the tabs share one area, and the Show functions switch between them.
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

namespace ui {
namespace {

// The command modifier alone (Control on GTK), no Shift, Alt or Meta.
bool OnlyCommand(const wxKeyEvent& event) { return event.GetModifiers() == wxMOD_CMD; }

// A panel that lets its parent's painting show through.
wxPanel* TransparentPanel(wxWindow* parent, const wxString& name = wxPanelNameStr) {
    // wxWidgets needs the transparent background style before the native window exists, hence the
    // default constructor followed by Create.
    auto* panel = new wxPanel();
    panel->SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    panel->Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, name);
    panel->SetBackgroundColour(wxColour(0, 0, 0, 0));
    return panel;
}

}  // namespace

// The order in the body matters: ShowMain dereferences repository_ and notifications_, and
// RestoreSessions needs launchPaths_ and the tree that ShowMain fills.
MainFrame::MainFrame(std::unique_ptr<projects::model::ProjectRepository> repository,
                     std::optional<main_window::LaunchPaths> launchPaths)
    : wxFrame(nullptr, wxID_ANY, "Brisquel", wxDefaultPosition, wxSize(1620, 1020), wxDEFAULT_FRAME_STYLE,
              "brisquel-main") {
    // Set only when no repository was passed in and the default one is opened below.
    if (!repository) notificationHistoryPath_ = wxFileName::GetHomeDir() + "/.tamberlode/notifications.db";

    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    SetBackgroundColour(shared::currentTheme.windowBackground);

    if (wxBitmap logo = LoadAppLogoBitmap(256); logo.IsOk()) {
        wxIcon icon;
        icon.CopyFromBitmap(logo);
        SetIcon(icon);
    }
    ApplyAppDockIcon();

    // These sizes, computed from the display's usable area, replace the 1620 by 1020 handed to
    // wxFrame above.
    const main_window::WindowSizes sizes = main_window::SizesForDisplay(main_window::DisplayClientArea(this));
    SetSizeHints(sizes.minimum);
    SetSize(sizes.size);

    BuildMenus();
    // A char hook on the frame sees a key before the focused child does, so the window's shortcuts
    // also work while a terminal has the focus.
    Bind(wxEVT_CHAR_HOOK, &MainFrame::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnCloseWindow, this);

    // A repository passed by the caller is used as it is. Otherwise the database in the home
    // folder is opened, and a failure to open it is reported on stderr without ending the start.
    if (repository) {
        repository_ = std::move(repository);
    } else {
        const wxString folder = wxFileName::GetHomeDir() + wxFileName::GetPathSeparator() + ".tamberlode";
        if (!wxFileName::DirExists(folder)) wxFileName::Mkdir(folder, 0777);
        const wxString path = folder + wxFileName::GetPathSeparator() + "state.db";
        repository_ = std::make_unique<projects::model::ProjectRepository>(std::string(path.utf8_str()));
        if (!repository_->IsOpen()) std::fprintf(stderr, "[db] could not open %s\n", path.utf8_str().data());
    }

    notifications_ = std::make_unique<notifications::application::NotificationService>();
    // The center does not exist yet: notifications published before it does
    // are dropped.
    notifications_->Subscribe([this](const notifications::model::Notification& n) { Notify(n); });
    animator_ = std::make_unique<animation::Animator>(this);

    // RestoreSessions finds the session host through executableDir, and LaunchAgent hands both
    // paths to Prepare, so they are fixed before either can run.
    launchPaths_ = launchPaths ? *launchPaths
                               : main_window::LaunchPaths{std::string(shared::ExecutableDir().utf8_str()),
                                                          std::string(shared::ResourcesDir().utf8_str())};

    // ShowMain creates the panes and loads the projects. ShowWelcome then has something to show,
    // and RestoreSessions can look up its projects and agents in the loaded tree; it brings the
    // tabs forward in place of the welcome pane when a terminal is current.
    ShowMain();
    ShowWelcome();
    RestoreSessions();
}

MainFrame::~MainFrame() {
    // The tabs outlive this body (children go last): nothing they report may
    // reach the members below once these are gone.
    if (tabs_) {
        tabs_->on_terminal_closed = nullptr;
        tabs_->on_confirm_close = nullptr;
        for (const TerminalTabs::Session& session : tabs_->Sessions())
            if (session.pane) session.pane->on_exit = nullptr;
    }
    if (animator_) animator_->StopAll();
    // The services hold the tree and the notification service: they go first,
    // and the subscription above captures this window.
    pipelines_.reset();
    agents_.reset();
    projects_.reset();
    notifications_.reset();
    animator_.reset();
    // Goes last because the project and pipeline services were built on it.
    repository_.reset();
}

// wxWidgets reads the text after the tab in a label as the shortcut. The first two items append it
// after translation, while the others carry it inside the translated string, so a translation has
// to keep the tab and the key names.
void MainFrame::BuildMenus() {
    auto* file = new wxMenu;
    newAgentId_ = wxWindow::NewControlId();
    quickIdeaId_ = wxWindow::NewControlId();
    file->Append(newAgentId_, shared::Tr("New agent") + "\tCtrl+N", wxString());
    file->Append(quickIdeaId_, shared::Tr("Quick idea") + "\tCtrl+I", wxString());
    file->AppendSeparator();
    file->Append(wxID_NEW, shared::Tr("&New file\tCtrl+Shift+N"), wxString());
    file->Append(wxID_OPEN, shared::Tr("&Open file…\tCtrl+O"), wxString());
    file->Append(wxID_SAVE, shared::Tr("&Save\tCtrl+S"), wxString());
    file->Append(wxID_SAVEAS, shared::Tr("Save &as…\tCtrl+Shift+S"), wxString());
    file->AppendSeparator();
    file->Append(wxID_CLOSE, shared::Tr("&Close\tCtrl+W"), wxString());

    auto* edit = new wxMenu;
    edit->Append(wxID_UNDO, shared::Tr("&Undo\tCtrl+Z"), wxString());
    edit->Append(wxID_REDO, shared::Tr("&Redo\tCtrl+Shift+Z"), wxString());
    edit->AppendSeparator();
    edit->Append(wxID_CUT, shared::Tr("Cu&t\tCtrl+X"), wxString());
    edit->Append(wxID_COPY, shared::Tr("&Copy\tCtrl+C"), wxString());
    edit->Append(wxID_PASTE, shared::Tr("&Paste\tCtrl+V"), wxString());
    edit->Append(wxID_SELECTALL, shared::Tr("Select &All\tCtrl+A"), wxString());
    edit->Append(wxID_FIND, shared::Tr("&Find and replace\tCtrl+F"), wxString());
    edit->AppendSeparator();
    edit->Append(wxID_PREFERENCES, shared::Tr("&Settings...\tCtrl+,"), wxString());

    auto* bar = new wxMenuBar;
    bar->Append(file, shared::Tr("&File"));
    bar->Append(edit, shared::Tr("&Edit"));
    SetMenuBar(bar);

    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnNewAgentRequested(false); }, newAgentId_);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnQuickThought(); }, quickIdeaId_);
    for (int id : {wxID_NEW, wxID_OPEN, wxID_SAVE, wxID_SAVEAS, wxID_FIND})
        Bind(wxEVT_MENU, &MainFrame::OnDocumentCommand, this, id);
    for (int id : {wxID_UNDO, wxID_REDO, wxID_CUT}) Bind(wxEVT_MENU, &MainFrame::OnEditorCommand, this, id);
    Bind(wxEVT_MENU, &MainFrame::OnClose, this, wxID_CLOSE);
    Bind(wxEVT_MENU, &MainFrame::OnCopy, this, wxID_COPY);
    Bind(wxEVT_MENU, &MainFrame::OnPaste, this, wxID_PASTE);
    Bind(wxEVT_MENU, &MainFrame::OnSelectAll, this, wxID_SELECTALL);
    Bind(wxEVT_MENU, &MainFrame::OnSettings, this, wxID_PREFERENCES);
}

// Builds the window's content once; later calls return at the first line because tabs_ is set,
// which lets OnDocumentCommand call it freely. Widgets come first, then the services that take the
// tree, then WireTree, and only then LoadAll, so that the callbacks are in place for whatever the
// load reports.
void MainFrame::ShowMain() {
    if (tabs_) return;
    const shared::Theme& theme = shared::currentTheme;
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
    // Gravity 0 gives the whole change in width to the right pane: when the window grows by 200
    // pixels the content gains 200 and the sidebar stays at the 320 set by SplitVertically.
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

    // Acts only while the welcome pane is still visible. A call that comes after a terminal took
    // its place would otherwise hide the tabs, since ShowEmptyState does that.
    welcome_ = new WelcomePane(contentPanel_, [this] {
        if (welcome_ && welcome_->IsShown()) ShowEmptyState();
    });
    welcome_->SetName("workspace-welcome");
    welcome_->Hide();
    BuildTutorial();
    tabs_ = new TerminalTabs(contentPanel_);
    tabs_->Hide();

    // The header keeps its own height and the three content panes share the rest. A sizer gives
    // hidden windows no room, so the one pane that is shown fills the area whatever its
    // proportion.
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(headerActions_, 0, wxEXPAND);
    auto* welcomeWrap = new wxBoxSizer(wxVERTICAL);
    welcomeWrap->Add(welcome_, 1, wxEXPAND | wxTOP | wxLEFT, 1);
    column->Add(welcomeWrap, 1, wxEXPAND);
    auto* tutorialWrap = new wxBoxSizer(wxVERTICAL);
    tutorialWrap->Add(tutorial_, 1, wxEXPAND | wxTOP | wxLEFT, 1);
    column->Add(tutorialWrap, 1, wxEXPAND);
    auto* tabsRow = new wxBoxSizer(wxHORIZONTAL);
    tabsRow->Add(tabs_, 1, wxEXPAND);
    column->Add(tabsRow, 3, wxEXPAND);
    contentPanel_->SetSizer(column);

    splitter_->SplitVertically(sidebarPanel, contentPanel_, 320);

    ModernTree& tree = *sidebar_->tree;
    projects_ = std::make_unique<projects::application::ProjectService>(
        *repository_, tree, [](const std::string& folder, const std::function<void(const projects::application::ScannedEntry&)>& callback) {
            return projects::application::FileScanner::Scan(folder, callback);
        });
    agents_ = std::make_unique<agents::application::AgentService>(tree);
    pipelines_ = std::make_unique<agents::application::PipelineService>(*repository_, *notifications_, tree);
    // The service works with UTF-8 std::string, so the translated text is converted back before it
    // is returned.
    pipelines_->translate = [](const std::string& text) { return std::string(shared::Tr(text).utf8_str()); };
    WireTree();

    projects_->AttachRoot(tree.Root());
    agents_->SetRoot(tree.Root());
    projects_->LoadAll();
    // Reselect the project that was selected at the last exit.
    const std::string selected = repository_->LoadSelectedProjectPath();
    for (const auto& child : tree.Root()->children) {
        // The test for an empty path keeps a missing saved selection from matching a row that has
        // no path itself.
        if (!selected.empty() && child->path == selected) {
            sidebar_->Navigate(NavKind::ProjectAgents, child.get());
            break;
        }
    }
    Layout();
}

void MainFrame::BuildTutorial() {
    tutorial_ = TransparentPanel(contentPanel_, "workspace-tutorial");
    auto* heading = new wxStaticText(tutorial_, wxID_ANY, shared::Tr("Get started with Brisquel"), wxDefaultPosition,
                                     wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "welcome-title");
    heading->SetFont(shared::MakeUIFont(24, wxFONTWEIGHT_BOLD, false));
    heading->SetForegroundColour(shared::currentTheme.text);
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Fixes a minimum width of 640 and leaves the height, given as -1, to the contents.
    column->SetMinSize(wxSize(640, -1));
    column->Add(heading, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 24);
    // The step cards join this column once the flows they start exist.
    auto* outer = new wxBoxSizer(wxVERTICAL);
    // Equal stretch above and below keeps the column centred vertically at any window height.
    outer->AddStretchSpacer(1);
    outer->Add(column, 0, wxALIGN_CENTRE_HORIZONTAL | wxLEFT | wxRIGHT, 54);
    outer->AddStretchSpacer(1);
    tutorial_->SetSizer(outer);
}

void MainFrame::BuildHeader() {
    headerActions_ = TransparentPanel(contentPanel_, "workspace-header-actions");
    headerActions_->SetMinSize(wxSize(-1, 44));
    agentsViewToggle_ = new FormCheckBox(headerActions_, wxID_ANY, shared::Tr("Agents view"));
    agentsViewToggle_->SetName("orchestrator-view-toggle");
    auto* settings = new ModernButton(headerActions_, shared::Tr("Settings"), ModernButton::Style::Icon, wxID_PREFERENCES);
    settings->SetIconGlyph(11);
    settings->SetGlyphSize(16);
    settings->SetToolTip(shared::Tr("Settings"));
    // The button shares its id with the Settings menu item but sends wxEVT_BUTTON, which the
    // wxEVT_MENU binding in BuildMenus does not receive, so it is bound on its own.
    settings->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { OnSettings(event); });
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer(1);
    row->Add(agentsViewToggle_, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    row->Add(settings, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    // The notification center joins this row once it exists.
    headerActions_->SetSizer(row);
}

// Assigns callback fields on the project service, the sidebar, its tree and the tabs, so all of
// them must exist by now.
void MainFrame::WireTree() {
    ModernTree& tree = *sidebar_->tree;
    // The agent rows are added first, so the pipeline service reloads against a project whose
    // agents are already in the tree.
    projects_->on_project_added = [this](projects::model::TreeNode* project) {
        LoadAgentsForProject(project);
        if (pipelines_) pipelines_->ReloadForProject(project);
    };
    tree.on_open_project = [this](projects::model::TreeNode* project) {
        std::string failed;
        if (projects_) projects_->EnsureScanned(project, &failed);
    };
    // Saving the path on each navigation is what lets ShowMain reselect the project at the next
    // start. A null project leaves the saved path alone but is still passed to the tabs.
    sidebar_->on_navigate = [this](NavKind, projects::model::TreeNode* project) {
        if (project && repository_) repository_->SaveSelectedProjectPath(project->path);
        if (tabs_) tabs_->SetProject(project);
    };
    tree.on_launch = [this](projects::model::TreeNode* agent) { LaunchAgent(agent); };
    tree.on_stop = [this](projects::model::TreeNode* agent) { StopAgent(agent); };
    tabs_->on_terminal_closed = [this](TerminalPane* pane) { OnTerminalClosed(pane); };
    tabs_->on_confirm_close = [this](TerminalPane* pane) {
        // A running agent's tab asks before its session is stopped.
        for (const auto& [node, agentPane] : agentPanes_)
            if (agentPane == pane && pane->IsRunning()) return ConfirmStopAgent(node, pane);
        // Panes without an agent, and agents that have already ended, close without a question.
        return true;
    };
    sidebar_->on_new_agent = [this] { OnNewAgentRequested(false); };
    sidebar_->on_new_workspace = [this] { OnNewAgentRequested(true); };
    sidebar_->on_quick_idea = [this] { OnQuickThought(); };
}

// Returns null when the agent has no tab. A pane it returns need not be running: an ended agent
// keeps its entry until the tab is closed, so callers also check exitedPanes_ or IsRunning.
TerminalPane* MainFrame::PaneForAgent(projects::model::TreeNode* agent) const {
    for (const auto& [node, pane] : agentPanes_)
        if (node == agent) return pane;
    return nullptr;
}

// Returns the agent's pane, or null when the node is not an agent or the launch fails. A live
// agent is never started twice: its tab is brought forward instead. Only an agent without a pane,
// or one whose session has ended, goes through Prepare and gets a new tab.
TerminalPane* MainFrame::LaunchAgent(projects::model::TreeNode* agent) {
    using projects::model::ItemKind;
    if (!tabs_ || !agent || agent->kind != ItemKind::Agent) return nullptr;
    // Being in exitedPanes_ tells an ended session from a live one. The loop stops after
    // DeletePage because the tab indexes shift.
    if (TerminalPane* old = PaneForAgent(agent); old && exitedPanes_.count(old)) {
        // A new launch replaces the ended session's tab.
        for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
            if (tabs_->TerminalAt(i) == old) {
                tabs_->DeletePage(i);
                break;
            }
    }
    // Looked up again because closing the old tab changes the answer: OnTerminalClosed erases the
    // pair. If the entry were still there, the ended pane would be returned here as if it were
    // running.
    if (TerminalPane* running = PaneForAgent(agent)) {
        for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
            if (tabs_->TerminalAt(i) == running) tabs_->SetSelection(i);
        ShowAgentContent();
        return running;
    }
    // The parent counts only if it is a project. For an agent outside one, the path stays empty
    // and the configuration is looked up with that empty path.
    projects::model::TreeNode* project = agent->parent;
    main_window::LaunchRequest request;
    request.label = agent->label;
    request.hasProject = project && project->kind == ItemKind::Project;
    if (request.hasProject) request.projectPath = project->path;
    request.config = repository_->LoadAgentConfig(request.projectPath, agent->label);
    // A configuration without a name takes the label of its row.
    if (request.config.name.empty()) request.config.name = agent->label;
    // Only an agent with a checkout of its own asks for a folder here. The process itself starts
    // in the folder that Prepare returns.
    if (!request.config.checkout_path.empty()) request.workingDirectory = request.config.checkout_path;

    main_window::AgentLaunch launch(repository_.get(), notifications_.get());
    std::optional<main_window::PreparedLaunch> prepared = launch.Prepare(request, launchPaths_, {});
    if (!prepared) return nullptr;
    if (prepared->socketPath.empty()) {
        // Remote agents sign in through the system SSH client, which this
        // window does not drive yet.
        launch.Refuse("Agent launch failed", "Could not start \"%s\".", agent->label);
        return nullptr;
    }

    if (request.hasProject) tabs_->SetProject(project);
    TerminalPane* pane =
        tabs_->NewTab(wxString::FromUTF8(agent->label), false, request.hasProject ? project : nullptr, prepared->agent.provider);
    if (!pane) {
        launch.StartFailed(*prepared, agent->label);
        return nullptr;
    }
    // The socket path, the pair in agentPanes_ and the exit callback are all in place before
    // StartProcess. An exit reported during the start would otherwise be lost, since OnAgentExited
    // ignores a pane that is not paired with its agent.
    pane->session_socket = prepared->socketPath;
    pane->agent = true;
    pane->SetAgentProvider(prepared->agent.provider);
    agentPanes_.emplace_back(agent, pane);
    InstallAgentCallbacks(agent, pane);
    std::unique_ptr<terminal::application::SshPassword> noPassword;
    // A failed start leaves no tab behind, unlike a failed attach in RestoreSessions, which keeps
    // its tab and marks it as exited.
    if (!pane->StartProcess(prepared->start.program, prepared->start.arguments, prepared->workingDirectory, noPassword,
                            std::string(), nullptr)) {
        // The row goes with the tab; StartFailed removes it too.
        for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
            if (tabs_->TerminalAt(i) == pane) tabs_->DeletePage(i);
        launch.StartFailed(*prepared, agent->label);
        return nullptr;
    }
    ShowAgentContent();
    return pane;
}

// Used by both launch and restore, so that the two kinds of session end the same way. The captured
// pointers serve as a key first: OnAgentExited reads the agent only after finding the pair still
// in agentPanes_.
void MainFrame::InstallAgentCallbacks(projects::model::TreeNode* agent, TerminalPane* pane) {
    pane->on_exit = [this, agent, pane](int code) { OnAgentExited(agent, pane, code); };
}

bool MainFrame::ConfirmStopAgent(projects::model::TreeNode* agent, TerminalPane* pane) {
    // Events go on being handled while the question is open, so the tab may close in the meantime.
    // The weak reference then turns null, and the last test also turns down a pane that no longer
    // belongs to this agent.
    wxWeakRef<TerminalPane> held(pane);
    const bool yes = main_window::AskStopAgent(this, wxString::FromUTF8(agent->label));
    return yes && held && PaneForAgent(agent) == pane;
}

void MainFrame::StopAgent(projects::model::TreeNode* agent) {
    TerminalPane* pane = PaneForAgent(agent);
    // Nothing to do without a pane, after the process has ended, or while an earlier stop is still
    // under way.
    if (!pane || !pane->IsRunning() || stoppingPanes_.count(pane)) return;
    wxWeakRef<TerminalPane> held(pane);
    // Checked again after the question, since the agent may have ended by itself while the user
    // was deciding.
    if (!ConfirmStopAgent(agent, pane) || !held || !held->IsRunning()) return;
    // Marked before Stop is called, so that OnAgentExited can tell this end from one the agent
    // came to by itself, however soon the exit is reported.
    stoppingPanes_.insert(pane);
    if (pipelines_) pipelines_->CancelForPane(pane, std::string(shared::Tr("its agent was stopped").utf8_str()));
    pane->Stop();
}

// Tells two endings apart. If an agent exits by itself with code 1, erase returns 0, the pipeline
// service is notified with that code, and the tab stays with the pane in exitedPanes_ until it is
// closed or LaunchAgent replaces it. If StopAgent had marked the pane, erase returns 1, and the
// tab is closed after a notification.
void MainFrame::OnAgentExited(projects::model::TreeNode* agent, TerminalPane* pane, int code) {
    // Erased before the early returns below, so the mark does not outlive the stop it was made
    // for.
    const bool stoppedByUser = stoppingPanes_.erase(pane) > 0;
    // Drops an exit from a pane that has since been closed or replaced.
    if (PaneForAgent(agent) != pane) return;
    // The insertion fails if the pane is already listed, so a second report of the same exit does
    // nothing.
    if (!exitedPanes_.insert(pane).second) return;
    if (!stoppedByUser) {
        // The tab stays open with the agent's last output.
        if (pipelines_) pipelines_->NotifyAgentExited(pane, code);
        return;
    }
    if (pipelines_) pipelines_->CancelForPane(pane, std::string(shared::Tr("its agent was stopped").utf8_str()));
    if (notifications_) {
        const wxString message = wxString::Format(shared::Tr("Stopped \"%s\"."), wxString::FromUTF8(agent->label));
        notifications_->Publish(notifications::model::Notification::Info(
            std::string(shared::Tr("Agent stopped").utf8_str()), std::string(message.utf8_str())));
    }
    for (std::size_t i = 0; i < tabs_->TabCount(); ++i) {
        if (tabs_->TerminalAt(i) == pane) {
            tabs_->DeletePage(i);
            break;
        }
    }
}

// The one place that forgets a pane. Its pointer has to leave both sets and the list: a later pane
// allocated at the same address would otherwise be taken for one that had exited or was being
// stopped.
void MainFrame::OnTerminalClosed(TerminalPane* pane) {
    // Without its row the session is not offered for restoring at the next start. A pane with no
    // socket path has no row to delete.
    if (repository_ && !pane->session_socket.empty()) repository_->DeleteOpenSession(pane->session_socket);
    stoppingPanes_.erase(pane);
    exitedPanes_.erase(pane);
    std::erase_if(agentPanes_, [pane](const auto& entry) { return entry.second == pane; });
    // Passed as is: the pipeline service completes its own sentence with it.
    if (pipelines_) pipelines_->CancelForPane(pane, "its terminal was closed");
    // When the last tab is gone, the tutorial takes over the area.
    if (!codeEditorShown_ && tabs_ && !tabs_->GetCurrentPage()) ShowEmptyState();
}

// Returns until all the panes it needs exist. The explicit Layout, here and in the two functions
// like it, is needed because showing or hiding a window does not make the sizer share out the
// space again.
void MainFrame::ShowEmptyState() {
    if (!contentPanel_ || !tutorial_ || !tabs_) return;
    if (welcome_) welcome_->Hide();
    tabs_->Hide();
    tutorial_->Show();
    contentPanel_->Layout();
}

// Adds rows for saved agents the project does not show yet, so calling it again is harmless: with
// "a" and "b" saved and "a" already in the tree, only "b" is added. Labels are compared exactly,
// and children of other kinds do not count as matches.
void MainFrame::LoadAgentsForProject(projects::model::TreeNode* project) {
    using projects::model::ItemKind;
    if (!project || project->kind != ItemKind::Project || project->path.empty() || !repository_ || !sidebar_) return;
    ModernTree& tree = *sidebar_->tree;
    // The additions are grouped between BeginBatch and EndBatch; nothing may return between the
    // two.
    tree.BeginBatch();
    for (const std::string& name : repository_->LoadAgentNamesForProject(project->path)) {
        const bool present = std::any_of(project->children.begin(), project->children.end(), [&](const auto& child) {
            return child->kind == ItemKind::Agent && child->label == name;
        });
        if (!present) tree.AddChild(project, name, ItemKind::Agent, std::string());
    }
    tree.EndBatch();
}

void MainFrame::ShowWelcome() {
    if (!welcome_ || !contentPanel_) return;
    if (tabs_) tabs_->Hide();
    if (tutorial_) tutorial_->Hide();
    welcome_->Show();
    contentPanel_->Layout();
}

// Brings the tab area forward as a whole. Which tab is in front is settled elsewhere, as by
// SetSelection in LaunchAgent.
void MainFrame::ShowAgentContent() {
    if (!contentPanel_ || !tabs_) return;
    if (welcome_) welcome_->Hide();
    if (tutorial_) tutorial_->Hide();
    tabs_->Show();
    contentPanel_->Layout();
}

// Saved sessions are attached again, each in its own tab; rows that cannot be
// shown stay saved for a later start.
void MainFrame::RestoreSessions() {
    if (!repository_ || !tabs_ || !sidebar_ || !sidebar_->tree->Root()) return;
    using projects::model::ItemKind;
    const std::string sessionHost = launchPaths_.executableDir + "/" + terminal::application::kSessionHostName;
    projects::model::TreeNode* root = sidebar_->tree->Root();
    projects::model::TreeNode* firstProject = nullptr;
    // A session is matched to the tree in two steps, first the project by its path and then the
    // agent by its label. If either was renamed or removed, the session is skipped.
    for (const main_window::RestorableSession& saved : main_window::SessionsToRestore(*repository_)) {
        projects::model::TreeNode* project = nullptr;
        for (const auto& child : root->children)
            if (child->kind == ItemKind::Project && child->path == saved.session.project_path) {
                project = child.get();
                break;
            }
        if (!project) continue;
        projects::model::TreeNode* agent = nullptr;
        for (const auto& child : project->children)
            if (child->kind == ItemKind::Agent && child->label == saved.session.agent_name) {
                agent = child.get();
                break;
            }
        // An agent has one pane at most, so if two saved sessions name the same agent, the first
        // one restored gets the tab and the second is passed over.
        if (!agent || PaneForAgent(agent)) continue;
        TerminalPane* pane = tabs_->NewTab(wxString::FromUTF8(agent->label), false, project, saved.agent.provider);
        if (!pane) continue;
        pane->session_socket = saved.session.socket_path;
        // Set before StartProcess, so the pane already has both flags when the first output
        // arrives.
        pane->restored = true;
        pane->replaying = true;
        pane->SetAgentProvider(saved.agent.provider);
        pane->agent = true;
        if (!firstProject) firstProject = project;
        agentPanes_.emplace_back(agent, pane);
        InstallAgentCallbacks(agent, pane);
        std::unique_ptr<terminal::application::SshPassword> noPassword;
        // Runs the session host to attach to the saved socket instead of starting the agent anew.
        // If that fails, the tab stays and counts as exited, so the next launch of this agent
        // replaces it.
        if (!pane->StartProcess(sessionHost, {"attach", saved.session.socket_path}, std::string(), noPassword,
                                std::string(), nullptr))
            exitedPanes_.insert(pane);
    }
    // With no project chosen yet, the first restored one is shown.
    if (!tabs_->GetCurrentTerminal() && firstProject && !sidebar_->currentProject)
        sidebar_->Navigate(NavKind::ProjectAgents, firstProject);
    // If no terminal is current after the loop, the welcome pane stays in view.
    if (tabs_->GetCurrentTerminal()) ShowAgentContent();
}

void MainFrame::OnNewAgentRequested(bool) {}
void MainFrame::OnQuickThought() {}

void MainFrame::Notify(const notifications::model::Notification&) {
    // The notification center is not part of this window yet.
}

void MainFrame::OnDocumentCommand(wxCommandEvent&) {
    // Documents open in the terminal tabs' code editor, which this window
    // does not have yet.
    ShowMain();
}

void MainFrame::OnEditorCommand(wxCommandEvent& event) {
    // No code editor yet: the focused control handles undo, redo and cut.
    event.Skip();
}

// Skip, here and in the two handlers below, marks the command as unhandled, so it goes on as if
// the frame had not bound it.
void MainFrame::OnCopy(wxCommandEvent& event) { event.Skip(); }
void MainFrame::OnPaste(wxCommandEvent& event) { event.Skip(); }
void MainFrame::OnSelectAll(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSettings(wxCommandEvent&) {
    // The Settings dialog opens here once it exists; at most one is shown,
    // a second request raises it.
    if (wxDialog* dialog = settingsDialog_.get()) {
        dialog->Show();
        dialog->Raise();
    }
}

void MainFrame::OnClose(wxCommandEvent&) {
    // The current tab closes first; without one the window closes.
    if (tabs_ && tabs_->IsShown() && tabs_->GetCurrentPage()) {
        tabs_->CloseCurrentTab();
        // Returns even if the user refused to close the tab; otherwise that refusal would go on to
        // close the whole window.
        return;
    }
    // Close sends the close event, so this path also goes through OnCloseWindow. Passing false
    // means the request may be vetoed.
    Close(false);
}

// Tries the window's own shortcuts first, then the tab keys, then lets the key through. The
// modifiers must match exactly: Ctrl+N asks for a new agent here, while Ctrl+Shift+N fails the
// test and remains for the New file menu item.
void MainFrame::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (OnlyCommand(event) && (key == 'I' || key == 'i')) {
        OnQuickThought();
        return;
    }
    if (OnlyCommand(event) && (key == 'N' || key == 'n')) {
        OnNewAgentRequested(false);
        return;
    }
    // Tab keys count only while the tabs are visible, and only a key they report as handled stops
    // here.
    if (tabs_ && tabs_->IsShown() && tabs_->HandleTabKey(key, event.GetModifiers())) return;
    // Without this, ordinary typing would never reach the focused control.
    event.Skip();
}

void MainFrame::OnCloseWindow(wxCloseEvent& event) {
    // Unsaved editors would be asked here. Agent sessions are never stopped by
    // closing the window: their terminals detach and the next start attaches
    // them again.
    if (tabs_)
        for (const TerminalTabs::Session& session : tabs_->Sessions())
            if (session.pane) session.pane->keep_session = true;
    // The default handler destroys the window, and the panes go with it, so keep_session has to be
    // set on them before this point.
    event.Skip();
}

}  // namespace ui
