/*
 * Checks, on real files in temporary folders, how provider logs are found, read and watched. A
 * ProviderLogCursor carries the read position from one Read to the next, so growing, cut and
 * replaced files are tested by changing the file between two reads. The watch tests use a real
 * queue and a pipe and measure how long a wait takes. The Muse tests build dated session folders
 * with lock files, then check which ones a process owns and which logs are followed.
 * FindProviderSessionFiles ties this together: it picks the sessions, reads their logs into the
 * state and adds the logs of bound child sessions on later calls.
 */
#include "agents/application/provider_session_logs.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace agents::application;
using agents::model::ProviderSubagentState;
namespace fs = std::filesystem;

namespace {

// One log with the cursor and state that belong to it. The cursor outlives each ReadLog call, so a
// second call goes on where the first stopped. `log` is built from `dir`, which must therefore
// stay declared before it.
struct LogFixture {
    testsupport::TempDir dir;
    std::string log = (dir / "events.jsonl").string();
    ProviderLogCursor cursor;
    ProviderSubagentState state;
    std::vector<std::string> records;

    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next ReadLog.
    void Append(std::string const& text) { std::ofstream(log, std::ios::binary | std::ios::app) << text; }
    // Adds to `records` without clearing it. A test that wants just the new ones has to empty it
    // first.
    void ReadLog() {
        Read(cursor, log, state, [&](boost::json::object const& r) { records.push_back(boost::json::serialize(r)); });
    }
};

// Gives the date as nested folders, year/month/day, in UTC or in local time. The local form
// depends on the current TZ setting, so a test that changes TZ must do so before calling this.
std::string DateFolder(std::time_t when, bool utc) {
    std::tm parts{};
    if (utc) gmtime_r(&when, &parts);
    else localtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d", &parts);
    return text;
}

// A Muse session folder with a lock naming `pid` (and a newline unless told otherwise).
std::string MakeSession(fs::path const& root, std::string const& date, std::string const& name, std::string const& lock,
                        std::string const& records) {
    fs::path const folder = root / date / name;
    fs::create_directories(folder);
    testsupport::WriteFile(folder / ".session.lock", lock);
    testsupport::WriteFile(folder / "session.jsonl", records);
    return (folder / "session.jsonl").string();
}

// The closing newline matters: without it the record would count as an unfinished line and not be
// delivered.
std::string Spawn(std::string const& id, std::string const& session, std::string const& subagent) {
    return R"({"id":")" + id + R"(","stream":{"id":")" + session +
           R"("},"payload":{"kind":"subagent_control","record":{"kind":"spawn_accepted","subagent_id":")" + subagent +
           "\"}}}\n";
}

}  // namespace

TEST(ProviderLogRead, PartialLinesTruncationAndReplacement) {
    LogFixture f;
    // One object, then text that is not JSON, an array, a blank line and an unfinished object.
    // Just the first is delivered, and the bad lines do not stop the reading.
    f.Append("{\"a\":1}\nnot json\n[1]\n\n{\"b\":");
    f.ReadLog();
    EXPECT_EQ(f.records, std::vector<std::string>{"{\"a\":1}"});
    // The offset covers the unfinished tail too. Those bytes wait in the cursor and are joined
    // with "2}" on the next read, not read from the file again.
    EXPECT_EQ(f.cursor.offset, fs::file_size(f.log));
    f.Append("2}\n");
    f.ReadLog();
    EXPECT_EQ(f.records, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));

    // The log had 30 bytes. Cut to 4 and extended by 9 it has 13, less than the stored offset,
    // which is how the cut shows. The leftover `{"a"` is now a line of its own that does not parse
    // and is skipped.
    fs::resize_file(f.log, 4);  // cut: read again from the start
    f.Append("\n{\"c\":3}\n");
    f.ReadLog();
    EXPECT_EQ(f.records.back(), "{\"c\":3}");

    std::uint64_t const inode = f.cursor.inode;
    std::string const other = (f.dir / "new").string();
    // Five lines of 8 bytes make 40, more than the 13 already read. By size alone this would look
    // like growth, so the changed inode has to trigger the fresh start. Both files exist until the
    // rename, so their inodes must differ.
    testsupport::WriteFile(other, "{\"d\":4}\n{\"e\":5}\n{\"f\":6}\n{\"g\":7}\n{\"h\":8}\n");
    fs::rename(other, f.log);  // replaced by a longer file with a new inode
    f.records.clear();
    f.ReadLog();
    EXPECT_NE(f.cursor.inode, inode);
    EXPECT_EQ(f.records.size(), 5u);
}

