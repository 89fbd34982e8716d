/*
 * Drives a ProjectRepository on a new SQLite file per test and checks both what it returns and
 * which rows it leaves behind. Tests write through repo() and look at the result through probe(),
 * a second connection to the same file, which also plants rows, triggers and odd column values
 * directly. The repository is constructed first, and the tests rely on its tables existing once
 * the probe runs SQL. AllRows() takes a snapshot of the tables, so a refused or failing write can
 * be compared before and after. The second fixture begins with two projects that share an agent
 * name, which exposes a write that ignores the project path.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "projects/model/project_repository.h"
#include "sqlite_probe.h"
#include "support/temp_dir.h"

namespace projects::model {
namespace {

using agents::domain::Agent;
using agents::domain::Pipeline;
using agents::domain::Provider;
using Strings = std::vector<std::string>;

class ProjectRepositoryTest : public testing::Test {
protected:
    // Runs inside the member initializers of repository_ and probe_, so it may use only dir_,
    // which is already constructed by then.
    std::string Path() const { return (dir_ / "state.db").string(); }
    ProjectRepository& repo() { return repository_; }
    SqliteProbe& probe() { return probe_; }

    // Each row is prefixed with its table name, so a row that moved between tables would change
    // the snapshot. ORDER BY 1, 2 needs at least two columns in each table listed, because SQLite
    // rejects a column number outside the result and the probe then throws.
    Strings AllRows() {
        Strings rows;
        for (const char* table : {"agents", "agent_configs", "pipelines", "pipeline_steps", "open_sessions",
                                  "app_state", "projects"})
            for (auto& row : probe_.Rows(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2"))
                rows.push_back(std::string(table) + ":" + row);
        return rows;
    }

    // The declaration order matters: members are built from top to bottom and both connections
    // open a file inside dir_. Destruction runs in reverse, so both connection objects are gone
    // before the directory object is.
    testsupport::TempDir dir_;
    ProjectRepository repository_{Path()};
    SqliteProbe probe_{Path()};
};

TEST_F(ProjectRepositoryTest, ProjectsKeepFirstNameAndInsertionOrder) {
    EXPECT_TRUE(repo().AddProject("Beta", "/b"));
    EXPECT_TRUE(repo().AddProject("Alpha", "/a"));
    // The path is the key: adding "/b" a second time reports success but leaves the first name,
    // "Beta", in place.
    EXPECT_TRUE(repo().AddProject("Renamed", "/b"));
    using Rows = std::vector<ProjectRepository::ProjectRow>;
    // "Beta" before "Alpha" is the order of insertion; sorting by name or by path would swap them.
    EXPECT_EQ(repo().ListProjects(), (Rows{{"Beta", "/b"}, {"Alpha", "/a"}}));
    EXPECT_TRUE(repo().RemoveProject("/b"));
    EXPECT_EQ(repo().ListProjects(), (Rows{{"Alpha", "/a"}}));
}

TEST_F(ProjectRepositoryTest, SelectedProjectPathSavesAndClears) {
    EXPECT_EQ(repo().LoadSelectedProjectPath(), "");
    EXPECT_TRUE(repo().SaveSelectedProjectPath("/tmp/caf\xc3\xa9"));
    EXPECT_TRUE(repo().SaveSelectedProjectPath("/tmp/other"));
    EXPECT_EQ(repo().LoadSelectedProjectPath(), "/tmp/other");
    EXPECT_TRUE(repo().SaveSelectedProjectPath(""));
    EXPECT_EQ(repo().LoadSelectedProjectPath(), "");
    // Clearing removes the row instead of storing an empty string, which would give a count of 1
    // here.
    EXPECT_EQ(probe().One("SELECT count(*) FROM app_state;"), "0");
}

TEST_F(ProjectRepositoryTest, AgentConfigRoundTripsEveryField) {
    Agent agent;
    // Differs from the "Coder" argument below, so a save that took its key from the record would
    // fail the lookups.
    agent.name = "ignored";
    agent.subtitle = "Writes tests";
    agent.provider = Provider::ollama;
    agent.model = "qwen3:8b";
    // The line break, semicolon and both kinds of quote must come back unchanged, which SQL text
    // pasted together from values would not manage.
    agent.system_prompt = "Be careful.\nTwo lines; 'quotes' \"too\"";
    agent.session_id = "";
    agent.local_inference = {4096, 0.25, 0.5, 20, 1000, 7, false};
    agent.local_model_digest = "sha256:abc";
    agent.checkout_path = "/ws/x";
    agent.configured = false;
    agent.updated_at = agents::domain::TimePoint(std::chrono::seconds(1700000123));
    ASSERT_TRUE(repo().SaveAgentConfig("/p", "Coder", agent, std::nullopt));

    Agent expected = agent;
    // LoadAgentConfig returns an empty name, so the expected record must have one too or the
    // comparison of whole records fails.
    expected.name.clear();  // the name is the row key, not read into the record
    EXPECT_EQ(repo().LoadAgentConfig("/p", "Coder"), expected);
    auto rows = repo().LoadAgentConfigsForProject("/p");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "Coder");
    EXPECT_EQ(rows[0].second, expected);
    EXPECT_EQ(repo().LoadAgentNamesForProject("/p"), Strings{"Coder"});
    // Fixes the stored format: the provider as its id, the time as whole seconds, and the
    // inference settings as "v1" followed by the seven values in field order, with false written
    // as 0.
    EXPECT_EQ(probe().One("SELECT provider, updated_at, local_inference FROM agent_configs;"),
              "ollama|1700000123|v1 4096 0.25 0.5 20 1000 7 0");
    // Unknown project or agent: the default record.
    EXPECT_EQ(repo().LoadAgentConfig("/p", "Nobody"), Agent{});
}

TEST_F(ProjectRepositoryTest, SshAgentIsStoredAndReadAsLocal) {
    Agent agent;
    // A provider that is not local, combined with an ssh_host: the save must override it, and the
    // column then holds "local".
    agent.provider = Provider::anthropic;
    agent.ssh_host = "pi.local";
    agent.ssh_user = "pi";
    agent.ssh_port = 2222;
    agent.ssh_identity = "/home/u/.ssh/id";
    agent.ssh_password = true;
    agent.ssh_directory = "/srv";
    agent.ssh_command = "htop";
    ASSERT_TRUE(repo().SaveAgentConfig("/p", "Remote", agent, std::nullopt));
    EXPECT_EQ(probe().One("SELECT provider, ssh_port, ssh_password FROM agent_configs;"), "local|2222|1");
    // Puts the provider back behind the repository's back, so the read is tested apart from the
    // save: a row with an SSH host loads as local even when its column says otherwise.
    probe().Exec("UPDATE agent_configs SET provider = 'anthropic';");
    Agent loaded = repo().LoadAgentConfig("/p", "Remote");
    EXPECT_EQ(loaded.provider, Provider::local);
    EXPECT_EQ(loaded.ssh_user, "pi");
    EXPECT_EQ(loaded.ssh_port, 2222);
    EXPECT_TRUE(loaded.ssh_password);
    EXPECT_EQ(loaded.ssh_command, "htop");
}

TEST_F(ProjectRepositoryTest, StoredValuesAreReadByTheMappingRules) {
    ASSERT_TRUE(repo().SaveAgentConfig("/p", "a", Agent{}, std::nullopt));
    struct Case {
        // An SQL fragment that is pasted into the UPDATE below, so it must be a valid list of
        // assignments.
        const char* set;
        Provider provider;
        bool time_set;
        bool default_inference;
    } cases[] = {
        {"provider = 'custom'", Provider::opencode, true, true},
        {"provider = 'no-such'", Provider::openai, true, true},
        {"provider = 'pi'", Provider::pi, true, true},
        {"provider = 'google', updated_at = 0", Provider::google, false, true},
        {"provider = 'meta', updated_at = -5", Provider::meta, false, true},
        {"provider = 'deepseek', local_inference = 'v1 2048 0 1 1 4096 0 0'", Provider::deepseek, true, true},
    };
    for (const auto& c : cases) {
        // Two cases assign updated_at a second time in the same SET list. SQLite uses the
        // rightmost assignment, so their 0 and -5 replace 1700000000 and load as no time. Only
        // updated_at is reset between cases; a local_inference set by one case stays for those
        // after it.
        probe().Exec(std::string("UPDATE agent_configs SET updated_at = 1700000000, ") + c.set + ";");
        Agent loaded = repo().LoadAgentConfig("/p", "a");
        EXPECT_EQ(loaded.provider, c.provider) << c.set;
        EXPECT_EQ(loaded.updated_at.has_value(), c.time_set) << c.set;
        // The stored text 'v1 2048 0 1 1 4096 0 0' also has to load as the default settings.
        EXPECT_EQ(loaded.local_inference == agents::domain::LocalInference{}, c.default_inference) << c.set;
    }
}

TEST_F(ProjectRepositoryTest, UpdateTimeIsStoredAsUnixSeconds) {
    using namespace std::chrono;
    // Both bounds are cut to whole seconds like the stored value. With a finer lower bound, a save
    // within the same second could appear to come before it.
    auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(repo().SaveAgentConfig("/p", "unset", Agent{}, std::nullopt));
    Agent old;
    // One day before the epoch. It is stored as -1, not as -86400, and negative values such as -5
    // load as no time in the mapping test above.
    old.updated_at = agents::domain::TimePoint(seconds(-86400));
    ASSERT_TRUE(repo().SaveAgentConfig("/p", "old", old, std::nullopt));
    Agent precise;
    // The 999 milliseconds are dropped, not rounded up: 1700000000.999 is stored as 1700000000.
    precise.updated_at = agents::domain::TimePoint(milliseconds(1700000000999));
    ASSERT_TRUE(repo().SaveAgentConfig("/p", "precise", precise, std::nullopt));
    auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();

    long long stored_now = std::stoll(probe().One("SELECT updated_at FROM agent_configs WHERE agent_name = 'unset';"));
    EXPECT_GE(stored_now, before);
    EXPECT_LE(stored_now, after);
    EXPECT_EQ(probe().One("SELECT updated_at FROM agent_configs WHERE agent_name = 'old';"), "-1");
    EXPECT_EQ(probe().One("SELECT updated_at FROM agent_configs WHERE agent_name = 'precise';"), "1700000000");
}

TEST_F(ProjectRepositoryTest, DefaultsFollowEligibility) {
    struct Case {
        Provider provider;
        bool eligible;
    } cases[] = {
        {Provider::openai, true},   {Provider::anthropic, true}, {Provider::deepseek, false},
        {Provider::minimax, true},  {Provider::google, false},   {Provider::opencode, true},
        {Provider::copilot, true},  {Provider::local, false},    {Provider::ollama, false},
        {Provider::meta, true},     {Provider::pi, true},
    };
    for (const auto& c : cases) {
        // Without this, a refused provider would still find the valid default of an earlier case;
        // google, for example, would see the one left by minimax.
        ASSERT_TRUE(repo().SaveAgentConfig("/p", "seed", Agent{}, false));  // clears the keys
        Agent agent;
        agent.provider = c.provider;
        // The model differs for each provider, so a default left over from another case cannot
        // match.
        agent.model = "m-" + agents::domain::ProviderId(c.provider);
        const std::string name = "agent-" + agents::domain::ProviderId(c.provider);
        // With true as the last argument, the result also reports eligibility: an ineligible
        // provider makes the whole save return false.
        EXPECT_EQ(repo().SaveAgentConfig("/p", name, agent, true), c.eligible) << name;
        auto defaults = repo().LoadAgentDefaults();
        EXPECT_EQ(defaults.valid, c.eligible) << name;
        if (c.eligible) {
            EXPECT_EQ(defaults.provider, c.provider);
            EXPECT_EQ(defaults.model, agent.model);
        } else {
            // Refused as a whole: not even the agent's name row was written.
            EXPECT_EQ(probe().One("SELECT count(*) FROM agents WHERE name = '" + name + "';"), "0");
            EXPECT_EQ(probe().One("SELECT count(*) FROM agent_configs WHERE agent_name = '" + name + "';"), "0");
        }
    }
    // Remote and unconfigured agents never become the default.
    Agent remote;
    // The provider is not the cause of this refusal: the default one is accepted in
    // SavingWithDefaultFalseClearsBothKeys.
    remote.ssh_host = "h";
    EXPECT_FALSE(repo().SaveAgentConfig("/p", "r", remote, true));
    Agent unconfigured;
    unconfigured.configured = false;
    EXPECT_FALSE(repo().SaveAgentConfig("/p", "u", unconfigured, true));
}

TEST_F(ProjectRepositoryTest, SavingWithDefaultFalseClearsBothKeys) {
    Agent agent;
    agent.model = "gpt";
    ASSERT_TRUE(repo().SaveAgentConfig("/p", "a", agent, true));
    ASSERT_TRUE(repo().LoadAgentDefaults().valid);
    // A different agent clears the default that "a" set: false removes the stored default
    // whichever agent is being saved.
    ASSERT_TRUE(repo().SaveAgentConfig("/p", "b", agent, false));
    EXPECT_FALSE(repo().LoadAgentDefaults().valid);
    EXPECT_EQ(probe().One("SELECT count(*) FROM app_state;"), "0");
    // Clearing the default touches only app_state; both agents are still listed.
    EXPECT_EQ(repo().LoadAgentNamesForProject("/p"), (Strings{"a", "b"}));
}

TEST_F(ProjectRepositoryTest, DefaultsNeedBothKeysAndAnEligibleProvider) {
    // Both keys are present, but google is not an eligible provider, so the stored pair must not
    // count.
    probe().Exec("INSERT INTO app_state VALUES ('default_agent_provider', 'google'), ('default_agent_model', 'g');");
    // Comparing with an empty AgentDefaults also shows that the rejected provider and model do not
    // leak into the result.
    EXPECT_EQ(repo().LoadAgentDefaults(), agents::domain::AgentDefaults{});
    probe().Exec("UPDATE app_state SET value = 'anthropic' WHERE key = 'default_agent_provider';");
    // Only the provider changed, so it alone decided the result above.
    EXPECT_EQ(repo().LoadAgentDefaults(), (agents::domain::AgentDefaults{true, Provider::anthropic, "g"}));
    probe().Exec("DELETE FROM app_state WHERE key = 'default_agent_model';");
    EXPECT_EQ(repo().LoadAgentDefaults(), agents::domain::AgentDefaults{});
}

TEST_F(ProjectRepositoryTest, AgentNamesNeedBothParts) {
    EXPECT_FALSE(repo().SaveAgent("", "a"));
    EXPECT_FALSE(repo().SaveAgent("/p", ""));
    EXPECT_FALSE(repo().SaveAgentConfig("/p", "", Agent{}, std::nullopt));
    EXPECT_TRUE(repo().SaveAgent("/p", "a"));
    // Saving the same pair again succeeds and adds no second row.
    EXPECT_TRUE(repo().SaveAgent("/p", "a"));
    EXPECT_EQ(probe().One("SELECT count(*) FROM agents;"), "1");
}

TEST_F(ProjectRepositoryTest, AgentNamesOrderByCreationThenName) {
    // "beta" and "alpha" share created_at 2 and go in with beta first, so only a tie-break by name
    // gives alpha first. The '/q' row has the lowest time and would lead the list if the project
    // filter were lost.
    probe().Exec("INSERT INTO agents VALUES ('/p', 'zeta', 1), ('/p', 'beta', 2), ('/p', 'alpha', 2), "
                 "('/q', 'other', 0);");
    EXPECT_EQ(repo().LoadAgentNamesForProject("/p"), (Strings{"zeta", "alpha", "beta"}));
}

// Starts each test with Planner and Coder in "/p", another Coder in "/q", a pipeline in "/p" and
// one open session per project. A failed ASSERT in SetUp makes GoogleTest skip the test body, so
// the tests can count on these rows.
class ProjectRepositoryAgentsTest : public ProjectRepositoryTest {
protected:
    void SetUp() override {
        for (const char* name : {"Planner", "Coder"}) ASSERT_TRUE(repo().SaveAgentConfig("/p", name, Agent{}, std::nullopt));
        ASSERT_TRUE(repo().SaveAgentConfig("/q", "Coder", Agent{}, std::nullopt));
        // Planner stands at positions 0 and 2 with Coder between them at 1, so a step can be told
        // apart only by its position, not by its agent name.
        ASSERT_TRUE(repo().SavePipeline({"flow", "/p", {"Planner", "Coder", "Planner"}, 10}));
        ASSERT_TRUE(repo().SaveOpenSession({"/p", "Coder", "/s/1"}));
        ASSERT_TRUE(repo().SaveOpenSession({"/q", "Coder", "/s/2"}));
    }
};

TEST_F(ProjectRepositoryAgentsTest, RenameMovesEveryReference) {
    // Created a second apart (on a loaded machine they may be): the renamed
    // agent keeps its place, after the one made before it.
    probe().Exec("UPDATE agents SET created_at = 1 WHERE name = 'Planner'; "
                 "UPDATE agents SET created_at = 2 WHERE name = 'Coder';");
    // The name is spread over agents, agent_configs, pipeline_steps and open_sessions; the checks
    // below visit each of the four.
    ASSERT_TRUE(repo().RenameAgent("/p", "Coder", "Builder"));
    EXPECT_EQ(repo().LoadAgentNamesForProject("/p"), (Strings{"Planner", "Builder"}));
    EXPECT_EQ(probe().Rows("SELECT agent_name FROM agent_configs WHERE project_path = '/p' ORDER BY 1;"),
              (Strings{"Builder", "Planner"}));
    // Only the step at position 1 changes, and both Planner steps keep their places.
    EXPECT_EQ(repo().LoadPipelinesForProject("/p").at(0).steps, (Strings{"Planner", "Builder", "Planner"}));
    EXPECT_EQ(repo().LoadOpenSessions(),
              (std::vector<ProjectRepository::OpenSession>{{"/p", "Builder", "/s/1"}, {"/q", "Coder", "/s/2"}}));
    // The other project's agent of the same name is untouched.
    EXPECT_EQ(repo().LoadAgentNamesForProject("/q"), Strings{"Coder"});
}

TEST_F(ProjectRepositoryAgentsTest, RenameRefusalsChangeNothing) {
    const Strings before = AllRows();
    // Renaming an agent to its own name counts as success, yet it must not write anything.
    EXPECT_TRUE(repo().RenameAgent("/p", "Coder", "Coder"));
    EXPECT_FALSE(repo().RenameAgent("/p", "Coder", "Planner"));  // name taken
    EXPECT_FALSE(repo().RenameAgent("/p", "Ghost", "Spirit"));   // no agents row
    EXPECT_FALSE(repo().RenameAgent("/p", "Coder", ""));
    EXPECT_FALSE(repo().RenameAgent("", "Coder", "X"));
    // One comparison covers all five calls above, so a change made by any of them shows up here.
    EXPECT_EQ(AllRows(), before);
}

TEST_F(ProjectRepositoryAgentsTest, RenameOfAConfigOnlyAgentFailsWhole) {
    // Coder's config, pipeline step and open session in "/p" are still there; only the agents row
    // is missing. The rename must then fail without moving those other rows.
    probe().Exec("DELETE FROM agents WHERE name = 'Coder' AND project_path = '/p';");
    const Strings before = AllRows();
    EXPECT_FALSE(repo().RenameAgent("/p", "Coder", "Builder"));
    EXPECT_EQ(AllRows(), before);
}

TEST_F(ProjectRepositoryAgentsTest, DeleteRemovesTheAgentButKeepsPipelines) {
    ASSERT_TRUE(repo().DeleteAgent("/p", "Coder"));
    EXPECT_EQ(repo().LoadAgentNamesForProject("/p"), Strings{"Planner"});
    EXPECT_EQ(repo().LoadAgentConfigsForProject("/p").size(), 1u);
    auto pipelines = repo().LoadPipelinesForProject("/p");
    ASSERT_EQ(pipelines.size(), 1u);
    EXPECT_EQ(pipelines[0].steps, (Strings{"Planner", "Planner"}));
    // The remaining steps are not renumbered: removing Coder at position 1 leaves 0 and 2. Readers
    // must sort by position and not expect a run without gaps.
    EXPECT_EQ(probe().Rows("SELECT position FROM pipeline_steps ORDER BY position;"), (Strings{"0", "2"}));
    EXPECT_EQ(repo().LoadOpenSessions(), (std::vector<ProjectRepository::OpenSession>{{"/q", "Coder", "/s/2"}}));
    EXPECT_EQ(repo().LoadAgentNamesForProject("/q"), Strings{"Coder"});
    EXPECT_FALSE(repo().DeleteAgent("/p", ""));
}

TEST_F(ProjectRepositoryAgentsTest, FailingStatementInsideASavepointLeavesNothingHalfWritten) {
    // Each trigger makes one statement of a multi-statement write fail after
    // earlier statements of the same write already changed rows.
    struct Case {
        // Each trigger is named boom, so the single DROP TRIGGER below fits every case.
        const char* trigger;
        std::function<bool(ProjectRepository&)> write;
    } cases[] = {
        {"CREATE TRIGGER boom BEFORE DELETE ON agents BEGIN SELECT RAISE(ABORT, 'boom'); END;",
         [](ProjectRepository& r) { return r.DeleteAgent("/p", "Coder"); }},
        {"CREATE TRIGGER boom BEFORE UPDATE ON open_sessions BEGIN SELECT RAISE(ABORT, 'boom'); END;",
         [](ProjectRepository& r) { return r.RenameAgent("/p", "Coder", "Builder"); }},
        {"CREATE TRIGGER boom BEFORE INSERT ON pipeline_steps WHEN NEW.agent_name = 'bad' "
         "BEGIN SELECT RAISE(ABORT, 'boom'); END;",
         [](ProjectRepository& r) { return r.SavePipeline({"flow", "/p", {"Coder", "bad"}, 99}); }},
        {"CREATE TRIGGER boom BEFORE DELETE ON pipeline_steps BEGIN SELECT RAISE(ABORT, 'boom'); END;",
         [](ProjectRepository& r) { return r.DeletePipeline("/p", "flow"); }},
        {"CREATE TRIGGER boom BEFORE INSERT ON agent_configs BEGIN SELECT RAISE(ABORT, 'boom'); END;",
         [](ProjectRepository& r) { return r.SaveAgentConfig("/p", "Newcomer", Agent{}, std::nullopt); }},
        {"CREATE TRIGGER boom BEFORE INSERT ON app_state BEGIN SELECT RAISE(ABORT, 'boom'); END;",
         [](ProjectRepository& r) { return r.SaveAgentConfig("/p", "Newcomer", Agent{}, true); }},
    };
    for (const auto& c : cases) {
        const Strings before = AllRows();
        // RAISE(ABORT) undoes only the statement that hit the trigger. Rows changed by earlier
        // statements of the same transaction stay, so the repository has to roll those back
        // itself.
        probe().Exec(c.trigger);
        EXPECT_FALSE(c.write(repo())) << c.trigger;
        // Dropped before the checks, so that the next case can create its own boom and the
        // app_state writes below are not stopped by the last trigger.
        probe().Exec("DROP TRIGGER boom;");
        EXPECT_EQ(AllRows(), before) << c.trigger;
        // The savepoint was closed: the next write works.
        EXPECT_TRUE(repo().SaveSelectedProjectPath("/p"));
        // Removes the key again, which leaves app_state as it was for the next case's snapshot.
        EXPECT_TRUE(repo().SaveSelectedProjectPath(""));
    }
}

TEST_F(ProjectRepositoryTest, PipelinesReadTailDefaultAndStepOrder) {
    // A tail count of 0 is stored as 0 but loads as 50, as the checks below show.
    ASSERT_TRUE(repo().SavePipeline({"b-flow", "/p", {"x", "y"}, 0}));
    ASSERT_TRUE(repo().SavePipeline({"a-flow", "/p", {}, 7}));
    // Position and insertion order now disagree: x moves from 0 to 5, y stays at 1 and z is added
    // at 10, so the steps must load as y, x, z.
    probe().Exec("INSERT INTO pipeline_steps VALUES ('/p', 'b-flow', 10, 'z');"
                 "UPDATE pipeline_steps SET position = 5 WHERE agent_name = 'x';");
    auto pipelines = repo().LoadPipelinesForProject("/p");
    ASSERT_EQ(pipelines.size(), 2u);
    // "a-flow" comes first although it was saved second. With no steps it still loads, with an
    // empty list.
    EXPECT_EQ(pipelines[0], (Pipeline{"a-flow", "/p", {}, 7}));
    EXPECT_EQ(pipelines[1], (Pipeline{"b-flow", "/p", {"y", "x", "z"}, 50}));
    EXPECT_EQ(probe().One("SELECT tail_lines FROM pipelines WHERE name = 'b-flow';"), "0");

    // Saving again replaces every step and the tail count.
    ASSERT_TRUE(repo().SavePipeline({"b-flow", "/p", {"only"}, 3}));
    EXPECT_EQ(repo().LoadPipelinesForProject("/p")[1], (Pipeline{"b-flow", "/p", {"only"}, 3}));
    ASSERT_TRUE(repo().DeletePipeline("/p", "b-flow"));
    EXPECT_EQ(repo().LoadPipelinesForProject("/p").size(), 1u);
    // "a-flow" has no steps, so a count of 0 means that deleting "b-flow" took its steps along.
    EXPECT_EQ(probe().One("SELECT count(*) FROM pipeline_steps;"), "0");
    EXPECT_FALSE(repo().SavePipeline({"", "/p", {}, 50}));
    EXPECT_FALSE(repo().SavePipeline({"n", "", {}, 50}));
}

TEST_F(ProjectRepositoryTest, OpenSessionsKeepInsertionOrderAndReplaceBySocket) {
    ASSERT_TRUE(repo().SaveOpenSession({"/p", "b", "/s/b"}));
    ASSERT_TRUE(repo().SaveOpenSession({"/p", "a", "/s/a"}));
    // A NULL socket path loads as an empty string.
    probe().Exec("INSERT INTO open_sessions VALUES ('/p', 'n', NULL);");
    using Sessions = std::vector<ProjectRepository::OpenSession>;
    EXPECT_EQ(repo().LoadOpenSessions(), (Sessions{{"/p", "b", "/s/b"}, {"/p", "a", "/s/a"}, {"/p", "n", ""}}));
    // The socket path is the key: this replaces the "/p" session on "/s/b", though project and
    // agent differ.
    ASSERT_TRUE(repo().SaveOpenSession({"/q", "c", "/s/b"}));
    ASSERT_TRUE(repo().DeleteOpenSession("/s/a"));
    auto sessions = repo().LoadOpenSessions();
    ASSERT_EQ(sessions.size(), 2u);
    // The replaced session is now last, behind the one with the NULL socket, so replacing a
    // session moves it to the end.
    EXPECT_EQ(sessions[1], (ProjectRepository::OpenSession{"/q", "c", "/s/b"}));
}

}  // namespace
}  // namespace projects::model
