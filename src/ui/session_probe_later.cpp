#include "ui/session_probe_later.h"

#include <system_error>
#include <thread>

#include "platform/gui_thread.h"

namespace ui {
namespace {

using terminal::application::SessionProbe;

struct Question {
    std::string socket;
    std::weak_ptr<void> owner;
    std::function<void(const SessionProbe&)> answered;
};

// Never reaches an application that is going away; the question then ends
// on this thread (its answer owns nothing of the GUI thread).
void Answer(const std::shared_ptr<Question>& question, const SessionProbe& probe) {
    platform::CallOnGuiThread([question, probe] {
        if (!question->owner.expired()) question->answered(probe);
    });
}

}  // namespace

void ProbeSessionLater(const std::string& socket, std::weak_ptr<void> owner,
                       std::function<void(const SessionProbe&)> answered) {
    auto question = std::make_shared<Question>(Question{socket, std::move(owner), std::move(answered)});
    try {
        std::thread([question] { Answer(question, terminal::application::ProbeSession(question->socket)); }).detach();
    } catch (const std::system_error&) {
        // No thread to wait on: asked once, within a frame, here.
        Answer(question, terminal::application::ProbeSession(socket, terminal::application::kProbeWithinFrameMs));
    }
}

}  // namespace ui
