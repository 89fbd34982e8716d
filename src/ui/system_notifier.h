#pragma once

// Task results shown through the desktop's notification service. These do
// not go through the notification service of the application and are not kept
// in its history.

#include <deque>
#include <functional>
#include <memory>

#include "notifications/model/notification.h"

class wxWindow;

namespace platform {
class DesktopNotification;
}

namespace ui {

class SystemNotifier {
public:
    // At most this many shown notifications are kept for their clicks.
    static constexpr std::size_t kKept = 128;

    SystemNotifier();
    ~SystemNotifier();
    SystemNotifier(const SystemNotifier&) = delete;
    SystemNotifier& operator=(const SystemNotifier&) = delete;

    // Shows `notification` (error icon for errors, information icon else);
    // `onClick`, when set, runs on each click of the notification. Its texts
    // are shown as they are, never read as markup. False when the system did
    // not accept it; nothing is kept then.
    bool Show(const notifications::model::Notification& notification, wxWindow* parent, std::function<void()> onClick);

    std::size_t KeptCount() const { return kept_.size(); }

private:
    std::deque<std::unique_ptr<platform::DesktopNotification>> kept_;
};

}  // namespace ui
