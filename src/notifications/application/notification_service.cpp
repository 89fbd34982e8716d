/*
 * Hands each published notification to the subscribed callbacks, one after another.
 */
#include "notifications/application/notification_service.h"

namespace notifications::application {

void NotificationService::Subscribe(Callback callback) {
    if (!callback) return;
    subscribers_.push_back(std::make_shared<Callback>(std::move(callback)));
}

void NotificationService::Publish(const model::Notification& notification) {
    if (subscribers_.empty()) return;
    // Copies pointers, not callbacks; a callback may call Subscribe, which can reallocate
    // subscribers_, without upsetting this loop.
    const std::vector<std::shared_ptr<Callback>> snapshot = subscribers_;
    for (const auto& callback : snapshot) (*callback)(notification);
}

}  // namespace notifications::application
