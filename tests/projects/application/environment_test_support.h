#pragma once

#include "shared/core/process_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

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

inline std::string ThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no exception>";
}

}  // namespace environment_test
