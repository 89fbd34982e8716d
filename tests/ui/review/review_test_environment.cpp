// The review window draws with the application's own fonts from the built
// resources folder.

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/phosphor.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ReviewResources : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
        shared::SetLanguage(shared::Language::Spanish);  // the window stays English regardless
        shared::InitializeFonts();
        shared::phosphor::Load();
    }
};

[[maybe_unused]] ::testing::Environment* const kResources =
    ::testing::AddGlobalTestEnvironment(new ReviewResources);

}  // namespace
