/*
 * Drives a reader that follows a growing trace file, one JSON object per line, and merges the
 * lines of one agent into ordered steps. The tests append text, call Poll and then look at the
 * reader's public state. Poll returns true when the steps changed, which includes being cleared. A
 * step holds byte offsets and lengths instead of the texts, so input and output are fetched from
 * the file with ReadAt.
 */
#include "agents/application/subagent_trace_reader.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

using agents::application::SubagentTraceReader;
using agents::application::SubagentTraceStep;
using agents::model::SubagentTraceEvent;
namespace fs = std::filesystem;

namespace {

// The line break is part of the result, so adding up the sizes of earlier lines gives the offset
// of the next one.
std::string L(std::string const& agent, std::string const& id, std::string const& ts, std::string const& kind,
              std::string const& title, std::string const& input, std::string const& output,
              std::string const& status) {
    return agents::model::TraceEventLine({agent, id, ts, kind, title, input, output, status}) + "\n";
}

// The reader is opened on a path where no file exists yet, and only follows agent "s/a". The
// folder is declared first because the path is built from it.
struct ReaderFixture {
    testsupport::TempDir dir;
    std::string path = (dir / "s.agents.trace").string();
    SubagentTraceReader reader;
    ReaderFixture() { reader.Open(path, "s/a"); }
    // Binary append keeps file offsets equal to string sizes. The temporary stream closes at the
    // end of the statement, so the bytes are in the file before the next Poll.
    void Append(std::string const& text) { std::ofstream(path, std::ios::binary | std::ios::app) << text; }
    std::vector<std::string> Ids() const {
        std::vector<std::string> ids;
        for (auto const& s : reader.steps) ids.push_back(s.id);
        return ids;
    }
};

}  // namespace

TEST(SubagentTraceReader, MergesToolStepsAndKeepsTerminalStatus) {
    ReaderFixture f;
    // Three lines with one id make one step: the start brings the input, the second line the
    // output, the third only the final status.
    std::string const l1 = L("s/a", "tool/1", "2026-01-01T00:00:01.5Z", "tool", "Read", "in", "", "active");
    std::string const l2 = L("s/a", "tool/1", "2026-01-01T00:00:02Z", "tool-result", "Tool result", "", "out", "active");
    std::string const l3 = L("s/a", "tool/1", "2026-01-01T00:00:03Z", "tool-result", "Tool result", "", "", "completed");
    // Appended after the step is completed; its "active" status and its output "late" must not
    // replace what the step has.
    std::string const l4 = L("s/a", "tool/1", "2026-01-01T00:00:04Z", "tool", "Read", "", "late", "active");
    f.Append(l1 + l2 + l3);
    ASSERT_TRUE(f.reader.Poll());
    ASSERT_EQ(f.reader.steps.size(), 1u);
    SubagentTraceStep s = f.reader.steps[0];
    EXPECT_EQ(s.kind, "tool");
    EXPECT_EQ(s.title, "Read");
    EXPECT_EQ(s.status, "completed");
    // The step keeps the time of its first line, with the fraction .5 padded to nine digits.
    EXPECT_EQ(s.timestamp, "2026-01-01T00:00:01.500000000Z");
    EXPECT_EQ(s.inputOffset, 0);
    // Lengths leave out the line break.
    EXPECT_EQ(s.inputLength, l1.size() - 1);
    // The output stays with the second line, because the third has an empty output and does not
    // take its place.
    EXPECT_EQ(s.outputOffset, static_cast<std::int64_t>(l1.size()));
    // lineOffset points to the newest merged line, here the third, which starts after l1 and l2.
    EXPECT_EQ(s.lineOffset, static_cast<std::int64_t>(l1.size() + l2.size()));
    EXPECT_EQ(f.reader.ReadAt(s.inputOffset, s.inputLength).input, "in");
    EXPECT_EQ(f.reader.ReadAt(s.outputOffset, s.outputLength).output, "out");

    // A later non-terminal line keeps the status and the output.
    f.Append(l4);
    ASSERT_TRUE(f.reader.Poll());
    s = f.reader.steps[0];
    EXPECT_EQ(s.status, "completed");
    EXPECT_EQ(f.reader.ReadAt(s.outputOffset, s.outputLength).output, "out");
    EXPECT_FALSE(f.reader.Poll());

    // A completion that names no tool (copilot's) keeps the start's title.
    f.Append(L("s/a", "tool/3", "2026-01-01T00:00:06Z", "tool", "view", "p", "", "active") +
             L("s/a", "tool/3", "2026-01-01T00:00:07Z", "tool", "", "", "r", "completed"));
    ASSERT_TRUE(f.reader.Poll());
    // The index maps a step id to its place in steps. It is looked up again after each Poll
    // because places can move.
    EXPECT_EQ(f.reader.steps[f.reader.index.at("tool/3")].title, "view");
    EXPECT_EQ(f.reader.steps[f.reader.index.at("tool/3")].status, "completed");

    // A result that arrives first is a step of its own kind.
    f.Append(L("s/a", "tool/2", "2026-01-01T00:00:05Z", "tool-result", "Tool result", "", "x", "completed"));
    ASSERT_TRUE(f.reader.Poll());
    EXPECT_EQ(f.reader.steps[f.reader.index.at("tool/2")].kind, "tool-result");
}

