/*
 * Checks the icon font's two halves: which glyph a file name gets, and where Load looks for the
 * font. The fixture changes the working folder and an environment variable, both process-wide, and
 * restores the folder and clears the variable afterwards. Each load test compares the complete
 * message on stderr, which names the path that was used.
 */
#include "shared/phosphor.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

namespace phosphor = shared::phosphor;

TEST(Phosphor, ExtensionTable) {
    EXPECT_EQ(phosphor::ExtensionTable().size(), 72u);
    // Case is ignored, and names without a known extension get 0xE230. A dot in a folder name does
    // not count, so /src/v1.2/Makefile is a name without extension, while .env is treated as
    // having one.
    struct Case {
        const char* name;
        int codepoint;
    } cases[] = {
        {"main.CPP", 0xEB2E},          {"archive.tar.gz", 0xE958},   {"Makefile", 0xE230},
        {"notes.", 0xE230},            {"report.docx", 0xEB1E},      {"report.odt", 0xE230},
        {"a.c", 0xEB32},               {"x.h", 0xEB2E},              {"README.md", 0xED50},
        {"data.CSV", 0xEB1C},          {"run.zsh", 0xE914},          {"pic.jpeg", 0xEA24},
        {"/src/v1.2/Makefile", 0xE230}, {"/home/u/.env", 0xE23A},    {"", 0xE230},
        {"icon.svg", 0xED08},          {"song.flac", 0xEA20},        {"a.txt", 0xEB35},
    };
    for (const Case& c : cases) EXPECT_EQ(phosphor::CodepointForExtension(c.name), c.codepoint) << c.name;
}

// Runs Load() from a scratch working folder with the resources folder
// pointed at `resources`, and returns what it printed.
class PhosphorLoad : public ::testing::Test {
protected:
    void SetUp() override { previous_ = std::filesystem::current_path(); }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        unsetenv("BRISQUEL_RESOURCES_DIR");
    }
    // Capturing starts right before Load and ends right after it, so the returned text holds only
    // what Load printed.
    std::string LoadFrom(const std::filesystem::path& resources, bool* result) {
        setenv("BRISQUEL_RESOURCES_DIR", resources.c_str(), 1);
        std::filesystem::current_path(work_.path());
        ::testing::internal::CaptureStderr();
        *result = phosphor::Load();
        return ::testing::internal::GetCapturedStderr();
    }
    std::filesystem::path previous_;
    testsupport::TempDir work_;
    testsupport::TempDir empty_;
};

TEST_F(PhosphorLoad, MissingEverywhere) {
    // The flag starts as the opposite of what is expected, so a pass shows that Load's result
    // really reached it.
    bool loaded = true;
    EXPECT_EQ(LoadFrom(empty_.path(), &loaded), "[font] Phosphor.ttf not found in any candidate path\n");
    EXPECT_FALSE(loaded);
}

TEST_F(PhosphorLoad, FoundInTheWorkingFoldersAssets) {
    std::filesystem::create_directories(work_ / "assets" / "fonts");
    // With an empty resources folder, only this copy can be found. The message gives the path
    // relative to the working folder, as it was tried.
    std::filesystem::copy_file(testsupport::BinDir() / "resources" / "Phosphor.ttf",
                               work_ / "assets" / "fonts" / "Phosphor.ttf");
    bool loaded = false;
    EXPECT_EQ(LoadFrom(empty_.path(), &loaded), "[font] Phosphor loaded from assets/fonts/Phosphor.ttf\n");
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(phosphor::Available());
}

TEST_F(PhosphorLoad, FoundInTheResourcesFolder) {
    bool loaded = false;
    auto resources = testsupport::BinDir() / "resources";
    EXPECT_EQ(LoadFrom(resources, &loaded),
              "[font] Phosphor loaded from " + (resources / "Phosphor.ttf").string() + "\n");
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(phosphor::Available());
    // Building a font by face name proves more than the message: the toolkit must really know the
    // face after the load.
    wxFont font = phosphor::Font(14);
    EXPECT_EQ(font.GetFaceName(), "Phosphor");
}

}  // namespace
