/*
 * Checks that databases opened through OpenPrivateDatabase, and the side files SQLite adds, are
 * readable by their owner only, and that version reading and a failed opening report properly.
 */
#include "shared/model/private_database.h"
#include "support/temp_dir.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

unsigned Mode(const std::string& path) {
    struct stat st {};
    // This value lies outside the 0777 mask below, so a missing file can't be mistaken for one
    // with no permissions.
    if (::stat(path.c_str(), &st) != 0) return 01000;  // missing
    return st.st_mode & 0777;
}

void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

// Under the usual umask, SQLite alone makes 0644 files. Ours are 0600, and so
// are the journal and WAL files SQLite makes beside them while writing.
TEST(PrivateDatabase, FileJournalAndWalAreCreatedPrivate) {
    testsupport::TempDir dir;
    const std::string path = (dir / "private.db").string();
    const mode_t old = ::umask(022);
    sqlite3* db = nullptr;
    ASSERT_EQ(shared::model::OpenPrivateDatabase(path, &db), SQLITE_OK);
    EXPECT_EQ(Mode(path), 0600u);

    // The transaction is left open on purpose: the rollback journal is on disk only until the
    // commit.
    Exec(db, "CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1);");
    EXPECT_EQ(Mode(path + "-journal"), 0600u);
    Exec(db, "COMMIT; PRAGMA journal_mode=WAL; INSERT INTO t VALUES (2);");
    // Both files are checked before closing, since SQLite normally removes them when the last
    // connection goes.
    EXPECT_EQ(Mode(path + "-wal"), 0600u);
    EXPECT_EQ(Mode(path + "-shm"), 0600u);
    sqlite3_close(db);
    ::umask(old);
}

TEST(PrivateDatabase, VersionIsReadAndAnUncreatableFileIsAnError) {
    testsupport::TempDir dir;
    sqlite3* db = nullptr;
    ASSERT_EQ(shared::model::OpenPrivateDatabase((dir / "v.db").string(), &db), SQLITE_OK);
    Exec(db, "PRAGMA user_version=7;");
    std::int64_t version = 0;
    EXPECT_EQ(shared::model::ReadUserVersion(db, version), SQLITE_OK);
    EXPECT_EQ(version, 7);
    sqlite3_close(db);

    std::string error;
    EXPECT_NE(shared::model::OpenPrivateDatabase((dir / "missing" / "v.db").string(), &db, &error), SQLITE_OK);
    // The variable still held the closed handle from above, so null here shows that a failed
    // opening overwrites it and leaves nothing to close.
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(error, "unable to open database file");
}

}  // namespace
