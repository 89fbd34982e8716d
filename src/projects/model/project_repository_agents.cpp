// Agents and their configurations in state.db.
#include <sqlite3.h>

#include <chrono>

#include "agents/domain/default_eligibility.h"
#include "projects/model/project_repository.h"
#include "shared/model/sqlite_statement.h"

namespace projects::model {

using shared::model::SqliteExec;
using shared::model::SqliteStatement;
namespace {

using agents::domain::Agent;
using agents::domain::AgentDefaults;
using agents::domain::Provider;

// The seventeen value columns, in the order both loaders read them.
constexpr const char* kValueColumns =
    "provider, model, subtitle, system_prompt, updated_at, ssh_host, ssh_user, ssh_identity, "
    "ssh_directory, ssh_command, ssh_port, ssh_password, local_inference, local_model_digest, "
    "checkout_path, configured, session_id";

// Turns the provider text of a row back into the enum by comparing it with each ProviderId in
// turn. The stored word "custom" is handled first and reads as opencode.
Provider ProviderFromStoredText(const std::string& text) {
    if (text == "custom") return Provider::opencode;
    for (int value = 0; value < agents::domain::kProviderCount; ++value) {
        auto provider = static_cast<Provider>(value);
        if (agents::domain::ProviderId(provider) == text) return provider;
    }
    // Text that matches no id falls back to openai, so a row with an unknown provider still loads
    // instead of failing. LoadAgentDefaults is stricter and has no such fallback.
    return Provider::openai;
}

// Fills an agent from the seventeen value columns starting at `first`.
Agent ReadAgent(const SqliteStatement& row, int first) {
    Agent agent;
    // Copies a text column only when it is not NULL, so a NULL leaves the field at the value a new
    // Agent starts with.
    auto text = [&](int offset, std::string& field) {
        if (auto value = row.OptionalText(first + offset)) field = *value;
    };
    if (auto provider = row.OptionalText(first + 0)) agent.provider = ProviderFromStoredText(*provider);
    text(1, agent.model);
    text(2, agent.subtitle);
    text(3, agent.system_prompt);
    // Only a positive number of seconds counts as a time. Zero, and the -1 that StoredUpdateTime
    // writes for times before the epoch, leave updated_at unset.
    if (std::int64_t seconds = row.Int(first + 4); seconds > 0)
        agent.updated_at = agents::domain::TimePoint(std::chrono::seconds(seconds));
    text(5, agent.ssh_host);
    text(6, agent.ssh_user);
    text(7, agent.ssh_identity);
    text(8, agent.ssh_directory);
    text(9, agent.ssh_command);
    agent.ssh_port = static_cast<int>(row.Int(first + 10));
    agent.ssh_password = row.Int(first + 11) != 0;
    if (auto encoded = row.OptionalText(first + 12))
        agent.local_inference = agents::domain::LocalInference::Decode(*encoded);
    text(13, agent.local_model_digest);
    text(14, agent.checkout_path);
    agent.configured = row.Int(first + 15) != 0;
    text(16, agent.session_id);
    // An ssh host overrides whatever the provider column says. SaveAgentConfig applies the same
    // rule when it writes, so this also covers rows whose two columns disagree. It has to run
    // after both fields are read.
    if (!agent.ssh_host.empty()) agent.provider = Provider::local;
    return agent;
}

// Gives the whole seconds to store for updated_at, using the current time when the agent has none;
// the agent itself is not changed. For example 1999 ms is stored as 1. A time before the epoch
// becomes -1, because plain division would turn -500 ms into 0.
std::int64_t StoredUpdateTime(const Agent& agent) {
    using namespace std::chrono;
    auto time = agent.updated_at.value_or(system_clock::now());
    auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
    if (millis < 0) return -1;
    return millis / 1000;
}

}  // namespace

// Adds the agent if it is new. A row that already exists is ignored and still counts as success,
// so its created_at, and with it its place in LoadAgentNamesForProject, stays the same.
// SaveAgentConfig relies on this to be able to call it on every save.
bool ProjectRepository::SaveAgent(const std::string& project_path, const std::string& agent_name) {
    if (!db_ || project_path.empty() || agent_name.empty()) return false;
    return SqliteStatement(db_,
                           "INSERT OR IGNORE INTO agents (project_path, name, created_at) "
                           "VALUES (?, ?, CAST(strftime('%s', 'now') AS INTEGER));")
        .Bind(1, project_path)
        .Bind(2, agent_name)
        .Done();
}

// Removes the agent together with the sessions, pipeline steps and configuration that refer to it
// by name. An agent that does not exist is no failure, since a DELETE that matches no row still
// completes. The pipelines themselves stay, possibly with no steps left.
bool ProjectRepository::DeleteAgent(const std::string& project_path, const std::string& agent_name) {
    if (!db_ || project_path.empty() || agent_name.empty()) return false;
    // The savepoint makes the four deletes one unit: if one fails, the earlier ones are undone.
    // Removing steps can leave gaps in the positions, such as 0 and 2 after step 1 goes.
    // LoadPipelinesForProject only sorts by position, so the order of the rest survives.
    return InSavepoint([&] {
        const char* statements[] = {
            "DELETE FROM open_sessions WHERE project_path = ? AND agent_name = ?;",
            "DELETE FROM pipeline_steps WHERE project_path = ? AND agent_name = ?;",
            "DELETE FROM agent_configs WHERE project_path = ? AND agent_name = ?;",
            "DELETE FROM agents WHERE project_path = ? AND name = ?;",
        };
        // Each statement takes the project path first and the agent name second, which is what
        // lets one loop bind them all. A statement added to the list must keep that order.
        for (const char* sql : statements)
            if (!SqliteStatement(db_, sql).Bind(1, project_path).Bind(2, agent_name).Done()) return false;
        return true;
    });
}

// Renames the agent and carries the new name into the three tables that store it as text. Without
// those updates the configuration, pipeline steps and sessions would still point to the old name.
bool ProjectRepository::RenameAgent(const std::string& project_path, const std::string& old_name,
                                    const std::string& new_name) {
    if (!db_ || project_path.empty() || old_name.empty() || new_name.empty()) return false;
    // Equal names succeed at once, without a check that the agent exists.
    if (old_name == new_name) return true;
    return InSavepoint([&] {
        SqliteStatement agents(db_, "UPDATE agents SET name = ? WHERE project_path = ? AND name = ?;");
        agents.Bind(1, new_name).Bind(2, project_path).Bind(3, old_name);
        // Exactly one agent row must have changed; zero means the old name is unknown, and the
        // rename is given up. The count belongs to the latest write on the connection, so it has
        // to be read before the next UPDATE runs.
        if (!agents.Done() || sqlite3_changes(db_) != 1) return false;
        const char* statements[] = {
            "UPDATE agent_configs SET agent_name = ? WHERE project_path = ? AND agent_name = ?;",
            "UPDATE pipeline_steps SET agent_name = ? WHERE project_path = ? AND agent_name = ?;",
            "UPDATE open_sessions SET agent_name = ? WHERE project_path = ? AND agent_name = ?;",
        };
        // The number of changed rows is not checked here, because an agent may have no
        // configuration, pipeline step or open session.
        for (const char* sql : statements)
            if (!SqliteStatement(db_, sql).Bind(1, new_name).Bind(2, project_path).Bind(3, old_name).Done())
                return false;
        return true;
    });
}

std::vector<std::string> ProjectRepository::LoadAgentNamesForProject(const std::string& project_path) const {
    std::vector<std::string> names;
    if (!db_) return names;
    // created_at has a resolution of one second, so the name settles the order of agents added
    // within the same second.
    SqliteStatement select(db_, "SELECT name FROM agents WHERE project_path = ? ORDER BY created_at, name;");
    select.Bind(1, project_path);
    while (select.Row())
        if (auto name = select.OptionalText(0)) names.push_back(*name);
    return names;
}

// Writes the agent row, its configuration and, on request, the application-wide default as one
// unit. make_default has three states: unset leaves the stored default alone, false removes it,
// and true replaces it with this agent's provider and model.
bool ProjectRepository::SaveAgentConfig(const std::string& project_path, const std::string& agent_name,
                                        const Agent& agent, std::optional<bool> make_default) {
    if (!db_) return false;
    // Refused before anything is written: the whole save would roll back anyway.
    if (make_default == true && !agents::domain::EligibleAsDefault(agent)) return false;
    return InSavepoint([&] {
        // The agent row comes first, and this call also turns away an empty path or name. Since it
        // runs inside the savepoint, a newly added agent disappears again if the configuration
        // cannot be written.
        if (!SaveAgent(project_path, agent_name)) return false;
        // An agent with an ssh host is stored as local whatever its provider field says. The same
        // text goes into the configuration and into the default below, so the two agree.
        const std::string provider =
            agents::domain::ProviderId(agent.ssh_host.empty() ? agent.provider : Provider::local);
        // Inserts a new row or overwrites every value column of the existing one; nothing of the
        // old configuration is merged. A new column has to be added to the column list, the
        // placeholders, the update list, the binds, kValueColumns and ReadAgent together.
        SqliteStatement upsert(
            db_,
            "INSERT INTO agent_configs (project_path, agent_name, provider, model, subtitle, "
            "system_prompt, updated_at, ssh_host, ssh_user, ssh_identity, ssh_directory, ssh_command, "
            "ssh_port, ssh_password, local_inference, local_model_digest, checkout_path, configured, "
            "session_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(project_path, agent_name) DO UPDATE SET provider = excluded.provider, "
            "model = excluded.model, subtitle = excluded.subtitle, "
            "system_prompt = excluded.system_prompt, updated_at = excluded.updated_at, "
            "ssh_host = excluded.ssh_host, ssh_user = excluded.ssh_user, "
            "ssh_identity = excluded.ssh_identity, ssh_directory = excluded.ssh_directory, "
            "ssh_command = excluded.ssh_command, ssh_port = excluded.ssh_port, "
            "ssh_password = excluded.ssh_password, local_inference = excluded.local_inference, "
            "local_model_digest = excluded.local_model_digest, "
            "checkout_path = excluded.checkout_path, configured = excluded.configured, "
            "session_id = excluded.session_id;");
        // Two key columns come before the values, and indexes start at 1, so a value's bind index
        // is its ReadAgent offset plus 3. ssh_port has offset 10 and is bound at 13; session_id
        // has offset 16 and is bound at 19.
        upsert.Bind(1, project_path)
            .Bind(2, agent_name)
            .Bind(3, provider)
            .Bind(4, agent.model)
            .Bind(5, agent.subtitle)
            .Bind(6, agent.system_prompt)
            .Bind(7, StoredUpdateTime(agent))
            .Bind(8, agent.ssh_host)
            .Bind(9, agent.ssh_user)
            .Bind(10, agent.ssh_identity)
            .Bind(11, agent.ssh_directory)
            .Bind(12, agent.ssh_command)
            .Bind(13, static_cast<std::int64_t>(agent.ssh_port))
            .Bind(14, static_cast<std::int64_t>(agent.ssh_password ? 1 : 0))
            .Bind(15, agent.local_inference.Encode())
            .Bind(16, agent.local_model_digest)
            .Bind(17, agent.checkout_path)
            .Bind(18, static_cast<std::int64_t>(agent.configured ? 1 : 0))
            .Bind(19, agent.session_id);
        if (!upsert.Done()) return false;
        // This tests whether the optional holds a value at all, not whether the value is true.
        if (!make_default) return true;
        // Clears the default without looking at which agent set it.
        if (!*make_default)
            return SqliteExec(db_,
                              "DELETE FROM app_state WHERE key IN "
                              "('default_agent_provider', 'default_agent_model');");
        // Both keys are written by one statement, so a provider is never stored without its model.
        // LoadAgentDefaults needs the pair.
        return SqliteStatement(db_,
                               "INSERT INTO app_state (key, value) VALUES "
                               "('default_agent_provider', ?), ('default_agent_model', ?) "
                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value;")
            .Bind(1, provider)
            .Bind(2, agent.model)
            .Done();
    });
}

AgentDefaults ProjectRepository::LoadAgentDefaults() const {
    AgentDefaults defaults;
    if (!db_) return defaults;
    // Joins the two keys into a single row. If either is missing there is no row, and the caller
    // gets the untouched default record.
    SqliteStatement select(db_,
                           "SELECT p.value, m.value FROM app_state p JOIN app_state m "
                           "ON p.key = 'default_agent_provider' AND m.key = 'default_agent_model';");
    if (!select.Row()) return defaults;
    const std::string provider_text = select.Text(0);
    // Only a provider that is still eligible is accepted. Any other stored text leaves the record
    // as it was constructed, and the model is then not read either.
    for (Provider provider : agents::domain::kDefaultEligibleProviders) {
        if (agents::domain::ProviderId(provider) == provider_text) {
            defaults.valid = true;
            defaults.provider = provider;
            defaults.model = select.Text(1);
            break;
        }
    }
    return defaults;
}

// Removes only the configuration; the row in agents stays, so the name is still listed.
// LoadAgentConfig then returns a default Agent for it.
bool ProjectRepository::DeleteAgentConfig(const std::string& project_path, const std::string& agent_name) {
    if (!db_) return false;
    return SqliteStatement(db_, "DELETE FROM agent_configs WHERE project_path = ? AND agent_name = ?;")
        .Bind(1, project_path)
        .Bind(2, agent_name)
        .Done();
}

// Returns a default Agent both when the repository is closed and when there is no such row, so the
// result alone does not tell a caller which of these happened.
Agent ProjectRepository::LoadAgentConfig(const std::string& project_path, const std::string& agent_name) const {
    if (!db_) return {};
    SqliteStatement select(db_, std::string("SELECT ") + kValueColumns +
                                    " FROM agent_configs WHERE project_path = ? AND agent_name = ? LIMIT 1;");
    select.Bind(1, project_path).Bind(2, agent_name);
    if (!select.Row()) return {};
    return ReadAgent(select, 0);
}

std::vector<ProjectRepository::AgentConfigRow> ProjectRepository::LoadAgentConfigsForProject(
    const std::string& project_path) const {
    std::vector<AgentConfigRow> rows;
    if (!db_) return rows;
    // The name takes column 0 and moves the value columns up by one, hence the start at 1 in
    // ReadAgent below: provider is column 1 and session_id column 17.
    SqliteStatement select(db_, std::string("SELECT agent_name, ") + kValueColumns +
                                    " FROM agent_configs WHERE project_path = ? ORDER BY agent_name;");
    select.Bind(1, project_path);
    while (select.Row()) {
        auto name = select.OptionalText(0);
        if (!name) continue;
        rows.emplace_back(*name, ReadAgent(select, 1));
    }
    return rows;
}

}  // namespace projects::model