TEST(SubagentTraceReader, OrdersByTimestampAndFiltersAgents) {
    ReaderFixture f;
    // x and y have the same time and keep their file order; z is a second earlier and goes first
    // although it was written last.
    f.Append(L("s/a", "x", "2026-01-01T00:00:05Z", "input", "A", "", "", "completed") +
             L("s/a", "y", "2026-01-01T00:00:05Z", "input", "B", "", "", "completed") +
             L("s/a", "z", "2026-01-01T00:00:04Z", "input", "C", "", "", "completed"));
    ASSERT_TRUE(f.reader.Poll());
    EXPECT_EQ(f.Ids(), (std::vector<std::string>{"z", "x", "y"}));
    // A later line with an earlier time moves its step back.
    f.Append(L("s/a", "y", "2026-01-01T00:00:03Z", "input", "B", "", "", "completed"));
    ASSERT_TRUE(f.reader.Poll());
    EXPECT_EQ(f.Ids(), (std::vector<std::string>{"y", "z", "x"}));
    // Other agents, bad lines and arrays change nothing.
    f.Append(L("s/b", "w", "2026-01-01T00:00:01Z", "input", "W", "", "", "completed") + "[1,2]\nnot json\n\n");
    EXPECT_FALSE(f.reader.Poll());
    // Damaged lines are reported through this flag alone, as Poll returns false when no step
    // changed.
    EXPECT_TRUE(f.reader.hasErrors);
    EXPECT_EQ(f.Ids(), (std::vector<std::string>{"y", "z", "x"}));
    // The index follows the reordering: x was at 1 after the first Poll and is at 2 now that y has
    // moved to the front.
    EXPECT_EQ(f.reader.index.at("x"), 2u);
}

TEST(SubagentTraceReader, IdLessEventsAndPartialLines) {
    ReaderFixture f;
    std::string const l1 = L("s/a", "", "2026-01-01T00:00:01Z", "lifecycle", "Started", "", "", "active");
    std::string const l2 = L("s/a", "", "2026-01-01T00:00:02Z", "lifecycle", "Other", "", "", "active");
    // The second line is cut after 10 bytes, as when the writer is still busy with it.
    f.Append(l1 + l2.substr(0, 10));
    ASSERT_TRUE(f.reader.Poll());
    // An event without an id is named after the byte offset of its line, 0 for the first.
    EXPECT_EQ(f.Ids(), std::vector<std::string>{"0"});
    EXPECT_EQ(f.reader.partialLine, l2.substr(0, 10));
    EXPECT_FALSE(f.reader.Poll());
    f.Append(l2.substr(10));
    ASSERT_TRUE(f.reader.Poll());
    // The id is the offset where the line starts, l1.size(), not the place where the later append
    // began.
    EXPECT_EQ(f.Ids(), (std::vector<std::string>{"0", std::to_string(l1.size())}));
}

