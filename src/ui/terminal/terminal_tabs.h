#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/panel.h>

#include "agents/domain/provider.h"
#include "projects/model/tree_node.h"
#include "terminal/domain/task_progress.h"

class wxBoxSizer;
class wxSizerItem;

namespace terminal::application {
class DeviceControl;
}

namespace ui {

class CodeViewer;
class ModernButton;
class TerminalPane;
class WorkspaceTabBar;

// The terminals and file editors of every project as tabs: only the current
// project's tabs show in the bar (and a selected editor, which may stay in
// front across a project switch), each project remembers its last selected
// tab and editor, and tabs can be switched with Ctrl+Tab, dragged into a new
// order, closed (asking the owner first, or the editor about unsaved edits),
// and terminals restarted in a fresh tab at the end. GUI thread only.
class TerminalTabs : public wxPanel {
public:
    struct Session {
        TerminalPane* pane = nullptr;  // null for an editor tab
        CodeViewer* editor = nullptr;  // null for a terminal tab
        wxPanel* tab_panel = nullptr;
        ModernButton* tab_button = nullptr;
        ModernButton* stop_button = nullptr;
        projects::model::TreeNode* project = nullptr;
        std::optional<agents::domain::Provider> provider;

        wxWindow* Page() const;
    };

    struct ShellTab {
        TerminalPane* pane = nullptr;
        wxString label;
        projects::model::TreeNode* project = nullptr;
    };

    explicit TerminalTabs(wxWindow* parent);
    ~TerminalTabs() override;

    // A new tab comes to the front (and takes the keyboard) when it is of
    // the shown project, unless `select` is false: then the shown tab stays.
    TerminalPane* NewTab(wxString const& title, bool startShell, projects::model::TreeNode* project,
                         std::optional<agents::domain::Provider> provider, bool select = true);
    void RenameTab(TerminalPane* pane, wxString const& title);

    // Selects the current project's editor of `path`, else opens it in a new
    // editor tab (an empty path: an "Untitled" document). A file that cannot
    // be opened still gets a tab that says so.
    CodeViewer* OpenFile(wxString const& path);
    // The file dialog, then OpenFile for every chosen file.
    void OpenDocument();
    // Title, modified mark and tooltips of the editor's tab.
    void UpdateEditorTab(CodeViewer* editor);
    // The selected editor, else the project's remembered or last editor
    // (selected); null when the project has none.
    CodeViewer* SelectEditor();
    // Every editor, of every project, may drop its edits (each asks the user);
    // false at the first refusal. Closes nothing.
    bool ConfirmCloseEditors();
    void SetProject(projects::model::TreeNode* project);
    void SetSelection(size_t index);
    bool SelectRelative(int step);
    void SetAlternateView(wxWindow* view);
    void ShowAlternateView(bool show);
    void SetHeaderActionsWidth(int px);
    void SetAgentConnection(double a, double b, float c, double d);

    TerminalPane* GetCurrentTerminal() const;
    TerminalPane* TerminalAt(size_t index) const;
    // The index of the tab that holds `pane`, or -1.
    int TabOf(const TerminalPane* pane) const;
    wxWindow* GetCurrentPage() const;
    CodeViewer* GetCurrentEditor() const;
    std::vector<ShellTab> ShellTabs() const;
    bool CloseTab(size_t index);
    bool CloseCurrentTab();
    bool DeletePage(size_t index);
    void CloseAllTabs();

    // The Ctrl+Tab rule of the tab bar: true when the key switched tabs.
    bool HandleTabKey(int keyCode, int modifiers);
    // Moves a tab to another index of the list (and its cell in the bar).
    void MoveTab(size_t from, size_t to);

    size_t TabCount() const { return sessions_.size(); }
    int Selection() const { return selection_; }
    const std::vector<Session>& Sessions() const { return sessions_; }
    projects::model::TreeNode* Project() const { return project_; }
    ModernButton* RestartButton() const { return restart_button_; }
    wxWindow* TabBar() const;
    int HeaderActionsWidth() const;

    // The text a device terminal runs on the device: the command, then a
    // finish line, then the user's login shell.
    static std::string DeviceRemoteCommand(std::string const& command);

    std::function<void(TerminalPane*)> on_terminal_closed;
    std::function<void()> on_tabs_changed;
    std::function<void(TerminalPane*)> on_page_changed;
    std::function<bool(TerminalPane*)> on_confirm_close;
    std::function<void(TerminalPane*, wxString const&, terminal::domain::TaskResult)> on_task_result;
    // The ssh arguments that run a remote command through a device's shared
    // connection (with a terminal). Set by whoever provides device control;
    // unset, device panels cannot open terminals of their own.
    std::function<std::vector<std::string>(std::shared_ptr<terminal::application::DeviceControl> const&,
                                           std::string const&)>
        device_arguments;

private:
    void AddSession(TerminalPane* pane, CodeViewer* editor, wxString const& title, projects::model::TreeNode* project,
                    std::optional<agents::domain::Provider> provider, bool select = true);
    void UpdateTabs();
    // Terminals in tabs that are not shown keep the size of the page area,
    // so that their programs (and a replay) get the width they will be shown at.
    void SizeHiddenPages();
    void EnsureSelection();
    void RevealSelection();
    int IndexOfPage(wxWindow* page) const;
    int IndexOfPane(TerminalPane* pane) const;
    // A file link clicked in a terminal: the file's editor at the line.
    bool OpenFileLink(wxString const& path, int line, int column);
    void RestartPane(TerminalPane* pane);
    void RelayTaskResult(TerminalPane* pane, terminal::domain::TaskResult result);
    void OpenDeviceTerminal(TerminalPane* requester, std::shared_ptr<terminal::application::DeviceControl> control,
                            wxString const& title, std::string const& command);
    void OnTabDrag(wxWindow* page, wxMouseEvent& event);
    void PaintCell(wxPanel* cell);

    wxWindow* alternate_view_ = nullptr;
    wxPanel* surface_ = nullptr;
    wxBoxSizer* surface_sizer_ = nullptr;
    double connection_a_ = 0, connection_b_ = 0, connection_d_ = 0;
    float connection_c_ = 0;
    TerminalPane* connection_pane_ = nullptr;
    WorkspaceTabBar* tab_bar_ = nullptr;
    ModernButton* restart_button_ = nullptr;
    wxBoxSizer* tab_bar_sizer_ = nullptr;
    wxSizerItem* header_spacer_ = nullptr;
    wxBoxSizer* main_sizer_ = nullptr;
    std::vector<Session> sessions_;
    projects::model::TreeNode* project_ = nullptr;
    std::unordered_map<projects::model::TreeNode*, wxWindow*> last_page_;
    std::unordered_map<projects::model::TreeNode*, CodeViewer*> last_editor_;
    int selection_ = -1;
    size_t next_terminal_number_ = 1;
    bool closing_ = false;
    std::shared_ptr<bool> alive_;
};

}  // namespace ui
