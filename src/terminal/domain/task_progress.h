#pragma once

#include <cstdint>

namespace terminal::domain {

// Progress state a terminal page reports for the program's current task.
enum class TaskProgress : std::int32_t {
    Idle = 0,
    Busy = 1,
    Error = 2,
    BusyIndeterminate = 3,
    Paused = 4,
};

// How an agent task ended.
enum class TaskResult : std::int32_t {
    Finished = 0,
    Failed = 1,
};

}  // namespace terminal::domain
