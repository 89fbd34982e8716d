#include "app/app.h"

#include "shared/core/process_setup.h"

#include <clocale>
#include <csignal>

wxIMPLEMENT_APP_NO_MAIN(App);

int main(int argc, char** argv) {
    // Children get SIGPIPE back before exec; the GUI itself ignores it.
    std::signal(SIGPIPE, SIG_IGN);
    shared::core::InitProgramLocale();
    return wxEntry(argc, argv);
}
