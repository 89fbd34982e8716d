#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents/domain/agent.h"
#include "notifications/application/notification_service.h"
#include "projects/model/project_repository.h"
#include "projects/model/tree_mutator.h"

namespace agents::application {

// Runs pipelines (a project's named list of agents, one after the other, each
// started when the previous one exited with code 0), creates and deletes them,
// keeps their nodes in the project tree and follows agent renames and
// deletions. Every outcome the user must see is a published notification.
// GUI thread only.
class PipelineService {
public:
    using TreeNode = projects::model::TreeNode;
    // The terminal a step runs in, as its owner hands it out: only compared
    // here, never dereferenced. Null is no terminal.
    using PaneHandle = const void*;
    using LaunchHook = std::function<PaneHandle(TreeNode*)>;
    using AgentHook = std::function<agents::domain::Agent(TreeNode*)>;
    using NodeHook = std::function<TreeNode*(TreeNode*)>;
    using PathHook = std::function<std::string(TreeNode*)>;
    using TailHook = std::function<std::string(PaneHandle, int)>;
    using Translate = std::function<std::string(const std::string&)>;

    PipelineService(projects::model::ProjectRepository& repository,
                    notifications::application::NotificationService& notifications,
                    projects::model::TreeMutator& tree);
    ~PipelineService();
    PipelineService(const PipelineService&) = delete;
    PipelineService& operator=(const PipelineService&) = delete;

    void SetHooks(LaunchHook launch, AgentHook agent, NodeHook node, PathHook path, TailHook tail);

    // True when the agent of a node already has a running session.
    std::function<bool(TreeNode*)> is_agent_busy;
    // Looks up a user-visible English text in the text table; texts stay
    // English while it is empty.
    Translate translate;

    bool IsRunning(const std::string& project_path, const std::string& pipeline_name) const;

    // Turns "2, 1, 3" into agent names (1-based into `agents`). False, with
    // `out` unchanged, for an empty or malformed list or a number out of range.
    static bool ParseStepOrder(const std::string& text, const std::vector<std::string>& agents,
                               std::vector<std::string>& out);

    void ReloadForProject(TreeNode* project);
    bool CreatePipeline(TreeNode* project, const std::string& name, const std::vector<std::string>& steps);
    bool DeletePipeline(TreeNode* project, const std::string& name);
    void RunPipeline(TreeNode* project, TreeNode* pipeline);
    void NotifyAgentExited(PaneHandle pane, int exit_code);
    // `reason` is an already translated phrase completing "... stopped because %s.".
    void CancelForPane(PaneHandle pane, const std::string& reason);
    void NotifyAgentRenamed(const std::string& project_path, const std::string& old_name,
                            const std::string& new_name);
    void NotifyAgentDeleted(const std::string& project_path, const std::string& agent_name);

    // The project's only Agent child labelled `name`; null when there is none
    // or more than one.
    static TreeNode* FindAgent(TreeNode* project, const std::string& name);

private:
    struct RunState {
        std::uint64_t id = 0;
        agents::domain::Pipeline pipeline;  // copy taken at start; renames applied here
        std::size_t step = 0;
        PaneHandle pane = nullptr;  // the running step's terminal; null between steps
    };

    // Runs are addressed by id, never by a kept pointer or reference: every
    // hook may re-enter the service and end the run.
    RunState* FindRun(std::uint64_t id);
    RunState* FindRunByPane(PaneHandle pane);
    void Advance(std::uint64_t run_id);
    void FinishRun(std::uint64_t run_id, const notifications::model::Notification& notification);
    // The project node is looked up by path each time: the tree may have been
    // rebuilt since the run started.
    TreeNode* FindProjectNode(const std::string& project_path) const;
    std::string Text(const char* english) const;
    void Publish(const notifications::model::Notification& notification);

    projects::model::ProjectRepository& repository_;
    notifications::application::NotificationService& notifications_;
    projects::model::TreeMutator& tree_;
    LaunchHook launch_;
    AgentHook agent_;
    NodeHook node_;
    PathHook path_;
    TailHook tail_;
    std::vector<std::unique_ptr<RunState>> runs_;
    std::uint64_t next_run_id_ = 1;
};

}  // namespace agents::application
