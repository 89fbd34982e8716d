// brisquel_environment_helper <compose.json>      isolate mode
// brisquel_environment_helper run <run.sh>        run mode
#include "hosts/environment_helper/helper_modes.h"

#include "shared/core/process_setup.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    // Before anything else: every file the helper makes is private, and so is
    // everything made by the processes it starts.
    ::umask(077);
    const bool run_mode = argc == 3 && std::strcmp(argv[1], "run") == 0;
    if (run_mode) environment_helper::CatchStopSignals();
    // Run mode waits for the runner and the cleanup command and takes stop
    // signals: whatever the caller left ignored or blocked would defeat it.
    shared::core::InitProgramSignals();
    shared::core::InitProgramLocale();
    try {
        if (run_mode) return environment_helper::RunSupervisor(argv[2]);
        if (argc == 2 && std::getenv("BRISQUEL_CHECKOUT") && std::getenv("PORT"))
            return environment_helper::RunIsolateMode(argv[1]);
        std::fputs("Run this helper from an Brisquel environment.\n", stderr);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
