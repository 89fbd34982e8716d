/*
 * Checks how the project repository opens its SQLite database: creating the schema, upgrading an
 * older file, refusing files it must not change, and recovering from a lock held elsewhere.
 * SqliteProbe is a second connection that prepares a file beforehand or inspects it afterwards,
 * while the repository reports its own state through IsOpen, OpenFault and OpenError. The
 * constructor does the opening and prints failures to stderr, so tests that expect one capture
 * that stream around it. Refusal tests also compare the file's bytes before and after.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "projects/model/project_repository.h"
#include "sqlite_probe.h"
#include "support/temp_dir.h"

namespace projects::model {
namespace {

using testsupport::TempDir;

// name|type|notnull|default|pk, as PRAGMA table_info reports each column.
std::vector<std::string> Columns(SqliteProbe& probe, const std::string& table) {
    // Fields are joined with a bar. For example, subtitle|TEXT|1|''|0 means not null, an empty
    // string as default, and outside the primary key; pk otherwise gives the position in the key,
    // counted from 1. The name notnull is quoted because it is an SQLite keyword. The table name
    // goes in unescaped, so callers pass plain names.
    return probe.Rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table +
                      "');");
}

TEST(ProjectRepositorySchema, NewFileHasEveryTableAndColumnAsDeclared) {
    TempDir dir;
    const std::string db = (dir / "state.db").string();
    {
        ProjectRepository repository(db);
        ASSERT_TRUE(repository.IsOpen());
        EXPECT_TRUE(repository.OpenError().empty());
        EXPECT_EQ(repository.DatabasePath(), db);
    }
    SqliteProbe probe(db);
    // socket_path is the key but shows notnull 0, because SQLite does not imply NOT NULL for a
    // text primary key. The key column of app_state reads the same way.
    EXPECT_EQ(Columns(probe, "open_sessions"),
              (std::vector<std::string>{"project_path|TEXT|1|NULL|0", "agent_name|TEXT|1|NULL|0",
                                        "socket_path|TEXT|0|NULL|1"}));
    EXPECT_EQ(Columns(probe, "projects"),
              (std::vector<std::string>{"id|INTEGER|0|NULL|1", "name|TEXT|1|NULL|0", "path|TEXT|1|NULL|0"}));
    // The column listing does not reveal AUTOINCREMENT, so the stored CREATE statement is
    // searched. The keyword keeps the id of a deleted row from being given out again.
    EXPECT_EQ(probe.One("SELECT sql FROM sqlite_master WHERE name = 'projects';").find("AUTOINCREMENT") !=
                  std::string::npos,
              true);
    EXPECT_EQ(Columns(probe, "agents"),
              (std::vector<std::string>{"project_path|TEXT|1|NULL|1", "name|TEXT|1|NULL|2",
                                        "created_at|INTEGER|1|0|0"}));
    // The comparison covers column order as well as content, so a column declared in another place
    // fails here even if its type and default are right.
    EXPECT_EQ(Columns(probe, "agent_configs"),
              (std::vector<std::string>{
                  "project_path|TEXT|1|NULL|1", "agent_name|TEXT|1|NULL|2", "provider|TEXT|1|NULL|0",
                  "model|TEXT|1|NULL|0", "subtitle|TEXT|1|''|0", "system_prompt|TEXT|1|NULL|0",
                  "updated_at|INTEGER|1|0|0", "local_inference|TEXT|1|''|0", "local_model_digest|TEXT|1|''|0",
                  "checkout_path|TEXT|1|''|0", "session_id|TEXT|1|''|0", "configured|INTEGER|1|1|0",
                  "ssh_host|TEXT|1|''|0", "ssh_user|TEXT|1|''|0", "ssh_identity|TEXT|1|''|0",
                  "ssh_directory|TEXT|1|''|0", "ssh_command|TEXT|1|''|0", "ssh_port|INTEGER|1|22|0",
                  "ssh_password|INTEGER|1|0|0"}));
    EXPECT_EQ(Columns(probe, "pipelines"),
              (std::vector<std::string>{"project_path|TEXT|1|NULL|1", "name|TEXT|1|NULL|2",
                                        "tail_lines|INTEGER|1|50|0"}));
    EXPECT_EQ(Columns(probe, "pipeline_steps"),
              (std::vector<std::string>{"project_path|TEXT|1|NULL|1", "pipeline_name|TEXT|1|NULL|2",
                                        "position|INTEGER|1|NULL|3", "agent_name|TEXT|1|NULL|0"}));
    EXPECT_EQ(Columns(probe, "app_state"),
              (std::vector<std::string>{"key|TEXT|0|NULL|1", "value|TEXT|1|NULL|0"}));
}

TEST(ProjectRepositorySchema, ReopeningAddsNothingTwice) {
    TempDir dir;
    const std::string db = (dir / "state.db").string();
    { ProjectRepository first(db); }
    ProjectRepository second(db);
    EXPECT_TRUE(second.IsOpen());
    SqliteProbe probe(db);
    // The same 19 columns as in a new file. SQLite rejects adding a column that already exists, so
    // the second open has to detect what is there before altering the table.
    EXPECT_EQ(Columns(probe, "agent_configs").size(), 19u);
}

TEST(ProjectRepositorySchema, LegacyFileIsMigratedAndBackFilled) {
    TempDir dir;
    const std::string db = (dir / "state.db").string();
    {
        // Stands for an old file: five columns in agent_configs and no agents table. The scope
        // closes this connection before the repository opens the file.
        SqliteProbe legacy(db);
        legacy.Exec(
            "CREATE TABLE agent_configs (project_path TEXT NOT NULL, agent_name TEXT NOT NULL, "
            "provider TEXT NOT NULL, model TEXT NOT NULL, system_prompt TEXT NOT NULL, "
            "PRIMARY KEY (project_path, agent_name));"
            "INSERT INTO agent_configs VALUES ('/p', 'Builder', 'anthropic', 'opus', 'be brief');"
            "INSERT INTO agent_configs VALUES ('/p', 'Tester', 'openai', '', '');");
    }
    ProjectRepository repository(db);
    ASSERT_TRUE(repository.IsOpen());
    SqliteProbe probe(db);
    // Existing rows take the defaults of the added columns. Builder|22|1||0 is port 22, configured
    // 1, an empty subtitle and update time 0.
    EXPECT_EQ(probe.Rows("SELECT agent_name, ssh_port, configured, subtitle, updated_at FROM agent_configs "
                         "ORDER BY agent_name;"),
              (std::vector<std::string>{"Builder|22|1||0", "Tester|22|1||0"}));
    // Every configuration gained its agents row, created at its update time.
    EXPECT_EQ(probe.Rows("SELECT project_path, name, created_at FROM agents ORDER BY name;"),
              (std::vector<std::string>{"/p|Builder|0", "/p|Tester|0"}));
    // Reads the row back through the repository, which shows that the stored provider text maps to
    // its enum value and that the old columns kept their contents.
    auto builder = repository.LoadAgentConfig("/p", "Builder");
    EXPECT_EQ(builder.provider, agents::domain::Provider::anthropic);
    EXPECT_EQ(builder.model, "opus");
    EXPECT_EQ(builder.system_prompt, "be brief");
    EXPECT_EQ(builder.ssh_port, 22);
}

TEST(ProjectRepositorySchema, BackFillTakesCreationTimeFromConfiguration) {
    TempDir dir;
    const std::string db = (dir / "state.db").string();
    { ProjectRepository create(db); }
    {
        SqliteProbe probe(db);
        // Written straight into agent_configs with no agents row, so only the back-fill at the
        // next open can supply one.
        probe.Exec(
            "INSERT INTO agent_configs (project_path, agent_name, provider, model, system_prompt, updated_at) "
            "VALUES ('/p', 'Late', 'openai', '', '', 1700000000);");
    }
    ProjectRepository reopened(db);
    SqliteProbe probe(db);
    // Taken from updated_at; the column's own default would have given 0.
    EXPECT_EQ(probe.One("SELECT created_at FROM agents WHERE name = 'Late';"), "1700000000");
    EXPECT_EQ(reopened.LoadAgentNamesForProject("/p"), std::vector<std::string>{"Late"});
}

TEST(ProjectRepositorySchema, FileThatIsNotADatabaseClosesAndIsLeftAlone) {
    TempDir dir;
    const auto db = dir / "state.db";
    const std::string junk(4096, 'x');
    testsupport::WriteFile(db, junk);
    testing::internal::CaptureStderr();
    ProjectRepository repository(db.string());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(repository.IsOpen());
    // Failed is the general fault. Newer, Shape and Busy are kept for readable databases that are
    // refused or locked.
    EXPECT_EQ(repository.OpenFault(), ProjectRepository::Fault::Failed);
    EXPECT_NE(repository.OpenError().find("file is not a database"), std::string::npos) << repository.OpenError();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. Whatever SQLite adds after the prefix is left open.
    EXPECT_EQ(err.rfind("[db] open failed: ", 0), 0u) << err;
    EXPECT_EQ(testsupport::ReadFile(db), junk);
}

TEST(ProjectRepositorySchema, FailedColumnMigrationIsReportedNotSilent) {
    TempDir dir;
    const std::string db = (dir / "state.db").string();
    {
        SqliteProbe legacy(db);
        // A view in the table's place, with the columns of the first
        // version: ALTER TABLE cannot add to it.
        legacy.Exec(
            "CREATE VIEW agent_configs AS SELECT 1 AS project_path, 1 AS agent_name, 1 AS provider, 1 AS model, "
            "1 AS system_prompt;");
    }
    testing::internal::CaptureStderr();
    ProjectRepository repository(db);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(repository.IsOpen());
    // The view offers the five original columns, so it is not reported as a wrong shape and the
    // failure comes from adding a column. That one failure leaves the repository closed, and both
    // the stored error and the printed line name the column.
    EXPECT_NE(repository.OpenError().find("local_inference"), std::string::npos) << repository.OpenError();
    EXPECT_NE(err.find("[db] migration failed adding agent_configs.local_inference"), std::string::npos) << err;
}

// Files this version must not touch: written by a newer version, or with one
// of our tables in another shape. Each is reported and left byte for byte,
// keys and all.
TEST(ProjectRepositorySchema, NewerOrReshapedFileIsReportedAndLeftAlone) {
    struct Case {
        const char* what;
        const char* sql;
        ProjectRepository::Fault fault;
        // What FaultTable should return; empty when the fault concerns the file as a whole.
        const char* table;
        // The complete error text, which is also expected on stderr after the [db] prefix.
        const char* error;
    };
    // In the first case the table has the right columns, so the version number alone causes the
    // refusal. In the second, app_state is well formed, yet one wrong table is enough to refuse
    // the whole file. That projects table lacks both name and path, and the error gives name, the
    // first one missing.
    const Case cases[] = {
        {"newer version",
         "CREATE TABLE app_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "INSERT INTO app_state VALUES ('selected_project_path', '/p');"
         "PRAGMA user_version=2;",
         ProjectRepository::Fault::Newer, "", "made by a newer Brisquel"},
        {"projects of another shape",
         "CREATE TABLE projects (id INTEGER PRIMARY KEY, title TEXT, folder TEXT);"
         "INSERT INTO projects VALUES (1, 'p', '/p');"
         "CREATE TABLE app_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "INSERT INTO app_state VALUES ('selected_project_path', '/p');",
         ProjectRepository::Fault::Shape, "projects", "table projects has another shape (no column name)"},
        {"app_state of another shape",
         "CREATE TABLE app_state (name TEXT, value TEXT);"
         "INSERT INTO app_state VALUES ('selected_project_path', '/p');",
         ProjectRepository::Fault::Shape, "app_state", "table app_state has another shape (no column key)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto db = dir / "state.db";
        { SqliteProbe(db.string()).Exec(c.sql); }
        // Taken after the temporary probe above has been destroyed, so its writes are finished and
        // the later comparison sees only what the repository did.
        const std::string before = testsupport::ReadFile(db);

        testing::internal::CaptureStderr();
        ProjectRepository repository(db.string());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(repository.IsOpen());
        EXPECT_EQ(repository.OpenFault(), c.fault);
        EXPECT_EQ(repository.FaultTable(), c.table);
        EXPECT_EQ(repository.OpenError(), c.error);
        EXPECT_EQ(err, std::string("[db] ") + c.error + "\n");
        // The window's own writes at start go nowhere.
        EXPECT_FALSE(repository.SaveSelectedProjectPath(""));
        // A retry meets the same unchanged file and must refuse it again, still without writing.
        EXPECT_FALSE(repository.Reopen());
        EXPECT_EQ(testsupport::ReadFile(db), before);
        // A journal or WAL file left beside the database would betray a write that was started,
        // even if the main file kept its bytes.
        EXPECT_FALSE(std::filesystem::exists(db.string() + "-journal"));
        EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal"));
    }
}

TEST(ProjectRepositorySchema, FileIsStampedWithItsVersion) {
    TempDir dir;
    const std::string db = (dir / "state.db").string();
    { ProjectRepository repository(db); }
    SqliteProbe probe(db);
    // SQLite keeps this number in the file header and starts it at 0, so 1 can only come from the
    // repository. The newer file in the test above uses 2.
    EXPECT_EQ(probe.One("PRAGMA user_version;"), "1");
}

// Another program holds the file while it is opened: the repository says it
// was busy (not broken) and opens once the lock is gone, leaving the file
// untouched meanwhile.
TEST(ProjectRepositorySchema, BusyFileOpensOnceReleased) {
    TempDir dir;
    const std::string db = (dir / "state.db").string();
    {
        // Builds the schema and one project before the lock is taken, so the lock is the only
        // obstacle and there is a row to find afterwards.
        ProjectRepository first(db);
        ASSERT_TRUE(first.AddProject("p", "/p"));
    }
    SqliteProbe other(db);
    // EXCLUSIVE takes the lock immediately instead of at the first write, so the repository meets
    // it as soon as it touches the file.
    other.Exec("BEGIN EXCLUSIVE;");
    testing::internal::CaptureStderr();
    // The extra argument shortens the wait for the lock, here and in the Reopen call, so both
    // attempts give up quickly.
    ProjectRepository repository(db, 50);
    EXPECT_FALSE(repository.Reopen(50));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(repository.IsOpen());
    EXPECT_EQ(repository.OpenFault(), ProjectRepository::Fault::Busy);
    other.Exec("COMMIT;");
    ASSERT_TRUE(repository.Reopen());
    // A successful Reopen has to clear the fault and the message that the failed attempts left
    // behind.
    EXPECT_EQ(repository.OpenFault(), ProjectRepository::Fault::None);
    EXPECT_EQ(repository.OpenError(), "");
    EXPECT_EQ(repository.ListProjects(), (std::vector<ProjectRepository::ProjectRow>{{"p", "/p"}}));
    // Afterwards statements wait the usual time for a lock again.
    other.Exec("BEGIN EXCLUSIVE;");
    // The lock lasts 300 ms, so AddProject succeeds only if the connection waits longer than that.
    // A short wait left over from opening would make it fail.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.Exec("COMMIT;");
    });
    // EXPECT and not ASSERT, because returning early would destroy a thread that has not been
    // joined, and that terminates the program.
    EXPECT_TRUE(repository.AddProject("q", "/q"));
    release.join();
}

TEST(ProjectRepositorySchema, OpenFailureIsPrintedAndClosed) {
    TempDir dir;
    testing::internal::CaptureStderr();
    // SQLite can create a missing file but not a missing directory, so this open fails.
    ProjectRepository repository((dir / "missing" / "state.db").string());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(repository.IsOpen());
    EXPECT_EQ(repository.DatabasePath(), "");
    // The parenthesis separates this message from the one for a file that opens but is not a
    // database, where a colon follows the word failed.
    EXPECT_EQ(err.rfind("[db] open failed (", 0), 0u) << err;
}

TEST(ProjectRepositorySchema, InMemoryDatabaseReportsMemoryPath) {
    ProjectRepository repository(":memory:");
    ASSERT_TRUE(repository.IsOpen());
    // SQLite has no file name to report for an in-memory database, so the repository must supply
    // this text itself.
    EXPECT_EQ(repository.DatabasePath(), ":memory:");
}

TEST(ProjectRepositorySchema, ClosedRepositoryAnswersNeutrallyAndQuietly) {
    TempDir dir;
    testing::internal::CaptureStderr();
    ProjectRepository repository((dir / "missing" / "state.db").string());
    // Throws away the message from the failed open. The capture started next then holds only what
    // the calls below print, which must be nothing.
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(repository.IsOpen());
    testing::internal::CaptureStderr();
    agents::domain::Agent agent;
    agents::domain::Pipeline pipeline{"p", "/p", {"a"}, 50};
    // From here on, writes must return false and loads must give an empty or default value, so
    // callers need no check of their own before using a closed repository.
    EXPECT_TRUE(repository.ListProjects().empty());
    EXPECT_FALSE(repository.AddProject("n", "/p"));
    EXPECT_FALSE(repository.RemoveProject("/p"));
    EXPECT_FALSE(repository.SaveSelectedProjectPath("/p"));
    EXPECT_EQ(repository.LoadSelectedProjectPath(), "");
    EXPECT_FALSE(repository.SaveAgent("/p", "a"));
    EXPECT_FALSE(repository.DeleteAgent("/p", "a"));
    EXPECT_FALSE(repository.RenameAgent("/p", "a", "b"));
    EXPECT_TRUE(repository.LoadAgentNamesForProject("/p").empty());
    EXPECT_FALSE(repository.SaveAgentConfig("/p", "a", agent, true));
    // The result carries a valid flag, which lets a caller tell missing defaults from stored ones.
    EXPECT_FALSE(repository.LoadAgentDefaults().valid);
    EXPECT_FALSE(repository.DeleteAgentConfig("/p", "a"));
    // A default-constructed agent is the neutral answer here, with no separate sign that nothing
    // was read.
    EXPECT_EQ(repository.LoadAgentConfig("/p", "a"), agents::domain::Agent{});
    EXPECT_TRUE(repository.LoadAgentConfigsForProject("/p").empty());
    EXPECT_FALSE(repository.SavePipeline(pipeline));
    EXPECT_FALSE(repository.DeletePipeline("/p", "p"));
    EXPECT_TRUE(repository.LoadPipelinesForProject("/p").empty());
    EXPECT_FALSE(repository.SaveOpenSession({"/p", "a", "/s"}));
    EXPECT_FALSE(repository.DeleteOpenSession("/s"));
    EXPECT_TRUE(repository.LoadOpenSessions().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ProjectRepositorySchema, WriteWaitsForAnotherConnectionsLock) {
    TempDir dir;
    const std::string db = (dir / "state.db").string();
    ProjectRepository repository(db);
    ASSERT_TRUE(repository.IsOpen());
    SqliteProbe other(db);
    other.Exec("BEGIN EXCLUSIVE;");
    // The lock has to be released from another thread, since this one is blocked inside AddProject
    // until then.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.Exec("COMMIT;");
    });
    // Without a busy timeout both writes would fail at once with SQLITE_BUSY.
    bool added = repository.AddProject("p", "/p");
    // Both results are kept and checked after the join, so a failed check cannot leave the thread
    // running while it still refers to the probe.
    bool saved = repository.SavePipeline({"pipe", "/p", {"a", "b"}, 50});
    release.join();
    EXPECT_TRUE(added);
    EXPECT_TRUE(saved);
    // One row shows that waiting for the lock did not insert the project twice.
    EXPECT_EQ(repository.ListProjects().size(), 1u);
}

}  // namespace
}  // namespace projects::model
