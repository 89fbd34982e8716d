/*
 * Stores the notification list in a SQLite database and reads it back, each time in one
 * transaction that is rolled back on failure. Load has to succeed before Save does anything: it
 * checks the schema version, creates the tables in an empty database and remembers the revision it
 * found. Save replaces all rows, but refuses when the stored revision differs from the remembered
 * one, since another writer has then been at work. After a failure, status_ holds the kind of
 * failure for the caller.
 */
#include "notifications/model/notification_history.h"

#include "shared/core/text_utils.h"
#include "shared/model/private_database.h"
#include "shared/model/sqlite_statement.h"

#include <sqlite3.h>

#include <algorithm>

namespace notifications::model {
namespace {

// Run inside Load's transaction, so a failure part way leaves neither tables nor version behind.
// The revision table has a single row, id 1, which both Load and Save read.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS notification_history (id INTEGER PRIMARY KEY, position INTEGER NOT NULL "
    "UNIQUE, title TEXT NOT NULL, message TEXT NOT NULL, kind INTEGER NOT NULL, is_read INTEGER NOT NULL, "
    "created_ms INTEGER NOT NULL);CREATE TABLE IF NOT EXISTS notification_revision (id INTEGER PRIMARY KEY, "
    "revision INTEGER NOT NULL);INSERT OR IGNORE INTO notification_revision VALUES (1, 0);PRAGMA "
    "user_version=1;";

// One below the largest signed 64-bit value, so the id that follows it still fits an SQLite
// integer.
constexpr std::uint64_t kMaxId = 9223372036854775806ULL;
// In nanoseconds this is 9223372036854000000, just inside the signed 64-bit range, so a clock that
// counts in nanoseconds can hold it.
constexpr std::uint64_t kMaxCreatedMs = 9223372036854ULL;
constexpr std::int64_t kMaxRevision = 9223372036854775807LL;

using shared::model::SqliteExec;

using Statement = shared::model::SqliteStatement;

// One integer from the first row of a single-column query.
bool QueryInteger(sqlite3* db, const char* sql, std::int64_t& value) {
    Statement query(db, sql);
    if (!query.Handle() || sqlite3_step(query.Handle()) != SQLITE_ROW) return false;
    if (sqlite3_column_type(query.Handle(), 0) != SQLITE_INTEGER) return false;
    value = sqlite3_column_int64(query.Handle(), 0);
    return true;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool ValidUtf8(const unsigned char* text, int size) {
    return shared::core::IsValidUtf8(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)));
}

// A text column as stored; false when it is not valid UTF-8.
bool ReadText(sqlite3_stmt* stmt, int column, std::string& out) {
    // The text is fetched before its size: sqlite3_column_bytes then counts the bytes of that same
    // UTF-8 form.
    const unsigned char* text = sqlite3_column_text(stmt, column);
    int size = sqlite3_column_bytes(stmt, column);
    if (!text || size == 0) {
        out.clear();
        return true;
    }
    if (!ValidUtf8(text, size)) return false;
    out.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    return true;
}

bool ReadRow(sqlite3_stmt* row, Notification& notification) {
    // Checked before any value is read, because SQLite would otherwise convert a wrong type
    // silently. The order is that of the SELECT in LoadInTransaction.
    const int expected[] = {SQLITE_INTEGER, SQLITE_TEXT, SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER};
    for (int column = 0; column < 6; ++column)
        if (sqlite3_column_type(row, column) != expected[column]) return false;
    auto id = static_cast<std::uint64_t>(sqlite3_column_int64(row, 0));
    auto kind = static_cast<std::uint32_t>(sqlite3_column_int(row, 3));
    auto is_read = static_cast<std::uint32_t>(sqlite3_column_int(row, 4));
    auto created_ms = static_cast<std::uint64_t>(sqlite3_column_int64(row, 5));
    // As unsigned numbers, negative values become huge and fail the upper bounds: an id of -1
    // reads as 18446744073709551615.
    if (id < 1 || id > kMaxId || kind > 3 || is_read > 1 || created_ms > kMaxCreatedMs) return false;
    // 32-bit reads of kind and is_read must not hide larger stored values.
    if (sqlite3_column_int64(row, 3) != kind || sqlite3_column_int64(row, 4) != is_read) return false;
    if (!ReadText(row, 1, notification.title) || !ReadText(row, 2, notification.message)) return false;
    notification.id = id;
    notification.kind = static_cast<NotificationKind>(kind);
    notification.read = is_read == 1;
    notification.created = std::chrono::system_clock::time_point(
        std::chrono::microseconds(static_cast<std::int64_t>(created_ms) * 1000));
    return true;
}

}  // namespace

