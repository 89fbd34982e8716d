// The new agent tests draw with the application's own fonts from the built
// resources folder, in English.

#include "shared/language.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class NewAgentEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
        shared::SetLanguage(shared::Language::English);
    }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new NewAgentEnvironment);

}  // namespace
