#pragma once

#include <memory>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include "projects/model/project_repository.h"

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

namespace ui {

// The one top-level window of the application, titled "Brisquel". Built
// hidden; the caller places and shows it. It reads the process language,
// theme and fonts while it builds its controls, so those are loaded first.
//
// Agent sessions belong to their session hosts, not to this window: closing
// it leaves them running for the next start.
class MainFrame : public wxFrame {
public:
    // A null repository opens state.db in the per-user folder.
    explicit MainFrame(std::unique_ptr<projects::model::ProjectRepository> repository = nullptr);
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

    wxPanel* content_ = nullptr;
    int newAgentId_ = wxID_NONE;
    int quickIdeaId_ = wxID_NONE;
    wxString notificationHistoryPath_;
    wxWeakRef<wxDialog> settingsDialog_;
    bool codeEditorShown_ = false;
    std::unique_ptr<projects::model::ProjectRepository> repository_;
    std::unique_ptr<notifications::application::NotificationService> notifications_;
    std::unique_ptr<animation::Animator> animator_;
};

}  // namespace ui
