/*
 * Stores projects, open sessions and a few remembered values in one SQLite file, and brings older
 * files up to the present tables when it opens them. Open goes in a fixed order: version, table
 * shapes, migration, version stamp, so that a file it must not touch is recognised before the
 * first write. A step that gives up closes the connection and leaves the reason in fault_ and
 * open_error_. The list, load and save methods then return empty or false until Reopen succeeds.
 */
#include "projects/model/project_repository.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>

#include "shared/model/private_database.h"
#include "shared/model/sqlite_statement.h"

namespace projects::model {

using shared::model::SqliteExec;
using shared::model::SqliteStatement;
namespace {

// Runs at each open that gets this far; IF NOT EXISTS leaves present tables alone, which is why
// later columns need the ALTER statements of the migration.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS open_sessions ("
    " project_path TEXT NOT NULL,"
    " agent_name TEXT NOT NULL,"
    " socket_path TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS projects ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " path TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS agents ("
    " project_path TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " created_at INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (project_path, name));"
    "CREATE TABLE IF NOT EXISTS agent_configs ("
    " project_path TEXT NOT NULL,"
    " agent_name TEXT NOT NULL,"
    " provider TEXT NOT NULL,"
    " model TEXT NOT NULL,"
    " subtitle TEXT NOT NULL DEFAULT '',"
    " system_prompt TEXT NOT NULL,"
    " updated_at INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (project_path, agent_name));"
    "CREATE TABLE IF NOT EXISTS pipelines ("
    " project_path TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " tail_lines INTEGER NOT NULL DEFAULT 50,"
    " PRIMARY KEY (project_path, name));"
    "CREATE TABLE IF NOT EXISTS pipeline_steps ("
    " project_path TEXT NOT NULL,"
    " pipeline_name TEXT NOT NULL,"
    " position INTEGER NOT NULL,"
    " agent_name TEXT NOT NULL,"
    " PRIMARY KEY (project_path, pipeline_name, position));"
    "CREATE TABLE IF NOT EXISTS app_state ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL);";

// A column of agent_configs that an older file may lack.
struct AddedColumn {
    const char* name;
    const char* declaration;
    bool required;  // a failed ALTER closes the repository
};

// Each declaration has a default because SQLite refuses to add a NOT NULL column without one. The
// two optional columns are also in kSchema, so only older files need them added.
constexpr AddedColumn kAddedColumns[] = {
    {"local_inference", "TEXT NOT NULL DEFAULT ''", true},
    {"local_model_digest", "TEXT NOT NULL DEFAULT ''", true},
    {"checkout_path", "TEXT NOT NULL DEFAULT ''", true},
    {"session_id", "TEXT NOT NULL DEFAULT ''", true},
    {"configured", "INTEGER NOT NULL DEFAULT 1", true},
    {"ssh_host", "TEXT NOT NULL DEFAULT ''", true},
    {"ssh_user", "TEXT NOT NULL DEFAULT ''", true},
    {"ssh_identity", "TEXT NOT NULL DEFAULT ''", true},
    {"ssh_directory", "TEXT NOT NULL DEFAULT ''", true},
    {"ssh_command", "TEXT NOT NULL DEFAULT ''", true},
    {"ssh_port", "INTEGER NOT NULL DEFAULT 22", true},
    {"ssh_password", "INTEGER NOT NULL DEFAULT 0", true},
    {"subtitle", "TEXT NOT NULL DEFAULT ''", false},
    {"updated_at", "INTEGER NOT NULL DEFAULT 0", false},
};

// The columns this store reads or writes, per table.
struct TableColumns {
    const char* name;
    // Unused places are null and mark the end of the list. The longest list has 19 names; a larger
    // table needs a larger array.
    const char* columns[20];
};

constexpr TableColumns kTableColumns[] = {
    {"open_sessions", {"project_path", "agent_name", "socket_path"}},
    {"projects", {"id", "name", "path"}},
    {"agents", {"project_path", "name", "created_at"}},
    {"agent_configs",
     {"project_path", "agent_name", "provider", "model", "subtitle", "system_prompt", "updated_at", "ssh_host",
      "ssh_user", "ssh_identity", "ssh_directory", "ssh_command", "ssh_port", "ssh_password", "local_inference",
      "local_model_digest", "checkout_path", "configured", "session_id"}},
    {"pipelines", {"project_path", "name", "tail_lines"}},
    {"pipeline_steps", {"project_path", "pipeline_name", "position", "agent_name"}},
    {"app_state", {"key", "value"}},
};

constexpr const char* kSelectedProjectKey = "selected_project_path";
constexpr const char* kShownSessionKey = "shown_session_socket";

// Whether an SQLite result code says another connection holds the file.
bool HeldElsewhere(int code) {
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    code &= 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

}  // namespace

// A failed open does not throw: the object exists with a null db_ and can be tried again through
// Reopen.
ProjectRepository::ProjectRepository(const std::string& database_path, int open_wait_ms)
    : path_(database_path) {
    Open(open_wait_ms);
}

ProjectRepository::~ProjectRepository() {
    if (db_) sqlite3_close(db_);
}

// Does nothing while a connection is open, so it can be called repeatedly as a retry.
bool ProjectRepository::Reopen(int open_wait_ms) {
    if (!db_) Open(open_wait_ms);
    return db_ != nullptr;
}

// Takes the message by value because callers pass text from sqlite3_errmsg, which belongs to the
// connection closed here. Afterwards db_ is null, which is how Migrate tells Open that it gave up.
void ProjectRepository::CloseWithError(Fault fault, std::string message) {
    // A lock that outlasts one attempt is said once, not at every retry.
    const bool repeated = fault == Fault::Busy && last_fault_ == Fault::Busy;
    fault_ = fault;
    open_error_ = std::move(message);
    if (!repeated) std::fprintf(stderr, "[db] %s\n", open_error_.c_str());
    sqlite3_close(db_);
    db_ = nullptr;
}

void ProjectRepository::Open(int open_wait_ms) {
    // Must come before fault_ is cleared: CloseWithError compares the two to notice a second Busy
    // in a row.
    last_fault_ = fault_;
    open_error_.clear();
    fault_ = Fault::None;
    fault_table_.clear();
    sqlite3* db = nullptr;
    std::string why;
    int rc = shared::model::OpenPrivateDatabase(path_, &db, &why);
    if (rc != SQLITE_OK) {
        fault_ = Fault::Failed;
        open_error_ = "open failed (" + std::to_string(rc) + "): " + why;
        std::fprintf(stderr, "[db] %s\n", open_error_.c_str());
        return;
    }
    db_ = db;
    // The caller's wait applies to the locks met while opening; the longer-lived timeout is set
    // only at the end.
    sqlite3_busy_timeout(db_, open_wait_ms);
    // Read before anything is written: a file of a newer version, or one
    // another program holds, is left exactly as it is.
    std::int64_t version = 0;
    rc = shared::model::ReadUserVersion(db_, version);
    if (HeldElsewhere(rc)) return CloseWithError(Fault::Busy, sqlite3_errstr(rc));
    if (rc != SQLITE_OK) return CloseWithError(Fault::Failed, std::string("open failed: ") + sqlite3_errmsg(db_));
    if (version > shared::model::kStateDatabaseVersion)
        return CloseWithError(Fault::Newer, shared::model::kNewerDatabase);
    // Every statement of this store names its columns; a table that lacks one
    // would make reads come back empty and the window then "forget" what they
    // stood for (the selected project, for one). Such a file is reported and
    // left as it is for the user to look at.
    std::string column;
    if (std::string table = TableOfAnotherShape(&column); !table.empty()) {
        fault_table_ = table;
        return CloseWithError(Fault::Shape, "table " + table + " has another shape (no column " + column + ")");
    }
    // Migrate returns nothing; a null db_ afterwards means it has closed the connection and
    // recorded the fault.
    Migrate();
    if (!db_) return;
    // Stamped last, so a file whose migration closed the connection keeps its old number. If the
    // stamp fails for a reason other than a lock, the repository stays open and the next open
    // tries again.
    if (version < shared::model::kStateDatabaseVersion) {
        const std::string stamp =
            "PRAGMA user_version=" + std::to_string(shared::model::kStateDatabaseVersion) + ";";
        if (!SqliteExec(db_, stamp.c_str()) && sqlite3_errcode(db_) == SQLITE_BUSY)
            return CloseWithError(Fault::Busy, sqlite3_errstr(SQLITE_BUSY));
    }
    // The device store keeps a second connection on this file (and a second
    // instance of the application may too): wait for their locks instead of
    // failing a write at once.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

// Can be run again on a file that is already up to date: present tables and columns are skipped. A
// lock at the schema or at a column closes the repository, so that a later Reopen goes through the
// whole sequence again.
void ProjectRepository::Migrate() {
    char* message = nullptr;
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        // The code is read straight after the failure, before another call on the connection can
        // replace it.
        const bool held = HeldElsewhere(sqlite3_extended_errcode(db_));
        std::string detail = message ? message : "unknown error";
        sqlite3_free(message);
        if (held) return CloseWithError(Fault::Busy, detail);
        open_error_ = "schema failed: " + detail;
        std::fprintf(stderr, "[db] %s\n", open_error_.c_str());
        // The repository stays open; the column migration below decides.
    }
    for (const auto& column : kAddedColumns) {
        // SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a present column is an error. In
        // a new file "subtitle" is skipped here, while "ssh_port" is added because kSchema does
        // not have it.
        if (ColumnExists(column.name)) continue;
        std::string sql = std::string("ALTER TABLE agent_configs ADD COLUMN ") + column.name + " " +
                          column.declaration + ";";
        char* alter_message = nullptr;
        bool ok = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &alter_message) == SQLITE_OK;
        const bool held = HeldElsewhere(sqlite3_extended_errcode(db_));
        std::string detail = alter_message ? alter_message : "unknown error";
        sqlite3_free(alter_message);
        // Applies to optional columns too: a lock says nothing about the column itself, so the
        // attempt is given up and not counted as a tolerated failure.
        if (!ok && held) return CloseWithError(Fault::Busy, detail);
        if (!ok && column.required) {
            CloseWithError(Fault::Failed,
                           std::string("migration failed adding agent_configs.") + column.name + ": " + detail);
            return;
        }
    }
    // Gives each stored configuration an agent row. It comes after the loop because it reads
    // updated_at, which an older file may have just gained. OR IGNORE keeps existing rows and
    // their created_at. Since it runs at each full open, an agent row deleted while its
    // configuration stays comes back.
    SqliteExec(db_,
               "INSERT OR IGNORE INTO agents (project_path, name, created_at) "
               "SELECT project_path, agent_name, updated_at FROM agent_configs;");
}

// Returns the first table that lacks a needed column, or an empty string when all fit. Only names
// are compared: extra columns, types and constraints do not matter.
std::string ProjectRepository::TableOfAnotherShape(std::string* missing) const {
    auto added = [](const char* column) {
        for (const auto& each : kAddedColumns)
            if (std::string_view(each.name) == column) return true;
        return false;
    };
    for (const auto& table : kTableColumns) {
        std::set<std::string> present;
        // Gives one row per column with the name in field 1, and no rows for a table that does not
        // exist. The table name cannot be bound, so it is joined in from the constant list.
        SqliteStatement info(db_, std::string("PRAGMA table_info(") + table.name + ");");
        while (info.Row())
            if (auto name = info.OptionalText(1)) present.insert(*name);
        // A missing table is made by the schema; missing added columns by the
        // migration.
        if (present.empty()) continue;
        for (const char* column : table.columns) {
            if (!column) break;
            // An agent_configs without "ssh_port" passes, since the migration adds it; one without
            // "provider" is reported. The excuse is limited to this table because the migration
            // alters no other.
            if (std::string_view(table.name) == "agent_configs" && added(column)) continue;
            if (!present.count(column)) {
                if (missing) *missing = column;
                return table.name;
            }
        }
    }
    return {};
}

bool ProjectRepository::ColumnExists(const char* column) const {
    SqliteStatement info(db_, "PRAGMA table_info(agent_configs);");
    while (info.Row()) {
        auto name = info.OptionalText(1);
        if (name && *name == column) return true;
    }
    return false;
}

// Runs a group of writes as a whole: they stay only if the body returns true and the release
// succeeds. A savepoint, unlike BEGIN, also works inside an open transaction, so calls can nest;
// the shared name is no trouble because SQLite picks the innermost match.
bool ProjectRepository::InSavepoint(const std::function<bool()>& body) {
    if (!SqliteExec(db_, "SAVEPOINT brisquel_repository_write")) return false;
    auto roll_back = [this] {
        // ROLLBACK TO undoes the changes but leaves the savepoint in place; without the RELEASE
        // after it the transaction would stay open.
        SqliteExec(db_, "ROLLBACK TO brisquel_repository_write");
        SqliteExec(db_, "RELEASE brisquel_repository_write");
    };
    bool ok = false;
    try {
        ok = body();
    } catch (...) {
        roll_back();
        throw;
    }
    // Releasing the outermost savepoint is the commit and can itself fail, for example on a lock,
    // so that case is rolled back too.
    if (ok && SqliteExec(db_, "RELEASE brisquel_repository_write")) return true;
    roll_back();
    return false;
}

std::string ProjectRepository::DatabasePath() const {
    if (!db_) return {};
    const char* file = sqlite3_db_filename(db_, "main");
    // SQLite gives an empty name for in-memory and temporary databases, and both are reported as
    // ":memory:". An empty result from this method means that no database is open.
    if (!file || !*file) return ":memory:";
    return file;
}

std::vector<ProjectRepository::ProjectRow> ProjectRepository::ListProjects() const {
    std::vector<ProjectRow> rows;
    if (!db_) return rows;
    // The ids grow with each insert, so projects come back in the order they were added.
    SqliteStatement select(db_, "SELECT name, path FROM projects ORDER BY id;");
    while (select.Row()) {
        // The shape check compares only column names, so a file made elsewhere may allow nulls
        // here; such rows are left out.
        if (select.IsNull(0) || select.IsNull(1)) continue;
        rows.emplace_back(select.Text(0), select.Text(1));
    }
    return rows;
}

bool ProjectRepository::AddProject(const std::string& name, const std::string& path) {
    if (!db_) return false;
    // The path is unique, so adding one that is stored already raises no SQL error and keeps the
    // first row with its old name.
    return SqliteStatement(db_, "INSERT OR IGNORE INTO projects (name, path) VALUES (?, ?);")
        .Bind(1, name)
        .Bind(2, path)
        .Done();
}

bool ProjectRepository::RemoveProject(const std::string& path) {
    if (!db_) return false;
    // Removes only the project's own row. Agents, configurations and sessions refer to the path as
    // plain text and stay, so adding the same path again finds them.
    return SqliteStatement(db_, "DELETE FROM projects WHERE path = ?;").Bind(1, path).Done();
}

bool ProjectRepository::SaveState(const char* key, const std::string& value) {
    if (!db_) return false;
    // Saving an empty value deletes the row. LoadState returns an empty string for a missing key,
    // so callers see the same result, and this is how a remembered project or session is cleared.
    if (value.empty()) return SqliteStatement(db_, "DELETE FROM app_state WHERE key = ?;").Bind(1, key).Done();
    return SqliteStatement(db_,
                           "INSERT INTO app_state (key, value) VALUES (?, ?) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value;")
        .Bind(1, key)
        .Bind(2, value)
        .Done();
}

std::string ProjectRepository::LoadState(const char* key) const {
    if (!db_) return {};
    SqliteStatement select(db_, "SELECT value FROM app_state WHERE key = ?;");
    select.Bind(1, key);
    return select.Row() ? select.Text(0) : std::string();
}

bool ProjectRepository::SaveSelectedProjectPath(const std::string& path) { return SaveState(kSelectedProjectKey, path); }

std::string ProjectRepository::LoadSelectedProjectPath() const { return LoadState(kSelectedProjectKey); }

bool ProjectRepository::SaveShownSession(const std::string& socket_path) {
    return SaveState(kShownSessionKey, socket_path);
}

std::string ProjectRepository::LoadShownSession() const { return LoadState(kShownSessionKey); }

bool ProjectRepository::SaveOpenSession(const OpenSession& session) {
    if (!db_) return false;
    // Names no columns, so the order of the binds must follow the table's. A socket path saved
    // twice replaces its old row and gets a new rowid: after A, B and A again, LoadOpenSessions
    // returns B, then A.
    return SqliteStatement(db_, "INSERT OR REPLACE INTO open_sessions VALUES (?, ?, ?);")
        .Bind(1, session.project_path)
        .Bind(2, session.agent_name)
        .Bind(3, session.socket_path)
        .Done();
}

bool ProjectRepository::DeleteOpenSession(const std::string& socket_path) {
    if (!db_) return false;
    return SqliteStatement(db_, "DELETE FROM open_sessions WHERE socket_path = ?;").Bind(1, socket_path).Done();
}

std::vector<ProjectRepository::OpenSession> ProjectRepository::LoadOpenSessions() const {
    std::vector<OpenSession> sessions;
    if (!db_) return sessions;
    // The table has a text key, so the hidden rowid is what records the order of saving.
    SqliteStatement select(db_,
                           "SELECT project_path, agent_name, socket_path FROM open_sessions ORDER BY rowid;");
    while (select.Row()) sessions.push_back({select.Text(0), select.Text(1), select.Text(2)});
    return sessions;
}

}  // namespace projects::model
