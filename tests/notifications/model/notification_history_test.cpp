/*
 * Runs NotificationHistory on real SQLite files in temporary folders, with SqliteProbe as a
 * separate connection that inspects or alters the tables between calls. An instance has to Load
 * successfully before Save will write, and each Save replaces the stored list and raises a
 * revision number kept in the file. Failure shows as a false return together with status(). The
 * tests then compare rows or whole file contents to see that a refused call changed nothing.
 */
#include <gtest/gtest.h>

#include "notifications/model/notification_history.h"
#include "projects/model/sqlite_probe.h"
#include "support/temp_dir.h"

namespace notifications::model {
namespace {

using testsupport::TempDir;
using Lines = std::vector<std::string>;
using List = std::deque<Notification>;

// Sets the fields directly instead of using the factories, so a test can choose the id and also
// build records that must be refused, such as id 0 or kind 4. The newline in the message takes
// multi-line text through every round trip, and created_ms counts from the epoch.
Notification Entry(std::uint64_t id, const std::string& title, NotificationKind kind = NotificationKind::Info,
                   std::int64_t created_ms = 1700000000123, bool read = false) {
    Notification n;
    n.id = id;
    n.title = title;
    n.message = "message of " + title + "\nsecond line";
    n.kind = kind;
    n.read = read;
    n.created = std::chrono::system_clock::time_point(std::chrono::milliseconds(created_ms));
    return n;
}

class NotificationHistoryTest : public testing::Test {
protected:
    std::string Path() const { return (dir_ / "notifications.db").string(); }
    // Comparing the whole file also catches a write that leaves the rows looking the same, such as
    // a changed revision.
    std::string FileBytes() const { return testsupport::ReadFile(dir_ / "notifications.db"); }
    TempDir dir_;
};

TEST_F(NotificationHistoryTest, NewFileGetsTheSchemaAndFirstSaveIsRevisionOne) {
    NotificationHistory history(Path());
    // Before any load the status is already kFailed, and Save refuses for as long as that holds.
    EXPECT_EQ(history.status(), NotificationHistory::kFailed);
    EXPECT_FALSE(history.Save({}));  // nothing saved before a load
    // The stale entry shows that a successful load replaces the caller's list; it does not append
    // to it.
    List list = {Entry(9, "stale")};
    ASSERT_TRUE(history.Load(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(history.status(), NotificationHistory::kFine);

    SqliteProbe probe(Path());
    EXPECT_EQ(probe.One("PRAGMA user_version;"), "1");
    // The table definitions are compared to the letter, so any edit to the schema text shows up
    // here. SQLite makes the autoindex itself for UNIQUE on position and stores no SQL for it,
    // hence NULL; the integer primary key is the rowid and needs no index.
    EXPECT_EQ(probe.Rows("SELECT name, sql FROM sqlite_master ORDER BY name;"),
              (Lines{"notification_history|CREATE TABLE notification_history (id INTEGER PRIMARY KEY, position "
                     "INTEGER NOT NULL UNIQUE, title TEXT NOT NULL, message TEXT NOT NULL, kind INTEGER NOT NULL, "
                     "is_read INTEGER NOT NULL, created_ms INTEGER NOT NULL)",
                     "notification_revision|CREATE TABLE notification_revision (id INTEGER PRIMARY KEY, revision "
                     "INTEGER NOT NULL)",
                     "sqlite_autoindex_notification_history_1|NULL"}));
    // The revision row is created together with the tables, at 0, so the first save below makes it
    // 1.
    EXPECT_EQ(probe.One("SELECT id, revision FROM notification_revision;"), "1|0");

    // Comes back as id 1, position 0, title, message, kind 3 for Error, is_read 1 and created_ms
    // 5.
    ASSERT_TRUE(history.Save({Entry(1, "a", NotificationKind::Error, 5, true)}));
    EXPECT_EQ(probe.One("SELECT revision FROM notification_revision;"), "1");
    EXPECT_EQ(probe.Rows("SELECT * FROM notification_history;"),
              Lines{"1|0|a|message of a\nsecond line|3|1|5"});
}

TEST_F(NotificationHistoryTest, RoundTripKeepsTheNewest200InOrder) {
    List list;
    // Ids go up in steps of 3, so an id can't be mistaken for a position. The kinds run through 0
    // to 3 and the read flag alternates, so each column varies.
    for (std::uint64_t id = 1; id <= 250; ++id)
        list.push_back(Entry(id * 3, "n" + std::to_string(id), static_cast<NotificationKind>(id % 4),
                             1700000000000 + static_cast<std::int64_t>(id), id % 2 == 0));
    {
        NotificationHistory history(Path());
        List ignored;
        ASSERT_TRUE(history.Load(ignored));
        ASSERT_TRUE(history.Save(list));
    }
    SqliteProbe probe(Path());
    // Of 250 entries the last 200 stay, those at indexes 50 to 249. The first one kept was made
    // with id = 51, so its stored id is 51 * 3 = 153, and positions are numbered afresh from 0 to
    // 199.
    EXPECT_EQ(probe.One("SELECT count(*), min(position), max(position), min(id) FROM notification_history;"),
              "200|0|199|153");
    NotificationHistory reopened(Path());
    List loaded;
    ASSERT_TRUE(reopened.Load(loaded));
    EXPECT_EQ(loaded, List(list.begin() + 50, list.end()));
    // Ids made after a load never collide with stored ones.
    EXPECT_GT(Notification::Info("", "").id, 750u);
}

TEST_F(NotificationHistoryTest, LoadOrdersByPosition) {
    {
        NotificationHistory history(Path());
        List ignored;
        ASSERT_TRUE(history.Load(ignored));
    }
    SqliteProbe probe(Path());
    // Neither the insertion order (d, a, e, b, c) nor the id order (c, a, b, e, d) matches the
    // positions, so only sorting by position gives a to e.
    probe.Exec("INSERT INTO notification_history VALUES (40, 3, 'd', '', 0, 0, 4), (10, 0, 'a', '', 0, 0, 1),"
               "(30, 4, 'e', '', 0, 0, 5), (20, 1, 'b', '', 0, 0, 2), (5, 2, 'c', '', 0, 0, 3);");
    NotificationHistory history(Path());
    List loaded;
    ASSERT_TRUE(history.Load(loaded));
    Lines titles;
    for (const auto& n : loaded) titles.push_back(n.title);
    EXPECT_EQ(titles, (Lines{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(loaded.front().created, std::chrono::system_clock::time_point(std::chrono::milliseconds(1)));
}

TEST_F(NotificationHistoryTest, OneBadRowFailsTheWholeLoad) {
    // Columns are id, position, title, message, kind, is_read, created_ms, and each row breaks one
    // rule. The last one guards against narrowing: 4294967297 is 2^32 + 1, which cut to 32 bits
    // would become 1 and pass as a valid kind.
    const char* bad_rows[] = {
        "(1, 0, 'k', '', 4, 0, 1)",        // kind out of range
        "(1, 0, 'r', '', 0, 2, 1)",        // is_read not 0 or 1
        "(0, 0, 'i', '', 0, 0, 1)",        // id 0
        "(1, 0, 'c', '', 0, 0, -1)",       // negative time
        "(1, 0, 'c', '', 0, 0, 9223372036855)",  // time too large
        "(1, 0, X'6869', '', 0, 0, 1)",    // title stored as a blob
        "(1, 0, CAST(X'ff' AS TEXT), '', 0, 0, 1)",  // not UTF-8
        "(1, 0, 'f', '', 1.5, 0, 1)",      // kind not an integer
        "(1, 0, 'k', '', 4294967297, 0, 1)",  // kind beyond 32 bits
    };
    for (const char* row : bad_rows) {
        TempDir dir;
        const std::string path = (dir / "n.db").string();
        {
            NotificationHistory history(path);
            List ignored;
            ASSERT_TRUE(history.Load(ignored));
        }
        {
            SqliteProbe probe(path);
            // A valid row next to the bad one shows that the load doesn't skip bad rows and return
            // the rest.
            probe.Exec("INSERT INTO notification_history VALUES (2, 5, 'good', '', 0, 0, 1);");
            probe.Exec(std::string("INSERT INTO notification_history VALUES ") + row + ";");
        }
        NotificationHistory history(path);
        // A failed load must leave the caller's list alone, so the entry put in here has to
        // survive.
        List kept = {Entry(77, "mine")};
        EXPECT_FALSE(history.Load(kept)) << row;
        EXPECT_EQ(history.status(), NotificationHistory::kFailed) << row;
        EXPECT_EQ(kept, List{Entry(77, "mine")}) << row;
        // Saving an empty list would delete both rows. The refusal after a failed load keeps data
        // that could not be read from being wiped.
        EXPECT_FALSE(history.Save({}));
        SqliteProbe probe(path);
        EXPECT_EQ(probe.One("SELECT count(*) FROM notification_history;"), "2") << row;
    }
}

TEST_F(NotificationHistoryTest, ForeignOrNewerFilesAreNeverWritten) {
    {
        // A database made by another program normally has user_version 0, just like a brand-new
        // file. The table in it is what tells the two apart, so the version alone can't decide
        // whether to create the schema.
        SqliteProbe foreign(Path());
        foreign.Exec("CREATE TABLE mine (x); INSERT INTO mine VALUES (1);");
    }
    const std::string bytes = FileBytes();
    {
        NotificationHistory history(Path());
        List list;
        EXPECT_FALSE(history.Load(list));
        EXPECT_EQ(history.status(), NotificationHistory::kUnsupported);
        EXPECT_FALSE(history.Save({Entry(1, "x")}));
    }
    EXPECT_EQ(FileBytes(), bytes);

    // These files hold no tables, so the version alone has to stop the load. A negative number is
    // refused like a newer one, and no schema is created in either file.
    for (const char* version : {"2", "-1"}) {
        TempDir dir;
        const std::string path = (dir / "n.db").string();
        {
            SqliteProbe newer(path);
            newer.Exec(std::string("PRAGMA user_version=") + version + ";");
        }
        NotificationHistory history(path);
        List list;
        EXPECT_FALSE(history.Load(list)) << version;
        EXPECT_EQ(history.status(), NotificationHistory::kUnsupported) << version;
        SqliteProbe probe(path);
        EXPECT_EQ(probe.One("SELECT count(*) FROM sqlite_master;"), "0");
    }
}

TEST_F(NotificationHistoryTest, SaveSeesAFormatChangeAfterLoad) {
    NotificationHistory history(Path());
    List list;
    ASSERT_TRUE(history.Load(list));
    SqliteProbe probe(Path());
    // The version changes after a successful load, so Save has to check it again and can't rely on
    // what Load saw.
    probe.Exec("PRAGMA user_version=2;");
    EXPECT_FALSE(history.Save({Entry(1, "x")}));
    EXPECT_EQ(history.status(), NotificationHistory::kUnsupported);
    EXPECT_EQ(probe.One("SELECT count(*) FROM notification_history;"), "0");
}

TEST_F(NotificationHistoryTest, SecondInstanceCannotOverwriteTheFirst) {
    // Both instances load at revision 0. The first save moves the file to 1, so the second
    // instance no longer matches and is refused. Trying again doesn't help: it stays at
    // kChangedElsewhere, while the first instance saves on and reaches revision 2.
    NotificationHistory first(Path());
    NotificationHistory second(Path());
    List a, b;
    ASSERT_TRUE(first.Load(a));
    ASSERT_TRUE(second.Load(b));
    ASSERT_TRUE(first.Save({Entry(1, "first")}));
    const std::string bytes = FileBytes();
    EXPECT_FALSE(second.Save({Entry(2, "second")}));
    EXPECT_EQ(second.status(), NotificationHistory::kChangedElsewhere);
    EXPECT_FALSE(second.Save({Entry(2, "second")}));
    EXPECT_EQ(second.status(), NotificationHistory::kChangedElsewhere);
    EXPECT_EQ(FileBytes(), bytes);
    // The first instance goes on saving.
    EXPECT_TRUE(first.Save({Entry(1, "first"), Entry(3, "third")}));
    SqliteProbe probe(Path());
    EXPECT_EQ(probe.One("SELECT revision FROM notification_revision;"), "2");
}

TEST_F(NotificationHistoryTest, TimeBoundsAreTheSameForLoadAndSave) {
    NotificationHistory history(Path());
    List list;
    ASSERT_TRUE(history.Load(list));
    // The largest whole number of milliseconds that fits a clock counting nanoseconds in 64 bits:
    // times 1,000,000 it stays just below 2^63 - 1 = 9223372036854775807.
    ASSERT_TRUE(history.Save({Entry(1, "edge", NotificationKind::Info, 9223372036854)}));
    NotificationHistory reader(Path());
    ASSERT_TRUE(reader.Load(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].created.time_since_epoch(), std::chrono::milliseconds(9223372036854));
    EXPECT_FALSE(history.Save({Entry(1, "past", NotificationKind::Info, 9223372036855)}));
}

TEST_F(NotificationHistoryTest, FailedSaveLeavesTheFileAsItWas) {
    NotificationHistory history(Path());
    List list;
    ASSERT_TRUE(history.Load(list));
    ASSERT_TRUE(history.Save({Entry(1, "kept"), Entry(2, "kept too")}));
    const std::string bytes = FileBytes();
    // Each list begins with a good entry, so the save can't be judged by its first record. The bad
    // one must undo the whole save, leaving "kept" and "kept too" in the file.
    const List failing[] = {
        {Entry(3, "ok"), Entry(0, "id zero")},
        {Entry(3, "ok"), Entry(4, "bad kind", static_cast<NotificationKind>(4))},
        {Entry(3, "ok"), Entry(4, "before 1970", NotificationKind::Info, -5)},
        {Entry(3, "same"), Entry(3, "same id twice")},
    };
    for (const auto& entries : failing) {
        EXPECT_FALSE(history.Save(entries)) << entries.back().title;
        EXPECT_EQ(history.status(), NotificationHistory::kFailed);
        EXPECT_EQ(FileBytes(), bytes) << entries.back().title;
    }
    // Not a stale revision: the next good save works.
    EXPECT_TRUE(history.Save({}));
    SqliteProbe probe(Path());
    // Zero rows shows that saving replaces the stored list: the empty save removed both earlier
    // entries.
    EXPECT_EQ(probe.One("SELECT count(*) FROM notification_history;"), "0");
}

TEST_F(NotificationHistoryTest, UnopenableFileBehavesLikeAFailedLoad) {
    // SQLite creates a missing file but not a missing folder, so this path can't be opened. The
    // constructor doesn't throw; the failure appears in Load, which leaves the list as it was, and
    // Save then refuses.
    NotificationHistory history((dir_ / "missing" / "n.db").string());
    List list = {Entry(1, "x")};
    EXPECT_FALSE(history.Load(list));
    EXPECT_EQ(history.status(), NotificationHistory::kFailed);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(history.Save(list));
}

}  // namespace
}  // namespace notifications::model

namespace notifications::model {
namespace {

// A path in Latin-1 (as an old file system or a system error may hand it
// over) must not cost the history: the record is repaired when it is made,
// saved, and a new instance loads it back.
TEST(NotificationHistoryRepair, LatinOneByteIsSavedAndLoadedByANewInstance) {
    testsupport::TempDir dir;
    const std::string path = (dir / "notifications.db").string();
    // In Latin-1 the byte E9 is a whole character, but in UTF-8 it opens a longer sequence that
    // never follows here. The factory puts U+FFFD, the bytes EF BF BD, in its place. Left as it
    // was, it would be text that Load rejects, and one such row fails the whole load.
    Notification made = Notification::Error("Caf\xE9", "Could not open /tmp/caf\xE9/state.db");
    EXPECT_EQ(made.title, "Caf\xEF\xBF\xBD");
    EXPECT_EQ(made.message, "Could not open /tmp/caf\xEF\xBF\xBD/state.db");
    {
        NotificationHistory history(path);
        std::deque<Notification> list;
        ASSERT_TRUE(history.Load(list));
        list.push_back(made);
        ASSERT_TRUE(history.Save(list));
    }
    NotificationHistory reopened(path);
    std::deque<Notification> loaded;
    ASSERT_TRUE(reopened.Load(loaded));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].title, made.title);
    EXPECT_EQ(loaded[0].message, made.message);
    EXPECT_EQ(loaded[0].id, made.id);
}

}  // namespace
}  // namespace notifications::model
