#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace shared::model {

// The schema version of state.db, which the project store and the device
// store share: a file that says more was written by a newer program and is
// left alone.
constexpr std::int64_t kStateDatabaseVersion = 1;

// Why a store refuses a database whose user_version is above its own
// (English; the window translates it).
constexpr const char* kNewerDatabase = "made by a newer Brisquel";

// Opens an SQLite database read-write, creating it when missing. A new file
// is created 0600 before SQLite sees it: SQLite gives its -journal and -wal
// files the database file's mode, so they are private from the first byte
// too. ":memory:" and empty paths go to SQLite unchanged. Returns SQLite's
// result code; on failure `*db` is null and `error` (when given) says why.
// `extra_flags` adds SQLite open flags (a store used from worker threads
// passes SQLITE_OPEN_FULLMUTEX).
int OpenPrivateDatabase(const std::string& path, sqlite3** db, std::string* error = nullptr, int extra_flags = 0);

// PRAGMA user_version of the main database. Returns SQLITE_OK with the
// value, or SQLite's error (SQLITE_BUSY while another connection holds an
// exclusive lock on the file). Reads only.
int ReadUserVersion(sqlite3* db, std::int64_t& version);

}  // namespace shared::model
