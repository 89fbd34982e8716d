#include "ui/system_notifier.h"

#include <wx/log.h>
#include <wx/notifmsg.h>

namespace ui {

SystemNotifier::SystemNotifier() = default;

SystemNotifier::~SystemNotifier() {
    // A shown notification may outlive the window that raised it; none stays
    // on screen once the notifier is gone.
    for (auto& message : kept_) message->Close();
}

bool SystemNotifier::Show(const notifications::model::Notification& notification, wxWindow* parent,
                          std::function<void()> onClick) {
    const int icon = notification.kind == notifications::model::NotificationKind::Error ? wxICON_ERROR
                                                                                         : wxICON_INFORMATION;
    auto message = std::make_unique<wxNotificationMessage>(wxString::FromUTF8(notification.title),
                                                           wxString::FromUTF8(notification.message), parent, icon);
    if (onClick)
        message->Bind(wxEVT_NOTIFICATION_MESSAGE_CLICK,
                      [action = std::move(onClick)](wxCommandEvent&) { action(); });
    bool shown = false;
    {
        // A refusal is the caller's to report, not a log box.
        wxLogNull quiet;
        shown = message->Show(wxNotificationMessage::Timeout_Auto);
    }
    if (!shown) return false;
    kept_.push_back(std::move(message));
    if (kept_.size() > kKept) {
        kept_.front()->Close();
        kept_.pop_front();
    }
    return true;
}

}  // namespace ui
