/*
 * Checks the saved form of a SubagentState, its tolerant loading, the helpers that edit it in
 * memory, and the file functions around them. SubagentStateText turns a state into JSON,
 * ParseSubagentState reads it back while dropping unusable entries, and SaveSubagentState and
 * LoadSubagentStateFile move that text to and from disk. Saving goes through a temporary file
 * beside the target that is then renamed over it, so the last tests look at what a failed save
 * leaves behind.
 */
#include "agents/model/subagent_state.h"
#include "agents/model/subagent_state_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using agents::model::Subagent;
using agents::model::SubagentState;
namespace fs = std::filesystem;

namespace {

// Starts from an empty state and ignores the parser's result, so a text that cannot be read shows
// up as a state without records.
SubagentState Parsed(std::string const& text) {
    SubagentState state;
    agents::model::ParseSubagentState(text, state);
    return state;
}

}  // namespace

// The exact bytes matter here: no white space, and a fixed member order. Transcripts come out
// sorted by key, although "s/main" was added first. Non-ASCII text is written as it is, while
// quotes, backslashes and line feeds are escaped. The last field of the record is not saved.
TEST(SubagentStateFormat, WritesCompactMembersInFixedOrder) {
    SubagentState state;
    state.agents.push_back({"s/a", "s", "Explore", "m\xC3\xA9", "line \"q\" \\ \n", "active", "ignored.trace"});
    state.transcripts["s/main"] = {"/x/s.jsonl", 42};
    state.transcripts["s/a"] = {"", 0};
    EXPECT_EQ(agents::model::SubagentStateText(state),
              "{\"version\":1,\"agents\":[{\"id\":\"s/a\",\"parentId\":\"s\",\"label\":\"Explore\","
              "\"model\":\"m\xC3\xA9\",\"detail\":\"line \\\"q\\\" \\\\ \\n\",\"status\":\"active\"}],"
              "\"transcripts\":{\"s/a\":{\"path\":\"\",\"offset\":0},"
              "\"s/main\":{\"path\":\"/x/s.jsonl\",\"offset\":42}}}");
    EXPECT_EQ(agents::model::SubagentStateText(SubagentState{}),
              "{\"version\":1,\"agents\":[],\"transcripts\":{}}");
}

// Two records with the same id both survive, since loading does not merge them. The offset is 2^64
// - 1, which would be lost if it passed through a signed or floating-point number. The last field
// stays empty because it is not written and could not come back equal.
TEST(SubagentStateFormat, RoundTripsThroughLoad) {
    SubagentState state;
    state.agents.push_back({"s/a", "s", "L", "m", "d", "waiting", ""});
    state.agents.push_back({"s/a", "", "dup", "", "", "completed", ""});
    state.transcripts["k"] = {"/p", 18446744073709551615ull};
    EXPECT_EQ(Parsed(agents::model::SubagentStateText(state)), state);
}

