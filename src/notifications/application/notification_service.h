#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "notifications/model/notification.h"

namespace notifications::application {

// Synchronous publish/subscribe for notifications, used on the GUI thread.
class NotificationService {
public:
    using Callback = std::function<void(const model::Notification&)>;

    NotificationService() = default;
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // Appends a subscriber for the life of the service; an empty one is ignored.
    void Subscribe(Callback callback);
    // Calls every subscriber in subscription order on this thread. Works on a
    // snapshot: a subscriber added during a publish sees only later ones. An
    // exception from a subscriber ends the publish and reaches the caller.
    void Publish(const model::Notification& notification);

    std::size_t subscriber_count() const { return subscribers_.size(); }

private:
    std::vector<std::shared_ptr<Callback>> subscribers_;
};

}  // namespace notifications::application
