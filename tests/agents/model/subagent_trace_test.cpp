/*
 * Checks the trace kept beside a state file: a log with one JSON object on each line, which
 * several processes may append to at once. TraceEventLine and TraceEventFromObject convert an
 * event to and from its line. AppendSubagentTrace fills in missing ids and timestamps, writes a
 * batch as one unit and trims old lines to stay under the cap. DisconnectSubagents only builds
 * events from a state, in a form ready to be appended.
 */
#include "agents/model/subagent_trace.h"
#include "agents/model/subagent_trace_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using agents::model::SubagentState;
using agents::model::SubagentTraceEvent;
namespace fs = std::filesystem;

namespace {

// The line feeds are removed, and a last line without one still counts. A test that cares about
// the final line feed has to check it separately.
std::vector<std::string> Lines(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Checks the shape only, not the ranges, so a month of 99 would pass.
bool IsStamp(std::string const& s) {
    // 2026-01-31T08:05:09.042Z
    if (s.size() != 24) return false;
    // A 'd' stands for a digit and other characters for themselves. The length check above has to
    // come first, since it keeps the index inside this pattern.
    const char* shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    for (std::size_t i = 0; i < s.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
    return true;
}

}  // namespace

// A line feed inside a value must be escaped, or one event would take two lines and readers that
// split by line would fail. The input member is itself JSON text stored as a string, so its quotes
// are escaped as well.
TEST(SubagentTraceFormat, LineHasEightStringMembersInOrder) {
    SubagentTraceEvent event{"s/a", "tool/t1", "2026-01-31T08:05:09.042Z", "tool", "Read",
                             "{\"file\":\"a\nb\"}", "\xC3\xA9", "active"};
    EXPECT_EQ(agents::model::TraceEventLine(event),
              "{\"agentId\":\"s/a\",\"id\":\"tool/t1\",\"timestamp\":\"2026-01-31T08:05:09.042Z\","
              "\"kind\":\"tool\",\"title\":\"Read\",\"input\":\"{\\\"file\\\":\\\"a\\nb\\\"}\","
              "\"output\":\"\xC3\xA9\",\"status\":\"active\"}");
    auto parsed = boost::json::parse(agents::model::TraceEventLine(event)).as_object();
    EXPECT_EQ(agents::model::TraceEventFromObject(parsed), event);
}

TEST(SubagentTraceFile, EmptyListCreatesNothing) {
    testsupport::TempDir dir;
    std::string const state = (dir / "s.agents").string();
    // Nothing to write counts as success, and the trace file is not created for it.
    EXPECT_TRUE(agents::application::AppendSubagentTrace(state, {}));
    EXPECT_FALSE(fs::exists(state + ".trace"));
}

TEST(SubagentTraceFile, FillsIdsAndStampsOnlyWhereMissing) {
    testsupport::TempDir dir;
    std::string const state = (dir / "s.agents").string();
    // The first two events have only an agentId and need both an id and a timestamp. The third is
    // complete and must come back unchanged, even though its timestamp has no milliseconds and
    // differs from the generated form.
    std::vector<SubagentTraceEvent> events(3);
    events[0].agentId = events[1].agentId = "s/a";
    events[2] = {"s/b", "keep-id", "2020-01-01T00:00:00Z", "output", "Response", "", "x", "completed"};
    auto const copy = events;
    ASSERT_TRUE(agents::application::AppendSubagentTrace(state, events));
    EXPECT_EQ(events, copy);  // the caller's list is untouched

    struct stat st {};
    ASSERT_EQ(::stat((state + ".trace").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto lines = Lines(testsupport::ReadFile(state + ".trace"));
    ASSERT_EQ(lines.size(), 3u);
    std::vector<SubagentTraceEvent> read;
    for (auto const& l : lines)
        read.push_back(agents::model::TraceEventFromObject(boost::json::parse(l).as_object()));
    EXPECT_TRUE(IsStamp(read[0].timestamp)) << read[0].timestamp;
    // The clock value is shared by the whole call, so events of one batch carry the same timestamp
    // and need their ids to tell them apart.
    EXPECT_EQ(read[0].timestamp, read[1].timestamp);
    // A generated id ends in a number after its last slash and starts with the process id, which
    // keeps parallel writers apart. Everything up to that slash is the prefix, and the number
    // rises by one within the batch: after one ending in /7 comes /8.
    std::string const prefix = read[0].id.substr(0, read[0].id.rfind('/') + 1);
    EXPECT_EQ(prefix.rfind(std::to_string(::getpid()) + "/", 0), 0u) << read[0].id;
    unsigned long long const first = std::stoull(read[0].id.substr(prefix.size()));
    EXPECT_EQ(read[1].id, prefix + std::to_string(first + 1));
    EXPECT_EQ(read[2], copy[2]);

}

// A link at the trace path is refused, so its target is not appended to. The parent folder is not
// created when it is missing. Both are reported as false.
TEST(SubagentTraceFile, RefusesALinkAndAMissingFolder) {
    testsupport::TempDir dir;
    std::string const state = (dir / "s.agents").string();
    testsupport::WriteFile(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", state + ".trace");
    std::vector<SubagentTraceEvent> events(1);
    events[0].agentId = "a";
    EXPECT_FALSE(agents::application::AppendSubagentTrace(state, events));
    EXPECT_EQ(testsupport::ReadFile(dir / "victim"), "keep");
    EXPECT_FALSE(agents::application::AppendSubagentTrace((dir / "no" / "s.agents").string(), events));
}

TEST(SubagentTraceFile, ParallelWritersNeverInterleaveLines) {
    testsupport::TempDir dir;
    std::string const state = (dir / "s.agents").string();
    // This makes 20 * 200 * 3 = 12000 lines, with about 12.6 million bytes in the outputs alone.
    // The total has to stay below kTraceCapBytes, because trimming would remove old lines and the
    // count below would no longer hold.
    constexpr int kProcesses = 20, kBatches = 200, kPerBatch = 3;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int b = 0; b < kBatches; ++b) {
                std::vector<SubagentTraceEvent> batch(kPerBatch);
                for (int i = 0; i < kPerBatch; ++i) {
                    batch[i].agentId = "p" + std::to_string(p);
                    // The batch number travels in the title, so the reader can check the order of
                    // each process's batches.
                    batch[i].title = std::to_string(b);
                    // Long enough that a torn write would show.
                    batch[i].output = std::string(700 + 37 * p, static_cast<char>('a' + p));
                }
                // The append stands first so that it still runs after an earlier failure; the
                // other way round, && would skip it.
                ok = agents::application::AppendSubagentTrace(state, batch) && ok;
            }
            // The child must not return into the test runner. _exit also skips the exit handlers
            // and buffered output it inherited from the parent.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // The file is read only after all children have ended, and a failed append in one of them
    // arrives here as exit status 1.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string const text = testsupport::ReadFile(state + ".trace");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto const lines = Lines(text);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * kBatches * kPerBatch));
    // For each process, the batch expected next and how many of its lines have been seen so far.
    // Processes may take turns in any order, so the two are tracked separately.
    std::vector<int> nextBatch(kProcesses, 0), inBatch(kProcesses, 0);
    int lastProcess = -1;
    for (auto const& line : lines) {
        auto event = agents::model::TraceEventFromObject(boost::json::parse(line).as_object());
        int const p = std::stoi(event.agentId.substr(1));
        // Length and letter both depend on the process: process 0 writes 700 times 'a', process 19
        // writes 1403 times 't'. A mix of two writers cannot match.
        ASSERT_EQ(event.output, std::string(700 + 37 * p, static_cast<char>('a' + p)));
        // The lines of one batch stay together, and batches stay in order.
        if (inBatch[p] != 0) {
            // A batch has begun but is not complete, so the line before this one must come from
            // the same process. Another writer in between would have changed lastProcess.
            ASSERT_EQ(lastProcess, p);
        }
        ASSERT_EQ(event.title, std::to_string(nextBatch[p]));
        if (++inBatch[p] == kPerBatch) {
            inBatch[p] = 0;
            ++nextBatch[p];
        }
        lastProcess = p;
    }
}

TEST(SubagentTraceFile, LongTraceKeepsItsNewestWholeLines) {
    testsupport::TempDir dir;
    std::string const state = (dir / "s.agents").string();
    std::string const trace = agents::application::SubagentTracePath(state);
    // Each step about 64 KiB; enough of them to pass the cap twice.
    const int steps = static_cast<int>(2 * agents::application::kTraceCapBytes / 65536) + 3;
    for (int i = 0; i < steps; ++i) {
        SubagentTraceEvent event;
        event.agentId = "a";
        event.kind = "tool";
        event.title = "step " + std::to_string(i);
        event.output = std::string(65536, 'x');
        ASSERT_TRUE(agents::application::AppendSubagentTrace(state, {event}));
        // The limit holds after each append, so trimming is part of the append and does not wait
        // for a later cleanup.
        ASSERT_LE(fs::file_size(trace), agents::application::kTraceCapBytes);
    }
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    const auto lines = Lines(text.str());
    ASSERT_FALSE(lines.empty());
    // A trim that cut in the middle of a line would leave a fragment at the start of the file,
    // which does not parse.
    for (const auto& line : lines) EXPECT_NO_THROW(boost::json::parse(line)) << line.substr(0, 80);
    // The newest step is kept, the oldest is gone.
    EXPECT_NE(lines.back().find("\"step " + std::to_string(steps - 1) + "\""), std::string::npos);
    EXPECT_EQ(text.str().find("\"step 0\""), std::string::npos);
}

TEST(SubagentTraceFile, DisconnectSelectsActiveAndWaitingRecordsOfTheSession) {
    SubagentState state;
    // Besides the two matches for "s1" there is a finished record, another session, the bare id
    // "s1" and "s10/a". The last two show that the id must start with the session followed by a
    // slash.
    state.agents = {{"s1/a", "", "", "", "", "active", ""},    {"s1/b", "", "", "", "", "waiting", ""},
                    {"s1/c", "", "", "", "", "completed", ""}, {"s2/a", "", "", "", "", "active", ""},
                    {"s1", "", "", "", "", "active", ""},      {"s10/a", "", "", "", "", "active", ""}};
    auto ids = [](std::vector<SubagentTraceEvent> const& events) {
        std::vector<std::string> out;
        for (auto const& e : events) out.push_back(e.agentId);
        return out;
    };
    auto const events = agents::application::DisconnectSubagents(state, "s1");
    EXPECT_EQ(ids(events), (std::vector<std::string>{"s1/a", "s1/b"}));
    // The id and timestamp are left empty, which AppendSubagentTrace later fills in. The status is
    // "unknown" because the end of the agent was not seen.
    EXPECT_EQ(events[0], (SubagentTraceEvent{"s1/a", "", "", "lifecycle", "Session disconnected", "", "", "unknown"}));
    // An empty session name selects the active and waiting records of all sessions, including the
    // id without a slash.
    EXPECT_EQ(ids(agents::application::DisconnectSubagents(state, "")),
              (std::vector<std::string>{"s1/a", "s1/b", "s2/a", "s1", "s10/a"}));
    // The state itself is not changed; a caller that wants the new status there has to set it
    // separately.
    EXPECT_EQ(state.agents[0].status, "active");
}
