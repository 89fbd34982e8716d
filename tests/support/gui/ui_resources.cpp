// Window tests draw with the application's own fonts and icon font from the
// built resources folder, in English. Compiled into each window test binary
// (a static library would drop the unreferenced registration).

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/phosphor.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class UiResources : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
        shared::SetLanguage(shared::Language::English);
        shared::InitializeFonts();
        shared::phosphor::Load();
    }
};

[[maybe_unused]] ::testing::Environment* const kResources =
    ::testing::AddGlobalTestEnvironment(new UiResources);

}  // namespace