NotificationHistory::NotificationHistory(const std::string& path) {
    sqlite3* db = nullptr;
    if (shared::model::OpenPrivateDatabase(path, &db) != SQLITE_OK) return;
    db_ = db;
    // Lets BEGIN IMMEDIATE wait for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

NotificationHistory::~NotificationHistory() {
    if (db_) sqlite3_close(db_);
}

// The caller's list is replaced only after the commit. A failed Load also clears loaded_, so Save
// refuses until a later Load succeeds.
bool NotificationHistory::Load(std::deque<Notification>& list) {
    loaded_ = false;
    status_ = kFailed;
    if (!db_) return false;
    std::int64_t version = 0;
    if (!QueryInteger(db_, "PRAGMA user_version;", version)) return false;
    // The cast sends negative versions here too, which leaves 0 (new) and 1 (current) below.
    if (static_cast<std::uint64_t>(version) >= 2) {
        status_ = kUnsupported;
        return false;
    }
    if (!SqliteExec(db_, "BEGIN IMMEDIATE;")) return false;
    if (version == 0) {
        std::int64_t tables = 0;
        if (!QueryInteger(db_,
                          "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%';",
                          tables) ||
            tables >= 1) {
            status_ = kUnsupported;
            SqliteExec(db_, "ROLLBACK;");
            return false;
        }
        if (!SqliteExec(db_, kSchema)) {
            SqliteExec(db_, "ROLLBACK;");
            return false;
        }
    }
    std::deque<Notification> rows;
    std::int64_t revision = 0;
    std::uint64_t largest_id = 0;
    if (!LoadInTransaction(rows, revision, largest_id) || !SqliteExec(db_, "COMMIT;")) {
        SqliteExec(db_, "ROLLBACK;");
        return false;
    }
    // New ids must not collide with loaded ones: after a largest id of 41 the next is at least 42.
    // An empty history gives 0, which changes nothing.
    ReserveNotificationId(largest_id);
    revision_ = revision;
    list = std::move(rows);
    loaded_ = true;
    status_ = kFine;
    return true;
}

bool NotificationHistory::LoadInTransaction(std::deque<Notification>& rows, std::int64_t& revision,
                                            std::uint64_t& largest_id) {
    if (!QueryInteger(db_, "SELECT revision FROM notification_revision WHERE id=1;", revision) || revision < 0)
        return false;
    // Picks the 200 highest positions, and push_front turns them back into ascending order: of
    // positions 0 to 249, the list gets 50 to 249. One bad row fails the whole load.
    Statement select(db_,
                     "SELECT id,title,message,kind,is_read,created_ms FROM notification_history ORDER BY "
                     "position DESC LIMIT 200;");
    if (!select.Handle()) return false;
    for (;;) {
        int rc = sqlite3_step(select.Handle());
        if (rc == SQLITE_DONE) return true;
        if (rc != SQLITE_ROW) return false;
        Notification notification;
        if (!ReadRow(select.Handle(), notification)) return false;
        largest_id = std::max(largest_id, notification.id);
        rows.push_front(std::move(notification));
    }
}

bool NotificationHistory::Save(const std::deque<Notification>& list) {
    if (!loaded_) return false;
    status_ = kFailed;
    if (!SqliteExec(db_, "BEGIN IMMEDIATE;")) return false;
    if (!SaveInTransaction(list)) {
        SqliteExec(db_, "ROLLBACK;");
        return false;
    }
    // Follows the increment just committed, so the next Save matches again without another Load.
    ++revision_;
    status_ = kFine;
    return true;
}

bool NotificationHistory::SaveInTransaction(const std::deque<Notification>& list) {
    std::int64_t version = 0;
    if (!QueryInteger(db_, "PRAGMA user_version;", version)) return false;
    if (version != 1) {
        status_ = kUnsupported;
        return false;
    }
    std::int64_t revision = 0;
    if (!QueryInteger(db_, "SELECT revision FROM notification_revision WHERE id=1;", revision)) return false;
    // If two processes load revision 7 and one saves, the row holds 8; the other stops here rather
    // than overwrite rows it never saw. It has to Load again first.
    if (revision != revision_) {
        status_ = kChangedElsewhere;
        return false;
    }
    if (revision == kMaxRevision) return false;
    if (!SqliteExec(db_, "DELETE FROM notification_history;")) return false;
    {
        Statement insert(db_, "INSERT INTO notification_history VALUES (?,?,?,?,?,?,?);");
        if (!insert.Handle()) return false;
        // Drops the oldest entries over the limit: with two too many, first is 2 and list[2] gets
        // position 0.
        const std::size_t first = list.size() > kMaxKept ? list.size() - kMaxKept : 0;
        for (std::size_t i = first; i < list.size(); ++i) {
            const Notification& entry = list[i];
            auto kind = static_cast<std::uint32_t>(entry.kind);
            auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(entry.created.time_since_epoch()).count();
            // Cuts off the part below a millisecond: 1234567 microseconds are stored as 1234, so a
            // reloaded time may differ slightly from the original.
            std::int64_t created_ms = micros / 1000;
            // The same ranges as in ReadRow. One entry outside them fails the whole save, and the
            // rollback brings the deleted rows back.
            if (entry.id < 1 || entry.id > kMaxId || kind > 3 || created_ms < 0 ||
                static_cast<std::uint64_t>(created_ms) > kMaxCreatedMs)
                return false;
            // A statement that has been stepped takes new bindings only after a reset.
            sqlite3_reset(insert.Handle());
            sqlite3_bind_int64(insert.Handle(), 1, static_cast<sqlite3_int64>(entry.id));
            sqlite3_bind_int64(insert.Handle(), 2, static_cast<sqlite3_int64>(i - first));
            sqlite3_bind_text(insert.Handle(), 3, entry.title.data(), static_cast<int>(entry.title.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(insert.Handle(), 4, entry.message.data(), static_cast<int>(entry.message.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int(insert.Handle(), 5, static_cast<int>(kind));
            sqlite3_bind_int(insert.Handle(), 6, entry.read ? 1 : 0);
            sqlite3_bind_int64(insert.Handle(), 7, created_ms);
            if (sqlite3_step(insert.Handle()) != SQLITE_DONE) return false;
        }
    }
    // The new revision is committed together with the rows, so other writers see both or neither.
    // If the commit fails, Save rolls back.
    return SqliteExec(db_, "UPDATE notification_revision SET revision=revision+1 WHERE id=1;") && SqliteExec(db_, "COMMIT;");
}

}  // namespace notifications::model