// A text that is not strict JSON or whose root is not an object gives an empty state. Inside a
// good root, damage costs only the entry it is in.
TEST(SubagentStateLoad, ToleratesMembersOfTheWrongKind) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> ids;
        std::vector<std::string> transcriptKeys;
    };
    // A record needs a non-empty string id. A transcript needs an offset that is a whole number
    // from 0 up to 2^64 - 1; negative, fractional, quoted or missing ones drop it. The expected
    // keys are sorted, so "big" comes before "zero" although it is last in the text.
    const Case cases[] = {
        {"not json", "{\"agents\":[", {}, {}},
        {"root array", "[{\"id\":\"a\"}]", {}, {}},
        {"comments refused", "{/*c*/\"agents\":[{\"id\":\"a\"}]}", {}, {}},
        {"trailing comma refused", "{\"agents\":[{\"id\":\"a\"},]}", {}, {}},
        {"version ignored", "{\"version\":2,\"agents\":[{\"id\":\"a\"}]}", {"a"}, {}},
        {"no version", "{\"agents\":[{\"id\":\"a\"}]}", {"a"}, {}},
        {"bad ids dropped",
         "{\"agents\":[{\"label\":\"x\"},{\"id\":\"\"},{\"id\":7},\"str\",{\"id\":\"b\"}]}",
         {"b"},
         {}},
        {"agents not an array", "{\"agents\":{\"id\":\"a\"}}", {}, {}},
        {"offsets",
         "{\"transcripts\":{\"neg\":{\"path\":\"p\",\"offset\":-1},\"frac\":{\"offset\":1.5},"
         "\"str\":{\"offset\":\"3\"},\"none\":{\"path\":\"p\"},\"zero\":{\"offset\":0},"
         "\"notobj\":5,\"big\":{\"path\":\"q\",\"offset\":18446744073709551615}}}",
         {},
         {"big", "zero"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SubagentState state = Parsed(c.text);
        std::vector<std::string> ids, keys;
        for (auto const& r : state.agents) ids.push_back(r.id);
        for (auto const& [k, v] : state.transcripts) keys.push_back(k);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(keys, c.transcriptKeys);
    }
    // Members other than id and offset are less strict: a wrong kind is read as empty text and the
    // entry stays. So a path of 9 keeps its transcript, whereas a bad offset would have removed
    // it.
    SubagentState state = Parsed("{\"agents\":[{\"id\":\"a\",\"label\":5,\"status\":null,\"model\":\"m\"}],"
                                 "\"transcripts\":{\"zero\":{\"offset\":0,\"path\":9}}}");
    ASSERT_EQ(state.agents.size(), 1u);
    EXPECT_EQ(state.agents[0], (Subagent{"a", "", "", "m", "", "", ""}));
    EXPECT_EQ(state.transcripts.at("zero"), (agents::model::SubagentTranscript{"", 0}));
}

TEST(SubagentStateLoad, KeepsTheFirst512Records) {
    // The leading record has an empty id and is dropped. It must not use up a place: the 512 kept
    // are r0 to r511, and counting it would end the list at r510.
    std::string text = "{\"agents\":[{\"id\":\"\"}";
    for (int i = 0; i < 600; ++i) text += ",{\"id\":\"r" + std::to_string(i) + "\"}";
    text += "]}";
    SubagentState state = Parsed(text);
    ASSERT_EQ(state.agents.size(), 512u);
    EXPECT_EQ(state.agents.front().id, "r0");
    EXPECT_EQ(state.agents.back().id, "r511");
    EXPECT_EQ(Parsed(agents::model::SubagentStateText(state)).agents.size(), 512u);
}

TEST(SubagentStateModel, NormalizeEnsureAndFind) {
    SubagentState state;
    // The statuses that claim a running agent, "active" and "waiting", become "unknown". Finished
    // ones stay, and so does "Active", because the comparison respects case.
    for (const char* s : {"active", "waiting", "failed", "idle", "completed", "Active"})
        state.agents.push_back({std::string("id-") + s, "", "", "", "", s, ""});
    agents::model::NormalizeSubagentStatus(state);
    std::vector<std::string> statuses;
    for (auto const& r : state.agents) statuses.push_back(r.status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"unknown", "unknown", "failed", "idle", "completed", "Active"}));

    // An existing record is returned by reference and left as it is, without the defaults a new
    // one receives.
    Subagent& existing = agents::model::EnsureSubagent(state, "id-failed");
    EXPECT_EQ(&existing, &state.agents[2]);
    EXPECT_EQ(existing.status, "failed");
    // A new record is appended with a default label and status. The call may grow the list and
    // move its elements, so a reference from an earlier call should not be used after it.
    Subagent& fresh = agents::model::EnsureSubagent(state, "new");
    EXPECT_EQ(fresh, (Subagent{"new", "", "Subagent", "", "", "active", ""}));
    EXPECT_EQ(state.agents.size(), 7u);
    EXPECT_EQ(agents::model::FindSubagent(state, "new"), &state.agents.back());
    // The lookup needs the whole id; the beginning of one is not a match.
    EXPECT_EQ(agents::model::FindSubagent(state, "ne"), nullptr);
}

