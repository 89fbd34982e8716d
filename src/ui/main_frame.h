#pragma once

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include "projects/model/project_repository.h"
#include "projects/model/tree_node.h"
#include "ui/main_window/agent_launch.h"

namespace notifications::application {
class NotificationService;
}
namespace notifications::model {
struct Notification;
}
namespace ui::animation {
class Animator;
}

class wxPanel;
class wxSplitterWindow;

namespace projects::application {
class ProjectService;
}
namespace agents::application {
class AgentService;
class PipelineService;
}

namespace ui {

class Sidebar;
class TerminalPane;
class TerminalTabs;
class WelcomePane;
class FormCheckBox;

// The one top-level window of the application, titled "Brisquel". Built
// hidden; the caller places and shows it. It reads the process language,
// theme and fonts while it builds its controls, so those are loaded first.
//
// Agent sessions belong to their session hosts, not to this window: closing
// it leaves them running for the next start.
class MainFrame : public wxFrame {
public:
    // A null repository opens state.db in the per-user folder. Without
    // launch paths the session host and resources are looked up beside the
    // running program.
    explicit MainFrame(std::unique_ptr<projects::model::ProjectRepository> repository = nullptr,
                       std::optional<main_window::LaunchPaths> launchPaths = std::nullopt);
    ~MainFrame() override;

    // The themed surface that holds the window's content.
    wxPanel* Content() const { return content_; }

    projects::model::ProjectRepository* Repository() const { return repository_.get(); }
    notifications::application::NotificationService& Notifications() const { return *notifications_; }
    const wxString& NotificationHistoryPath() const { return notificationHistoryPath_; }
    wxDialog* SettingsDialog() const { return settingsDialog_.get(); }

    // Menu and key commands.
    void OnClose(wxCommandEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnPaste(wxCommandEvent& event);
    void OnSelectAll(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);

    // Shows a notification in the notification center when there is one.
    void Notify(const notifications::model::Notification& notification);
    void HideCodeEditor() { codeEditorShown_ = false; }

    // Flows reached from the menus and keys; the new-agent and quick-idea
    // flows are not part of this window yet and do nothing.
    void OnNewAgentRequested(bool workspace);
    void OnQuickThought();

    // Builds the content and the services.
    void ShowMain();
    // The first view: the welcome page.
    void ShowWelcome();
    // Hides every content view and shows the terminal tabs.
    void ShowAgentContent();

    // Starts the agent of a tree row in a new terminal tab through its session
    // host, or brings its running tab forward. Null when refused (the refusal
    // was published as a notification) or when the row is not an agent.
    TerminalPane* LaunchAgent(projects::model::TreeNode* agent);
    // Asks, then stops the agent session of a tree row (its tab closes when
    // the session has ended).
    void StopAgent(projects::model::TreeNode* agent);
    bool ConfirmStopAgent(projects::model::TreeNode* agent, TerminalPane* pane);
    void OnAgentExited(projects::model::TreeNode* agent, TerminalPane* pane, int code);
    // Every terminal tab the tabs remove, whatever removed it.
    void OnTerminalClosed(TerminalPane* pane);
    // The terminal that runs an agent row, or null.
    TerminalPane* PaneForAgent(projects::model::TreeNode* agent) const;
    // Where the session host and the resource files are; defaults to the
    // running program's folder.
    void SetLaunchPaths(main_window::LaunchPaths paths) { launchPaths_ = std::move(paths); }

    Sidebar* GetSidebar() const { return sidebar_; }
    TerminalTabs* Tabs() const { return tabs_; }
    WelcomePane* Welcome() const { return welcome_; }
    wxPanel* ContentPanel() const { return contentPanel_; }
    wxPanel* Tutorial() const { return tutorial_; }
    projects::application::ProjectService* Projects() const { return projects_.get(); }
    agents::application::AgentService* Agents() const { return agents_.get(); }
    agents::application::PipelineService* Pipelines() const { return pipelines_.get(); }
    // Re-attaches every saved agent session that can be shown.
    void RestoreSessions();

    // Identifiers of the two File items with allocated identifiers.
    int NewAgentMenuId() const { return newAgentId_; }
    int QuickIdeaMenuId() const { return quickIdeaId_; }

private:
    void BuildMenus();
    void OnDocumentCommand(wxCommandEvent& event);
    void OnEditorCommand(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);

    void BuildHeader();
    void InstallAgentCallbacks(projects::model::TreeNode* agent, TerminalPane* pane);
    void BuildTutorial();
    // Adds a row for every saved agent of a project that has none yet.
    void LoadAgentsForProject(projects::model::TreeNode* project);
    // The view without an agent: the getting-started panel.
    void ShowEmptyState();
    void WireTree();

    wxPanel* content_ = nullptr;
    wxSplitterWindow* splitter_ = nullptr;
    Sidebar* sidebar_ = nullptr;
    wxPanel* contentPanel_ = nullptr;
    wxPanel* headerActions_ = nullptr;
    FormCheckBox* agentsViewToggle_ = nullptr;
    WelcomePane* welcome_ = nullptr;
    wxPanel* tutorial_ = nullptr;
    TerminalTabs* tabs_ = nullptr;
    main_window::LaunchPaths launchPaths_;
    // The agent row each agent terminal runs; rows and panes stay valid while
    // listed (entries go when their tab closes).
    std::vector<std::pair<projects::model::TreeNode*, TerminalPane*>> agentPanes_;
    std::set<TerminalPane*> stoppingPanes_;
    std::set<TerminalPane*> exitedPanes_;
    int newAgentId_ = wxID_NONE;
    int quickIdeaId_ = wxID_NONE;
    wxString notificationHistoryPath_;
    wxWeakRef<wxDialog> settingsDialog_;
    bool codeEditorShown_ = false;
    std::unique_ptr<projects::model::ProjectRepository> repository_;
    std::unique_ptr<notifications::application::NotificationService> notifications_;
    std::unique_ptr<animation::Animator> animator_;
    std::unique_ptr<projects::application::ProjectService> projects_;
    std::unique_ptr<agents::application::AgentService> agents_;
    std::unique_ptr<agents::application::PipelineService> pipelines_;
};

}  // namespace ui
