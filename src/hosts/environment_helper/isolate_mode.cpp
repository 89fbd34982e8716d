// Isolate mode: Compose JSON on standard input, the isolated configuration
// written to the file named on the command line.
#include "hosts/environment_helper/helper_files.h"
#include "hosts/environment_helper/helper_modes.h"

#include "projects/application/compose_environment/compose_isolation.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace environment_helper {

// A throw while parsing or isolating comes before any write, so the old output stays as it was.
int RunIsolateMode(const std::string& output_path) {
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // main checks that both variables are set before it calls this.
    const char* checkout = std::getenv("BRISQUEL_CHECKOUT");
    int port = ParsePort(std::getenv("PORT"));
    std::string isolated = projects::application::IsolateCompose(input, checkout, port);
    // Beside the output, so the rename stays on one filesystem and replaces the old file in one
    // step.
    const std::string temporary = output_path + ".tmp";
    if (!WriteWholeFile(temporary, isolated)) throw std::runtime_error("Cannot save isolated Compose configuration.");
    std::filesystem::rename(temporary, output_path);
    std::fputs("Compose ports, containers, networks and named volumes isolated for this checkout.\n", stdout);
    // The new file is already in place even when this returns 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace environment_helper
