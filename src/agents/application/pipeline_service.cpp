/*
 * Stores named sequences of agents per project and runs them one agent at a time. RunPipeline
 * checks the pipeline and adds a run to runs_; Advance launches the current step and returns, and
 * NotifyAgentExited moves the run on when that step's pane reports exit code 0. A run lives in
 * runs_ until FinishRun removes it and publishes the outcome. Hooks may call back into this class
 * and end a run, so code that crosses a hook call keeps the run's id and looks the run up again.
 * Steps refer to agents by name, so renames and deletions must be reported here while runs are
 * active.
 */
#include "agents/application/pipeline_service.h"
#include "shared/core/text_utils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace agents::application {
namespace {

using notifications::model::Notification;
using projects::model::ItemKind;
using TreeNode = projects::model::TreeNode;

// printf-style formatting of a (translated) pattern.
std::string Format(const std::string& pattern, ...) {
    va_list args;
    va_start(args, pattern);
    // The arguments are walked twice, once to measure and once to write, and a va_list cannot be
    // reused after the first pass.
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, pattern.c_str(), copy);
    va_end(copy);
    std::string text;
    if (size > 0) {
        // One extra byte for the terminating zero that vsnprintf writes; the second resize drops
        // it again.
        text.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), pattern.c_str(), args);
        text.resize(static_cast<std::size_t>(size));
    }
    va_end(args);
    return text;
}

// Whole-piece base-10 integer with an optional sign.
bool ParseWholeInteger(const std::string& text, long long& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Refuses an empty piece and a lone sign.
    if (i == text.size()) return false;
    unsigned long long magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
        if (magnitude > 9223372036854775807ULL) return false;
    }
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

// Compares kind as well as label, so an agent with the same name does not count.
bool HasPipelineChild(const TreeNode* project, const std::string& name) {
    for (const auto& child : project->children)
        if (child->kind == ItemKind::Pipeline && child->label == name) return true;
    return false;
}

}  // namespace

PipelineService::PipelineService(projects::model::ProjectRepository& repository,
                                 notifications::application::NotificationService& notifications,
                                 projects::model::TreeMutator& tree)
    : repository_(repository), notifications_(notifications), tree_(tree) {}

PipelineService::~PipelineService() = default;

// Of these hooks, the launch hook is the one Advance needs: without it a run ends at its first
// step with an error.
void PipelineService::SetHooks(LaunchHook launch, AgentHook agent, NodeHook node, PathHook path, TailHook tail) {
    launch_ = std::move(launch);
    agent_ = std::move(agent);
    node_ = std::move(node);
    path_ = std::move(path);
    tail_ = std::move(tail);
}

// Without a translator the English text is used as it is. The result may serve as a Format
// pattern, so a translation must keep the same placeholders in the same order.
std::string PipelineService::Text(const char* english) const {
    return translate ? translate(english) : std::string(english);
}

void PipelineService::Publish(const Notification& notification) { notifications_.Publish(notification); }

// A run is identified by project path and name together, so equally named pipelines in two
// projects can run side by side.
bool PipelineService::IsRunning(const std::string& project_path, const std::string& pipeline_name) const {
    for (const auto& run : runs_)
        if (run->pipeline.project_path == project_path && run->pipeline.name == pipeline_name) return true;
    return false;
}

