/*
 * Publishes notifications to lambdas that record what reaches them, to pin down who hears a
 * publish, in what order, and what an exception thrown by one subscriber does to the rest.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "notifications/application/notification_service.h"

namespace notifications::application {
namespace {

using model::Notification;

TEST(NotificationService, PublishesInSubscriptionOrderOnSnapshots) {
    NotificationService service;
    service.Publish(Notification::Info("nobody", "listens"));
    // An empty callback is dropped, not stored, so the count stays at zero.
    service.Subscribe({});
    EXPECT_EQ(service.subscriber_count(), 0u);

    std::vector<std::string> calls;
    for (const char* name : {"a", "b", "c"})
        service.Subscribe([&calls, name](const Notification& n) { calls.push_back(name + (":" + n.title)); });
    bool added = false;
    // Subscribes another callback while a publish is running; `added` limits that to one. The
    // newcomer misses "one", because that publish goes through the subscribers it started with,
    // and hears "two" after the three before it.
    service.Subscribe([&](const Notification&) {
        if (added) return;
        added = true;
        service.Subscribe([&](const Notification& n) { calls.push_back("late:" + n.title); });
    });
    service.Publish(Notification::Info("one", ""));
    EXPECT_EQ(calls, (std::vector<std::string>{"a:one", "b:one", "c:one"}));
    calls.clear();
    service.Publish(Notification::Info("two", ""));
    EXPECT_EQ(calls, (std::vector<std::string>{"a:two", "b:two", "c:two", "late:two"}));
}

TEST(NotificationService, ThrowingSubscriberStopsThePublish) {
    NotificationService service;
    int after = 0;
    service.Subscribe([](const Notification&) { throw std::runtime_error("subscriber failed"); });
    service.Subscribe([&](const Notification&) { ++after; });
    EXPECT_THROW(service.Publish(Notification::Error("x", "y")), std::runtime_error);
    EXPECT_EQ(after, 0);
}

}  // namespace
}  // namespace notifications::application
