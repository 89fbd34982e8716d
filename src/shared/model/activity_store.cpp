/*
 * Records which agent ran, when, and what happened, in an SQLite file. Callers get an owner id,
 * begin a run under it, append events to that run and finish it; foreign keys enforce that order.
 * Runs, Events and Read fetch the records back. Operations pass through Usable, which clears the
 * last message and stops when there is no connection, and failures end in Fail, which stores the
 * new one.
 */
#include "shared/model/activity_store.h"

#include "shared/model/private_database.h"
#include "shared/model/sqlite_statement.h"

#include "shared/core/text_utils.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shared::model {
namespace {

// Runs at each open, hence the IF NOT EXISTS. The owner name is unique only among rows with
// retired=0, so a retired name can be taken again. The event key is unique within a run only where
// it is not NULL.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS activity_owners(id TEXT PRIMARY KEY, project TEXT NOT NULL, "
    "name TEXT NOT NULL, retired INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS activity_owner_name ON activity_owners(project,name) "
    "WHERE retired=0;"
    "CREATE TABLE IF NOT EXISTS activity_runs(id TEXT PRIMARY KEY, owner TEXT NOT NULL "
    "REFERENCES activity_owners(id), provider TEXT NOT NULL, model TEXT NOT NULL, directory TEXT "
    "NOT NULL, status TEXT NOT NULL, capture TEXT NOT NULL, started INTEGER NOT NULL, ended "
    "INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS activity_run_owner ON activity_runs(owner,started DESC);"
    "CREATE TABLE IF NOT EXISTS activity_events(id INTEGER PRIMARY KEY AUTOINCREMENT, run TEXT "
    "NOT NULL REFERENCES activity_runs(id), timestamp INTEGER NOT NULL, actor TEXT NOT NULL, kind "
    "TEXT NOT NULL, title TEXT NOT NULL, payload BLOB NOT NULL, event_key TEXT);"
    "CREATE UNIQUE INDEX IF NOT EXISTS activity_event_key ON activity_events(run,event_key) "
    "WHERE event_key IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS activity_event_run ON activity_events(run,id DESC); "
    "PRAGMA user_version=1;";

using Statement = SqliteStatement;

// The column numbers follow the SELECT list in Runs; change both together. Columns count from 0,
// bound parameters from 1.
ActivityRun ReadRun(const Statement& s) {
    ActivityRun r;
    r.id = s.Blob(0);
    r.owner = s.Blob(1);
    r.provider = s.Blob(2);
    r.model = s.Blob(3);
    r.directory = s.Blob(4);
    r.status = s.Blob(5);
    r.capture = s.Blob(6);
    r.started = s.Int(7);
    r.ended = s.Int(8);
    return r;
}

}  // namespace

ActivityStore::ActivityStore(const std::string& path) : path_(path) {
    try {
        // The result is dropped because a failed Open has already left its message in error_ and
        // db_ null.
        Open();
    } catch (...) {
        Fail("Cannot open activity storage.");
    }
}

ActivityStore::~ActivityStore() {
    if (db_) sqlite3_close_v2(db_);
}

long long ActivityStore::Now() {
    using namespace std::chrono;
    // Wall-clock time, comparable between processes and restarts, but it can step back when the
    // clock is set.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string ActivityStore::Identifier() { return shared::core::RandomHexId(); }

// Returns false so that a caller can store the message and leave in one statement.
bool ActivityStore::Fail(const std::string& message) {
    error_ = message;
    return false;
}

// Call it straight after the failing step: the next SQLite call on the connection may replace the
// message.
bool ActivityStore::FailSqlite() { return Fail(db_ ? sqlite3_errmsg(db_) : "Activity storage is unavailable."); }

bool ActivityStore::Usable() {
    error_.clear();
    if (!db_) return Fail("Activity storage is unavailable.");
    return true;
}

bool ActivityStore::Open() {
    if (path_.empty()) return Fail("Activity storage is not configured.");
    sqlite3* db = nullptr;
    std::string why;
    if (OpenPrivateDatabase(path_, &db, &why, SQLITE_OPEN_FULLMUTEX) != SQLITE_OK)
        return Fail(why.empty() ? "Cannot open activity storage." : why);
    db_ = db;
    // The message arrives as a std::string, so SQLite's text is copied before the connection that
    // owns it closes. sqlite3_close_v2 also accepts a statement that is still open, as the version
    // query is when its checks fail; plain sqlite3_close would refuse.
    auto failAndClose = [this](const std::string& message) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return Fail(message);
    };
    // Set before the first query, so that a lock held by another process is waited for, up to 2
    // seconds, and not reported at once.
    sqlite3_busy_timeout(db_, 2000);
    {
        // Must precede the schema, which writes user_version=1 and would overwrite a higher
        // number. A new file reads 0 and goes on, as does 1; 2 is refused and the file's tables
        // stay untouched.
        Statement version(db_, "PRAGMA user_version");
        int step = version.Step();
        if (step != SQLITE_ROW && step != SQLITE_DONE) return failAndClose(sqlite3_errmsg(db_));
        if (step == SQLITE_ROW && version.Int(0) > 1)
            return failAndClose("Activity database version is not supported.");
    }
    char* message = nullptr;
    // SQLite keeps the foreign_keys setting per connection, so it has to be switched on at each
    // open; without it the REFERENCES clauses are not enforced.
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, &message) !=
            SQLITE_OK ||
        sqlite3_exec(db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return failAndClose(text);
    }
    return true;
}

