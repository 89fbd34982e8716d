#include "projects/model/environment_repository.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace projects::model {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS local_environments (checkout TEXT PRIMARY KEY, hostname TEXT NOT NULL "
    "UNIQUE, port INTEGER NOT NULL UNIQUE, setup TEXT NOT NULL DEFAULT '', command TEXT NOT NULL "
    "DEFAULT '', cleanup TEXT NOT NULL DEFAULT '')";

constexpr int kLastFirstPort = 59990;

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

[[noreturn]] void ThrowSqlite(sqlite3* db) { throw std::runtime_error(sqlite3_errmsg(db)); }

void Execute(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) ThrowSqlite(db);
}

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        ThrowSqlite(db);
    }
    return Statement(raw);
}

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::string HostName(const std::string& slug, int port) {
    return slug.substr(0, 38) + "-" + std::to_string(port) + ".localhost";
}

}  // namespace

EnvironmentRepository::EnvironmentRepository(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    sqlite3_busy_timeout(db, 3000);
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
    Execute(db_, "BEGIN IMMEDIATE");
    try {
        LocalEnvironment environment;
        environment.checkout = checkout;

        Statement select = Prepare(
            db_, "SELECT hostname, port, setup, command, cleanup FROM local_environments WHERE checkout=?");
        BindText(select.get(), 1, checkout);
        int step = sqlite3_step(select.get());
        if (step == SQLITE_ROW) {
            environment.hostname = ColumnText(select.get(), 0);
            environment.port = sqlite3_column_int(select.get(), 1);
            environment.setup = ColumnText(select.get(), 2);
            environment.command = ColumnText(select.get(), 3);
            environment.cleanup = ColumnText(select.get(), 4);
        } else if (step == SQLITE_DONE) {
            Statement next = Prepare(db_, "SELECT COALESCE(MAX(port)+10, 18000) FROM local_environments");
            if (sqlite3_step(next.get()) != SQLITE_ROW) ThrowSqlite(db_);
            sqlite3_int64 candidate = sqlite3_column_int64(next.get(), 0);
            bool accepted = false;
            for (int refused = 0; candidate <= kLastFirstPort && refused < kMaxRefusedCandidates;
                 candidate += 10, ++refused) {
                if (!portsFree(static_cast<int>(candidate))) continue;
                environment.port = static_cast<int>(candidate);
                environment.hostname = HostName(slug, environment.port);
                Statement insert =
                    Prepare(db_, "INSERT INTO local_environments(checkout, hostname, port) VALUES(?,?,?)");
                BindText(insert.get(), 1, checkout);
                BindText(insert.get(), 2, environment.hostname);
                sqlite3_bind_int(insert.get(), 3, environment.port);
                if (sqlite3_step(insert.get()) != SQLITE_DONE) ThrowSqlite(db_);
                accepted = true;
                break;
            }
            if (!accepted) throw std::runtime_error("No local environment port ranges are available.");
        } else {
            ThrowSqlite(db_);
        }
        select.reset();
        Execute(db_, "COMMIT");
        return environment;
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void EnvironmentRepository::Save(const LocalEnvironment& environment) {
    Statement update = Prepare(
        db_, "UPDATE local_environments SET setup=?,command=?,cleanup=? WHERE checkout=? AND port=? AND hostname=?");
    BindText(update.get(), 1, environment.setup);
    BindText(update.get(), 2, environment.command);
    BindText(update.get(), 3, environment.cleanup);
    BindText(update.get(), 4, environment.checkout);
    sqlite3_bind_int(update.get(), 5, environment.port);
    BindText(update.get(), 6, environment.hostname);
    if (sqlite3_step(update.get()) != SQLITE_DONE || sqlite3_changes(db_) != 1)
        throw std::runtime_error("Could not save local environment settings.");
}

}  // namespace projects::model
