/*
 * Drives the local environment repository through GetOrCreate and Save against real SQLite files
 * in temporary directories. Opening a repository creates the local_environments table, so tests
 * that plant rows in that table with Sql usually open and drop one first. The planted rows decide
 * the highest port in use, and the callback given to GetOrCreate accepts or refuses each
 * candidate. Results are then checked in the returned environment, the exception text or the row
 * count. The last test forks processes onto one file to check that allocation holds across
 * connections.
 */
#include "projects/model/environment_repository.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <vector>

using projects::model::EnvironmentRepository;
using projects::model::LocalEnvironment;

namespace {

// Runs SQL on its own connection, as another tool would.
void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // Copied before sqlite3_free releases the text. The pointer stays null on success, and a
    // std::string cannot be built from null.
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    // Asserted after the close, since ASSERT_EQ returns at once and would leave the connection
    // open. It returns from this helper only, so the calling test carries on.
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Uses its own connection, so it counts committed rows and not those of a transaction still open
// elsewhere. The table must already exist.
int RowCount(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM local_environments", -1, &st, nullptr);
    sqlite3_step(st);
    int count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return count;
}

// Turns an exception into its message so that tests can compare text. A normal return gives a
// marker that no test expects, and anything not derived from std::exception passes through.
std::string ThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no exception>";
}

class EnvironmentRepositoryTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Built from dir, which must therefore stay declared above it: members are initialised in
    // declaration order.
    std::string db = (dir / "environments.db").string();
    static bool AllFree(int) { return true; }
};

TEST_F(EnvironmentRepositoryTest, AllocatesFromTheFirstBlockAndKeepsTheRow) {
    EnvironmentRepository repository(db);
    int calls = 0;
    auto counting = [&](int) { ++calls; return true; };
    LocalEnvironment first = repository.GetOrCreate("/w/shop", "shop-main", counting);
    EXPECT_EQ(first.checkout, "/w/shop");
    EXPECT_EQ(first.port, 18000);
    EXPECT_EQ(first.hostname, "shop-main-18000.localhost");
    EXPECT_TRUE(first.setup.empty() && first.command.empty() && first.cleanup.empty());

    // The checkout path identifies the row. Another slug changes nothing once the row exists, and
    // the port check is not asked again, so calls stays at 1.
    LocalEnvironment again = repository.GetOrCreate("/w/shop", "other-slug", counting);
    EXPECT_EQ(again.port, 18000);
    EXPECT_EQ(again.hostname, "shop-main-18000.localhost");
    EXPECT_EQ(calls, 1);

    // Blocks are ten ports apart: the highest is 18000, so a new checkout gets 18010.
    LocalEnvironment second = repository.GetOrCreate("/w/blog", "blog", counting);
    EXPECT_EQ(second.port, 18010);
}

TEST_F(EnvironmentRepositoryTest, AllocatesAboveTheHighestBlockAndNeverReusesGaps) {
    { EnvironmentRepository create(db); }
    // Leaves 18010, 18020 and 18030 unused. The search still starts above the highest row, at
    // 18040 + 10 = 18050.
    Sql(db, "INSERT INTO local_environments(checkout, hostname, port) VALUES('/a','a-18000.localhost',18000),"
            "('/b','b-18040.localhost',18040)");
    EnvironmentRepository repository(db);
    std::vector<int> asked;
    auto refuse_two = [&](int port) {
        asked.push_back(port);
        return port >= 18070;
    };
    LocalEnvironment environment = repository.GetOrCreate("/c", "c", refuse_two);
    EXPECT_EQ(environment.port, 18070);
    EXPECT_EQ(asked, (std::vector<int>{18050, 18060, 18070}));
    // Refused candidates are not remembered: the next one starts above 18070.
    EXPECT_EQ(repository.GetOrCreate("/d", "d", &AllFree).port, 18080);
}

