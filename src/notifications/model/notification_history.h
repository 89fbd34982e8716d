#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "notifications/model/notification.h"

struct sqlite3;

namespace notifications::model {

// Keeps the notification list across restarts in its own SQLite file. Several
// instances may share the file: loads and saves take the write lock, and a
// revision counter refuses a save over what another instance wrote after
// this one loaded. It never merges.
class NotificationHistory {
public:
    enum Status : int {
        kFine = 0,
        kFailed = 1,             // any failure not listed below
        kUnsupported = 2,        // newer format, or a file of another kind
        kChangedElsewhere = 3,   // another instance saved after our load
    };
    static constexpr std::size_t kMaxKept = 200;
    static constexpr int kBusyTimeoutMs = 50;

    explicit NotificationHistory(const std::string& path);
    ~NotificationHistory();
    NotificationHistory(const NotificationHistory&) = delete;
    NotificationHistory& operator=(const NotificationHistory&) = delete;

    // Replaces `list` with the stored notifications, oldest first; leaves it
    // untouched on failure.
    bool Load(std::deque<Notification>& list);
    // Stores the newest 200 entries of `list` (kept oldest first). Only after
    // a successful load.
    bool Save(const std::deque<Notification>& list);

    int status() const { return status_; }
    bool loaded() const { return loaded_; }

private:
    bool LoadInTransaction(std::deque<Notification>& rows, std::int64_t& revision, std::uint64_t& largest_id);
    bool SaveInTransaction(const std::deque<Notification>& list);

    sqlite3* db_ = nullptr;
    bool loaded_ = false;
    std::int64_t revision_ = 0;
    int status_ = kFailed;
};

}  // namespace notifications::model
