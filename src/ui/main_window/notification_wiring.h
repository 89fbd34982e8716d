#pragma once

// How the main window reaches the user with notifications: the bell in the
// header, the route from the notification service to it, and the start-up
// faults that must not leave a window looking like a fresh install.

#include <deque>
#include <functional>
#include <string>

#include <wx/string.h>
#include <wx/weakref.h>

#include "notifications/model/notification.h"
#include "ui/notifications/notification_center.h"

class wxPanel;
class wxSizer;

namespace notifications::application {
class NotificationService;
}
namespace projects::model {
class ProjectRepository;
struct TreeNode;
}

namespace ui {
class Sidebar;
}

namespace ui::main_window {

// The service's one subscriber. Notifications published while no center
// exists (start-up faults come before the window's content, a rebuild
// replaces the center) are held and pushed, in order, once one exists.
class NotificationRouting {
public:
    static constexpr std::size_t kMaxHeld = NotificationCenter::kMaxItems;

    void Deliver(const notifications::model::Notification& notification);
    // The center takes notifications once the current event is over: the
    // window is placed and shown by then, so the toasts land on it. What is
    // held is pushed first.
    void Attach(NotificationCenter* center);

    NotificationCenter* Center() const { return center_.get(); }
    std::size_t HeldCount() const { return held_.size(); }

private:
    void PushHeld();

    wxWeakRef<NotificationCenter> center_;
    bool ready_ = false;
    std::deque<notifications::model::Notification> held_;
};

// The bell as the last control of the header's action row, painting the
// header band of `surface` behind itself.
NotificationCenter* AddNotificationCenter(wxPanel* headerActions, wxSizer* row, const wxString& historyPath,
                                          wxWindow* surface);

// Publishes an Error naming the file and the reason when the project
// database could not be opened or brought up to date. `openedPath` is the
// file the window tried to open (empty when the repository was handed in).
void ReportWorkspaceFault(const projects::model::ProjectRepository& repository, const std::string& openedPath,
                          notifications::application::NotificationService& notifications);

// Why the project database is closed, in the window's language.
wxString WorkspaceFaultReason(const projects::model::ProjectRepository& repository);

// Replaces the sidebar's empty-state hint with "Workspace could not be
// loaded" while the project database is closed, and puts the usual hint back
// once it is open.
void ShowWorkspaceFault(const projects::model::ProjectRepository& repository, Sidebar& sidebar);

// The project service's partial-scan callback: one Warning per scan of a
// project that stopped at the scanner's entry limit.
std::function<void(projects::model::TreeNode*)> WarnPartialScan(
    notifications::application::NotificationService& notifications);

}  // namespace ui::main_window