TEST(ProviderLogRead, DropsAnOverlongLineAndReadsTheNext) {
    LogFixture f;
    {
        std::ofstream out(f.log, std::ios::binary);
        // A line of more than 17 MiB is dropped up to its newline. The checks below also want the
        // overflow mark cleared and the large buffer released, so that one huge line does not hold
        // memory for as long as the cursor lives.
        out << "{\"big\":\"" << std::string(17u * 1024 * 1024, 'x') << "\"}\n{\"next\":1}\n";
    }
    f.ReadLog();
    EXPECT_EQ(f.records, std::vector<std::string>{"{\"next\":1}"});
    EXPECT_FALSE(f.cursor.overflow);
    EXPECT_LT(f.cursor.partialLine.capacity(), 1024u * 1024);
}

TEST(ProviderLogRead, NeverFollowsALinkOrReadsAFifo) {
    LogFixture f;
    testsupport::WriteFile(f.dir / "real", "{\"a\":1}\n");
    fs::create_symlink(f.dir / "real", f.log);
    f.ReadLog();
    std::string const fifo = (f.dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo for reading normally blocks until a writer appears. There is none here, so a
    // plain open would hang the test.
    Read(f.cursor, fifo, f.state, [&](boost::json::object const&) { f.records.push_back("x"); });
    EXPECT_TRUE(f.records.empty());
    // Still zero, so the cursor never attached itself to the link's target or the fifo.
    EXPECT_EQ(f.cursor.inode, 0u);
}

TEST(ProviderFileWatch, WakesOnWritesAndForgetsDeletedPaths) {
    testsupport::TempDir dir;
    ProviderFileWatch watch(CreateProviderWatchQueue());
    ASSERT_GE(watch.queue, 0);
    int pipeEnds[2];
    // Non-blocking, so that the read at the end of the test reports an empty pipe instead of
    // waiting.
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);

    fs::path const folder = dir / "session-state" / "id";
    fs::path const log = folder / "events.jsonl";
    WatchPath(watch, log.string());  // nothing there yet: the nearest folder that exists
    EXPECT_EQ(watch.watches.count(dir.str()), 1u);

    fs::create_directories(folder);
    testsupport::WriteFile(log, "");
    // Now that they exist, the folder and the log each get a watch of their own, stored under
    // their path.
    WatchPath(watch, folder.string());
    WatchPath(watch, log.string());
    EXPECT_EQ(watch.watches.count(log.string()), 1u);

    // Taken before the thread starts, so the 400 ms limit includes the writer's 30 ms sleep and
    // the join.
    auto const start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::ofstream(log, std::ios::app) << "{}\n";
    });
    WaitProviderEvents(watch, pipeEnds[0], false);
    writer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));

    fs::remove_all(folder);
    // Deleting the tree can produce several events that need not arrive in one wake, hence up to
    // five waits. The loop stops once the folder's entry is gone.
    for (int i = 0; i < 5 && watch.watches.count(folder.string()); ++i) WaitProviderEvents(watch, pipeEnds[0], false);
    EXPECT_EQ(watch.watches.count(folder.string()), 0u);
    EXPECT_EQ(watch.watches.count(log.string()), 0u);
    fs::create_directories(folder);
    WatchPath(watch, folder.string());
    // The new folder has the old path. Had the deleted one's entry stayed, the path would look
    // watched while nothing reported its changes.
    EXPECT_EQ(watch.watches.count(folder.string()), 1u);

    // A byte on the signal pipe wakes the wait and is drained.
    char const byte = 0;
    ASSERT_EQ(::write(pipeEnds[1], &byte, 1), 1);
    auto const again = std::chrono::steady_clock::now();
    WaitProviderEvents(watch, pipeEnds[0], true);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(400));
    char left;
    // -1 means the pipe is empty while its write end is still open. A byte left behind would wake
    // the next wait at once.
    EXPECT_EQ(::read(pipeEnds[0], &left, 1), -1);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(MuseSessions, LockOwnership) {
    testsupport::TempDir dir;
    std::time_t const start = std::time(nullptr);
    // `expected` is 1 when the lock names the process, -1 when it rules the process out, and 0
    // when it cannot tell yet. `name` also serves as the folder name.
    struct Case {
        const char* name;
        const char* lock;  // nullptr: no lock file
        bool old;
        int expected;
    };
    // Must outlive `cases`, which stores pointers into this string.
    std::string const mine = "pid=4242\n";
    // A lock without its newline may still be half written, so even the right pid gives 0. Text
    // after the pid line is a definite mismatch and gives -1. A lock older than the process start
    // gives -1 despite the right pid, because pids are reused.
    const Case cases[] = {
        {"no lock", nullptr, false, 0},        {"no newline", "pid=4242", false, 0},
        {"empty", "", false, 0},               {"mine", mine.c_str(), false, 1},
        {"other pid", "pid=4243\n", false, -1}, {"old lock", mine.c_str(), true, -1},
        {"extra text", "pid=4242\nx\n", false, -1},
    };
    for (auto const& c : cases) {
        fs::path const folder = dir / c.name;
        fs::create_directories(folder);
        if (c.lock) {
            testsupport::WriteFile(folder / ".session.lock", c.lock);
            if (c.old) {
                utimbuf times{start - 10, start - 10};
                ::utime((folder / ".session.lock").c_str(), &times);
            }
        }
        EXPECT_EQ(MuseSessionOwnedBy(folder.string(), 4242, start), c.expected) << c.name;
    }
    fs::create_directories(dir / "linked");
    testsupport::WriteFile(dir / "real-lock", mine);
    fs::create_symlink(dir / "real-lock", dir / "linked" / ".session.lock");
    // The link leads to a lock with the right content, yet the answer is 0: a linked lock is
    // treated like a missing one.
    EXPECT_EQ(MuseSessionOwnedBy((dir / "linked").string(), 4242, start), 0);
}

