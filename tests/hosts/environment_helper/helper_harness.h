#pragma once

#include "support/temp_dir.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace helper_test {

std::filesystem::path HelperPath();

struct Launch {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;  // added or replaced
    std::vector<std::string> unset;
    std::string input;         // standard input, from a file
    int stdin_fd = -1;         // or this descriptor
    int controlling_tty = -1;  // new session with this terminal as its controlling terminal and stdin
    std::filesystem::path out, err;
};

// Children of the test and orphans of the helper (the test process is a
// subreaper) are all reaped here; statuses are kept by pid.
class Children {
public:
    static void BecomeSubreaper();
    static pid_t Start(const Launch& launch);
    static void Reap();
    // Waits for `pid` to end (reaping everything meanwhile); its raw status.
    static std::optional<int> Wait(pid_t pid, int timeout_ms = 10000);
    // Polls `condition` every 5 ms, reaping meanwhile.
    static bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 10000);
};

// Exit code of a raw wait status; -1 when the process did not exit normally.
int ExitCode(std::optional<int> status);

// Whether any process is left in the group (reaps first).
bool GroupAlive(pid_t group);

}  // namespace helper_test
