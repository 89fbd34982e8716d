/*
 * Gives each checkout a host name and a block of ten ports and keeps them, with the user's shell
 * texts, in one SQLite table. The constructor checks the file's version before it creates the
 * table. GetOrCreate reads, chooses and inserts under a single write lock, and Save later changes
 * only the texts of a row already handed out. All methods share the one connection, and failures
 * surface as std::runtime_error.
 */
#include "projects/model/environment_repository.h"

#include <sqlite3.h>

#include "shared/model/private_database.h"
#include "shared/model/sqlite_statement.h"

#include <cstdint>
#include <stdexcept>

namespace projects::model {
namespace {

// The UNIQUE constraints on host name and port back up the allocation: a duplicate makes the
// insert fail instead of being stored.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS local_environments (checkout TEXT PRIMARY KEY, hostname TEXT NOT NULL "
    "UNIQUE, port INTEGER NOT NULL UNIQUE, setup TEXT NOT NULL DEFAULT '', command TEXT NOT NULL "
    "DEFAULT '', cleanup TEXT NOT NULL DEFAULT '')";

// The last block that may start: it covers 59990 to 59999.
constexpr int kLastFirstPort = 59990;
constexpr std::int64_t kSchemaVersion = 0;

using Statement = shared::model::SqliteStatement;

[[noreturn]] void ThrowSqlite(sqlite3* db) { throw std::runtime_error(sqlite3_errmsg(db)); }

void Execute(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) ThrowSqlite(db);
}

Statement Prepare(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    if (!statement) ThrowSqlite(db);
    return statement;
}

// Slug "app" with port 18000 gives "app-18000.localhost". The cut at 38 keeps the first label at
// 44 characters or fewer, within the 63 that DNS allows.
std::string HostName(const std::string& slug, int port) {
    return slug.substr(0, 38) + "-" + std::to_string(port) + ".localhost";
}

}  // namespace

// The destructor does not run when a constructor throws, so the failing paths after the open close
// the handle themselves, and db_ is set only once all steps have passed.
EnvironmentRepository::EnvironmentRepository(const std::string& path) {
    sqlite3* db = nullptr;
    std::string message;
    if (shared::model::OpenPrivateDatabase(path, &db, &message) != SQLITE_OK) throw std::runtime_error(message);
    sqlite3_busy_timeout(db, 3000);
    // This program has never set a version on this file: any version means a
    // newer program owns its shape, and nothing is written to it.
    std::int64_t version = 0;
    if (shared::model::ReadUserVersion(db, version) != SQLITE_OK || version > kSchemaVersion) {
        // The message is copied before the close, because SQLite's error text belongs to the
        // connection.
        message = version > kSchemaVersion ? shared::model::kNewerDatabase : sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    db_ = db;
}

EnvironmentRepository::~EnvironmentRepository() { sqlite3_close(db_); }

LocalEnvironment EnvironmentRepository::GetOrCreate(const std::string& checkout, const std::string& slug,
                                                    const std::function<bool(int)>& portsFree) {
    // Takes the write lock before the first read; with a plain BEGIN two processes could read the
    // same highest port and choose the same block. It stands outside the try because a failed
    // BEGIN leaves nothing to roll back.
    Execute(db_, "BEGIN IMMEDIATE");
    try {
        LocalEnvironment environment;
        environment.checkout = checkout;

        Statement select =
            Prepare(db_, "SELECT hostname, port, setup, command, cleanup FROM local_environments WHERE checkout=?");
        select.Bind(1, checkout);
        int step = select.Step();
        if (step == SQLITE_ROW) {
            environment.hostname = select.Text(0);
            environment.port = static_cast<int>(select.Int(1));
            environment.setup = select.Text(2);
            environment.command = select.Text(3);
            environment.cleanup = select.Text(4);
        } else if (step == SQLITE_DONE) {
            // An empty table starts at 18000. With blocks 18000 and 18020 stored the next
            // candidate is 18030: gaps below the highest block are not filled.
            Statement next = Prepare(db_, "SELECT COALESCE(MAX(port)+10, 18000) FROM local_environments");
            if (next.Step() != SQLITE_ROW) ThrowSqlite(db_);
            sqlite3_int64 candidate = next.Int(0);
            bool accepted = false;
            // A refused block is skipped, not stored: if 18000 and 18010 are busy, 18020 is taken.
            // Starting from 18000, the fortieth and last candidate is 18390. The callback runs
            // while the write lock is held, so it should be quick.
            for (int refused = 0; candidate <= kLastFirstPort && refused < kMaxRefusedCandidates;
                 candidate += 10, ++refused) {
                if (!portsFree(static_cast<int>(candidate))) continue;
                environment.port = static_cast<int>(candidate);
                environment.hostname = HostName(slug, environment.port);
                Statement insert =
                    Prepare(db_, "INSERT INTO local_environments(checkout, hostname, port) VALUES(?,?,?)");
                insert.Bind(1, checkout);
                insert.Bind(2, environment.hostname);
                insert.Bind(3, environment.port);
                if (insert.Step() != SQLITE_DONE) ThrowSqlite(db_);
                accepted = true;
                break;
            }
            if (!accepted) throw std::runtime_error("No local environment port ranges are available.");
        } else {
            ThrowSqlite(db_);
        }
        // Ends the read first; a SELECT still standing on its row would hold its read lock past
        // the commit.
        select.Finish();
        Execute(db_, "COMMIT");
        return environment;
    } catch (...) {
        // Also reached when portsFree throws. The statements inside the try are already destroyed
        // here, and the result is ignored so that the first error is the one passed on.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void EnvironmentRepository::Save(const LocalEnvironment& environment) {
    Statement update = Prepare(
        db_, "UPDATE local_environments SET setup=?,command=?,cleanup=? WHERE checkout=? AND port=? AND hostname=?");
    update.Bind(1, environment.setup);
    update.Bind(2, environment.command);
    update.Bind(3, environment.cleanup);
    update.Bind(4, environment.checkout);
    update.Bind(5, environment.port);
    update.Bind(6, environment.hostname);
    // SQLite counts matched rows even if the texts are unchanged, so saving the same values
    // succeeds. Zero means that checkout, port and host name no longer match a stored row
    // together.
    if (update.Step() != SQLITE_DONE || sqlite3_changes(db_) != 1)
        throw std::runtime_error("Could not save local environment settings.");
}

}  // namespace projects::model
