/*
 * Drives and inspects web views for the terminal tests, both from inside the page and from the
 * process table. Environment settings have to be in place before a view exists. Page text then
 * comes back through an asynchronous script call that is turned into a blocking one by pumping the
 * event loop, and the two line parsers reduce such text to a single number that a test can
 * compare. The process query works separately, from /proc alone.
 */
#include "web_view_test_support.h"

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/web_view.h"
#include "support/gui/gui_test.h"
#include "support/host_run.h"
#include "support/temp_dir.h"

namespace testsupport::webview {

void PrepareWebViewTests() {
    // The last argument makes this path replace an inherited value, while the 0 in the two WebKit
    // settings lets a value already in the environment win.
    setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

std::string EvaluateInPage(wxWebView* view, const wxString& script, int timeout_ms) {
    // Shared with the callback, which may still run after a time-out has ended this function;
    // captured references to locals would dangle then.
    auto result = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    platform::RunWebViewScript(view, script, [result](bool ok, const wxString& text) {
        // Set on failure too, so a script error ends the wait at once with an empty string instead
        // of using up the time-out.
        result->first = true;
        if (ok) result->second = text.utf8_string();
    });
    testsupport::gui::PumpUntil([&] { return result->first; }, std::chrono::milliseconds(timeout_ms));
    return result->second;
}

std::string DrawnText(wxWebView* view) { return EvaluateInPage(view, "brisquel.drawnText()", 10000); }

long LastNumberedLine(const std::string& text) {
    long best = -1;
    for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1)) {
        char* end = nullptr;
        const long n = std::strtol(text.c_str() + at + 1, &end, 10);
        // When no digits follow the '#', strtol leaves end where it began and the zero it returns
        // is not counted. "#12 # #7" gives 12.
        if (end != text.c_str() + at + 1) best = std::max(best, n);
    }
    return best;
}

long long LastNumberLine(const std::string& text) {
    long long best = -1;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
        best = std::max(best, std::atoll(line.c_str()));
    }
    return best;
}

std::vector<pid_t> StartedWebProcesses() {
    std::vector<pid_t> started;
    for (pid_t pid : testsupport::ChildrenNamed("WebKitWebProces")) {
        const std::filesystem::path folder = "/proc/" + std::to_string(pid);
        const std::string arguments = testsupport::ReadFile(folder / "cmdline");
        // At least two bytes are needed, or size() - 2 below would wrap around. The search starts
        // before the final NUL: for "a\0" "17\0" (5 bytes) it finds index 1, and the 2 bytes from
        // index 2 are "17".
        if (arguments.size() < 2 || arguments.back() != '\0') continue;
        const std::size_t last = arguments.rfind('\0', arguments.size() - 2);
        const std::string socket = arguments.substr(last + 1, arguments.size() - last - 2);
        if (socket.empty() || socket.find_first_not_of("0123456789") != std::string::npos) continue;
        // Still starting: the socket is open and the process has not gone
        // on to start its own threads (it closes the socket before its
        // third; the number may be taken again by other files later).
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(folder / "fd" / socket, error).string();
        std::ptrdiff_t threads = 0;
        for (auto it = std::filesystem::directory_iterator(folder / "task", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            ++threads;
        // A descriptor that is a socket in a process with three or more threads is a reused
        // number, so that process counts as started. So does one whose link can't be read, since
        // target is then empty.
        if (!(target.starts_with("socket:") && threads <= 2)) started.push_back(pid);
    }
    return started;
}

}  // namespace testsupport::webview
