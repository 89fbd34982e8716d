#include "web_view_test_support.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/web_view.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"

namespace testsupport::webview {

void PrepareWebViewTests() {
    setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

std::string EvaluateInPage(wxWebView* view, const wxString& script, int timeout_ms) {
    auto result = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    platform::RunWebViewScript(view, script, [result](bool ok, const wxString& text) {
        result->first = true;
        if (ok) result->second = text.utf8_string();
    });
    testsupport::gui::PumpUntil([&] { return result->first; }, std::chrono::milliseconds(timeout_ms));
    return result->second;
}

}  // namespace testsupport::webview
