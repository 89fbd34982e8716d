#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include "agents/domain/agent.h"
#include "projects/model/environment_local.h"
#include "projects/model/project_repository.h"
#include "projects/model/tree_node.h"
#include "terminal/domain/task_progress.h"
#include "agents/application/agent_launch.h"
#include "ui/main_window/agent_sessions.h"
#include "ui/main_window/terminal_session_rows.h"
#include "ui/tree/modern_tree.h"

namespace notifications::application {
class NotificationService;
}
namespace notifications::model {
struct Notification;
}
namespace terminal::application {
struct SshPassword;
class HardwareCredentialStore;
}  // namespace terminal::application
namespace terminal::model {
struct RegisteredDevice;
struct HardwareConnection;
class DeviceRepository;
}  // namespace terminal::model
namespace ui::animation {
class Animator;
}

class wxDC;
class wxSizer;
class wxMenu;
class wxPanel;
class wxSplitterWindow;
class wxStaticText;

namespace projects::application {
class EnvironmentService;
class ProjectService;
}  // namespace projects::application
namespace agents::application {
class AgentService;
class PipelineService;
}  // namespace agents::application

namespace ui {
namespace main_window {
class NotificationRouting;
class WorkspaceOpening;
}  // namespace main_window

class CodeViewer;
class FormCheckBox;
class NotificationCenter;
class ModernButton;
class OrchestratorPane;
struct NewAgentFlowContext;
struct ProjectFlowContext;
class Sidebar;
class SystemNotifier;
class TerminalPane;
class TerminalTabs;
class WelcomePane;
class DevicesPane;
namespace main_window {
struct DeviceState;
}

// The one top-level window of the application, titled "Brisquel". Built
// hidden; the caller places and shows it. It reads the process language,
// theme and fonts while it builds its controls, so those are loaded first.
//
// Agent sessions belong to their session hosts, not to this window: closing
// it leaves them running for the next start.
//
// It is the composition root: it owns the repository, the services and the
// components (the agent-session bookkeeping in AgentSessions, the launch
// decisions in agents::application::AgentLaunch) and wires their callbacks.
// The members are implemented by flow, one file each beside this header:
// construction, menus and keys in main_frame.cpp; the content and its wiring
// in main_frame_layout.cpp; view switching in main_frame_views.cpp; agent
// launch in main_frame_launch.cpp; restore, stop and exit in
// main_frame_sessions.cpp; projects and plain terminals in
// main_frame_projects.cpp; new and configured agents in
// main_frame_new_agent.cpp; agent rename and delete in
// main_frame_agent_edit.cpp; pipelines in main_frame_pipelines.cpp. Flows of
// views this window does not have yet stay empty in the file of their flow.
class MainFrame : public wxFrame {
public:
    // A null repository opens state.db in the per-user folder. Without
    // launch paths the session host and resources are looked up beside the
    // running program. A null credential store means the system keyring.
    explicit MainFrame(std::unique_ptr<projects::model::ProjectRepository> repository = nullptr,
                       std::optional<agents::application::LaunchPaths> launchPaths = std::nullopt,
                       std::shared_ptr<terminal::application::HardwareCredentialStore> credentials = nullptr);
    ~MainFrame() override;

    // ---- Construction, menus and keys (main_frame.cpp)
    // The themed surface that holds the window's content (the root panel).
    wxPanel* Content() const { return content_; }

    projects::model::ProjectRepository* Repository() const { return repository_.get(); }
    notifications::application::NotificationService& Notifications() const { return *notifications_; }
    const wxString& NotificationHistoryPath() const { return notificationHistoryPath_; }
    wxDialog* SettingsDialog() const { return settingsDialog_.get(); }
    // Where the session host and the resource files are; defaults to the
    // running program's folder.
    void SetLaunchPaths(agents::application::LaunchPaths paths) { launchPaths_ = std::move(paths); }

