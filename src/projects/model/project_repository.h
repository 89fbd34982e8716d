#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/domain/agent.h"

struct sqlite3;

namespace projects::model {

// The store of projects, agents, agent configurations, pipelines, restorable
// sessions and a little application state, in state.db. Every operation is
// synchronous and reports failure through its result (false, empty, default
// record); none throws. A closed repository (failed open or migration)
// answers every call with the neutral result until Reopen succeeds. Text is
// UTF-8.
class ProjectRepository {
public:
    struct OpenSession {
        std::string project_path;
        std::string agent_name;
        std::string socket_path;
        bool operator==(const OpenSession&) const = default;
    };
    using ProjectRow = std::pair<std::string, std::string>;  // (name, path)
    using AgentConfigRow = std::pair<std::string, agents::domain::Agent>;  // (agent name, agent)

    // How long a statement waits for another connection's lock on the file.
    static constexpr int kBusyTimeoutMs = 2000;

    // Why the repository is closed.
    enum class Fault {
        None,
        Busy,     // another connection held the file while it was opened
        Newer,    // its user_version is above ours: left exactly as it was
        Shape,    // one of our tables lacks a column we use: reported, not repaired
        Failed,   // could not be opened or brought up to date
    };

    // `open_wait_ms` is how long opening waits for another connection's
    // lock; statements afterwards wait kBusyTimeoutMs.
    explicit ProjectRepository(const std::string& database_path, int open_wait_ms = kBusyTimeoutMs);
    ~ProjectRepository();
    ProjectRepository(const ProjectRepository&) = delete;
    ProjectRepository& operator=(const ProjectRepository&) = delete;

    // File of the main database; ":memory:" when there is none; empty when closed.
    std::string DatabasePath() const;
    bool IsOpen() const { return db_ != nullptr; }
    // Why opening or migrating failed (also printed on stderr); empty when the
    // database opened cleanly.
    const std::string& OpenError() const { return open_error_; }
    Fault OpenFault() const { return fault_; }
    // For Fault::Shape: the table that has another shape.
    const std::string& FaultTable() const { return fault_table_; }
    // Opens the file again when the repository is closed (the lock that kept
    // it closed may be gone, or the file mended). True when open afterwards;
    // an open repository is left as it is.
    bool Reopen(int open_wait_ms = kBusyTimeoutMs);

    std::vector<ProjectRow> ListProjects() const;
    bool AddProject(const std::string& name, const std::string& path);
    bool RemoveProject(const std::string& path);

    bool SaveSelectedProjectPath(const std::string& path);
    std::string LoadSelectedProjectPath() const;
    // The socket of the agent session whose tab was shown last; empty for none.
    bool SaveShownSession(const std::string& socket_path);
    std::string LoadShownSession() const;

    bool SaveAgent(const std::string& project_path, const std::string& agent_name);
    bool DeleteAgent(const std::string& project_path, const std::string& agent_name);
    bool RenameAgent(const std::string& project_path, const std::string& old_name,
                     const std::string& new_name);
    std::vector<std::string> LoadAgentNamesForProject(const std::string& project_path) const;

    bool SaveAgentConfig(const std::string& project_path, const std::string& agent_name,
                         const agents::domain::Agent& agent, std::optional<bool> make_default);
    agents::domain::AgentDefaults LoadAgentDefaults() const;
    bool DeleteAgentConfig(const std::string& project_path, const std::string& agent_name);
    agents::domain::Agent LoadAgentConfig(const std::string& project_path,
                                          const std::string& agent_name) const;
    std::vector<AgentConfigRow> LoadAgentConfigsForProject(const std::string& project_path) const;

    bool SavePipeline(const agents::domain::Pipeline& pipeline);
    bool DeletePipeline(const std::string& project_path, const std::string& pipeline_name);
    std::vector<agents::domain::Pipeline> LoadPipelinesForProject(const std::string& project_path) const;

    bool SaveOpenSession(const OpenSession& session);
    bool DeleteOpenSession(const std::string& socket_path);
    std::vector<OpenSession> LoadOpenSessions() const;

private:
    // One value of app_state; an empty value removes its key.
    bool SaveState(const char* key, const std::string& value);
    std::string LoadState(const char* key) const;
    void Open(int open_wait_ms);
    void Migrate();
    bool ColumnExists(const char* column) const;
    // The first existing table of ours that lacks a column we read or write
    // and the migration does not add; empty when there is none.
    std::string TableOfAnotherShape(std::string* column) const;
    void CloseWithError(Fault fault, std::string message);
    // Runs `body` inside one savepoint: released when it returns true, rolled
    // back (and released) when it returns false or throws.
    bool InSavepoint(const std::function<bool()>& body);

    std::string path_;
    sqlite3* db_ = nullptr;
    std::string open_error_;
    Fault fault_ = Fault::None;
    Fault last_fault_ = Fault::None;  // of the attempt before this one
    std::string fault_table_;
};

}  // namespace projects::model
