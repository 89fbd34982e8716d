// The agent configuration tests draw with the application's own fonts and
// icons from the built resources folder, in English.

#include "shared/language.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class AgentConfigEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
        shared::SetLanguage(shared::Language::English);
    }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new AgentConfigEnvironment);

}  // namespace
