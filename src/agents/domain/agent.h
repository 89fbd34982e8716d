#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agents/domain/local_inference.h"
#include "agents/domain/provider.h"

namespace agents::domain {

using TimePoint = std::chrono::system_clock::time_point;

// One configured agent of a project. Strings are UTF-8.
struct Agent {
    std::string name;
    std::string subtitle;
    Provider provider = Provider::openai;
    std::string model;          // empty: the tool's own default
    std::string system_prompt;
    std::string session_id;     // empty: start a new session
    LocalInference local_inference;
    std::string local_model_digest;
    std::string checkout_path;  // empty: works in the project folder
    bool configured = true;
    std::optional<TimePoint> updated_at;  // unset until saved
    std::string ssh_host;       // non-empty: a remote agent
    std::string ssh_user;
    int ssh_port = 22;
    std::string ssh_identity;
    bool ssh_password = false;
    std::string ssh_directory;
    std::string ssh_command;

    bool operator==(const Agent&) const = default;
};

// The saved "use this model for new agents" choice.
struct AgentDefaults {
    bool valid = false;
    Provider provider = Provider::openai;
    std::string model;

    bool operator==(const AgentDefaults&) const = default;
};

// A chain of agents of one project, run one after the other.
struct Pipeline {
    std::string name;
    std::string project_path;
    std::vector<std::string> steps;  // agent names in run order; may repeat
    int tail_lines = 50;

    bool operator==(const Pipeline&) const = default;
};

}  // namespace agents::domain
