/*
 * Follows the id counter shared by the Notification factories: each call takes the next number
 * whatever its kind, and ReserveNotificationId lifts the counter past an id already in use. The
 * expected ids are absolute, so an extra notification made anywhere above a check shifts every
 * number below it.
 */
#include <gtest/gtest.h>

#include "notifications/model/notification.h"

namespace notifications::model {
namespace {

// Runs first in this process: nothing has taken an id yet.
TEST(NotificationIds, StartAtOneGrowAndCanBeReserved) {
    auto before = std::chrono::system_clock::now();
    Notification first = Notification::Warning("T", "M");
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(first.kind, NotificationKind::Warning);
    EXPECT_EQ(first.title, "T");
    EXPECT_EQ(first.message, "M");
    EXPECT_FALSE(first.read);
    EXPECT_GE(first.created, before);
    EXPECT_LE(first.created, std::chrono::system_clock::now());

    EXPECT_EQ(Notification::Error("", "").id, 2u);
    EXPECT_EQ(Notification::Info("", "").id, 3u);
    // The last id was 3, so 4 to 57 are skipped and the next is 58.
    ReserveNotificationId(57);
    Notification after_reserve = Notification::Success("", "");
    EXPECT_EQ(after_reserve.id, 58u);
    EXPECT_EQ(after_reserve.kind, NotificationKind::Success);
    ReserveNotificationId(10);  // never lowers
    EXPECT_EQ(Notification::Info("", "").id, 59u);
    ReserveNotificationId(59);
    EXPECT_EQ(Notification::Error("", "").id, 60u);
}

}  // namespace
}  // namespace notifications::model
