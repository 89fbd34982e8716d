// The terminals' web process with a terminal extension whose engine lacks the
// private collection functions it uses (a build of the extension that looks
// them up under names no library exports): the extension loads, answers a
// request for a collection as not handled, and the terminals go on drawing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/web_view.h"
#include "support/temp_dir.h"
#include "terminal_view_fixture.h"
#include "web_view_test_support.h"

namespace ui {
namespace {

using namespace ui::test;

constexpr const char* kModuleName = "libterminal_extension_without_collections.so";

// Whether a started web process of this test has the extension loaded.
bool ExtensionLoaded() {
    for (pid_t pid : testsupport::webview::StartedWebProcesses())
        if (testsupport::ReadFile("/proc/" + std::to_string(pid) + "/maps").find(kModuleName) != std::string::npos)
            return true;
    return false;
}

struct Collection {
    bool answered = false;
    bool ok = true;
};

// Asks the view's web process for a collection and waits for the answer.
Collection Collect(TerminalWebView* view, platform::GarbageCollection kind) {
    auto result = std::make_shared<Collection>();
    platform::CollectWebViewGarbage(view->GetWebView(), kind, [result](bool ok, double) {
        result->answered = true;
        result->ok = ok;
    });
    PumpUntil([&] { return result->answered; }, 10000);
    return *result;
}

TEST(TerminalExtensionTest, WithoutTheEnginesCollectionFunctionsTerminalsKeepDrawing) {
    testsupport::webview::PrepareWebViewTests();
    // The extensions folder is found beside the resources folder.
    testsupport::TempDir dir;
    std::filesystem::create_directory_symlink(testsupport::BinDir() / "resources", dir / "resources");
    std::filesystem::create_directory_symlink(EXTENSION_WITHOUT_COLLECTIONS_DIR, dir / "web-extensions");
    setenv("BRISQUEL_RESOURCES_DIR", (dir / "resources").c_str(), 1);

    CountingView f;
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? "" : f.failures[0].utf8_string());
    ASSERT_TRUE(ExtensionLoaded()) << "the terminals' web process did not load " << kModuleName;
    ASSERT_TRUE(f.WriteAndWait("before-collection\r\n"));

    // The process collects on its own a few seconds after its pages' output stops.
    PumpFor(4000);
    // And on request: not handled, of either kind.
    const Collection recent = Collect(f.view, platform::GarbageCollection::Recent);
    const Collection full = Collect(f.view, platform::GarbageCollection::Full);
    EXPECT_TRUE(recent.answered && !recent.ok);
    EXPECT_TRUE(full.answered && !full.ok);

    ASSERT_TRUE(f.WriteAndWait("after-collection\r\n")) << "the page took no more output";
    const std::string drawn = testsupport::webview::DrawnText(f.view->GetWebView());
    EXPECT_NE(drawn.find("before-collection"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("after-collection"), std::string::npos) << drawn;
    PumpFor(500);
    EXPECT_TRUE(f.failures.empty()) << f.failures[0].utf8_string();
    EXPECT_TRUE(ExtensionLoaded());
}

}  // namespace
}  // namespace ui
