/*
 * Stores saved devices in SQLite through one connection held for the life of the object. The
 * constructor opens the file, checks its version and creates the tables; if a step fails the
 * handle stays null, which the other methods test first. Save picks an insert or an update by the
 * record's id, and both statements return the row's id as proof that a row was written. A marker
 * row in the meta table records that the one-time import is done.
 */
#include "terminal/model/device_repository.h"

#include <cctype>
#include <cstdint>
#include <sqlite3.h>

#include "shared/model/private_database.h"
#include "shared/model/sqlite_statement.h"

namespace terminal::model {
namespace {

// How long a call waits for another connection's lock before it fails.
constexpr int kBusyTimeoutMs = 100;

// Run at every open, so each table is created only if absent. NOCASE on host also applies to the
// UNIQUE pair, so two spellings of one host that differ in ASCII case cannot both be saved with
// the same port.
constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS hardware_devices("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "name TEXT NOT NULL,"
    "host TEXT NOT NULL COLLATE NOCASE,"
    "port INTEGER NOT NULL CHECK(port BETWEEN 1 AND 65535),"
    "username TEXT NOT NULL,"
    "identity_file TEXT NOT NULL DEFAULT '',"
    "password_auth INTEGER NOT NULL DEFAULT 1,"
    "remote_directory TEXT NOT NULL DEFAULT '',"
    "remote_command TEXT NOT NULL DEFAULT '',"
    "raspberry_pi INTEGER NOT NULL DEFAULT 0,"
    "UNIQUE(host,port));"
    "CREATE TABLE IF NOT EXISTS hardware_registry_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// A second insert for the same host and port keeps the existing row and its id and overwrites the
// other columns. MAX makes the board flag sticky: once it is 1, an insert carrying 0 leaves it at
// 1.
constexpr const char kInsert[] =
    "INSERT INTO hardware_devices(name,host,port,username,identity_file,password_auth,remote_directory,"
    "remote_command,raspberry_pi) VALUES(?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT(host,port) DO UPDATE SET name=excluded.name,username=excluded.username,"
    "identity_file=excluded.identity_file,password_auth=excluded.password_auth,"
    "remote_directory=excluded.remote_directory,remote_command=excluded.remote_command,"
    "raspberry_pi=MAX(hardware_devices.raspberry_pi,excluded.raspberry_pi) RETURNING id";

// The first nine parameters follow the order of kInsert, so Save can bind both alike. An unknown
// id returns no row, and moving a device onto another's host and port breaks the UNIQUE rule; Save
// reports false for both. Unlike an insert, this can set the board flag back to 0.
constexpr const char kUpdate[] =
    "UPDATE hardware_devices SET name=?,host=?,port=?,username=?,identity_file=?,password_auth=?,"
    "remote_directory=?,remote_command=?,raspberry_pi=? WHERE id=? RETURNING id";

using Statement = shared::model::SqliteStatement;

}  // namespace

// "Example.COM." becomes "example.com", while "." alone stays as it is.
std::string NormalizeDeviceHost(std::string const& host) {
    std::string normalized = host;
    for (char& c : normalized) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (normalized.size() > 1 && normalized.back() == '.') normalized.pop_back();
    return normalized;
}

DeviceRepository::DeviceRepository(std::string const& path) {
    if (path.empty()) return;
    if (shared::model::OpenPrivateDatabase(path, &db_, nullptr, SQLITE_OPEN_FULLMUTEX) != SQLITE_OK) return;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The file is shared with the project store: one written by a newer
    // program is left exactly as it is.
    std::int64_t version = 0;
    // This must come before the schema, which would write to the file.
    if (shared::model::ReadUserVersion(db_, version) != SQLITE_OK || version > shared::model::kStateDatabaseVersion) {
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

DeviceRepository::~DeviceRepository() {
    if (db_) sqlite3_close(db_);
}

bool DeviceRepository::List(std::vector<RegisteredDevice>& devices) const {
    if (!db_) return false;
    Statement stmt(db_,
                   "SELECT id,name,host,port,username,identity_file,password_auth,remote_directory,remote_command,"
                   "raspberry_pi FROM hardware_devices ORDER BY name COLLATE NOCASE, id");
    if (!stmt) return false;
    std::vector<RegisteredDevice> read;
    int rc;
    // The loop also stops on an error, so only SQLITE_DONE counts as a complete read.
    while ((rc = stmt.Step()) == SQLITE_ROW) {
        RegisteredDevice device;
        device.id = stmt.Int(0);
        device.name = stmt.Text(1);
        device.connection.host = stmt.Text(2);
        device.connection.port = sqlite3_column_int(stmt.Handle(), 3);
        device.connection.username = stmt.Text(4);
        device.connection.identity_file = stmt.Text(5);
        device.connection.password_auth = stmt.Int(6) != 0;
        device.connection.remote_directory = stmt.Text(7);
        device.connection.remote_command = stmt.Text(8);
        device.raspberry_pi = stmt.Int(9) != 0;
        // The flag lives in two places, both filled from one column; Save reads only the device's
        // own.
        device.connection.raspberry_pi = device.raspberry_pi;
        read.push_back(std::move(device));
    }
    if (rc != SQLITE_DONE || !stmt.Finish()) return false;
    devices = std::move(read);
    return true;
}

bool DeviceRepository::Save(RegisteredDevice& device) {
    const HardwareConnection& c = device.connection;
    // The same port range as the table's CHECK, tested before any statement is prepared.
    if (!db_ || device.name.empty() || c.host.empty() || c.username.empty() || c.port < 1 || c.port > 65535)
        return false;
    // The normalised host is kept aside and reaches the caller's record only after the write
    // succeeded.
    const std::string host = NormalizeDeviceHost(c.host);
    Statement stmt(db_, device.id != 0 ? kUpdate : kInsert);
    if (!stmt) return false;
    // A failed bind fails the step below.
    stmt.Bind(1, device.name).Bind(2, host).Bind(3, c.port).Bind(4, c.username).Bind(5, c.identity_file);
    stmt.Bind(6, c.password_auth ? 1 : 0).Bind(7, c.remote_directory).Bind(8, c.remote_command);
    stmt.Bind(9, device.raspberry_pi ? 1 : 0);
    if (device.id != 0) stmt.Bind(10, device.id);
    if (stmt.Step() != SQLITE_ROW) return false;
    // Read now, because column values are valid only while the statement stands on its row.
    const long long id = stmt.Int(0);
    if (!stmt.Done() || !stmt.Finish()) return false;
    device.id = id;
    device.connection.host = host;
    return true;
}

bool DeviceRepository::Remove(long long id) {
    if (!db_) return false;
    Statement stmt(db_, "DELETE FROM hardware_devices WHERE id=?");
    if (!stmt) return false;
    // A DELETE that matches nothing still runs to its end normally.
    return stmt.Bind(1, id).Done() && stmt.Finish();
}

bool DeviceRepository::NeedsImport() const {
    if (!db_) return false;
    Statement stmt(db_, "SELECT 1 FROM hardware_registry_meta WHERE key='legacy_import'");
    if (!stmt) return false;
    // Ending without a row means the marker is absent and the import is still due.
    return stmt.Done();
}

bool DeviceRepository::FinishImport() {
    if (!db_) return false;
    // OR REPLACE lets a repeated call succeed despite the primary key.
    return sqlite3_exec(db_, "INSERT OR REPLACE INTO hardware_registry_meta(key,value) VALUES('legacy_import','1')",
                        nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace terminal::model
