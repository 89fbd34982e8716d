/*
 * Checks how icons are found, tinted and cached. A provider number is turned into an SVG name, the
 * file is read from the resources folder or from assets below the working folder, its colour is
 * filled in, and the bitmap bundle is kept in a cache shared by the whole process. Because of that
 * sharing, the tests compare the cache size with an earlier value or use colours of their own. The
 * logo and its widgets are checked at the end.
 */
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/app_icons.h"

#include <wx/frame.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The order matters, since the tests also pass plain numbers: 4 is google, 7 local, 8 ollama and 9
// meta.
enum class Provider { openai = 0, anthropic, deepseek, minimax, google, opencode, copilot, local, ollama, meta, pi };

// The resources variable and the working folder belong to the process, so TearDown sets both again
// for the next test.
class IconsTest : public ::testing::Test {
protected:
    void TearDown() override {
        setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
        std::filesystem::current_path(cwd_);
    }
    // Read when the fixture is built, before a test body can change the folder.
    std::filesystem::path cwd_ = std::filesystem::current_path();
};

TEST_F(IconsTest, TintingTexts) {
    const wxString svg = R"(<svg fill="currentColor" height="1em" width="1em" viewBox="0 0 24 24"><path/></svg>)";
    // SVG fill takes the opaque colour, so the alpha goes into a separate opacity: 128 / 255 =
    // 0.5020. The em sizes become the 24 of the view box.
    EXPECT_EQ(ui::TintProviderSvg(svg, wxColour(0x12, 0xAB, 0xEF, 128)),
              R"(<svg opacity="0.5020" fill="#12ABEF" height="24" width="24" viewBox="0 0 24 24"><path/></svg>)");
    EXPECT_EQ(ui::TintProviderSvg(svg, wxColour(1, 2, 3)),
              R"(<svg opacity="1.0000" fill="#010203" height="24" width="24" viewBox="0 0 24 24"><path/></svg>)");
    EXPECT_NE(ui::DeviceIconSvg(false, wxColour(0x20, 0x30, 0x40)).Find("stroke=\"#203040\""), wxNOT_FOUND);
    // With true the icon keeps colours of its own and ignores the tint.
    EXPECT_EQ(ui::DeviceIconSvg(true, wxColour(0x20, 0x30, 0x40)).Find("#203040"), wxNOT_FOUND);
    EXPECT_NE(ui::DeviceIconSvg(true, *wxBLACK).Find("#df3264"), wxNOT_FOUND);
}

TEST_F(IconsTest, ProviderNamesAndShippedFiles) {
    EXPECT_EQ(ui::ProviderIconName(4), "gemini");
    EXPECT_EQ(ui::ProviderIconName(8), "gemini");
    // Number 7 has no file name, yet the loop below still gets an icon for it, as it is built in;
    // 11 lies past the last provider.
    EXPECT_EQ(ui::ProviderIconName(7), "");
    EXPECT_EQ(ui::ProviderIconName(11), "");
    for (int p = 0; p <= 10; ++p) {
        wxBitmapBundle icon = ui::LoadProviderIcon(p, wxColour(200, 200, 200), 18);
        EXPECT_TRUE(icon.IsOk()) << p;
        if (icon.IsOk()) {
            EXPECT_EQ(icon.GetDefaultSize(), wxSize(18, 18)) << p;
        }
    }
    EXPECT_TRUE(ui::LoadProviderIcon(Provider::ollama, *wxWHITE, 16).IsOk());
    EXPECT_TRUE(ui::LoadDeviceIcon(true, *wxWHITE, 16).IsOk());
    EXPECT_FALSE(ui::LoadDeviceIcon(true, *wxWHITE, 0).IsOk());
}

TEST_F(IconsTest, CacheHitsRefusalsAndEviction) {
    const std::size_t before = ui::ProviderIconCacheSize();
    EXPECT_FALSE(ui::LoadProviderIcon(0, *wxWHITE, 0).IsOk());
    EXPECT_FALSE(ui::LoadProviderIcon(11, *wxWHITE, 16).IsOk());
    EXPECT_FALSE(ui::LoadProviderIcon(-1, *wxWHITE, 16).IsOk());
    // A refused request must not take up a place in the cache.
    EXPECT_EQ(ui::ProviderIconCacheSize(), before);

    wxBitmapBundle first = ui::LoadProviderIcon(1, wxColour(1, 1, 1), 17);
    wxBitmapBundle again = ui::LoadProviderIcon(1, wxColour(1, 1, 1), 17);
    // Compares the shared data and not the pixels, so it holds only if the second call returned
    // the stored bundle.
    EXPECT_TRUE(first.IsSameAs(again));

    // Fill to the bound with distinct colours of the built-in local icon,
    // then one more empties it before storing.
    for (int i = 0; ui::ProviderIconCacheSize() < 256; ++i) ui::LoadProviderIcon(7, wxColour(i % 256, i / 256, 9), 16);
    // The loop stops on the cache size and not on a count, because earlier tests may have left
    // entries behind.
    EXPECT_EQ(ui::ProviderIconCacheSize(), 256u);
    // A new key, so it cannot be a hit. The size drops to 1 because the whole cache is emptied,
    // not just its oldest entry.
    ui::LoadProviderIcon(7, wxColour(250, 250, 250, 3), 16);
    EXPECT_EQ(ui::ProviderIconCacheSize(), 1u);
}

TEST_F(IconsTest, FilesFromTheWorkingFoldersAssetsAndMissingOnes) {
    testsupport::TempDir emptyResources, work;
    // Both places are empty now, so nothing can be found. The colour and size used below appear in
    // no other test, so the cache cannot answer either.
    setenv("BRISQUEL_RESOURCES_DIR", emptyResources.str().c_str(), 1);
    std::filesystem::current_path(work.path());
    const std::size_t before = ui::ProviderIconCacheSize();
    EXPECT_FALSE(ui::LoadProviderIcon(9, wxColour(3, 4, 5), 20).IsOk());
    EXPECT_EQ(ui::ProviderIconCacheSize(), before);  // a later file is still found
    EXPECT_FALSE(ui::LoadAppLogoBitmap(32).IsOk());

    testsupport::WriteFile(work / "assets" / "providers" / "meta.svg",
                           R"(<svg xmlns="http://www.w3.org/2000/svg" width="1em" height="1em" viewBox="0 0 24 24">)"
                           R"(<rect width="24" height="24" fill="currentColor"/></svg>)");
    wxBitmapBundle icon = ui::LoadProviderIcon(9, wxColour(3, 4, 5), 20);
    ASSERT_TRUE(icon.IsOk());
    // The rectangle fills the whole view box, so the centre pixel has exactly the tint, away from
    // smoothed edges.
    wxImage image = icon.GetBitmap(wxSize(20, 20)).ConvertToImage();
    EXPECT_EQ(image.GetWidth(), 20);
    EXPECT_EQ(image.GetRed(10, 10), 3);
    EXPECT_EQ(image.GetBlue(10, 10), 5);

    std::filesystem::copy_file(testsupport::BinDir() / "resources" / "logo-vorrelin.png",
                               work / "assets" / "logo-vorrelin.png");
    wxBitmap logo = ui::LoadAppLogoBitmap(32);
    ASSERT_TRUE(logo.IsOk());
    EXPECT_EQ(logo.GetSize(), wxSize(32, 32));
}

TEST_F(IconsTest, LogoWidget) {
    // The frame is never shown; the bitmap and the minimum sizes are set on construction.
    // Destroying it also deletes both child widgets.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "logo");
    auto* logo = new ui::AppLogo(frame, 64);
    EXPECT_TRUE(logo->Bitmap().IsOk());
    EXPECT_EQ(logo->GetMinSize(), wxSize(64, 64));
    auto* mascot = new ui::VandrelIcon(frame);
    EXPECT_EQ(mascot->GetMinSize(), wxSize(48, 48));
    frame->Destroy();
}

}  // namespace
