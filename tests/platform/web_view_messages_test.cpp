// A page's messages to a registered handler, by its short name or through
// window.webkit.messageHandlers, arrive as the toolkit's script message
// events; a second registration of the name is refused without doubling
// them; once removed, the page can no longer post to it.

#include "platform/web_view.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/webview.h>

#include "support/gui/gui_test.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpUntil;

// Holds copies of what one event carried, since the event itself is gone once its handler returns.
struct Received {
    wxString text, url, handler;
};

TEST(WebViewMessages, ArriveAsScriptMessageEventsUntilTheHandlerIsRemoved) {
    // The last argument 0 keeps a value already set in the environment. Both are set before the
    // web view is created, so that WebKit can find them when it starts.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    testsupport::TempDir dir("messages");
    // Posts a string with non-ASCII characters, an object and a number, by both routes, while the
    // page is still loading.
    testsupport::WriteFile(dir.path() / "page.html",
                           "<!doctype html><meta charset=utf-8><script>\n"
                           "window.probeHost.postMessage('caf\u00e9 \u2713');\n"
                           "window.webkit.messageHandlers.probeHost.postMessage({kind: 'object', n: 2});\n"
                           "window.probeHost.postMessage(42);\n"
                           "</script>");
    const wxString url = wxFileName::FileNameToURL(wxFileName(dir.str() + "/page.html"));

    auto* frame = new wxFrame(nullptr, wxID_ANY, "messages", wxDefaultPosition, wxSize(300, 200));
    wxWebView* view = platform::CreateRoutedWebView(frame, wxWebViewDefaultURLStr, 0, {});
    ASSERT_NE(view, nullptr);
    frame->Show();
    std::vector<Received> received;
    view->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, [&](wxWebViewEvent& event) {
        received.push_back({event.GetString(), event.GetURL(), event.GetMessageHandler()});
    });
    // Has to come before LoadURL, because the page posts from its inline script and won't do so
    // again.
    ASSERT_TRUE(platform::AddScriptMessageHandler(view, "probeHost"));
    EXPECT_FALSE(platform::AddScriptMessageHandler(view, "probeHost")) << "a name is registered once";
    view->LoadURL(url);

    ASSERT_TRUE(PumpUntil([&] { return received.size() >= 3; }, 20s)) << received.size();
    // The wait above ends at the third message. Pumping a little longer gives duplicates time to
    // arrive before the exact count is checked.
    testsupport::gui::PumpEvents(200ms);
    ASSERT_EQ(received.size(), 3u) << "each message arrives once";
    // A string arrives as it is; other values arrive as compact JSON text, so the number 42
    // becomes "42".
    const std::vector<wxString> texts{wxString::FromUTF8("caf\u00e9 \u2713"), "{\"kind\":\"object\",\"n\":2}", "42"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].text, texts[i]);
        EXPECT_EQ(received[i].url, url);
        EXPECT_EQ(received[i].handler, "probeHost");
    }

    // Removed: the page has no such handler any more.
    platform::RemoveScriptMessageHandler(view, "probeHost");
    // Shared with the callback, so the pair is still there if the answer comes after a failed
    // ASSERT has left this function.
    auto outcome = std::make_shared<std::pair<bool, bool>>(false, false);  // done, ok
    // With the handler gone, reaching for its postMessage throws and the script fails. Had the
    // post still worked, the script would have ended in the value 1 and reported success.
    platform::RunWebViewScript(view, "window.webkit.messageHandlers.probeHost.postMessage('late'); 1",
                               [outcome](bool ok, const wxString&) {
                                   *outcome = {true, ok};
                               });
    ASSERT_TRUE(PumpUntil([&] { return outcome->first; }, 10s));
    EXPECT_FALSE(outcome->second) << "the page could still post to the removed handler";
    EXPECT_EQ(received.size(), 3u);
    frame->Destroy();
    // Destroying a top-level window is deferred in wxWidgets, so events are pumped to let the
    // deletion happen.
    testsupport::gui::PumpEvents(50ms);
}

}  // namespace