// Inserts first and selects afterwards. If an active owner exists, the unique index makes the
// insert a no-op and the fresh identifier is discarded; the select then returns the id that is
// stored, even when another process created it a moment before.
std::string ActivityStore::Owner(const std::string& project, const std::string& name) {
    if (!Usable()) return {};
    {
        Statement insert(db_, "INSERT OR IGNORE INTO activity_owners(id,project,name) VALUES(?,?,?)");
        insert.Bind(1, Identifier()), insert.Bind(2, project), insert.Bind(3, name);
        if (insert.Step() != SQLITE_DONE) return FailSqlite(), std::string();
    }
    Statement select(db_, "SELECT id FROM activity_owners WHERE project=? AND name=? AND retired=0");
    select.Bind(1, project), select.Bind(2, name);
    int step = select.Step();
    if (step == SQLITE_ROW) return select.Blob(0);
    // No row and no error can happen if the owner is retired between the two statements; the
    // result is then empty with no message.
    if (step != SQLITE_DONE) FailSqlite();
    return {};
}

// Runs refer to the owner's id, so they follow the new name. A name already held by an active
// owner of the project breaks the unique index and fails; when no owner matches, nothing changes
// and the result is true.
bool ActivityStore::Rename(const std::string& project, const std::string& name, const std::string& newName) {
    if (!Usable()) return false;
    Statement s(db_, "UPDATE activity_owners SET name=? WHERE project=? AND name=? AND retired=0");
    s.Bind(1, newName), s.Bind(2, project), s.Bind(3, name);
    return s.Step() == SQLITE_DONE || FailSqlite();
}

// The row and its runs stay. A later Owner call with the same project and name creates a new id
// with an empty history.
bool ActivityStore::Retire(const std::string& project, const std::string& name) {
    if (!Usable()) return false;
    Statement s(db_, "UPDATE activity_owners SET retired=1 WHERE project=? AND name=? AND retired=0");
    s.Bind(1, project), s.Bind(2, name);
    return s.Step() == SQLITE_DONE || FailSqlite();
}

// The start time is taken here; `started` and `ended` in the argument are ignored. A repeated id
// leaves the first row as it was and still returns true, but an unknown owner fails, because OR
// IGNORE does not cover foreign keys.
bool ActivityStore::Begin(const ActivityRun& run) {
    if (!Usable()) return false;
    Statement s(db_,
                "INSERT OR IGNORE INTO activity_runs(id,owner,provider,model,directory,status,capture,started) "
                "VALUES(?,?,?,?,?,?,?,?)");
    s.Bind(1, run.id), s.Bind(2, run.owner), s.Bind(3, run.provider), s.Bind(4, run.model);
    s.Bind(5, run.directory), s.Bind(6, run.status), s.Bind(7, run.capture), s.Bind(8, Now());
    return s.Step() == SQLITE_DONE || FailSqlite();
}

bool ActivityStore::Append(const std::string& run, const std::string& kind, const std::string& title,
                           const std::string& payload, const std::string& actor, const std::string& eventKey) {
    if (!Usable()) return false;
    Statement s(db_,
                "INSERT OR IGNORE INTO activity_events(run,timestamp,actor,kind,title,payload,event_key) "
                "VALUES(?,?,?,?,?,?,?)");
    s.Bind(1, run), s.Bind(2, Now()), s.Bind(3, actor), s.Bind(4, kind), s.Bind(5, title);
    s.BindBlob(6, payload);
    // Left unbound, the parameter is NULL and outside the unique index, so events without a key
    // are all stored. With a key, a second append to the same run is ignored and returns true.
    if (!eventKey.empty()) s.Bind(7, eventKey);
    return s.Step() == SQLITE_DONE || FailSqlite();
}

