/*
 * Runs wxWidgets inside a test without entering a main loop: the test itself turns the event loop
 * while it waits. StartWx has to succeed first, because it creates the loop that all pumping goes
 * through. EvaluateInPage makes an asynchronous script call blocking by pumping until its callback
 * has run.
 */
#include "gui_support.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/apptrait.h>
#include <wx/init.h>

#include "platform/web_view.h"

namespace testsupport::gui {
namespace {

std::unique_ptr<wxEventLoopBase> g_loop;

void PumpOnce() {
    while (g_loop->Pending()) g_loop->Dispatch();
    // With no running loop, queued wx events and idle handlers get their turn only here.
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

}  // namespace

bool StartWx() {
    if (g_loop) return true;
    static int argc = 1;
    static char name[] = "brisquel-gui-test";
    static char* argv[] = {name, nullptr};
    // Under a bare X server WebKit paints only without its GPU paths.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) return false;
    if (!wxTheApp || !wxTheApp->CallOnInit()) return false;
    g_loop.reset(wxTheApp->GetTraits()->CreateEventLoop());
    wxEventLoopBase::SetActive(g_loop.get());
    return true;
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        // Asks once more at the deadline; a timeout of 0 pumps nothing.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        PumpOnce();
        if (!g_loop->Pending()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

std::string EvaluateInPage(wxWebView* view, const wxString& script, int timeout_ms) {
    // Shared with the callback, which may still run after a timeout has ended this call. Timeout
    // and script failure both return an empty string.
    auto result = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    platform::RunWebViewScript(view, script, [result](bool ok, const wxString& text) {
        result->first = true;
        if (ok) result->second = text.utf8_string();
    });
    PumpUntil([&] { return result->first; }, timeout_ms);
    return result->second;
}

}  // namespace testsupport::gui
