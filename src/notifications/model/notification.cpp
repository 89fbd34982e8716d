#include "notifications/model/notification.h"

#include <atomic>

#include "shared/core/text_utils.h"

namespace notifications::model {
namespace {

std::atomic<std::uint64_t> g_next_id{1};

Notification Make(NotificationKind kind, const std::string& title, const std::string& message) {
    Notification notification;
    notification.created = std::chrono::system_clock::now();
    notification.id = NewNotificationId();
    // Paths and system errors may carry bytes that are not UTF-8; stored as
    // they are, one such record would make the whole history unloadable.
    notification.title = shared::core::RepairUtf8(title);
    notification.message = shared::core::RepairUtf8(message);
    notification.kind = kind;
    return notification;
}

}  // namespace

Notification Notification::Info(const std::string& title, const std::string& message) {
    return Make(NotificationKind::Info, title, message);
}
Notification Notification::Success(const std::string& title, const std::string& message) {
    return Make(NotificationKind::Success, title, message);
}
Notification Notification::Warning(const std::string& title, const std::string& message) {
    return Make(NotificationKind::Warning, title, message);
}
Notification Notification::Error(const std::string& title, const std::string& message) {
    return Make(NotificationKind::Error, title, message);
}

std::uint64_t NewNotificationId() { return g_next_id.fetch_add(1, std::memory_order_seq_cst); }

void ReserveNotificationId(unsigned long long id) {
    std::uint64_t current = g_next_id.load();
    while (current <= id) {
        if (g_next_id.compare_exchange_weak(current, static_cast<std::uint64_t>(id) + 1)) return;
        // `current` now holds the value another caller left; loop re-checks it.
    }
}

}  // namespace notifications::model
