#pragma once

#include "projects/model/environment_repository.h"
#include "shared/core/process_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace environment_test {

// Runs git in `dir` and fails the test when it does not succeed.
inline std::string Git(const std::filesystem::path& dir, std::vector<std::string> args) {
    std::vector<std::string> argv{"git", "-C", dir.string(), "-c", "user.name=Test", "-c", "user.email=t@example.com",
                                  "-c", "commit.gpgsign=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    shared::core::ProcessOptions options;
    options.merge_stderr = true;
    shared::core::ProcessResult result = shared::core::RunProcess(argv, options);
    EXPECT_TRUE(result.Succeeded()) << result.out;
    return result.out;
}

// A repository on branch main with one commit.
inline void MakeRepository(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    Git(dir, {"init", "-q", "-b", "main"});
    testsupport::WriteFile(dir / "README", "hello\n");
    Git(dir, {"add", "README"});
    Git(dir, {"commit", "-q", "-m", "first"});
}

// Makes `first` the port of the next environment created under `root` (the
// folder an EnvironmentService keeps its database in), in place of the
// fixed first block that every test run on this computer would share: an
// earlier environment, of a checkout that is gone, holds the block below.
inline void NextEnvironmentPortsAt(const std::filesystem::path& root, int first) {
    ASSERT_GT(first, 0) << "no free block of ports";
    std::filesystem::create_directories(root);
    const std::string database = (root / "environments.db").string();
    projects::model::EnvironmentRepository created(database);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    const std::string insert =
        "INSERT INTO local_environments(checkout, hostname, port) VALUES('/gone', "
        "'gone.localhost', " +
        std::to_string(first - 10) + ")";
    EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

inline std::string ThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no exception>";
}

}  // namespace environment_test