TEST(SubagentStateModel, OneLineTextCutsOnCharacterBoundary) {
    using agents::model::OneLineText;
    // Control characters below 0x20 each become a space, while 0x7f is kept. The literal is split
    // because "\x1fd" would be read as one longer hex escape.
    EXPECT_EQ(OneLineText("a\nb\tc\x1f" "d\x7f", 180), "a b c d\x7f");
    EXPECT_EQ(OneLineText(std::string(180, 'x'), 180), std::string(180, 'x'));
    // The limit covers the kept text, not the mark: 181 bytes become 180 plus the three bytes of
    // the ellipsis. Exactly 180 bytes pass unchanged.
    EXPECT_EQ(OneLineText(std::string(181, 'x'), 180), std::string(180, 'x') + "\xE2\x80\xA6");
    // Bytes 178..180 hold a three-byte character: the cut falls before it.
    std::string text = std::string(178, 'x') + "\xE2\x82\xAC" + std::string(319, 'y');
    // Cutting at 180 would keep two of the character's three bytes and leave invalid UTF-8. The
    // whole character goes instead, so 178 bytes remain before the ellipsis.
    EXPECT_EQ(OneLineText(text, 180), std::string(178, 'x') + "\xE2\x80\xA6");
}

TEST(SubagentStateFile, SavesPrivatelyAndLoadsBack) {
    testsupport::TempDir dir;
    std::string const path = (dir / "s.agents").string();
    SubagentState state;
    state.agents.push_back({"s/a", "s", "Explore", "", "", "active", ""});
    agents::application::SaveSubagentState(path, state);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask includes the set-id and sticky bits, so the file must have read and write for its
    // owner and nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testsupport::ReadFile(path), agents::model::SubagentStateText(state));
    SubagentState loaded;
    EXPECT_TRUE(agents::application::LoadSubagentStateFile(path, loaded));
    EXPECT_EQ(loaded, state);
    // A single entry in the folder shows that the temporary file was renamed, not left beside the
    // target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    testsupport::WriteFile(path, "not json");
    EXPECT_FALSE(agents::application::LoadSubagentStateFile(path, loaded));
    // A failed load also clears the state passed in. Without that, the records of the earlier load
    // would pass for the content of the broken file.
    EXPECT_EQ(loaded, SubagentState{});
    EXPECT_FALSE(agents::application::LoadSubagentStateFile((dir / "missing").string(), loaded));
}

TEST(SubagentStateFile, RefusesALinkAtTheTemporaryPath) {
    testsupport::TempDir dir;
    std::string const path = (dir / "s.agents").string();
    std::string const victim = (dir / "victim").string();
    testsupport::WriteFile(path, "previous");
    testsupport::WriteFile(victim, "keep");
    // This must match the name the save builds from the path and process id. With another name the
    // link would not be in the way and the test would prove nothing.
    std::string const temp = path + "." + std::to_string(::getpid()) + ".tmp";
    fs::create_symlink(victim, temp);
    agents::application::SaveSubagentState(path, SubagentState{});
    // The save gives up when it meets the link: it neither writes through it nor replaces the
    // earlier state.
    EXPECT_EQ(testsupport::ReadFile(path), "previous");
    EXPECT_EQ(testsupport::ReadFile(victim), "keep");
}

TEST(SubagentStateFile, RemovesTheTemporaryFileWhenTheRenameFails) {
    testsupport::TempDir dir;
    fs::path const path = dir / "s.agents";
    fs::create_directory(path);  // a rename over a folder fails
    // The folder is not empty either, so it cannot be replaced by a rename that accepts empty
    // folders.
    testsupport::WriteFile(path / "inside", "x");
    agents::application::SaveSubagentState(path.string(), SubagentState{});
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"s.agents"});
    // A missing folder: nothing is created and nothing is thrown.
    agents::application::SaveSubagentState((dir / "no" / "s.agents").string(), SubagentState{});
    EXPECT_FALSE(fs::exists(dir / "no"));
}
