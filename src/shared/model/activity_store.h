#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace shared::model {

// One execution of an agent. Times are milliseconds since the Unix epoch;
// `ended` is 0 while the run is open.
struct ActivityRun {
    std::string id;
    std::string owner;
    std::string provider;
    std::string model;
    std::string directory;
    std::string status;
    std::string capture;
    long long started = 0;
    long long ended = 0;
};

// One timestamped record of a run. `id` 0 means "no event".
struct ActivityEvent {
    long long id = 0;
    long long timestamp = 0;
    std::string run;
    std::string actor;
    std::string kind;
    std::string title;
    std::string payload;  // arbitrary bytes
};

// Per-user history of agent activity in one SQLite file: owners (an agent
// within a project), runs and events. Several processes write the same file
// (write-ahead journal, 2 s busy timeout). Never throws: every operation
// reports through its result and leaves a message in LastError().
// One object is used by one thread.
class ActivityStore {
public:
    explicit ActivityStore(const std::string& path);
    ~ActivityStore();
    ActivityStore(const ActivityStore&) = delete;
    ActivityStore& operator=(const ActivityStore&) = delete;

    static long long Now();
    // 32 lower-case hexadecimal digits from /dev/urandom.
    static std::string Identifier();

    // Id of the active owner (project, name), created when missing; empty on failure.
    std::string Owner(const std::string& project, const std::string& name);
    bool Rename(const std::string& project, const std::string& name, const std::string& newName);
    bool Retire(const std::string& project, const std::string& name);
    bool Begin(const ActivityRun& run);
    bool Append(const std::string& run, const std::string& kind, const std::string& title,
                const std::string& payload, const std::string& actor, const std::string& eventKey);
    bool Finish(const std::string& run, const std::string& status, int exitCode);
    // The owner's runs, newest first (at most 200).
    std::vector<ActivityRun> Runs(const std::string& owner);
    // The owner's events, newest first, without payloads. Empty run/kind and
    // beforeId 0 mean "any"; limit is clamped to 1..200.
    std::vector<ActivityEvent> Events(const std::string& owner, const std::string& run,
                                      const std::string& kind, long long beforeId, int limit);
    // One event with its payload; the all-zero event when there is none.
    ActivityEvent Read(long long id);

    bool IsOpen() const { return db_ != nullptr; }
    const std::string& Path() const { return path_; }
    const std::string& LastError() const { return error_; }

private:
    bool Open();
    bool Usable();
    bool Fail(const std::string& message);
    bool FailSqlite();

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string error_;
};

}  // namespace shared::model
