/*
 * Checks the device table kept in the state database: its schema, the rules for saving and
 * merging, listing, removal and the one-time import of older SSH targets. Each test works on its
 * own temporary database through DeviceRepository, and the schema test also opens the file
 * directly with SQLite. A device is identified by its host and port, with the host lowercased and
 * a trailing dot dropped, and both Save and the import depend on that key. The import flag is
 * stored in the same database, so it outlives the repository object.
 */
#include "projects/model/project_repository.h"
#include "terminal/application/device_import.h"
#include "terminal/model/device_repository.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using terminal::model::DeviceRepository;
using terminal::model::RegisteredDevice;

namespace {

// Builds a record that Save accepts with a non-empty name and host and a port in range, so a test
// can spoil one field and know which one caused a refusal. The id is left unset, which marks the
// device as new.
RegisteredDevice Device(std::string name, std::string host, int port = 22, bool pi = false) {
    RegisteredDevice d;
    d.name = std::move(name);
    d.connection.host = std::move(host);
    d.connection.port = port;
    d.connection.username = "pi";
    d.connection.password_auth = true;
    d.raspberry_pi = pi;
    return d;
}

// Keeps the order List returns, so comparisons with it check sorting as well as content.
std::vector<std::string> Names(const DeviceRepository& repository) {
    std::vector<RegisteredDevice> devices;
    EXPECT_TRUE(repository.List(devices));
    std::vector<std::string> names;
    for (auto& d : devices) names.push_back(d.name);
    return names;
}

class DeviceRegistry : public ::testing::Test {
protected:
    testsupport::TempDir dir{"registry"};
    // Initialised from dir, so it must stay declared after it; members are initialised in
    // declaration order.
    std::string path = (dir / "state.db").string();
};

}  // namespace

TEST_F(DeviceRegistry, SchemaHasTheDeclaredColumnsAndConstraints) {
    // The repository creates the tables when it opens the file, so it has to come before the
    // direct SQLite connection that inspects them.
    DeviceRepository repository(path);
    ASSERT_TRUE(repository.IsOpen());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name,type,\"notnull\",dflt_value,pk FROM pragma_table_info('hardware_devices')",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    std::vector<std::string> columns;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        // Joins name, type, not-null flag, default and key position with bars; a NULL becomes
        // empty text. "port|INTEGER|1||0" is thus a required integer without a default, outside
        // the primary key, while '' in a default is the SQL literal for an empty string.
        for (int i = 0; i < 5; ++i) {
            auto t = sqlite3_column_text(stmt, i);
            row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
        }
        columns.push_back(row);
    }
    sqlite3_finalize(stmt);
    EXPECT_EQ(columns, (std::vector<std::string>{
                           "id|INTEGER|0||1", "name|TEXT|1||0", "host|TEXT|1||0", "port|INTEGER|1||0",
                           "username|TEXT|1||0", "identity_file|TEXT|1|''|0", "password_auth|INTEGER|1|1|0",
                           "remote_directory|TEXT|1|''|0", "remote_command|TEXT|1|''|0", "raspberry_pi|INTEGER|1|0|0"}));
    // The port check and the case-insensitive (host, port) uniqueness live in the table itself.
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO hardware_devices(name,host,port,username) VALUES('a','h',0,'u')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // This insert has the same form as the refused ones around it and succeeds, so those fail
    // because of their values and not because of the statement.
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO hardware_devices(name,host,port,username) VALUES('a','Host',22,'u')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO hardware_devices(name,host,port,username) VALUES('b','hOST',22,'u')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT key,value FROM hardware_registry_meta", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(DeviceRegistry, SaveReadsBackEveryFieldAndNormalisesTheHost) {
    DeviceRepository repository(path);
    RegisteredDevice d = Device("Board", "Pi.Local.", 2222, true);
    d.connection.identity_file = "/home/me/.ssh/id_ed25519";
    d.connection.password_auth = false;
    d.connection.remote_directory = "~/work";
    d.connection.remote_command = "htop";
    ASSERT_TRUE(repository.Save(d));
    EXPECT_GT(d.id, 0);
    // Save writes the new id and the normalised host back into the caller's record: "Pi.Local."
    // becomes "pi.local".
    EXPECT_EQ(d.connection.host, "pi.local");

    std::vector<RegisteredDevice> devices;
    ASSERT_TRUE(repository.List(devices));
    ASSERT_EQ(devices.size(), 1u);
    const auto& r = devices[0];
    EXPECT_EQ(r.id, d.id);
    EXPECT_EQ(r.name, "Board");
    EXPECT_EQ(r.connection.host, "pi.local");
    EXPECT_EQ(r.connection.port, 2222);
    EXPECT_EQ(r.connection.username, "pi");
    EXPECT_EQ(r.connection.identity_file, "/home/me/.ssh/id_ed25519");
    EXPECT_FALSE(r.connection.password_auth);
    EXPECT_EQ(r.connection.remote_directory, "~/work");
    EXPECT_EQ(r.connection.remote_command, "htop");
    EXPECT_TRUE(r.raspberry_pi);
    // The table has one column for the mark, and reading fills both the device's flag and the one
    // inside its connection, although the saved record had set just the first.
    EXPECT_TRUE(r.connection.raspberry_pi);

    // A host "." keeps its dot; only longer hosts lose a trailing one.
    RegisteredDevice dot = Device("dot", ".");
    ASSERT_TRUE(repository.Save(dot));
    EXPECT_EQ(dot.connection.host, ".");
}

