#pragma once

namespace agents::application {

// Tells the agent's terminal, in one line on standard error, that an agent
// tool could not be started: for a tool that is not on PATH, which command
// was not found and how to put it there; otherwise the system's reason.
// Safe between fork and exec (no allocation, one write).
void ReportToolStartFailure(char const* tool, int error);

}  // namespace agents::application
