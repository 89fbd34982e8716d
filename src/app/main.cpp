#include "app/app.h"
#include "platform/web_view.h"

#include "shared/core/private_files.h"
#include "shared/core/process_setup.h"
#include "shared/core/single_instance.h"

#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>

wxIMPLEMENT_APP_NO_MAIN(App);

int main(int argc, char** argv) {
    // Children get SIGPIPE back before exec; the GUI itself ignores it. An
    // ignored SIGCHLD or blocked signals left by whatever started us would
    // break every wait for a child (git, the session host, catalog queries).
    shared::core::InitProgramSignals();
    shared::core::InitProgramLocale();
    platform::PreferProcessorPainting();

    // One Brisquel per user: two windows on one state.db and one session
    // folder would attach, replace and forget each other's agents. A second
    // start brings the running window to the front and leaves.
    auto instance = std::make_unique<shared::core::SingleInstance>(shared::core::UserDataDir());
    std::string error;
    switch (instance->TryClaim(&error)) {
        case shared::core::SingleInstance::Claim::First:
            break;
        case shared::core::SingleInstance::Claim::Taken:
            if (instance->AskToRaise(std::chrono::seconds(15))) {
                std::fputs("Brisquel is already running: its window was brought to the front.\n", stderr);
                return 0;
            }
            std::fputs("Brisquel is already running, but its window did not answer.\n", stderr);
            return 1;
        case shared::core::SingleInstance::Claim::Failed:
            // Without the lock the window still opens: a data folder that
            // cannot be used is reported by the window itself.
            std::fprintf(stderr, "Brisquel could not check for a running window: %s\n", error.c_str());
            instance.reset();
            break;
    }
    App::SetSingleInstance(std::move(instance));
    return wxEntry(argc, argv);
}
