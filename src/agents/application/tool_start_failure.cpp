#include "agents/application/tool_start_failure.h"

#include "shared/text_table.h"
#include "terminal/application/agent_command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace agents::application {

void ReportToolStartFailure(char const* tool, int error) {
    char message[1024];
    // Agents start through a login shell, so its start-up files decide the
    // PATH, not those of the terminal the user works in.
    int const length =
        error == ENOENT
            ? std::snprintf(message, sizeof message, terminal::application::MissingToolLine(), tool, tool)
            : std::snprintf(message, sizeof message, shared::TextInStartedLanguage("Brisquel: could not start %s: %s"),
                            tool, std::strerror(error));
    if (length <= 0) return;
    std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(length), sizeof message - 3);
    message[size++] = '\r';
    message[size++] = '\n';
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, message, size);
}

}  // namespace agents::application