TEST_F(EnvironmentRepositoryTest, ExhaustionIsReportedAndStoresNothing) {
    struct Case {
        int highest;
        int expected_calls;
    };
    // The last block that can be offered is 59990. With 59980 stored, one candidate remains and is
    // refused; with 59990 stored, none remains and the callback never runs.
    for (Case c : {Case{59980, 1}, Case{59990, 0}}) {
        SCOPED_TRACE(c.highest);
        // Each case needs its own file, because the fixture's database would carry the first
        // case's row into the second.
        testsupport::TempDir fresh;
        std::string path = (fresh / "environments.db").string();
        { EnvironmentRepository create(path); }
        Sql(path, "INSERT INTO local_environments(checkout, hostname, port) VALUES('/a','a.localhost'," +
                      std::to_string(c.highest) + ")");
        EnvironmentRepository repository(path);
        int calls = 0;
        EXPECT_EQ(ThrownBy([&] { repository.GetOrCreate("/new", "new", [&](int) { ++calls; return false; }); }),
                  "No local environment port ranges are available.");
        EXPECT_EQ(calls, c.expected_calls);
        EXPECT_EQ(RowCount(path), 1);
    }
}

TEST_F(EnvironmentRepositoryTest, GivesUpAfterABoundedNumberOfRefusedBlocks) {
    EnvironmentRepository repository(db);
    int calls = 0;
    EXPECT_EQ(ThrownBy([&] { repository.GetOrCreate("/x", "x", [&](int) { ++calls; return false; }); }),
              "No local environment port ranges are available.");
    // The table is empty, so the refusals end the search here, yet the caller gets the same
    // message as when the range is used up.
    EXPECT_EQ(calls, EnvironmentRepository::kMaxRefusedCandidates);
    EXPECT_EQ(RowCount(db), 0);
}

TEST_F(EnvironmentRepositoryTest, FailingPortCheckRollsBack) {
    EnvironmentRepository repository(db);
    EXPECT_EQ(ThrownBy([&] { repository.GetOrCreate("/x", "x", [](int) -> bool { throw std::runtime_error("probe"); }); }),
              "probe");
    // Calling an empty std::function throws too, giving a second failure on the same connection.
    // Neither failure may reserve a port, so 18000 is still free below.
    EXPECT_THROW(repository.GetOrCreate("/x", "x", std::function<bool(int)>()), std::bad_function_call);
    // The transaction was rolled back, so the next call can begin its own.
    EXPECT_EQ(repository.GetOrCreate("/x", "x", &AllFree).port, 18000);
}

TEST_F(EnvironmentRepositoryTest, LongSlugIsCutTo38Bytes) {
    EnvironmentRepository repository(db);
    std::string slug(50, 'a');
    // Index 37 is the 38th byte, the last one kept. The hostname has 37 letters a, then z, then
    // the port suffix; the 12 bytes after z are dropped.
    slug[37] = 'z';
    LocalEnvironment environment = repository.GetOrCreate("/x", slug, &AllFree);
    EXPECT_EQ(environment.hostname, std::string(37, 'a') + "z-18000.localhost");
}

TEST_F(EnvironmentRepositoryTest, SaveStoresCommandsOnlyForTheMatchingRow) {
    LocalEnvironment environment;
    {
        EnvironmentRepository repository(db);
        environment = repository.GetOrCreate("/x", "x", &AllFree);
        environment.setup = "npm ci";
        // The newline and the single quotes must come back unchanged; quotes pasted straight into
        // SQL text would end the literal early.
        environment.command = "npm run dev\nwith 'quotes'";
        environment.cleanup = "rm -rf tmp";
        repository.Save(environment);

        // Save needs checkout, hostname and port to match together, so each copy alters one of
        // them. This one also carries a new command, which would show up after reopening if it
        // were written.
        LocalEnvironment moved = environment;
        moved.port = 18010;
        moved.command = "changed";
        EXPECT_EQ(ThrownBy([&] { repository.Save(moved); }), "Could not save local environment settings.");
        LocalEnvironment renamed = environment;
        renamed.hostname = "other-18000.localhost";
        EXPECT_EQ(ThrownBy([&] { repository.Save(renamed); }), "Could not save local environment settings.");
        LocalEnvironment unknown = environment;
        unknown.checkout = "/y";
        EXPECT_EQ(ThrownBy([&] { repository.Save(unknown); }), "Could not save local environment settings.");
    }
    EnvironmentRepository reopened(db);
    LocalEnvironment stored = reopened.GetOrCreate("/x", "x", &AllFree);
    EXPECT_EQ(stored.setup, "npm ci");
    EXPECT_EQ(stored.command, "npm run dev\nwith 'quotes'");
    EXPECT_EQ(stored.cleanup, "rm -rf tmp");
}