bool ActivityStore::Finish(const std::string& run, const std::string& status, int exitCode) {
    if (!Usable()) return false;
    {
        // The ended=0 condition lets the first call alone set the end time and status.
        Statement s(db_, "UPDATE activity_runs SET ended=?, status=? WHERE id=? AND ended=0");
        s.Bind(1, Now()), s.Bind(2, status), s.Bind(3, run);
        if (s.Step() != SQLITE_DONE) return FailSqlite();
    }
    // Must be read before Append, whose insert would replace the count. Zero means that the run is
    // unknown or already finished, and no exit event is added.
    if (sqlite3_changes(db_) == 0) return true;
    return Append(run, "lifecycle", "Process exited", "Exit code: " + std::to_string(exitCode), "", "process-exit");
}

std::vector<ActivityRun> ActivityStore::Runs(const std::string& owner) {
    std::vector<ActivityRun> out;
    if (!Usable()) return out;
    Statement s(db_,
                "SELECT id,owner,provider,model,directory,status,capture,started,ended FROM activity_runs "
                "WHERE owner=? ORDER BY started DESC LIMIT 200");
    s.Bind(1, owner);
    int step;
    while ((step = s.Step()) == SQLITE_ROW) out.push_back(ReadRun(s));
    // Rows read before an error are still returned, so LastError is what tells a short list from a
    // complete one.
    if (step != SQLITE_DONE) FailSqlite();
    return out;
}

// Events carry no owner, hence the join through their run. Each filter is bound twice, once to
// test for "any" and once to compare. To page, pass the last id received as beforeId: with ids 1
// to 10 and limit 3, the first call gives 10, 9, 8, and beforeId 8 gives 7, 6, 5.
std::vector<ActivityEvent> ActivityStore::Events(const std::string& owner, const std::string& run,
                                                 const std::string& kind, long long beforeId, int limit) {
    std::vector<ActivityEvent> out;
    if (!Usable()) return out;
    // 0 and negative limits become 1, and 500 becomes 200; SQLite would take a negative LIMIT as
    // no limit.
    if (limit < 2) limit = 1;
    if (limit > 200) limit = 200;
    Statement s(db_,
                "SELECT e.id,e.timestamp,e.run,e.actor,e.kind,e.title FROM activity_events e JOIN "
                "activity_runs r ON r.id=e.run WHERE r.owner=? AND (?='' OR e.run=?) AND (?='' OR "
                "e.kind=?) AND (?=0 OR e.id<?) ORDER BY e.id DESC LIMIT ?");
    s.Bind(1, owner), s.Bind(2, run), s.Bind(3, run), s.Bind(4, kind), s.Bind(5, kind);
    s.Bind(6, beforeId), s.Bind(7, beforeId), s.Bind(8, limit);
    int step;
    while ((step = s.Step()) == SQLITE_ROW) {
        ActivityEvent e;
        e.id = s.Int(0);
        e.timestamp = s.Int(1);
        e.run = s.Blob(2);
        e.actor = s.Blob(3);
        e.kind = s.Blob(4);
        e.title = s.Blob(5);
        out.push_back(std::move(e));
    }
    if (step != SQLITE_DONE) FailSqlite();
    return out;
}

ActivityEvent ActivityStore::Read(long long id) {
    if (!Usable()) return {};
    Statement s(db_, "SELECT id,timestamp,run,actor,kind,title,payload FROM activity_events WHERE id=?");
    s.Bind(1, id);
    int step = s.Step();
    // A missing id and a failed query both return the zero event; LastError is empty in the first
    // case.
    if (step != SQLITE_ROW) {
        if (step != SQLITE_DONE) FailSqlite();
        return {};
    }
    ActivityEvent e;
    e.id = s.Int(0);
    e.timestamp = s.Int(1);
    e.run = s.Blob(2);
    e.actor = s.Blob(3);
    e.kind = s.Blob(4);
    e.title = s.Blob(5);
    e.payload = s.Blob(6);
    return e;
}

}  // namespace shared::model
