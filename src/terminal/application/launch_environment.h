#pragma once

// The environment the user's login shell sets up in a folder, captured in the
// background while a dialog is open, for an agent that is then started
// without a login shell of its own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace terminal::application {

// How long and how much a capture may take before its shell is killed.
struct LaunchEnvironmentLimits {
    std::chrono::milliseconds poll{15};
    std::size_t outputBytes = 4 * 1024 * 1024;
    std::chrono::milliseconds time{3000};
};

class LaunchEnvironment {
public:
    struct State {
        // Set once, after `environment` is complete; it never changes again.
        std::atomic<bool> ready{false};
        // NAME=value entries exactly as the shell printed them, in order.
        std::vector<std::string> environment;
    };

    using Limits = LaunchEnvironmentLimits;

    // Starts a capture in `directory` and returns its state at once (not
    // ready yet). Letting go of the state abandons the capture: the shell and
    // everything it started are killed at the next poll. Never blocks.
    static std::shared_ptr<State> Start(const std::string& directory, const Limits& limits = Limits());

    // The marker the shell prints before its environment.
    static const std::string& Marker();
    // The capture's script for the shell's -lic.
    static const char* Script();
    // Entries after the marker of `output` (NUL-separated, only those holding
    // a '='; bytes after the last NUL ignored); empty without the marker.
    static std::vector<std::string> Parse(const std::string& output);
    // The caller's environment with the terminal variables the capture sets
    // and removes.
    static std::vector<std::string> ChildEnvironment();
};

}  // namespace terminal::application
