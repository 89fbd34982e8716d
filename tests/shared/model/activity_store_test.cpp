/*
 * Exercises the SQLite-backed activity store from opening the file to paging through its events. A
 * project path and a name give an owner id, a run belongs to an owner, and events are appended to
 * a run; foreign keys make that order compulsory. Failures come back as false, an empty string or
 * a record with id 0, with the reason in LastError. Listings return events without payloads, so
 * the tests take an id from Events and fetch the whole record with Read.
 */
#include "shared/model/activity_store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <set>

using shared::model::ActivityEvent;
using shared::model::ActivityRun;
using shared::model::ActivityStore;

namespace {

// Returns 0 when the file is missing, which matches none of the modes expected below. The mask
// also keeps the set-id and sticky bits, so a stray one would show up.
mode_t ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Uses a connection of its own and closes it, so that a store opened afterwards finds the change
// on disk. It returns void because the ASSERT macros leave the function with a plain return.
void Exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Gives a test an open store with one owner and one running run. The members depend on their
// order: path is built from dir and store from path, and in the reverse order of destruction the
// store closes before its folder goes.
struct StoreWithRun : ::testing::Test {
    testsupport::TempDir dir;
    std::string path = (dir / "activity.db").string();
    ActivityStore store{path};
    std::string owner;
    void SetUp() override {
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        // The owner has to exist before Begin, as a run with an unknown owner is refused.
        owner = store.Owner("/p", "agent");
        ASSERT_EQ(owner.size(), 32u);
        ActivityRun run;
        run.id = "/tmp/s/run1";
        run.owner = owner;
        run.status = "running";
        ASSERT_TRUE(store.Begin(run)) << store.LastError();
    }
};

}  // namespace

TEST(ActivityStoreOpen, NewFileIsPrivateFromTheStartAndExistingKeepsItsMode) {
    testsupport::TempDir dir;
    ::umask(022);
    {
        // A umask of 022 only removes write access for group and others, so a plainly created file
        // would stay readable to them. The 0600 must therefore come from the store itself.
        ActivityStore store((dir / "new.db").string());
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        EXPECT_EQ(ModeOf(dir / "new.db"), 0600u);
        // The write-ahead files take the database's mode.
        EXPECT_TRUE(store.Owner("p", "n").size() == 32);
        // The write-ahead file exists only while it is in use, so its mode is checked with the
        // store still open, and only if it is there.
        if (std::filesystem::exists(dir / "new.db-wal")) {
            EXPECT_EQ(ModeOf(dir / "new.db-wal"), 0600u);
        }
    }
    // SQLite takes an empty file as a new database, so opening succeeds and the mode set
    // beforehand must survive.
    testsupport::WriteFile(dir / "old.db", "");
    ::chmod((dir / "old.db").c_str(), 0640);
    ActivityStore old((dir / "old.db").string());
    EXPECT_TRUE(old.IsOpen()) << old.LastError();
    EXPECT_EQ(ModeOf(dir / "old.db"), 0640u);
}

TEST(ActivityStoreOpen, FailuresLeaveAnUnusableStoreWithItsMessage) {
    testsupport::TempDir dir;
    ActivityStore empty("");
    EXPECT_FALSE(empty.IsOpen());
    EXPECT_EQ(empty.LastError(), "Activity storage is not configured.");

    std::string future = (dir / "v2.db").string();
    // A user_version of 2 marks a schema the store does not know; it must refuse the file instead
    // of working on it.
    Exec(future, "PRAGMA user_version=2;");
    ActivityStore v2(future);
    EXPECT_FALSE(v2.IsOpen());
    EXPECT_EQ(v2.LastError(), "Activity database version is not supported.");
    // Calls on an unopened store fail quietly and Append replaces the opening message with its
    // own, so the reason for the failed opening has to be read first.
    EXPECT_FALSE(v2.Append("r", "k", "t", "p", "", ""));
    EXPECT_EQ(v2.LastError(), "Activity storage is unavailable.");
    EXPECT_EQ(v2.Owner("p", "n"), "");
    EXPECT_EQ(v2.Read(1).id, 0);

    // SQLite creates a missing file but not a missing folder. Only the presence of a message is
    // checked, not its wording.
    ActivityStore missingFolder((dir / "nope" / "a.db").string());
    EXPECT_FALSE(missingFolder.IsOpen());
    EXPECT_FALSE(missingFolder.LastError().empty());
}

TEST(ActivityStoreOpen, MemoryDatabaseWorks) {
    ActivityStore store(":memory:");
    ASSERT_TRUE(store.IsOpen()) << store.LastError();
    EXPECT_EQ(store.Owner("p", "n").size(), 32u);
    // SQLite gives this name a special meaning. Code that prepares a private file before opening
    // must leave it out, or a file called :memory: would appear in the working folder.
    EXPECT_FALSE(std::filesystem::exists(":memory:"));
}

TEST(ActivityStoreOwners, SameNameSameIdUntilRetiredThenRenamable) {
    ActivityStore store(":memory:");
    std::string a = store.Owner("/p", "one");
    EXPECT_EQ(store.Owner("/p", "one"), a);
    EXPECT_NE(store.Owner("/q", "one"), a);
    // A rename moves the id to the new name, so history recorded under it stays attached. Retiring
    // gives the name free: asking for it again yields a new id, not the old one.
    EXPECT_TRUE(store.Rename("/p", "one", "two"));
    EXPECT_EQ(store.Owner("/p", "two"), a);
    EXPECT_TRUE(store.Retire("/p", "two"));
    std::string b = store.Owner("/p", "two");
    EXPECT_EQ(b.size(), 32u);
    EXPECT_NE(b, a);
    EXPECT_TRUE(store.LastError().empty());
}