TEST(MuseSessions, DiscoversOwnedSessionsAndNestedChildLogs) {
    testsupport::TempDir dir;
    char const* oldTz = std::getenv("TZ");
    // Copied because setenv may overwrite the text getenv pointed to. Afterwards `oldTz` just
    // tells whether TZ was set at all.
    std::string const savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "XYZ-14", 1);  // fourteen hours ahead of UTC
    ::tzset();

    fs::path const root = dir / "muse" / "sessions";
    std::time_t const now = std::time(nullptr);
    std::string const lock = "pid=777\n";
    // The two edges of the search. With local time 14 hours ahead, noon UTC is already 02:00 on
    // the next local day, so folders named by local and by UTC date can differ.
    std::string const tomorrowLocal = DateFolder(now + 86400, false), yesterdayUtc = DateFolder(now - 86400, true);
    std::string const tooFar = DateFolder(now + 4 * 86400, true);
    std::string const owned = MakeSession(root, tomorrowLocal, "sessA", lock, Spawn("1", "sessA", "w1"));
    std::string const ownedUtc = MakeSession(root, yesterdayUtc, "sessB", lock, "");
    // From here on come sessions that must not be followed: a date too far ahead, another
    // process's pid, a lock without its newline, and a link to a folder outside the root. The link
    // sits in a date folder that is searched, so its being a link is what keeps it out.
    MakeSession(root, tooFar, "sessFar", lock, Spawn("1", "sessFar", "far"));
    MakeSession(root, tomorrowLocal, "other", "pid=778\n", Spawn("1", "other", "o1"));
    MakeSession(root, tomorrowLocal, "unfinished", "pid=777", "");
    std::string const hidden = MakeSession(dir / "elsewhere", "x", "sessL", lock, Spawn("1", "sessL", "l1"));
    fs::create_symlink(fs::path(hidden).parent_path(), root / tomorrowLocal / "linked");

    MuseSessionFiles files;
    // Five seconds back, so the locks just written are newer than the process start.
    files.startTime = now - 5;
    ProviderFileWatch watch(CreateProviderWatchQueue());
    ProviderSubagentState state;
    FindProviderSessionFiles(files, root.string(), 777, watch, state);
    std::vector<std::string> followed;
    for (auto const& [log, file] : files.followed) followed.push_back(log);
    std::vector<std::string> expected{owned, ownedUtc};
    // Sorted because `followed` is gone through in path order, and the dates in the paths decide
    // which log comes first.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(followed, expected);
    // The unfinished lock is not counted here. It stays undecided, so a later call can still
    // accept that session.
    EXPECT_EQ(files.rejected.size(), 1u);  // the other process's session
    ASSERT_EQ(state.agents.size(), 1u);
    EXPECT_EQ(state.agents[0].id, "w1");

    // A bound child session: its log is followed once it exists; until then the
    // active agent keeps the wait short. Ids with other characters are never followed.
    std::string const folderA = fs::path(owned).parent_path().string();
    std::ofstream(owned, std::ios::app)
        << R"({"id":"2","stream":{"id":"sessA"},"payload":{"kind":"subagent_control","record":{"kind":"child_session_bound","subagent_id":"w1","child_session_id":"c1"}}})"
        << "\n"
        << Spawn("3", "sessA", "w2")
        << R"({"id":"4","stream":{"id":"sessA"},"payload":{"kind":"subagent_control","record":{"kind":"child_session_bound","subagent_id":"w2","child_session_id":"c.2"}}})"
        << "\n";
    // The log for "c.2" does exist, so the dot in the id is the reason it is not followed.
    testsupport::WriteFile(fs::path(folderA) / "subagent" / "c.2" / "session.jsonl", Spawn("1", "c.2", "bad"));
    FindProviderSessionFiles(files, root.string(), 777, watch, state);
    EXPECT_TRUE(files.pending);
    EXPECT_EQ(files.followed.size(), 2u);

    // A child's log lies below its parent session's folder, in subagent/<child id>/session.jsonl.
    // Once it is there, nothing is left to wait for and `pending` clears, although "c.2" is still
    // not followed.
    testsupport::WriteFile(fs::path(folderA) / "subagent" / "c1" / "session.jsonl", Spawn("1", "c1", "n1"));
    FindProviderSessionFiles(files, root.string(), 777, watch, state);
    EXPECT_FALSE(files.pending);
    EXPECT_EQ(files.followed.size(), 3u);
    ASSERT_NE(agents::model::FindSubagent(state, "n1"), nullptr);
    // Discovery passes the child's session on with its records, so n1 is attached to w1, the agent
    // c1 is bound to.
    EXPECT_EQ(agents::model::FindSubagent(state, "n1")->parentId, "w1");
    EXPECT_EQ(agents::model::FindSubagent(state, "bad"), nullptr);
    EXPECT_EQ(agents::model::FindSubagent(state, "far"), nullptr);
    EXPECT_EQ(agents::model::FindSubagent(state, "l1"), nullptr);

    // TZ belongs to the whole process, so it is put back for the tests that run afterwards. It is
    // removed if it was not set before, which differs from setting it to an empty value.
    if (oldTz) ::setenv("TZ", savedTz.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}
