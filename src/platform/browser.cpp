#include "platform/browser.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/gui_thread.h"
#include "shared/core/process_runner.h"

namespace platform {
namespace {

// xdg-open without a desktop to hand over to runs the browser itself and
// ends only when the browser does: an end after this long is the browser's
// own, not a failure to open.
constexpr std::chrono::seconds kHandOver{10};
// xdg-open's status when it found nothing to open the address with (no
// browser set up): that says no browser opened, however long it took to
// find out (its search is slow on a loaded machine).
constexpr int kNothingToOpenWith = 3;

bool NothingToOpenWith(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == kNothingToOpenWith; }

}  // namespace

bool OpenInBrowser(const wxString& url, std::function<void()> onFailure) {
    const pid_t pid = shared::core::StartProcess({"xdg-open", url.utf8_string()});
    if (pid < 0) return false;
    const auto started = std::chrono::steady_clock::now();
    // The callback may hold the GUI's own references (weak references to a
    // window): it is only ever run on the GUI thread, and the watcher touches
    // no more than the shared pointer to it. Only once the application is
    // going away (its windows gone) may it end on the watcher's thread.
    auto callback = std::make_shared<const std::function<void()>>(std::move(onFailure));
    auto watch = [pid, started, callback]() mutable {
        int status = 0;
        pid_t waited;
        do {
            waited = ::waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        const bool failed = waited == pid && (NothingToOpenWith(status) ||
                                              (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) &&
                                               std::chrono::steady_clock::now() - started < kHandOver));
        CallOnGuiThread([callback = std::move(callback), failed] {
            if (failed && *callback) (*callback)();
        });
    };
    try {
        std::thread(std::move(watch)).detach();
    } catch (const std::system_error&) {
        // The opener runs unwatched: its failure goes unreported.
    }
    return true;
}

}  // namespace platform
