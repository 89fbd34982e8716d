#include "platform/gui_thread.h"

#include <mutex>

#include <wx/app.h>

namespace platform {
namespace {

// Both are constant-initialised and have trivial destructors: a thread that
// ends while the process exits still finds them as they were.
std::mutex g_calls;
bool g_ended = false;

}  // namespace

bool CallOnGuiThread(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(g_calls);
    if (g_ended || !wxTheApp) return false;
    wxTheApp->CallAfter(std::move(call));
    return true;
}

void EndGuiThreadCalls() {
    std::lock_guard<std::mutex> lock(g_calls);
    g_ended = true;
}

}  // namespace platform
