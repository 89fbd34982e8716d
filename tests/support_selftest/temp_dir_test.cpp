/*
 * Checks that a test starts with an existing, empty HOME and that TempDir deletes its tree on
 * destruction.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(TestSupport, EachTestHasItsOwnEmptyHome) {
    const char* home = std::getenv("HOME");
    // Stops on null, which the path conversions below cannot take.
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(home));
    EXPECT_TRUE(std::filesystem::is_empty(home));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home) / ".tamberlode"));
}

TEST(TestSupport, TempDirIsRemovedWithItsContents) {
    // Outlives the inner scope, so the path can be checked after dir's destructor has run.
    std::filesystem::path kept;
    {
        testsupport::TempDir dir;
        kept = dir.path();
        testsupport::WriteFile(dir / "a/b/c.txt", "hello");
        EXPECT_EQ(testsupport::ReadFile(dir / "a/b/c.txt"), "hello");
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}
