// The device store's side of state.db, which it shares with the project
// store: made private, and a file of a newer version left alone.

#include "terminal/model/device_repository.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

TEST(DeviceStoreFile, NewFileIsPrivateAndANewerOneIsNotTouched) {
    testsupport::TempDir dir{"devices"};
    const std::string path = (dir / "state.db").string();
    const mode_t old = ::umask(022);
    {
        terminal::model::DeviceRepository repository(path);
        EXPECT_TRUE(repository.IsOpen());
    }
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string newer = (dir / "newer.db").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=2;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string before = testsupport::ReadFile(newer);
    terminal::model::DeviceRepository repository(newer);
    EXPECT_FALSE(repository.IsOpen());
    EXPECT_EQ(testsupport::ReadFile(newer), before);
}

}  // namespace