TEST_F(EnvironmentRepositoryTest, NullTextColumnsReadAsEmpty) {
    // Another tool may have made the table without the NOT NULL rules.
    Sql(db, "CREATE TABLE local_environments (checkout TEXT PRIMARY KEY, hostname TEXT, port INTEGER, setup TEXT, "
            "command TEXT, cleanup TEXT)");
    // SQLite hands back a null pointer for a NULL text column, and it has to become an empty
    // string before it reaches a std::string.
    Sql(db, "INSERT INTO local_environments VALUES('/x','x-18000.localhost',18000,NULL,NULL,NULL)");
    EnvironmentRepository repository(db);
    LocalEnvironment environment = repository.GetOrCreate("/x", "x", &AllFree);
    EXPECT_EQ(environment.port, 18000);
    EXPECT_EQ(environment.setup, "");
    EXPECT_EQ(environment.command, "");
    EXPECT_EQ(environment.cleanup, "");
}

TEST_F(EnvironmentRepositoryTest, OpenFailuresAreReported) {
    testsupport::WriteFile(dir / "file", "x");
    EXPECT_EQ(ThrownBy([&] { EnvironmentRepository((dir / "file" / "environments.db").string()); }),
              "unable to open database file");
    // The file must have content, as SQLite takes an empty one for a new database. The error
    // appears when the header is first read.
    testsupport::WriteFile(dir / "garbage.db", std::string(4096, 'g'));
    EXPECT_EQ(ThrownBy([&] { EnvironmentRepository((dir / "garbage.db").string()); }),
              "file is not a database");
    // A file a newer version has made its own is refused and left as it was.
    Sql((dir / "newer.db").string(), "PRAGMA user_version=1");
    const std::string before = testsupport::ReadFile(dir / "newer.db");
    EXPECT_EQ(ThrownBy([&] { EnvironmentRepository((dir / "newer.db").string()); }), "made by a newer Brisquel");
    EXPECT_EQ(testsupport::ReadFile(dir / "newer.db"), before);
}

// The first repository is closed before any fork, because an SQLite connection must not be carried
// into a child process.
TEST_F(EnvironmentRepositoryTest, ProcessesAllocatingAtOnceNeverShareABlock) {
    { EnvironmentRepository create(db); }
    constexpr int kProcesses = 8;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // Stays -1 if the child throws, and the parent then finds a port it does not expect.
            int port = -1;
            try {
                EnvironmentRepository repository(db);
                // A slow check widens the window in which another process
                // could pick the same block.
                port = repository.GetOrCreate("/checkout-" + std::to_string(i), "c", [](int) {
                    usleep(5000);
                    return true;
                }).port;
            } catch (...) {
            }
            // A write this small is atomic on a pipe, so values from different children cannot
            // mix.
            ssize_t written = write(fds[1], &port, sizeof port);
            // Ends the child here, without exit handlers, so it never returns into the loop or
            // runs the rest of the test.
            _exit(written == sizeof port ? 0 : 1);
        }
        children.push_back(pid);
    }
    // The read loop ends only when every write end is closed, including this one; otherwise it
    // would block forever.
    close(fds[1]);
    std::set<int> ports;
    int port;
    while (read(fds[0], &port, sizeof port) == sizeof port) ports.insert(port);
    close(fds[0]);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<int> expected;
    // Gives 18000, 18010 and so on to 18070. Two children with the same block would collapse into
    // one set entry and make the sets differ.
    for (int i = 0; i < kProcesses; ++i) expected.insert(18000 + 10 * i);
    EXPECT_EQ(ports, expected);
    EXPECT_EQ(RowCount(db), kProcesses);
}

}  // namespace
