/*
 * Writes small JSON state files into a temporary folder, runs ReadSubagents on them and checks the
 * result, the list and the signature. The list and the signature belong to the caller and carry
 * over from one call to the next, which is how an unchanged file can be told from a new one. A
 * true result means the list was replaced; after false the tests expect the caller's values as
 * they were. The cases cover unchanged files, damaged files, size and record limits, and paths
 * that are not regular files.
 */
#include "agents/application/subagent_reader.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

using agents::application::ReadSubagents;
using agents::model::Subagent;

namespace {

// The text goes between the array brackets as it is, so several agents are passed as JSON objects
// joined by commas.
std::string StateText(std::string const& agents) {
    return "{\"version\":1,\"agents\":[" + agents + "],\"transcripts\":{}}";
}

}  // namespace

TEST(SubagentReader, ReadsOnlyOnChangeAndNormalisesWhenStopped) {
    testsupport::TempDir dir;
    std::string const path = (dir / "x.agents").string();
    testsupport::WriteFile(path, StateText(R"({"id":"a","status":"active","label":"L"},{"id":"b","status":"waiting"},)"
                                           R"({"id":"c","status":"failed"},{"id":"d","status":"idle"})"));
    std::string signature;
    std::vector<Subagent> list;
    ASSERT_TRUE(ReadSubagents(path, signature, list, true));
    ASSERT_EQ(list.size(), 4u);
    // The trace path is not in the JSON; it is the state path with ".trace" added. Members the
    // record lacks become empty strings.
    EXPECT_EQ(list[0], (Subagent{"a", "", "L", "", "", "active", path + ".trace"}));
    EXPECT_EQ(list[1].status, "waiting");
    std::string const kept = signature;
    EXPECT_FALSE(ReadSubagents(path, signature, list, true));
    EXPECT_EQ(signature, kept);

    // The file is the same but the last argument is now false, and the call must still reload.
    // "active" and "waiting" then become "unknown", while "failed" and "idle" stay.
    ASSERT_TRUE(ReadSubagents(path, signature, list, false));
    std::vector<std::string> statuses;
    for (auto const& r : list) statuses.push_back(r.status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"unknown", "unknown", "failed", "idle"}));
    EXPECT_FALSE(ReadSubagents(path, signature, list, false));
}

TEST(SubagentReader, BadFilesLeaveTheListAndSignature) {
    testsupport::TempDir dir;
    std::string const path = (dir / "x.agents").string();
    std::string signature = "old";
    std::vector<Subagent> list{{"keep", "", "", "", "", "", ""}};
    EXPECT_FALSE(ReadSubagents(path, signature, list, true));  // missing
    for (const char* text : {"[{\"id\":\"a\"}]", "not json", "{\"agents\":[],}", ""}) {
        testsupport::WriteFile(path, text);
        EXPECT_FALSE(ReadSubagents(path, signature, list, true)) << text;
        EXPECT_EQ(signature, "old");
        ASSERT_EQ(list.size(), 1u);
    }
    // The failed reads left the signature at "old", so this file counts as changed and replaces
    // the kept entry.
    testsupport::WriteFile(path, StateText(R"({"id":"a"})"));
    EXPECT_TRUE(ReadSubagents(path, signature, list, true));
    EXPECT_EQ(list.at(0).id, "a");
}

TEST(SubagentReader, SizeLimitAndRecordRules) {
    testsupport::TempDir dir;
    std::string const path = (dir / "x.agents").string();
    // A missing, an empty and a numeric id. Such records are skipped and do not use up the record
    // limit: 3 + 520 records go in, r0 to r511 come out.
    std::string records = R"({"label":"no id"},{"id":""},{"id":3})";
    for (int i = 0; i < 520; ++i) records += ",{\"id\":\"r" + std::to_string(i) + "\"}";
    std::string text = StateText(records);
    std::size_t const limit = agents::application::kMaxSubagentStateFileBytes;
    ASSERT_EQ(limit, 1048576u);
    text.resize(limit, ' ');  // JSON allows trailing white space
    testsupport::WriteFile(path, text);
    std::string signature;
    std::vector<Subagent> list;
    ASSERT_TRUE(ReadSubagents(path, signature, list, true));
    ASSERT_EQ(list.size(), 512u);
    EXPECT_EQ(list.front().id, "r0");
    EXPECT_EQ(list.back().id, "r511");

    // One byte past the limit. The same text at exactly 1048576 bytes was accepted above.
    testsupport::WriteFile(path, text + " ");
    // With an empty signature the refusal can't be mistaken for "file unchanged".
    signature.clear();
    std::vector<Subagent> untouched{{"keep", "", "", "", "", "", ""}};
    EXPECT_FALSE(ReadSubagents(path, signature, untouched, true));
    EXPECT_EQ(untouched.size(), 1u);
    EXPECT_TRUE(signature.empty());
}

namespace {

// Runs `read` on a thread; false when it did not return within two seconds
// (the FIFO is then opened for writing so that the thread can finish).
bool ReturnsPromptly(std::string const& fifo, std::function<void()> read) {
    // The future from std::async waits for its thread when destroyed, so a blocked read has to be
    // released before this function can return.
    auto done = std::async(std::launch::async, std::move(read));
    if (done.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return true;
    // With O_NONBLOCK this open fails at once if nobody has the FIFO open for reading, so fd may
    // be negative.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    done.wait();
    if (fd >= 0) ::close(fd);
    return false;
}

}  // namespace

TEST(SubagentReader, FifoOrLinkInPlaceOfTheStateFileIsNotRead) {
    testsupport::TempDir dir;
    std::string const fifo = (dir / "fifo.agents").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string signature;
    std::vector<Subagent> list{{"keep", "", "", "", "", "", ""}};
    // Starts as true, so the check below also shows that the read ran and stored its result.
    bool result = true;
    EXPECT_TRUE(ReturnsPromptly(fifo, [&] { result = ReadSubagents(fifo, signature, list, true); }));
    EXPECT_FALSE(result);
    ASSERT_EQ(list.size(), 1u);

    std::string const real = (dir / "real.agents").string();
    testsupport::WriteFile(real, StateText(R"({"id":"a"})"));
    std::string const link = (dir / "link.agents").string();
    std::filesystem::create_symlink(real, link);
    // The target is a valid state file, read successfully by its own path below, so it is the link
    // itself that is refused.
    EXPECT_FALSE(ReadSubagents(link, signature, list, true));
    EXPECT_TRUE(signature.empty());
    EXPECT_TRUE(ReadSubagents(real, signature, list, true));
}
