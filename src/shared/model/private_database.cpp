#include "shared/model/private_database.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shared::model {
namespace {

// Creates a missing file 0600. Whatever else happens here (no such folder,
// no permission, a file made meanwhile by another process) is left for
// SQLite's own open to meet and report in its words.
void CreatePrivateFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

int OpenPrivateDatabase(const std::string& path, sqlite3** db, std::string* error, int extra_flags) {
    *db = nullptr;
    if (!path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0) CreatePrivateFile(path);
    sqlite3* opened = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | extra_flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error) *error = opened ? sqlite3_errmsg(opened) : sqlite3_errstr(rc);
        sqlite3_close(opened);
        return rc;
    }
    *db = opened;
    return SQLITE_OK;
}

int ReadUserVersion(sqlite3* db, std::int64_t& version) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return rc;
    }
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        version = sqlite3_column_int64(statement, 0);
        rc = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    return rc;
}

}  // namespace shared::model
