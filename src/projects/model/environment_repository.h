#pragma once

#include "projects/model/environment_local.h"

#include <functional>
#include <string>

struct sqlite3;

namespace projects::model {

// environments.db: one row per checkout in local_environments. Hands out each
// checkout's host name and port block once, inside a write transaction, so
// that two checkouts (even in two processes) never share ports.
class EnvironmentRepository {
public:
    // Opens or creates the database; throws std::runtime_error on failure.
    explicit EnvironmentRepository(const std::string& path);
    ~EnvironmentRepository();
    EnvironmentRepository(const EnvironmentRepository&) = delete;
    EnvironmentRepository& operator=(const EnvironmentRepository&) = delete;

    // The stored environment of `checkout` (already canonical), or a new one
    // whose block is the first one above every stored block that `portsFree`
    // accepts. New rows have empty commands.
    LocalEnvironment GetOrCreate(const std::string& checkout, const std::string& slug,
                                 const std::function<bool(int)>& portsFree);

    // Stores the three command texts of the row that matches checkout, port
    // and host name; throws when no such row exists.
    void Save(const LocalEnvironment& environment);

    // Refused candidates after which allocation gives up, so a machine with
    // many busy ports never keeps the write lock for long.
    static constexpr int kMaxRefusedCandidates = 40;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace projects::model