TEST_F(DeviceRegistry, NewDeviceWithTheSameHostAndPortMergesAndKeepsThePiMark) {
    DeviceRepository repository(path);
    RegisteredDevice first = Device("Kitchen", "pi.local", 22, true);
    ASSERT_TRUE(repository.Save(first));
    // "Pi.Local." normalises to the host already stored on port 22, so this save updates that row
    // and takes over its id. The name and user come from the newer record, while the false mark
    // does not replace the stored true.
    RegisteredDevice second = Device("Renamed", "Pi.Local.", 22, false);
    second.connection.username = "admin";
    ASSERT_TRUE(repository.Save(second));
    EXPECT_EQ(second.id, first.id);

    std::vector<RegisteredDevice> devices;
    ASSERT_TRUE(repository.List(devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Renamed");
    EXPECT_EQ(devices[0].connection.username, "admin");
    EXPECT_TRUE(devices[0].raspberry_pi);  // once a board, always a board

    // Another port is another device.
    RegisteredDevice other = Device("Other port", "pi.local", 2200);
    ASSERT_TRUE(repository.Save(other));
    EXPECT_NE(other.id, first.id);
}

TEST_F(DeviceRegistry, RefusedSavesWriteNothingAndKeepTheRecord) {
    DeviceRepository repository(path);
    RegisteredDevice a = Device("A", "a.local");
    RegisteredDevice b = Device("B", "b.local");
    ASSERT_TRUE(repository.Save(a));
    ASSERT_TRUE(repository.Save(b));

    struct Case { const char* name; RegisteredDevice device; };
    RegisteredDevice noName = Device("", "c.local");
    RegisteredDevice noHost = Device("C", "");
    RegisteredDevice noUser = Device("C", "c.local");
    noUser.connection.username.clear();
    RegisteredDevice port0 = Device("C", "c.local", 0);
    // 0 and 65536 are the nearest values outside the valid port range of 1 to 65535.
    RegisteredDevice port65536 = Device("C", "c.local", 65536);
    RegisteredDevice missingId = Device("C", "c.local");
    missingId.id = 9999;
    // Copied after b was saved, so it carries b's id. A new device with this host would merge into
    // a's row, but an update of an existing one is refused, since it would leave two rows with the
    // same key.
    RegisteredDevice takesOthersHost = b;  // an update onto a's host and port
    takesOthersHost.connection.host = "A.LOCAL";
    for (Case c : {Case{"empty name", noName}, Case{"empty host", noHost}, Case{"empty user", noUser},
                   Case{"port 0", port0}, Case{"port 65536", port65536}, Case{"update of a missing id", missingId},
                   Case{"update onto another device", takesOthersHost}}) {
        // A successful Save changes the id and host in place, so both are noted first. After a
        // refusal "A.LOCAL" must still be in capitals.
        const long long id = c.device.id;
        const std::string host = c.device.connection.host;
        EXPECT_FALSE(repository.Save(c.device)) << c.name;
        EXPECT_EQ(c.device.id, id) << c.name;
        EXPECT_EQ(c.device.connection.host, host) << c.name;
    }
    EXPECT_EQ(Names(repository), (std::vector<std::string>{"A", "B"}));
}

TEST_F(DeviceRegistry, ListOrderRemoveAndTheImportFlag) {
    DeviceRepository repository(path);
    // Begins with a stale entry to show that a successful List replaces the vector's contents
    // instead of appending to them.
    std::vector<RegisteredDevice> empty = {Device("stale", "x")};
    ASSERT_TRUE(repository.List(empty));
    EXPECT_TRUE(empty.empty());

    RegisteredDevice beta = Device("beta", "h1"), upper = Device("Alpha", "h2"), lower = Device("alpha", "h3");
    ASSERT_TRUE(repository.Save(beta));
    ASSERT_TRUE(repository.Save(upper));
    ASSERT_TRUE(repository.Save(lower));
    // "beta" was saved first but comes last, so the order follows the names and not the insertion.
    EXPECT_EQ(Names(repository), (std::vector<std::string>{"Alpha", "alpha", "beta"}));

    EXPECT_TRUE(repository.Remove(upper.id));
    EXPECT_TRUE(repository.Remove(123456));  // no such row is still done
    EXPECT_EQ(Names(repository), (std::vector<std::string>{"alpha", "beta"}));

    EXPECT_TRUE(repository.NeedsImport());
    EXPECT_TRUE(repository.FinishImport());
    // Finishing twice is allowed and still reports success.
    EXPECT_TRUE(repository.FinishImport());
    EXPECT_FALSE(repository.NeedsImport());
    DeviceRepository reopened(path);
    EXPECT_FALSE(reopened.NeedsImport());
}

TEST_F(DeviceRegistry, ClosedRepositoryAnswersFalseAndLeavesOutputAlone) {
    testsupport::WriteFile(dir / "file", "x");
    // Two ways to fail: an empty path, and a path that treats a regular file as a folder, which no
    // file system call can open.
    for (const std::string& bad : {std::string(), (dir / "file" / "state.db").string()}) {
        DeviceRepository repository(bad);
        EXPECT_FALSE(repository.IsOpen());
        std::vector<RegisteredDevice> devices = {Device("kept", "h")};
        EXPECT_FALSE(repository.List(devices));
        // In contrast to a successful List, a failed one keeps what the caller had in the vector.
        EXPECT_EQ(devices.size(), 1u);
        RegisteredDevice d = Device("n", "h");
        EXPECT_FALSE(repository.Save(d));
        EXPECT_FALSE(repository.Remove(1));
        // A closed repository also answers false here, so false alone does not prove that the
        // import was done; it just keeps callers from starting one that could not be stored.
        EXPECT_FALSE(repository.NeedsImport());
        EXPECT_FALSE(repository.FinishImport());
    }
}

// Both repositories stay open on one file and their writes alternate: project, device, project.
// Each must see its own rows afterwards, so neither may hold a lock or disturb the other's tables.
TEST_F(DeviceRegistry, SharesStateDbWithTheProjectRepository) {
    projects::model::ProjectRepository projects(path);
    ASSERT_TRUE(projects.IsOpen());
    ASSERT_TRUE(projects.AddProject("app", "/tmp/app"));
    DeviceRepository devices(projects.DatabasePath());
    ASSERT_TRUE(devices.IsOpen());
    RegisteredDevice d = Device("Board", "pi.local");
    ASSERT_TRUE(devices.Save(d));
    ASSERT_TRUE(projects.AddProject("lib", "/tmp/lib"));
    EXPECT_EQ(projects.ListProjects().size(), 2u);
    EXPECT_EQ(Names(devices), (std::vector<std::string>{"Board"}));
}

TEST_F(DeviceRegistry, LegacyImportAddsMissingTargetsOnceAndMarksItselfDone) {
    using terminal::application::ImportLegacyDevices;
    using terminal::application::LegacySshTarget;
    DeviceRepository repository(path);
    RegisteredDevice existing = Device("Saved board", "pi.local");
    ASSERT_TRUE(repository.Save(existing));

    auto target = [](std::string agent, std::string host, int port = 22) {
        LegacySshTarget t;
        t.agent_name = std::move(agent);
        t.connection.host = std::move(host);
        t.connection.port = port;
        t.connection.username = "me";
        return t;
    };
    // Of these five targets two are added. "server.example" is named after its host and gets the
    // fallback name "Remote device"; "worker" has the same host but port 2222, so it is a separate
    // device. "twin" repeats an earlier key and is skipped, not merged, so it does not rename that
    // device.
    const std::vector<LegacySshTarget> targets = {
        target("builder", "PI.local"),          // already saved (case differs): skipped
        target("server.example", "server.example"),  // named after its host
        target("worker", "server.example", 2222),
        target("local agent", ""),              // no SSH host: not a device
        target("twin", "server.example"),       // same host and port as an earlier target
    };
    EXPECT_TRUE(ImportLegacyDevices(repository, targets, "Remote device"));
    EXPECT_EQ(Names(repository), (std::vector<std::string>{"Remote device", "Saved board", "worker"}));
    EXPECT_FALSE(repository.NeedsImport());
    // Done once: later starts add nothing.
    EXPECT_TRUE(ImportLegacyDevices(repository, {target("late", "late.example")}, "Remote device"));
    EXPECT_EQ(Names(repository).size(), 3u);
}

// One refused save makes the whole import report failure and leaves the flag unset, so a later
// start tries again. The retry passes the full list, and targets whose host and port are already
// stored are skipped, so "good" appears once whichever run saved it.
TEST_F(DeviceRegistry, FailedLegacyImportIsRetriedWithoutDuplicates) {
    using terminal::application::ImportLegacyDevices;
    using terminal::application::LegacySshTarget;
    DeviceRepository repository(path);
    LegacySshTarget good;
    good.agent_name = "good";
    good.connection.host = "good.example";
    good.connection.username = "me";
    LegacySshTarget bad = good;  // no user: the save is refused
    bad.agent_name = "bad";
    bad.connection.host = "bad.example";
    bad.connection.username = "";
    EXPECT_FALSE(ImportLegacyDevices(repository, {good, bad}, "Remote device"));
    EXPECT_TRUE(repository.NeedsImport());
    // With a user name the record passes Save's checks, so the second run can complete and both
    // devices are listed.
    bad.connection.username = "me";
    EXPECT_TRUE(ImportLegacyDevices(repository, {good, bad}, "Remote device"));
    EXPECT_EQ(Names(repository), (std::vector<std::string>{"bad", "good"}));
}
