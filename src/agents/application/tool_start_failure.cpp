#include "agents/application/tool_start_failure.h"

#include "terminal/application/agent_command_line.h"
#include "shared/text_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace agents::application {

void ReportToolStartFailure(char const* tool, int error) {
    char message[1024];
    int length;
    if (error == ENOENT) {
        // Agents start through a login shell, so its start-up files decide
        // the PATH, not those of the terminal the user works in.
        length = std::snprintf(message, sizeof message, terminal::application::MissingToolLine(), tool, tool);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof message - 2) {
            message[length++] = '\r';
            message[length++] = '\n';
        }
    } else {
        length =
            std::snprintf(message, sizeof message, shared::TextInStartedLanguage("Brisquel: could not start %s: %s"),
                          tool, std::strerror(error));
        if (length > 0 && static_cast<std::size_t>(length) < sizeof message - 2) {
            message[length++] = '\r';
            message[length++] = '\n';
        }
    }
    if (length <= 0) return;
    std::size_t const size = std::min<std::size_t>(static_cast<std::size_t>(length), sizeof message - 1);
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, message, size);
}

}  // namespace agents::application