TEST(SubagentTraceReader, LargeFileTakesSeveralPollsAndTruncationRestarts) {
    ReaderFixture f;
    // Without an id each line becomes a step of its own, so the steps can be counted against the
    // file size.
    std::string const line = L("s/a", "", "2026-01-01T00:00:00Z", "output", "R", "", std::string(1000, 'o'), "completed");
    std::string text;
    while (text.size() < 5u * 1024 * 1024) text += line;
    f.Append(text);
    EXPECT_TRUE(f.reader.Poll());
    // One Poll reads a bounded part of the file. Here two leave hasMore set and the third reaches
    // the end, so a caller has to go on polling while the flag is set.
    EXPECT_TRUE(f.reader.hasMore);
    EXPECT_TRUE(f.reader.Poll());
    EXPECT_TRUE(f.reader.hasMore);
    EXPECT_TRUE(f.reader.Poll());
    EXPECT_FALSE(f.reader.hasMore);
    EXPECT_EQ(f.reader.steps.size(), text.size() / line.size());
    EXPECT_EQ(f.reader.consumed, text.size());

    // The file is now shorter than what was consumed, so the reader drops its steps and starts
    // from the beginning. The 10 bytes left are no complete line: they count as consumed but give
    // no step.
    fs::resize_file(f.path, 10);
    EXPECT_TRUE(f.reader.Poll());
    EXPECT_TRUE(f.reader.steps.empty());
    EXPECT_EQ(f.reader.consumed, 10u);

    fs::remove(f.path);
    EXPECT_FALSE(f.reader.Poll());
    EXPECT_TRUE(f.reader.missing);
}

TEST(SubagentTraceReader, TimestampNormalisationAndReadAtLimits) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Fractions are padded to nine digits so that plain text comparison gives time order:
    // unpadded, "09.4Z" would sort before "09Z", because '.' comes before 'Z'. Text in another
    // form, such as one with a zone offset, passes unchanged.
    const Case cases[] = {
        {"2026-01-31T08:05:09Z", "2026-01-31T08:05:09.000000000Z"},
        {"2026-01-31T08:05:09.4Z", "2026-01-31T08:05:09.400000000Z"},
        {"2026-01-31T08:05:09.042Z", "2026-01-31T08:05:09.042000000Z"},
        {"2026-01-31T08:05:09.123456789Z", "2026-01-31T08:05:09.123456789Z"},
        {"2026-01-31T08:05:09+01:00", "2026-01-31T08:05:09+01:00"},
        {"yesterday", "yesterday"},
        {"", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(SubagentTraceReader::NormalizeTimestamp(c.in), c.out) << c.in;

    ReaderFixture f;
    f.Append(L("s/a", "i", "t", "input", "T", "x", "", "completed"));
    // Each request that can't be met gives an empty event: one byte more than 32 MiB, a piece of 5
    // bytes that is no whole JSON object, and a range past the end.
    EXPECT_EQ(f.reader.ReadAt(0, 33554433), SubagentTraceEvent{});
    EXPECT_EQ(f.reader.ReadAt(0, 5), SubagentTraceEvent{});
    EXPECT_EQ(f.reader.ReadAt(0, 100000), SubagentTraceEvent{});  // beyond the end
}

TEST(SubagentTraceReader, FifoOrLinkInPlaceOfTheTraceIsMissing) {
    ReaderFixture f;
    ASSERT_EQ(::mkfifo(f.path.c_str(), 0600), 0);
    // Polls on a thread of its own, so that a blocking open of the FIFO shows up as a timeout
    // instead of hanging the test.
    auto poll = std::async(std::launch::async, [&] { return f.reader.Poll(); });
    if (poll.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        int fd = ::open(f.path.c_str(), O_WRONLY | O_NONBLOCK);
        // FAIL leaves the function and destroys the future, which would wait for the thread
        // anyway.
        poll.wait();
        if (fd >= 0) ::close(fd);
        FAIL() << "a FIFO blocked the poll";
    }
    EXPECT_FALSE(poll.get());
    EXPECT_TRUE(f.reader.missing);
    // ReadAt opens the path too and must neither wait on the FIFO nor return data from it.
    EXPECT_EQ(f.reader.ReadAt(0, 4).agentId, "");

    fs::remove(f.path);
    std::string const real = (f.dir / "real.trace").string();
    std::ofstream(real, std::ios::binary) << L("s/a", "1", "2025-01-01T00:00:00Z", "tool", "t", "", "", "active");
    fs::create_symlink(real, f.path);
    EXPECT_FALSE(f.reader.Poll());
    EXPECT_TRUE(f.reader.missing);
    // The same trace is accepted by its real path, so the link was the reason for the refusal.
    f.reader.Open(real, "s/a");
    EXPECT_TRUE(f.reader.Poll());
    EXPECT_EQ(f.reader.ReadAt(f.reader.steps.at(0).lineOffset, f.reader.steps.at(0).lineLength).id, "1");
}
