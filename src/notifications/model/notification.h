#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace notifications::model {

// Stored in the history file: never renumber.
enum class NotificationKind : std::int32_t {
    Info = 0,
    Success = 1,
    Warning = 2,
    Error = 3,
};

// One message to the user. A plain value: every holder keeps its own copy.
struct Notification {
    std::uint64_t id = 0;  // unique in the process and the history file; never 0 from a factory
    std::string title;     // UTF-8, one line when shown
    std::string message;   // UTF-8, may hold several lines
    NotificationKind kind = NotificationKind::Info;
    bool read = false;
    std::chrono::system_clock::time_point created{};

    static Notification Info(const std::string& title, const std::string& message);
    static Notification Success(const std::string& title, const std::string& message);
    static Notification Warning(const std::string& title, const std::string& message);
    static Notification Error(const std::string& title, const std::string& message);

    bool operator==(const Notification&) const = default;
};

// Makes every later id greater than `id`; never lowers the counter. Any thread.
void ReserveNotificationId(unsigned long long id);

// The next id of the counter the factories take theirs from. Any thread.
std::uint64_t NewNotificationId();

}  // namespace notifications::model