// Turns one-based positions into agent names. With agents {A, B}, the text "2, 1,2" gives {B, A,
// B}; repeats are allowed. On failure out is left untouched.
bool PipelineService::ParseStepOrder(const std::string& text, const std::vector<std::string>& agents,
                                     std::vector<std::string>& out) {
    if (text.empty()) return false;
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        std::string piece = shared::core::TrimmedAscii(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        long long value = 0;
        // An empty piece fails the whole text, so "1,,2" and a trailing comma are both refused, as
        // are zero and positions past the last agent.
        if (piece.empty() || !ParseWholeInteger(piece, value) || value <= 0 ||
            static_cast<unsigned long long>(value) > agents.size())
            return false;
        names.push_back(agents[static_cast<std::size_t>(value - 1)]);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (names.empty()) return false;
    out = std::move(names);
    return true;
}

// Returns null both when no agent has the name and when several do, so a step never runs on a
// guess. A null project is accepted, which lets Advance pass in a failed project lookup directly.
TreeNode* PipelineService::FindAgent(TreeNode* project, const std::string& name) {
    if (!project) return nullptr;
    TreeNode* found = nullptr;
    for (const auto& child : project->children) {
        if (child->kind != ItemKind::Agent || child->label != name) continue;
        if (found) return nullptr;  // ambiguous
        found = child.get();
    }
    return found;
}

// The returned node belongs to the tree. Advance looks it up afresh for each step instead of
// keeping it in the run, since the tree can change while an agent works.
TreeNode* PipelineService::FindProjectNode(const std::string& project_path) const {
    // Projects are the children of the workspace node, the root's first child.
    TreeNode* workspace = tree_.FirstChildOfRoot();
    if (!workspace) return nullptr;
    for (const auto& node : workspace->children)
        if (node->kind == ItemKind::Project && node->path == project_path) return node.get();
    return nullptr;
}

// Only adds nodes that are not there yet, so it can be repeated without duplicating them. Nodes
// whose pipeline is no longer stored are left in place.
void PipelineService::ReloadForProject(TreeNode* project) {
    if (!project || project->kind != ItemKind::Project || project->path.empty()) return;
    const auto pipelines = repository_.LoadPipelinesForProject(project->path);
    tree_.BeginBatch();
    for (const auto& pipeline : pipelines)
        if (!HasPipelineChild(project, pipeline.name)) tree_.AddChild(project, pipeline.name, ItemKind::Pipeline, "");
    tree_.EndBatch();
}

// Invalid arguments return false without a message; a name already in use or a failed save also
// publishes a notification.
bool PipelineService::CreatePipeline(TreeNode* project, const std::string& name,
                                     const std::vector<std::string>& steps) {
    if (!project || project->kind != ItemKind::Project || name.empty() || steps.empty() || project->path.empty())
        return false;
    // Checks the tree and the storage, because a stored pipeline may not have been loaded into the
    // tree yet and saving must not replace it.
    bool used = HasPipelineChild(project, name);
    for (const auto& stored : repository_.LoadPipelinesForProject(project->path))
        if (stored.name == name) used = true;
    if (used) {
        Publish(Notification::Warning(Text("Pipeline name already used"),
                                      Text("Choose a different name to keep the existing pipeline.")));
        return false;
    }
    agents::domain::Pipeline pipeline{name, project->path, steps, 50};
    // Saved before the node is added, so a failed save leaves no pipeline in the tree that does
    // not exist in storage.
    if (!repository_.SavePipeline(pipeline)) {
        Publish(Notification::Error(Text("Pipeline not saved"),
                                    Text("The pipeline could not be saved. Check storage access and try again.")));
        return false;
    }
    tree_.AddChild(project, name, ItemKind::Pipeline, "");
    Publish(Notification::Info(Text("Pipeline created"),
                               Format(Text("\"%s\" with %zu step(s)."), name.c_str(), steps.size())));
    return true;
}

bool PipelineService::DeletePipeline(TreeNode* project, const std::string& name) {
    if (!project || project->path.empty()) return false;
    // A running pipeline is kept because its run would go on launching steps after the deletion.
    if (IsRunning(project->path, name)) {
        Publish(Notification::Warning(Text("Pipeline is running"),
                                      Text("Finish or cancel this pipeline before deleting it.")));
        return false;
    }
    // Storage goes first: if it fails, the node stays and still matches what is saved.
    if (!repository_.DeletePipeline(project->path, name)) {
        Publish(Notification::Error(Text("Pipeline not deleted"),
                                    Text("The pipeline could not be deleted. Its saved steps were kept.")));
        return false;
    }
    for (const auto& child : project->children) {
        if (child->kind == ItemKind::Pipeline && child->label == name) {
            // The loop stops straight after the removal, because going on would walk a child list
            // that has just been changed.
            tree_.Remove(child.get());
            break;
        }
    }
    return true;
}

// Checks everything that can be checked up front, then registers the run and starts the first
// step. Each refusal after the argument check publishes its reason.
void PipelineService::RunPipeline(TreeNode* project, TreeNode* pipeline) {
    if (!project || !pipeline || pipeline->kind != ItemKind::Pipeline || project->path.empty()) return;
    // Compares node addresses rather than labels, so a pipeline of the same name from another
    // project is not accepted.
    bool held = std::any_of(project->children.begin(), project->children.end(),
                            [pipeline](const auto& child) { return child.get() == pipeline; });
    if (project->kind != ItemKind::Project || pipeline->parent != project || !held) {
        Publish(Notification::Error(Text("Pipeline project mismatch"),
                                    Text("Select a pipeline belonging to this project and try again.")));
        return;
    }
    const std::string label = pipeline->label;
    if (IsRunning(project->path, label)) {
        Publish(Notification::Warning(Text("Pipeline already running"),
                                      Text("Wait for this run to finish or cancel it before starting again.")));
        return;
    }
    // The steps are read from storage at each start, as the tree node is used only for its name.
    agents::domain::Pipeline stored;
    bool found = false;
    for (auto& candidate : repository_.LoadPipelinesForProject(project->path)) {
        if (candidate.name == label) {
            stored = std::move(candidate);
            found = true;
            break;
        }
    }
    if (!found || stored.steps.empty()) {
        Publish(Notification::Error(Text("Pipeline missing"), Format(Text("Pipeline \"%s\" has no steps."), label.c_str())));
        return;
    }
    // All steps are checked before any is started; otherwise a pipeline whose third agent is
    // missing would run two agents and then fail.
    for (std::size_t i = 0; i < stored.steps.size(); ++i) {
        if (!FindAgent(project, stored.steps[i])) {
            Publish(Notification::Error(
                Text("Pipeline agent unavailable"),
                Format(Text("Step %zu agent \"%s\" is missing or ambiguous. Restore it or give agents unique "
                            "names before running."),
                       i + 1, stored.steps[i].c_str())));
            return;
        }
    }
    auto run = std::make_unique<RunState>();
    run->id = next_run_id_++;
    run->pipeline = std::move(stored);
    // The id and the step count are copied now because run is empty once it has been moved into
    // runs_.
    const std::uint64_t id = run->id;
    const std::size_t step_count = run->pipeline.steps.size();
    runs_.push_back(std::move(run));
    // Published before Advance so that the start message comes ahead of any failure the first step
    // reports.
    Publish(Notification::Info(Text("Pipeline started"),
                               Format(Text("\"%s\" (%zu step(s))."), label.c_str(), step_count)));
    Advance(id);
}

// Returns null once a run has finished, which is how callers notice that it ended during a hook.
// Each run is held through its own pointer, so its address stays the same when runs_ grows.
PipelineService::RunState* PipelineService::FindRun(std::uint64_t id) {
    for (auto& run : runs_)
        if (run->id == id) return run.get();
    return nullptr;
}

PipelineService::RunState* PipelineService::FindRunByPane(PaneHandle pane) {
    // A run that is between steps has a null pane, so a null argument would otherwise match it.
    if (!pane) return nullptr;
    for (auto& run : runs_)
        if (run->pane == pane) return run.get();
    return nullptr;
}

// The run is removed before the message goes out, so whoever reacts to it already sees the
// pipeline as not running. Pointers to the run are dead afterwards, so callers build the
// notification from it beforehand.
void PipelineService::FinishRun(std::uint64_t run_id, const Notification& notification) {
    runs_.erase(std::remove_if(runs_.begin(), runs_.end(), [run_id](const auto& run) { return run->id == run_id; }),
                runs_.end());
    Publish(notification);
}

// Starts the step that run->step points at, or ends the run. It does not wait for the agent: the
// next call comes from NotifyAgentExited.
void PipelineService::Advance(std::uint64_t run_id) {
    RunState* run = FindRun(run_id);
    if (!run) return;
    // Counted from zero, while messages show i + 1. With two steps, 0 and 1 are launched and the
    // value 2 means the run is complete.
    const std::size_t i = run->step;
    const std::string pipeline_name = run->pipeline.name;
    if (i >= run->pipeline.steps.size()) {
        FinishRun(run_id, Notification::Success(Text("Pipeline finished"),
                                                Format(Text("\"%s\" completed all steps."), pipeline_name.c_str())));
        return;
    }
    // A copy, because the hooks called below can end the run and destroy its step list.
    const std::string step_name = run->pipeline.steps[i];
    TreeNode* agent = FindAgent(FindProjectNode(run->pipeline.project_path), step_name);
    if (!agent) {
        FinishRun(run_id, Notification::Error(Text("Pipeline step missing"),
                                              Format(Text("Step %zu agent \"%s\" not found."), i + 1,
                                                     step_name.c_str())));
        return;
    }
    if (!launch_) {
        FinishRun(run_id, Notification::Error(Text("Pipeline unavailable"),
                                              Text("Agent launching is unavailable in this workspace. Reopen the "
                                                   "project and try again.")));
        return;
    }
    // This check is optional: without the hook the step is launched directly. A busy agent ends
    // the run instead of making it wait.
    if (is_agent_busy) {
        bool busy = is_agent_busy(agent);
        if (!FindRun(run_id)) return;  // ended while we asked
        if (busy) {
            FinishRun(run_id, Notification::Warning(
                                  Text("Pipeline agent is busy"),
                                  Format(Text("Step %zu agent \"%s\" is already running. Finish that session, "
                                              "then run the pipeline again."),
                                         i + 1, step_name.c_str())));
            return;
        }
    }
    PaneHandle pane = launch_(agent);
    // The launch may have reported an exit or a cancel, or deleted an agent,
    // and so ended this run already: look it up again.
    run = FindRun(run_id);
    if (!run) return;
    if (!pane) {
        FinishRun(run_id, Notification::Error(Text("Pipeline start failed"),
                                              Format(Text("Could not start agent \"%s\". Run the pipeline again "
                                                          "to retry."),
                                                     step_name.c_str())));
        return;
    }
    // Panes identify runs in FindRunByPane, which returns the first match. Two runs sharing a pane
    // would send an exit to the wrong one, so the newcomer is ended.
    for (const auto& other : runs_) {
        if (other->id != run_id && other->pane == pane) {
            FinishRun(run_id, Notification::Error(Text("Pipeline session already owned"),
                                                  Text("This terminal belongs to another running pipeline. Start "
                                                       "a separate agent session.")));
            return;
        }
    }
    // From here on an exit or a cancel reported for this pane finds this run.
    run->pane = pane;
}

// Panes that belong to no run are ignored, so exits of agents started outside a pipeline can be
// reported too. Any non-zero code ends the run, and the remaining steps are not started.
void PipelineService::NotifyAgentExited(PaneHandle pane, int exit_code) {
    RunState* run = FindRunByPane(pane);
    if (!run) return;
    if (exit_code != 0) {
        const std::size_t i = run->step;
        FinishRun(run->id,
                  Notification::Error(Text("Pipeline step failed"),
                                      Format(Text("\"%s\": step %zu agent \"%s\" exited with code %d. Review its "
                                                  "terminal output, then run the pipeline again to retry."),
                                             run->pipeline.name.c_str(), i + 1, run->pipeline.steps[i].c_str(),
                                             exit_code)));
        return;
    }
    // Cleared before moving on, so a second exit report for the same pane finds no run and cannot
    // skip a step.
    run->pane = nullptr;
    ++run->step;
    Advance(run->id);
}

// The reason is placed after "because" in the message, so it should read as a clause without a
// final full stop.
void PipelineService::CancelForPane(PaneHandle pane, const std::string& reason) {
    RunState* run = FindRunByPane(pane);
    if (!run) return;
    FinishRun(run->id, Notification::Info(Text("Pipeline cancelled"),
                                          Format(Text("\"%s\" stopped because %s."), run->pipeline.name.c_str(),
                                                 reason.c_str())));
}

// Updates active runs only; nothing is written to storage here. Without it the next lookup of the
// old name would fail the run. With steps {A, B, A}, renaming A to C gives {C, B, C}.
void PipelineService::NotifyAgentRenamed(const std::string& project_path, const std::string& old_name,
                                         const std::string& new_name) {
    for (auto& run : runs_) {
        if (run->pipeline.project_path != project_path) continue;
        for (auto& step : run->pipeline.steps)
            if (step == old_name) step = new_name;
    }
}

// Cancels each run of the project that lists the agent, even when that step has already been
// completed.
void PipelineService::NotifyAgentDeleted(const std::string& project_path, const std::string& agent_name) {
    // The search restarts after each cancellation, because FinishRun changes runs_ and would
    // invalidate a loop over it. Each round removes one run, so the loop ends when no match is
    // left.
    for (;;) {
        RunState* target = nullptr;
        for (auto& run : runs_) {
            const auto& steps = run->pipeline.steps;
            if (run->pipeline.project_path == project_path &&
                std::find(steps.begin(), steps.end(), agent_name) != steps.end()) {
                target = run.get();
                break;
            }
        }
        if (!target) return;
        FinishRun(target->id, Notification::Info(Text("Pipeline cancelled"),
                                                 Format(Text("\"%s\" stopped because agent \"%s\" was deleted."),
                                                        target->pipeline.name.c_str(), agent_name.c_str())));
    }
}

}  // namespace agents::application
