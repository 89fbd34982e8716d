#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace agents::application {

// Hook input larger than this is ignored.
inline constexpr std::size_t kMaxClaudeHookInputBytes = 32u * 1024 * 1024;
// How long a hook waits for the state lock before it gives up (and changes nothing).
inline constexpr std::chrono::milliseconds kClaudeStateLockWait{10000};

// The "claude-event" mode: reads one hook event from standard input and
// applies it to the state file at `statePath` (records, transcripts, trace).
// Always returns 0.
int ClaudeSubagentEvent(std::string const& statePath);

// The same for an event already read. Holds "<state>.lock" while it loads,
// changes and saves the state; gives up after `lockWait`.
void ProcessClaudeEvent(std::string const& statePath, std::string_view input,
                        std::chrono::milliseconds lockWait = kClaudeStateLockWait);

}  // namespace agents::application