// SQLite enforces foreign keys per connection and usually leaves them off, so this also proves
// that the store turns them on.
TEST(ActivityStoreRuns, ForeignKeysRefuseUnknownOwnerAndRun) {
    ActivityStore store(":memory:");
    ActivityRun run;
    run.id = "r";
    run.owner = "missing";
    EXPECT_FALSE(store.Begin(run));
    EXPECT_NE(store.LastError().find("FOREIGN KEY"), std::string::npos) << store.LastError();
    EXPECT_FALSE(store.Append("no-run", "k", "t", "", "", ""));
    EXPECT_FALSE(store.LastError().empty());
}

TEST_F(StoreWithRun, EventKeysMergeAndEmptyKeysDoNot) {
    const std::string run = "/tmp/s/run1";
    EXPECT_TRUE(store.Append(run, "k", "t", "a", "", "key"));
    EXPECT_TRUE(store.Append(run, "k", "t", "b", "", "key"));
    EXPECT_TRUE(store.Append(run, "k", "t", "", "", ""));
    EXPECT_TRUE(store.Append(run, "k", "t", "", "", ""));
    auto events = store.Events(owner, run, "k", 0, 100);
    // Four appends leave three events: the two with the same key become one, the two with an empty
    // key stay apart.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_GT(events[0].id, events[1].id);  // newest first
    EXPECT_TRUE(events[0].payload.empty());  // listings carry no payloads
    // Index 2 is the oldest event, the keyed one. Its payload is still a, so the first append wins
    // and the second is dropped although it returned true.
    ActivityEvent keyed = store.Read(events[2].id);
    EXPECT_EQ(keyed.payload, "a");
}

TEST_F(StoreWithRun, PayloadBytesRoundTripIncludingNul) {
    // The length is passed because the text starts with a NUL; built from the bare literal, the
    // string would be empty and the test would prove nothing.
    std::string bytes("\x00\x01\xff\r\n\x1b[0m", 8);
    ASSERT_TRUE(store.Append("/tmp/s/run1", "terminal-output", "Terminal output", bytes, "actor", ""));
    // Empty run and kind arguments mean no filter, and a limit of 1 gives the newest event.
    auto events = store.Events(owner, "", "", 0, 1);
    ASSERT_EQ(events.size(), 1u);
    ActivityEvent e = store.Read(events[0].id);
    EXPECT_EQ(e.payload, bytes);
    EXPECT_EQ(e.actor, "actor");
    EXPECT_EQ(e.kind, "terminal-output");
    EXPECT_EQ(e.run, "/tmp/s/run1");
    EXPECT_GT(e.timestamp, 0);
    ActivityEvent none = store.Read(987654);
    EXPECT_EQ(none.id, 0);
    EXPECT_TRUE(none.title.empty() && none.run.empty());
}

TEST_F(StoreWithRun, FinishClosesOnceAndRecordsTheExit) {
    ASSERT_TRUE(store.Finish("/tmp/s/run1", "completed", 0));
    auto runs = store.Runs(owner);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, "completed");
    EXPECT_GT(runs[0].ended, 0);
    // Closing a closed run reports success but changes nothing: the status stays completed, and
    // the single lifecycle event still carries exit code 0, not 3.
    EXPECT_TRUE(store.Finish("/tmp/s/run1", "failed", 3));
    runs = store.Runs(owner);
    EXPECT_EQ(runs[0].status, "completed");
    auto exits = store.Events(owner, "", "lifecycle", 0, 200);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].title, "Process exited");
    EXPECT_EQ(store.Read(exits[0].id).payload, "Exit code: 0");
    EXPECT_TRUE(store.Finish("unknown", "failed", 1));  // nothing to close is not an error
}

TEST_F(StoreWithRun, EventLimitsAndPaging) {
    for (int i = 0; i < 205; ++i) ASSERT_TRUE(store.Append("/tmp/s/run1", "k", std::to_string(i), "", "", ""));
    struct Case { int limit; long long before; size_t expected; };
    auto all = store.Events(owner, "", "", 0, 200);
    ASSERT_EQ(all.size(), 200u);
    // Titles run from 0 to 204 and the newest 200 are listed, so index 100 holds title 104. The
    // events before it are titles 0 to 103, which makes the 104 expected below; the bound itself
    // is excluded.
    long long middle = all[100].id;
    // Limits are brought into the range 1 to 200: 0 and -5 give one event, 1000 gives 200. A
    // before value of 0 means no bound.
    for (Case c : {Case{0, 0, 1}, Case{-5, 0, 1}, Case{1, 0, 1}, Case{1000, 0, 200}, Case{200, middle, 104}})
        EXPECT_EQ(store.Events(owner, "", "", c.before, c.limit).size(), c.expected) << c.limit << " " << c.before;
    EXPECT_TRUE(store.Events(owner, "other-run", "", 0, 10).empty());
    EXPECT_TRUE(store.Events(owner, "", "other-kind", 0, 10).empty());
}

TEST(ActivityStoreIdentifier, ThirtyTwoLowerHexDigitsAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string id = ActivityStore::Identifier();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    // The set drops repeats, so a size below 50 would reveal an identifier handed out twice.
    EXPECT_EQ(seen.size(), 50u);
}
