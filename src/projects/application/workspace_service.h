#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace projects::application {

// A git worktree of its own for one agent.
struct AgentWorkspace {
    std::string path;    // the worktree folder
    std::string branch;  // "brisquel/<workspace name>"

    bool operator==(const AgentWorkspace&) const = default;
};

// Creates agents' git worktrees, each on a new branch, under one storage
// root, and removes them again. Every git call blocks until git exits.
class WorkspaceService {
public:
    // Source of the random 32-bit values in workspace names.
    using RandomSource = std::function<std::uint32_t()>;

    explicit WorkspaceService(std::string storage_root, RandomSource random = {});

    // Throws std::runtime_error with a message on any failure.
    AgentWorkspace Create(const std::string& project_folder, const std::string& agent_name) const;
    // Removes the worktree (refused by git when it has changes), then deletes
    // its branch (refused by git when it is not merged). Refuses workspaces
    // outside the storage root or branches outside "brisquel/".
    void Discard(const std::string& project_folder, const AgentWorkspace& workspace) const;

    // One part of a workspace name made from a display name: lower-case
    // ASCII letters and digits, runs of anything else as one "-", no
    // trailing "-", "agent" when empty, at most 38 characters.
    static std::string NamePart(const std::string& display_name);

    const std::string& storage_root() const { return storage_root_; }

private:
    std::string storage_root_;
    RandomSource random_;
};

}  // namespace projects::application
