// Every ui test draws with the application's own fonts from the built
// resources folder.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class UiResources : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
    }
};

[[maybe_unused]] ::testing::Environment* const kResources = ::testing::AddGlobalTestEnvironment(new UiResources);

}  // namespace