    void OnClose(wxCommandEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnPaste(wxCommandEvent& event);
    void OnSelectAll(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // Publishes through the notification service, which reaches the center.
    void Notify(const notifications::model::Notification& notification);
    // The bell in the header (null until the content is built).
    NotificationCenter* NotificationBell() const;
    void HideCodeEditor() { codeEditorShown_ = false; }

    // Identifiers of the two File items with allocated identifiers.
    int NewAgentMenuId() const { return newAgentId_; }
    int QuickIdeaMenuId() const { return quickIdeaId_; }

    // ---- Content and wiring (main_frame_layout.cpp)
    // Builds (or rebuilds) the content and the services.
    void ShowMain();
    // The first view: the welcome page.
    void ShowWelcome();

    // ---- View switching and presentation (main_frame_views.cpp)
    void ShowAgentEmptyState(projects::model::TreeNode* project);
    void ShowAgentStartState(projects::model::TreeNode* agent);
    // The terminal tabs (the tutorial when they have no page).
    void ShowAgentContent();
    void ShowOrchestrator();
    // The agents view's cards of the sidebar's project (main_window/agents_view_flow.cpp).
    void RefreshOrchestrator();
    void ShowDevices();
    void OnSidebarNavigate(NavKind kind, projects::model::TreeNode* project);
    void OnTreeSelection(projects::model::TreeNode* node);
    void OnWelcomeStart();
    bool FocusTerminalSession(projects::model::TreeNode* node);
    void FocusAgentPane(projects::model::TreeNode* agent);
    bool IsAgentBusy(projects::model::TreeNode* agent) const { return sessions_.IsBusy(agent); }
    void UpdateConnectedAgent();
    void UpdateAgentStartButton();
    void UpdateTutorialProgress(projects::model::TreeNode* project);
    void LayoutWorkspaceHeader();
    void PaintContentSurface(wxDC& dc);
    void AnimateContentEntrance(wxWindow* window, int offset);
    void PopulateWorkspace();
    void DestroyContent();

    // ---- Agent launch (main_frame_launch.cpp)
    // Launches the agent of a tree row; every outcome is shown to the user.
    void OnLaunchAgent(projects::model::TreeNode* node, std::unique_ptr<terminal::application::SshPassword> password,
                       const wxString& prompt, const std::vector<std::string>* environment);
    // OnLaunchAgent without password, prompt or environment; returns the
    // agent's running pane afterwards, or null.
    TerminalPane* LaunchAgent(projects::model::TreeNode* agent);
    void LoadAgentConfigsForProject(projects::model::TreeNode* project);
    void UpdateAgentPresentation(projects::model::TreeNode* node, const agents::domain::Agent& agent);
    // The terminal that runs an agent row, or null.
    TerminalPane* PaneForAgent(projects::model::TreeNode* agent) const { return sessions_.PaneFor(agent); }
    // A terminal reported the end of its agent's task: a system notification.
    void OnTaskResult(TerminalPane* pane, const wxString& title, terminal::domain::TaskResult result);
    // The window's one environment service, created on first use beside the
    // project database.
    projects::application::EnvironmentService* Environments();
    // The desktop notifications of task results; created on first use.
    SystemNotifier& SystemNotifications();

    // ---- Restore, stop and exit (main_frame_sessions.cpp)
    // Re-attaches every saved agent session that can be shown, one by one
    // once the window shows (see RestoringSessions).
    void RestoreSessions();
    // Saved sessions are still waiting to be attached, or attached ones for
    // their daemon's answer whether they still run.
    bool RestoringSessions() const { return !restoreQueue_.empty() || restoreAnswers_ > 0; }
    // Opens a tab for an agent's saved session and attaches it (its replay
    // first). `live` says whether the session still runs, when known; else
    // its daemon is asked off the GUI thread and the agent's row follows the
    // answer. Its tab comes to the front when `select` (a restore leaves the
    // shown tab where the user put it). The pane, or null when no tab could
    // be made.
    TerminalPane* AttachSavedSession(projects::model::TreeNode* agent, projects::model::TreeNode* project,
                                     const std::string& socket, std::optional<bool> live = std::nullopt,
                                     bool select = true);
    // Asks, then stops the agent session of a tree row.
    void StopAgent(projects::model::TreeNode* agent);
    bool ConfirmStopAgent(projects::model::TreeNode* agent, TerminalPane* pane);
    // The agent's session that runs although no client of this window is
    // attached to it (its pane lost it, or another client holds it), or none.
    std::optional<agents::application::LiveSession> DetachedLiveSession(projects::model::TreeNode* agent);
    void OnAgentExited(projects::model::TreeNode* agent, TerminalPane* pane, int code);
    // Every terminal tab the tabs remove, whatever removed it.
    void OnTerminalClosed(TerminalPane* pane);
    TerminalPane* TerminalForNode(projects::model::TreeNode* node) const { return sessions_.TerminalForNode(node); }

    // ---- Projects and plain terminals (main_frame_projects.cpp)
    wxString PromptForName(const wxString& title, const wxString& prompt);
    void OnNewProjectRequested();
    void OnAddProjectRequested();
    void OnOpenTerminal();
    void RefreshTerminalSessions();

    // ---- Documents and editors (main_window/editor_flows.cpp)
    // Brings an editor tab forward, opening an empty one when the project
    // has none.
    void ShowCodeEditor();
    // File > New file, Open file, Save, Save as and Edit > Find and replace.
    void RunDocumentCommand(int id);
    // Undo, redo, cut, copy, paste or select all in the current editor when
    // it has the keyboard focus; false otherwise.
    bool RunEditorCommand(int id);
    // Opens a File row of the tree in an editor tab; false for other rows.
    bool OpenFileNode(projects::model::TreeNode* node);
    // The editor in front of the terminal tabs, or null.
    CodeViewer* CurrentEditor() const;

    // ---- New and configured agents (main_frame_new_agent.cpp)
    void OnNewAgentRequested(bool workspace);
    // A typed thought becomes a new agent of the current project, launched
    // at once with the text as its first prompt (quick_idea_flow.cpp).
    void OnQuickThought();
    bool SaveNewAgent(projects::model::TreeNode* project, agents::domain::Agent& agent, bool use_workspace,
                      std::optional<bool> make_default);
    void ConfigureAgent(projects::model::TreeNode* agent);

    // ---- Agent rename and delete (main_frame_agent_edit.cpp)
    // Renames an agent row everywhere it is known; true when the agent now
    // bears the name, false when nothing changed.
    bool RenameAgent(projects::model::TreeNode* agent, const wxString& name);
    // Asks, then deletes an agent row with its saved settings and terminal;
    // true when it was deleted (the row is gone then).
    bool DeleteAgent(projects::model::TreeNode* agent);

    // ---- Terminal sharing of an agent
    void GoRemote(projects::model::TreeNode* agent);  // main_frame_launch.cpp
    // Whether the agent's terminal is shared now: connecting or connected
    // (main_frame_sharing.cpp, as the rest of this group).
    bool IsShared(projects::model::TreeNode* agent) const;
    // Follows the sharing of `pane`, the terminal of `agent` (an agent or a
    // server session row): its row is repainted when the sharing changes, and
    // a sharing that fails or that the server ends is told as a notification.
    void WatchSharing(projects::model::TreeNode* agent, TerminalPane* pane);

    // ---- Saved devices and server sessions (main_window/device_flows.cpp)
    // The one-time import of agents' SSH settings as saved devices.
    void ImportDevices();
    // Rebuilds the Servers pane's rows (nothing before the pane exists).
    void RefreshDevices();
    // The device dialog for a saved device; id 0 registers a new one.
    void EditDevice(long long id);
    // Brings the device's open terminal forward, else opens a new one.
    void ConnectDevice(long long id);
    // Asks, then removes the stored password and only then the device.
    void ForgetDevice(long long id);
    void CompleteDeviceForgetting();
    // The device entry after its password removal ended with `status`; with
    // no password store the user is asked whether to forget it anyway.
    void FinishForgettingDevice(long long id, const terminal::model::HardwareConnection& connection, int status);
    // A discovery run whose names and board marks go into the registry.
    void DiscoverDeviceIdentities();
    void UpdateDeviceIdentities();
    // What a device terminal's agent reported: the host the terminal went
    // to, the device's own host name and whether it is a Raspberry Pi.
    void ReceiveDeviceIdentity(const std::string& host, const std::string& hostName, bool raspberryPi);
    void RefreshServerSessions();
    // The open terminal of a device, or null.
    TerminalPane* DeviceSession(const terminal::model::RegisteredDevice& device) const;
    void RegisterServerSession(const terminal::model::RegisteredDevice& device, TerminalPane* pane);
    // The saved device whose terminal a pane is, or 0.
    long long ServerSessionDevice(const TerminalPane* pane) const;
    DevicesPane* Devices() const;
    terminal::model::DeviceRepository* DeviceRegistry() const;

    // ---- The project database (main_window/workspace_opening.cpp)
    // Before the user's next step: a database that could not be opened is
    // tried again, and the workspace loaded when it opens. True when open.
    bool EnsureWorkspaceOpen();
    // Fills the tree and restores the sessions of a database that opened
    // after the window was built.
    void LoadReopenedWorkspace();

    // ---- Read-outs for tests and flows
    Sidebar* GetSidebar() const { return sidebar_; }
    TerminalTabs* Tabs() const { return tabs_; }
    OrchestratorPane* Orchestrator() const { return orchestrator_; }
    WelcomePane* Welcome() const { return welcome_; }
    wxPanel* ContentPanel() const { return contentPanel_; }
    wxPanel* Tutorial() const { return tutorial_; }
    wxPanel* StartPanel() const { return startPanel_; }
    projects::model::TreeNode* StartStateAgent() const { return startStateAgent_; }
    projects::application::ProjectService* Projects() const { return projects_.get(); }
    agents::application::AgentService* Agents() const { return agents_.get(); }
    agents::application::PipelineService* Pipelines() const { return pipelines_.get(); }
    const main_window::AgentSessions::Configs& AgentConfigs() const { return sessions_.AllConfigs(); }
    const main_window::AgentSessions& Sessions() const { return sessions_; }

    // Pipelines (main_frame_pipelines.cpp)
    // The tree's pipeline action: runs a pipeline row; for a project offers
    // its pipelines in a menu, or asks for the first one.
    void OnPipelineRunClicked(projects::model::TreeNode* node);
    // One "Run" item per stored pipeline of the project, a separator and
    // "New pipeline...".
    void PopulatePipelineMenu(wxMenu& menu, projects::model::TreeNode* project);
    // Asks for a name and a step order, then creates the pipeline.
    void CreatePipeline(projects::model::TreeNode* project);
    void OnPipelineDeleteClicked(projects::model::TreeNode* node);
    // When set, receives the filled pipeline menu in place of showing it.
    std::function<void(wxMenu&)> showPipelineMenu;

    // ---- Local environments (main_window/environment_flows.cpp)
    // The environment dialog of an agent row's checkout, or of the sidebar's
    // project when `node` is null.
    void LocalEnvironment(projects::model::TreeNode* node);
    // Opens the environment's terminal tab; throws std::runtime_error with a
    // user text when it refuses or fails.
    void StartEnvironment(const projects::model::LocalEnvironment& environment, projects::model::TreeNode* project);
    // The environment terminal last started for a checkout, or null once its
    // tab is closed.
    TerminalPane* EnvironmentTerminal(const std::string& checkout) const;
    // Opens environment addresses; empty: the default browser.
    std::function<bool(const wxString&)> openEnvironmentUrl;

private:
    // main_frame.cpp
    void BuildMenus();
    void OnDocumentCommand(wxCommandEvent& event);
    void OnEditorCommand(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    // The current terminal tab when it owns the keyboard focus, else null.
    TerminalPane* FocusedTerminal() const;

    // main_frame_layout.cpp
    void BuildHeader();
    void BuildTutorial();
    void BuildStartPanel();
    void WireTree();
    void WireSidebar();
    void WireTerminalTabs();
    // Navigates the sidebar to the project selected at the last exit, or to
    // no project (forgetting a saved path that names none).
    void ReselectLastProject();
    // The start panel's button: stops a busy agent, launches any other.
    void OnStartButton();
    // The terminal tabs selected another page (null: none or not a terminal).
    void OnTabSelected(TerminalPane* pane);

    // main_frame_launch.cpp
    // The window-free decisions of a launch, over this window's repository,
    // notifications, paths and environments.
    agents::application::AgentLaunch LaunchDecisions();
    // Opens and lists the terminal of a decided launch; null without tabs.
    TerminalPane* OpenAgentTab(projects::model::TreeNode* node, projects::model::TreeNode* project,
                               const agents::application::LaunchPlan& plan, const wxString& prompt);
    // The launch started: its time is saved and its row marked running.
    void RecordLaunch(projects::model::TreeNode* node, projects::model::TreeNode* project, TerminalPane* pane);
    void InstallAgentCallbacks(projects::model::TreeNode* agent, TerminalPane* pane);
    // The agent row's metadata line with its branch already known.
    void PresentAgent(projects::model::TreeNode* node, const agents::domain::Agent& agent, const wxString& branch);
    // The pipeline service's launch, agent, node, path and tail hooks and
    // its busy check.
    void InstallPipelineHooks();
    void DeleteTabOf(TerminalPane* pane);
    // Shared pointers: their types stay incomplete in the other topic files.
    std::shared_ptr<SystemNotifier> systemNotifier_;
    std::shared_ptr<projects::application::EnvironmentService> environments_;
    // Pane callbacks hold a weak copy: once the members are gone (the panes
    // are destroyed after them, with the frame's children) they do nothing.
    std::shared_ptr<int> callbackGuard_ = std::make_shared<int>(0);

    // main_frame_sessions.cpp
    void StopDetachedSession(projects::model::TreeNode* agent);
    // Starts the attach client of a saved session's tab; `live` as for
    // AttachSavedSession.
    void StartSavedSession(projects::model::TreeNode* agent, TerminalPane* pane, std::optional<bool> live);
    // A closed tab's session lived on: asked again off the GUI thread, it is
    // stopped and forgotten if its command has ended (or it is gone) by then.
    void ForgetSessionIfEnded(const std::string& socket);
    void OnIdleRestore(wxIdleEvent& event);
    void RestoreSession(const projects::model::ProjectRepository::OpenSession& row);
    // The agent row of a saved session waiting for its turn says so.
    void MarkRestoring(const projects::model::ProjectRepository::OpenSession& row);
    std::deque<projects::model::ProjectRepository::OpenSession> restoreQueue_;
    std::set<projects::model::TreeNode*> restoredProjects_;
    bool restoringRow_ = false;
    int restoreAnswers_ = 0;  // restored sessions whose daemon has not answered yet
    bool restoreNavigated_ = false;
    bool restoreShown_ = false;
    // The session whose tab was shown when the last window closed: shown
    // again first, once, if the user has not chosen another tab by then.
    std::string restoreShownSocket_;
    // Remembers which agent session's tab is shown, for the next start.
    void RememberShownSession();

    // main_frame_projects.cpp, main_frame_new_agent.cpp
    // The project and new-agent flows over this window's parts.
    ProjectFlowContext ProjectFlows();
    NewAgentFlowContext NewAgentFlow();
    // The device connection flow of a remote agent (main_frame_launch.cpp).
    void ConnectHardware(bool password, projects::model::TreeNode* agent);

    // main_frame_pipelines.cpp
    // The project row of a folder, or null.
    projects::model::TreeNode* FindProjectNode(const std::string& path) const;

    // main_frame_views.cpp
    // Nothing the content reports reaches this window any more, and every
    // agent session outlives it: panes detach without stopping their
    // session or forgetting its saved row. The sidebar lets go of the
    // session rows.
    void DetachContent();
    // Selects the tab of a pane and brings the tabs to the front; false when
    // no tab holds it.
    bool SelectTabOf(TerminalPane* pane);
    void StopEntranceAnimation();
    // main_window/agents_view_flow.cpp
    void WireAgentsView();
    void HideAgentsView();
    // main_window/device_flows.cpp
    // The pane is made before the header (which then stacks above it) and
    // placed in the content column after it.
    void BuildDevicesPane();
    void PlaceDevicesPane(wxSizer* column);
    void HideDevicesPane();
    bool DevicesShown() const;
    // A tab closed or the content went: the device bookkeeping of the pane.
    void ForgetDevicePane(TerminalPane* pane);
    void ClearDeviceContent();
    // The launch of an SSH agent: the name of its saved device and the
    // identity its terminal reports.
    void ApplyDeviceName(projects::model::TreeNode* node, agents::domain::Agent& agent);
    void PrepareDeviceTerminal(TerminalPane* pane, terminal::model::HardwareConnection& connection);

    // Windows (children of the frame; null until ShowMain and after
    // DestroyContent).
    wxPanel* content_ = nullptr;
    wxSplitterWindow* splitter_ = nullptr;
    Sidebar* sidebar_ = nullptr;
    wxPanel* contentPanel_ = nullptr;
    wxPanel* headerActions_ = nullptr;
    FormCheckBox* agentsViewToggle_ = nullptr;
    ModernButton* settingsButton_ = nullptr;
    WelcomePane* welcome_ = nullptr;
    wxPanel* tutorial_ = nullptr;
    wxPanel* stepCards_[2] = {nullptr, nullptr};
    ModernButton* stepButtons_[2] = {nullptr, nullptr};
    wxPanel* startPanel_ = nullptr;
    wxStaticText* startTitle_ = nullptr;
    ModernButton* startButton_ = nullptr;
    TerminalTabs* tabs_ = nullptr;
    OrchestratorPane* orchestrator_ = nullptr;

    // Flow state.
    projects::model::TreeNode* startStateAgent_ = nullptr;
    agents::application::LaunchPaths launchPaths_;
    main_window::AgentSessions sessions_;
    // Sidebar rows of the plain terminals.
    TerminalSessionRows sessionNodes_;
    std::set<std::string> reportedScanFailures_;
    int entranceAnimation_ = -1;
    wxWeakRef<wxWindow> entranceWindow_;
    wxPoint entranceBase_;

    int newAgentId_ = wxID_NONE;
    int quickIdeaId_ = wxID_NONE;
    wxString notificationHistoryPath_;
    wxWeakRef<wxDialog> settingsDialog_;
    bool codeEditorShown_ = false;
    std::unique_ptr<projects::model::ProjectRepository> repository_;
    std::unique_ptr<notifications::application::NotificationService> notifications_;
    std::unique_ptr<main_window::NotificationRouting> notificationRouting_;
    std::unique_ptr<animation::Animator> animator_;
    std::unique_ptr<projects::application::ProjectService> projects_;
    std::unique_ptr<agents::application::AgentService> agents_;
    std::unique_ptr<agents::application::PipelineService> pipelines_;
    // The state.db the window opened itself (empty when one was handed in).
    std::string statePath_;
    std::unique_ptr<main_window::WorkspaceOpening> workspaceOpening_;
    // Each checkout's environment terminal (a TerminalPane), by checkout.
    std::map<std::string, wxWeakRef<wxWindow>> environmentTerminals_;
    // The device registry, credential store, discovery and their timers.
    std::shared_ptr<main_window::DeviceState> devices_;
};

}  // namespace ui
