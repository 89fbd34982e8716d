/*
 * Sends task results to the desktop's notification service and holds on to the accepted ones in a
 * queue, oldest first, until newer ones push them out or the notifier goes.
 */
#include "ui/system_notifier.h"

#include "platform/desktop_notification.h"
#include "shared/language.h"

namespace ui {

SystemNotifier::SystemNotifier() = default;

SystemNotifier::~SystemNotifier() {
    // A shown notification may outlive the window that raised it; none stays
    // on screen once the notifier is gone.
    for (auto& message : kept_) message->Close();
}

bool SystemNotifier::Show(const notifications::model::Notification& notification, wxWindow*,
                          std::function<void()> onClick) {
    using platform::DesktopNotification;
    // Any kind other than an error gets the information icon.
    auto message = std::make_unique<DesktopNotification>(
        wxString::FromUTF8(notification.title), wxString::FromUTF8(notification.message),
        notification.kind == notifications::model::NotificationKind::Error ? DesktopNotification::Icon::Error
                                                                           : DesktopNotification::Icon::Information);
    if (onClick) message->SetClickAction(shared::Tr("Open"), std::move(onClick));
    if (!message->Show()) return false;
    kept_.push_back(std::move(message));
    // The new one is already in, so the queue holds 129 for a moment; the oldest is then closed
    // and 128 remain.
    if (kept_.size() > kKept) {
        kept_.front()->Close();
        kept_.pop_front();
    }
    return true;
}

}  // namespace ui
