/*
 * Drives PipelineService with a real database in a temporary directory, a recording tree and a
 * launch hook that hands out fake terminals. RunPipeline starts the first step through the hook,
 * and a test then plays the terminal by calling NotifyAgentExited with the handle: code 0 moves
 * the run to its next step, another code ends it. What the service did is read from the published
 * notifications, the launched labels, the tree and the repository. Handles are given out in order,
 * so tests can name the terminal of a step by its index.
 */
#include <gtest/gtest.h>

#include <array>

#include "agents/application/pipeline_service.h"
#include "projects/model/recording_tree.h"
#include "projects/model/sqlite_probe.h"
#include "support/temp_dir.h"

namespace agents::application {
namespace {

using notifications::model::Notification;
using notifications::model::NotificationKind;
using projects::model::ItemKind;
using projects::model::TreeNode;
using Strings = std::vector<std::string>;

// There is no default case, so a compiler can warn about a kind added later. The "?" covers values
// outside the enumerators.
std::string KindName(NotificationKind kind) {
    switch (kind) {
        case NotificationKind::Info: return "Info";
        case NotificationKind::Success: return "Success";
        case NotificationKind::Warning: return "Warning";
        case NotificationKind::Error: return "Error";
    }
    return "?";
}

TEST(PipelineSteps, ParseStepOrder) {
    const Strings agents = {"a", "b", "c"};
    // Steps are numbered from 1 in the agent list: "2 , 1" takes agents[1] and agents[0], giving
    // b, a. Repeats are allowed, and blanks and a plus sign around a number are accepted. The last
    // case is larger than 64 bits can hold, so it must be refused rather than wrap round to a
    // valid step.
    struct Case {
        const char* text;
        bool ok;
        Strings names;
    } cases[] = {
        {"2 , 1", true, {"b", "a"}},
        {"1,1,3", true, {"a", "a", "c"}},
        {"+2", true, {"b"}},
        {" 3\t", true, {"c"}},
        {"", false, {}},
        {"1,", false, {}},
        {",1", false, {}},
        {"1,,2", false, {}},
        {"0", false, {}},
        {"-1", false, {}},
        {"4", false, {}},
        {"2x", false, {}},
        {"1.5", false, {}},
        {"+", false, {}},
        {" ", false, {}},
        {"99999999999999999999", false, {}},
    };
    for (const auto& c : cases) {
        // The marker shows both halves of the contract: a refused text leaves the output as it
        // was, and an accepted one replaces the old content instead of adding to it.
        Strings out = {"untouched"};
        EXPECT_EQ(PipelineService::ParseStepOrder(c.text, agents, out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.names : Strings{"untouched"}) << '"' << c.text << '"';
    }
    // With no agents even step 1 is out of range.
    Strings out;
    EXPECT_FALSE(PipelineService::ParseStepOrder("1", {}, out));
}

// The launch hook and the subscriber both capture this fixture and write into its lists, so a test
// sees launches and messages in the order they happened.
class PipelineServiceTest : public testing::Test {
protected:
    void SetUp() override {
        // Flattens a notification to "Kind | title | message", so one string comparison checks all
        // three.
        notifications_.Subscribe([this](const Notification& n) {
            published_.push_back(KindName(n.kind) + " | " + n.title + " | " + n.message);
        });
        // The path "/src/shop" is the key under which the repository stores the pipelines and
        // IsRunning finds the runs. The label "Shop" is only shown.
        project_ = tree_.AddChild(Workspace(), "Shop", ItemKind::Project, "/src/shop");
        for (const char* name : {"Planner", "Coder", "Reviewer"}) AddAgent(name);
        service_.SetHooks(
            [this](TreeNode* agent) -> PipelineService::PaneHandle {
                // Recorded before on_launch_ is asked, so a launch that fails or ends the run is
                // in the list too.
                launched_.push_back(agent->label);
                if (on_launch_) return on_launch_(agent);
                return NextPane();
            },
            nullptr, nullptr, nullptr, nullptr);
    }

    // Projects hang under one workspace node, as the window builds the tree.
    TreeNode* Workspace() { return tree_.AddRoot("Workspace", ItemKind::Workspace, ""); }
    TreeNode* AddAgent(const std::string& name) { return tree_.AddChild(project_, name, ItemKind::Agent, ""); }

    // A handle is the address of an array element and serves only to tell terminals apart; the
    // fixture never uses the numbers stored there.
    PipelineService::PaneHandle Pane(int index) { return &pane_ids_[index]; }
    // Hands out 0, 1, up to 7 and then 0 again. A launch answered by on_launch_ moves the counter
    // only if that function calls NextPane itself.
    PipelineService::PaneHandle NextPane() { return Pane(next_pane_++ % 8); }

    // Clears the messages after creating, so later expectations need not list "Pipeline created".
    // The result is null if no matching node was added, and the test goes on, since EXPECT does
    // not stop it.
    TreeNode* Create(const std::string& name, const Strings& steps) {
        EXPECT_TRUE(service_.CreatePipeline(project_, name, steps));
        published_.clear();
        for (const auto& child : project_->children)
            if (child->kind == ItemKind::Pipeline && child->label == name) return child.get();
        return nullptr;
    }

    // Declared first, so the directory exists before the database is opened in it and is removed
    // after the repository is gone.
    testsupport::TempDir dir_;
    projects::model::ProjectRepository repository_{(dir_ / "state.db").string()};
    notifications::application::NotificationService notifications_;
    testsupport::RecordingTree tree_;
    // Built from the three members above, so it has to be declared after them and is destroyed
    // before them.
    PipelineService service_{repository_, notifications_, tree_};
    TreeNode* project_ = nullptr;
    Strings published_;
    Strings launched_;
    std::function<PipelineService::PaneHandle(TreeNode*)> on_launch_;
    std::array<int, 8> pane_ids_{};
    int next_pane_ = 0;
};

TEST_F(PipelineServiceTest, CreateStoresAddsANodeAndReportsIt) {
    ASSERT_TRUE(service_.CreatePipeline(project_, "Release", {"Planner", "Coder"}));
    EXPECT_EQ(published_, Strings{"Info | Pipeline created | \"Release\" with 2 step(s)."});
    EXPECT_EQ(tree_.Lines().back(), "    Release (Pipeline)");
    auto stored = repository_.LoadPipelinesForProject("/src/shop");
    // Stops the test here if nothing was stored, since the next line reads the first element.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], (agents::domain::Pipeline{"Release", "/src/shop", {"Planner", "Coder"}, 50}));

    published_.clear();
    EXPECT_FALSE(service_.CreatePipeline(project_, "Release", {"Coder"}));
    EXPECT_EQ(published_, Strings{"Warning | Pipeline name already used | Choose a different name to keep the "
                                  "existing pipeline."});
    // Names compare case-sensitively.
    EXPECT_TRUE(service_.CreatePipeline(project_, "release", {"Coder"}));
    // Two are stored, "Release" and "release". This also proves that the refused second "Release"
    // added nothing.
    EXPECT_EQ(repository_.LoadPipelinesForProject("/src/shop").size(), 2u);

    // A node without a stored pipeline also blocks the name.
    tree_.AddChild(project_, "Orphan", ItemKind::Pipeline, "");
    EXPECT_FALSE(service_.CreatePipeline(project_, "Orphan", {"Coder"}));

    // Invalid arguments are ignored silently.
    published_.clear();
    // An agent node exists in the tree but has the wrong kind to own a pipeline.
    TreeNode* agent = PipelineService::FindAgent(project_, "Coder");
    EXPECT_FALSE(service_.CreatePipeline(nullptr, "x", {"Coder"}));
    EXPECT_FALSE(service_.CreatePipeline(agent, "x", {"Coder"}));
    EXPECT_FALSE(service_.CreatePipeline(project_, "", {"Coder"}));
    EXPECT_FALSE(service_.CreatePipeline(project_, "x", {}));
    EXPECT_TRUE(published_.empty());
}

TEST_F(PipelineServiceTest, FailedSaveIsReported) {
    // Puts a trigger into the same database file that repository_ works on, so the insert fails
    // inside SQLite and the service meets a genuine storage error.
    SqliteProbe probe((dir_ / "state.db").string());
    probe.Exec("CREATE TRIGGER refuse BEFORE INSERT ON pipelines BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // Compared afterwards to show that a pipeline that was not stored leaves no node behind.
    const auto before = tree_.Lines();
    EXPECT_FALSE(service_.CreatePipeline(project_, "Release", {"Coder"}));
    EXPECT_EQ(published_, Strings{"Error | Pipeline not saved | The pipeline could not be saved. Check storage "
                                  "access and try again."});
    EXPECT_EQ(tree_.Lines(), before);
}

TEST_F(PipelineServiceTest, ReloadAddsOnlyMissingNodes) {
    // Both pipelines are stored directly, past the service, and only b-flow has a node. The reload
    // therefore adds a-flow after it, the second call finds nothing missing, and the call with an
    // agent node has no effect.
    ASSERT_TRUE(repository_.SavePipeline({"b-flow", "/src/shop", {"Coder"}, 50}));
    ASSERT_TRUE(repository_.SavePipeline({"a-flow", "/src/shop", {"Coder"}, 50}));
    tree_.AddChild(project_, "b-flow", ItemKind::Pipeline, "");
    service_.ReloadForProject(project_);
    service_.ReloadForProject(project_);
    service_.ReloadForProject(PipelineService::FindAgent(project_, "Coder"));
    EXPECT_EQ(tree_.Lines(),
              (Strings{"Workspace (Workspace)", "  Shop (Project) /src/shop", "    Planner (Agent)",
                       "    Coder (Agent)", "    Reviewer (Agent)", "    b-flow (Pipeline)", "    a-flow (Pipeline)"}));
    // Back at 0, so each batch of tree changes that was begun has also been ended.
    EXPECT_EQ(tree_.batch_depth, 0);
}

TEST_F(PipelineServiceTest, DeleteRemovesThroughTheTreeUnlessRunning) {
    TreeNode* pipeline = Create("Release", {"Coder", "Reviewer"});
    // The first step holds pane 0 until its exit is reported, so the pipeline counts as running
    // during the refused delete.
    service_.RunPipeline(project_, pipeline);
    published_.clear();
    EXPECT_FALSE(service_.DeletePipeline(project_, "Release"));
    EXPECT_EQ(published_, Strings{"Warning | Pipeline is running | Finish or cancel this pipeline before deleting it."});
    EXPECT_EQ(repository_.LoadPipelinesForProject("/src/shop").size(), 1u);
    EXPECT_TRUE(tree_.removed.empty());

    // Ending the run through its terminal lifts the block, and the same delete then succeeds.
    service_.CancelForPane(Pane(0), "the tab was closed");
    published_.clear();
    // Selected so that the later check can show the deletion went through the tree, which also
    // lets go of its selection.
    tree_.Select(pipeline);
    EXPECT_TRUE(service_.DeletePipeline(project_, "Release"));
    EXPECT_EQ(tree_.removed, Strings{"Release"});
    EXPECT_EQ(tree_.selected, nullptr);  // the tree dropped its state for the node
    EXPECT_TRUE(repository_.LoadPipelinesForProject("/src/shop").empty());
    EXPECT_TRUE(published_.empty());
    // No node left: still a success.
    EXPECT_TRUE(service_.DeletePipeline(project_, "Release"));

    Create("Other", {"Coder"});
    // The trigger comes after "Release" was deleted, so it affects only "Other".
    SqliteProbe probe((dir_ / "state.db").string());
    probe.Exec("CREATE TRIGGER refuse BEFORE DELETE ON pipelines BEGIN SELECT RAISE(ABORT, 'no'); END;");
    EXPECT_FALSE(service_.DeletePipeline(project_, "Other"));
    EXPECT_EQ(published_, Strings{"Error | Pipeline not deleted | The pipeline could not be deleted. Its saved "
                                  "steps were kept."});
    // Still the first deletion alone: when storage refuses, the node stays in the tree along with
    // the saved steps.
    EXPECT_EQ(tree_.removed, Strings{"Release"});
}

// Planner gets pane 0, Coder pane 1 and Planner again pane 2, since a repeated agent is launched
// anew for its second step. Each exit with 0 starts the next step, and the last one finishes the
// run.
TEST_F(PipelineServiceTest, RunsEveryStepAfterExitZero) {
    TreeNode* pipeline = Create("Release", {"Planner", "Coder", "Planner"});
    service_.RunPipeline(project_, pipeline);
    EXPECT_TRUE(service_.IsRunning("/src/shop", "Release"));
    EXPECT_EQ(launched_, Strings{"Planner"});
    service_.NotifyAgentExited(Pane(0), 0);
    service_.NotifyAgentExited(Pane(1), 0);
    EXPECT_EQ(launched_, (Strings{"Planner", "Coder", "Planner"}));
    service_.NotifyAgentExited(Pane(0), 0);  // the old pane: no longer the run's
    EXPECT_TRUE(service_.IsRunning("/src/shop", "Release"));
    service_.NotifyAgentExited(Pane(2), 0);
    EXPECT_FALSE(service_.IsRunning("/src/shop", "Release"));
    // Create cleared the list, so these two are all the messages of the run: successful steps in
    // between are not announced.
    EXPECT_EQ(published_, (Strings{"Info | Pipeline started | \"Release\" (3 step(s)).",
                                   "Success | Pipeline finished | \"Release\" completed all steps."}));
}

TEST_F(PipelineServiceTest, FailedStepEndsTheRunAndARerunStartsOver) {
    TreeNode* pipeline = Create("Release", {"Planner", "Coder"});
    service_.RunPipeline(project_, pipeline);
    service_.NotifyAgentExited(Pane(5), 1);  // no run's terminal: nothing
    service_.NotifyAgentExited(nullptr, 1);
    service_.NotifyAgentExited(Pane(0), 0);
    // Pane 1 belongs to step 2, so the message names that step, its agent and the exit code.
    service_.NotifyAgentExited(Pane(1), 1);
    EXPECT_EQ(published_.back(), "Error | Pipeline step failed | \"Release\": step 2 agent \"Coder\" exited with "
                                 "code 1. Review its terminal output, then run the pipeline again to retry.");
    EXPECT_FALSE(service_.IsRunning("/src/shop", "Release"));
    service_.RunPipeline(project_, pipeline);
    // The third launch is Planner, not Coder: the rerun begins at step 1 and not at the step that
    // failed.
    EXPECT_EQ(launched_, (Strings{"Planner", "Coder", "Planner"}));
}

TEST_F(PipelineServiceTest, RefusalsBeforeAnythingStarts) {
    TreeNode* pipeline = Create("Release", {"Planner", "Coder"});
    // Another project's pipeline node.
    TreeNode* other = tree_.AddChild(tree_.FirstChildOfRoot(), "Other", ItemKind::Project, "/src/other");
    // The node is a real pipeline but hangs under Shop, so running it for Other is refused as a
    // mismatch.
    service_.RunPipeline(other, pipeline);
    // A node with nothing stored, and a stored pipeline without steps.
    TreeNode* ghost = tree_.AddChild(project_, "Ghost", ItemKind::Pipeline, "");
    service_.RunPipeline(project_, ghost);
    // Stored directly, because CreatePipeline refuses a pipeline without steps.
    ASSERT_TRUE(repository_.SavePipeline({"Empty", "/src/shop", {}, 50}));
    service_.RunPipeline(project_, tree_.AddChild(project_, "Empty", ItemKind::Pipeline, ""));
    // Two agents share the second step's name.
    AddAgent("Coder");
    // Step 1 alone could run, yet nothing is launched: the agents of all steps are checked before
    // the first starts, so a run does not begin that could not reach its second step.
    service_.RunPipeline(project_, pipeline);
    // Wrong kinds and nulls are ignored silently.
    service_.RunPipeline(project_, PipelineService::FindAgent(project_, "Planner"));
    service_.RunPipeline(nullptr, pipeline);
    EXPECT_EQ(published_,
              (Strings{"Error | Pipeline project mismatch | Select a pipeline belonging to this project and try again.",
                       "Error | Pipeline missing | Pipeline \"Ghost\" has no steps.",
                       "Error | Pipeline missing | Pipeline \"Empty\" has no steps.",
                       "Error | Pipeline agent unavailable | Step 2 agent \"Coder\" is missing or ambiguous. "
                       "Restore it or give agents unique names before running."}));
    EXPECT_TRUE(launched_.empty());
}

TEST_F(PipelineServiceTest, SamePipelineNeverRunsTwice) {
    TreeNode* pipeline = Create("Release", {"Planner"});
    service_.RunPipeline(project_, pipeline);
    // The first run still waits for its terminal, so this call may only warn; a second launch
    // would show in the size below.
    service_.RunPipeline(project_, pipeline);
    EXPECT_EQ(published_.back(), "Warning | Pipeline already running | Wait for this run to finish or cancel it "
                                 "before starting again.");
    EXPECT_EQ(launched_.size(), 1u);
}

TEST_F(PipelineServiceTest, StepStartFailures) {
    TreeNode* pipeline = Create("Release", {"Planner", "Coder"});
    // The cases depend on their order. Each `arrange` first undoes what the one before set up, and
    // the last removes the launch hook for good, so nothing that needs a launch can follow it.
    struct Case {
        std::function<void()> arrange;
        std::string notification;
    } cases[] = {
        {[&] { on_launch_ = [](TreeNode*) -> PipelineService::PaneHandle { return nullptr; }; },
         "Error | Pipeline start failed | Could not start agent \"Planner\". Run the pipeline again to retry."},
        {[&] {
             on_launch_ = nullptr;
             // Judged by label, so only step 1 counts as busy. The launch works again here, which
             // leaves the busy check as the sole reason to stop.
             service_.is_agent_busy = [](TreeNode* agent) { return agent->label == "Planner"; };
         },
         "Warning | Pipeline agent is busy | Step 1 agent \"Planner\" is already running. Finish that session, "
         "then run the pipeline again."},
        {[&] {
             service_.is_agent_busy = nullptr;
             service_.SetHooks(nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         "Error | Pipeline unavailable | Agent launching is unavailable in this workspace. Reopen the project and "
         "try again."},
    };
    for (auto& c : cases) {
        c.arrange();
        published_.clear();
        service_.RunPipeline(project_, pipeline);
        // The start is announced before the first step is tried, so each failure gives exactly two
        // messages, and the run must be gone afterwards or the next case would meet "already
        // running".
        EXPECT_EQ(published_, (Strings{"Info | Pipeline started | \"Release\" (2 step(s)).", c.notification}));
        EXPECT_FALSE(service_.IsRunning("/src/shop", "Release"));
    }
}

TEST_F(PipelineServiceTest, OneTerminalNeverServesTwoRuns) {
    TreeNode* first = Create("First", {"Planner"});
    TreeNode* second = Create("Second", {"Coder"});
    // Both launches return the same handle, as if the second agent had been opened in the terminal
    // of the first run. The newcomer has to give way, since an exit of that terminal could not be
    // assigned to one run otherwise.
    on_launch_ = [this](TreeNode*) { return Pane(3); };
    service_.RunPipeline(project_, first);
    service_.RunPipeline(project_, second);
    EXPECT_EQ(published_.back(), "Error | Pipeline session already owned | This terminal belongs to another "
                                 "running pipeline. Start a separate agent session.");
    EXPECT_TRUE(service_.IsRunning("/src/shop", "First"));
    EXPECT_FALSE(service_.IsRunning("/src/shop", "Second"));
}

TEST_F(PipelineServiceTest, MissingAgentOrProjectAtALaterStep) {
    TreeNode* pipeline = Create("Release", {"Planner", "Coder"});
    service_.RunPipeline(project_, pipeline);
    // Removed after the start, so the check of all steps has already passed and the loss is
    // noticed when step 2 looks up its agent.
    tree_.Remove(PipelineService::FindAgent(project_, "Coder"));
    service_.NotifyAgentExited(Pane(0), 0);
    EXPECT_EQ(published_.back(), "Error | Pipeline step missing | Step 2 agent \"Coder\" not found.");

    // The project node itself goes away (the tree is rebuilt without it):
    // the run looks it up by path and ends cleanly.
    AddAgent("Coder");
    // The first run used pane 0 and never launched its second step, so this one gets pane 1.
    service_.RunPipeline(project_, pipeline);
    // project_ and `pipeline` point to nodes that are no longer in the tree, so the rest of the
    // test uses only the path, the name and the handle.
    tree_.Clear();
    service_.NotifyAgentExited(Pane(1), 0);
    EXPECT_EQ(published_.back(), "Error | Pipeline step missing | Step 2 agent \"Coder\" not found.");
    EXPECT_FALSE(service_.IsRunning("/src/shop", "Release"));
}

TEST_F(PipelineServiceTest, RebuiltTreeIsFollowedByPath) {
    TreeNode* pipeline = Create("Release", {"Planner", "Coder"});
    service_.RunPipeline(project_, pipeline);
    // The rebuilt project has the same path but is a new node. Planner is left out on purpose:
    // step 1 has been launched already, and the advance needs only the agent of step 2.
    tree_.Clear();
    TreeNode* rebuilt = tree_.AddChild(Workspace(), "Shop", ItemKind::Project, "/src/shop");
    tree_.AddChild(rebuilt, "Coder", ItemKind::Agent, "");
    service_.NotifyAgentExited(Pane(0), 0);
    EXPECT_EQ(launched_, (Strings{"Planner", "Coder"}));
    EXPECT_TRUE(service_.IsRunning("/src/shop", "Release"));
}

TEST_F(PipelineServiceTest, CancelAndAgentFollowUps) {
    TreeNode* release = Create("Release", {"Planner", "Coder"});
    TreeNode* review = Create("Review", {"Reviewer", "Coder"});
    TreeNode* plan = Create("Plan", {"Planner"});
    service_.RunPipeline(project_, release);  // pane 0
    service_.RunPipeline(project_, review);   // pane 1
    service_.RunPipeline(project_, plan);     // pane 2
    published_.clear();

    // Neither a null handle nor one that no run owns does anything, as the single message expected
    // below shows.
    service_.CancelForPane(nullptr, "x");
    service_.CancelForPane(Pane(7), "x");
    service_.CancelForPane(Pane(2), "its tab was closed");
    EXPECT_EQ(published_, Strings{"Info | Pipeline cancelled | \"Plan\" stopped because its tab was closed."});

    // Renamed while running: the next step finds the agent by its new name.
    PipelineService::FindAgent(project_, "Coder")->label = "Builder";
    // Another project's path must leave these runs alone. If it took effect, step 2 would look for
    // "Nope" and find no agent.
    service_.NotifyAgentRenamed("/src/other", "Coder", "Nope");
    service_.NotifyAgentRenamed("/src/shop", "Coder", "Builder");
    // Ends step 1 of "Release", which then launches its second step under the new name.
    service_.NotifyAgentExited(Pane(0), 0);
    EXPECT_EQ(launched_.back(), "Builder");

    // Deleting an agent ends every run that names it, already run or to come.
    published_.clear();
    // "Release" is at its Builder step, while "Review" is still at Reviewer with Builder ahead.
    // Both end, and they are reported in the order they were started.
    service_.NotifyAgentDeleted("/src/shop", "Builder");
    EXPECT_EQ(published_,
              (Strings{"Info | Pipeline cancelled | \"Release\" stopped because agent \"Builder\" was deleted.",
                       "Info | Pipeline cancelled | \"Review\" stopped because agent \"Builder\" was deleted."}));
    EXPECT_FALSE(service_.IsRunning("/src/shop", "Release"));
    EXPECT_FALSE(service_.IsRunning("/src/shop", "Review"));
}

TEST_F(PipelineServiceTest, TextsGoThroughTheTextTable) {
    // The table is asked for the title and for the message pattern before the values are filled
    // in, so a translated pattern must keep the same placeholders in the same order. Unknown texts
    // come back unchanged.
    service_.translate = [](const std::string& english) {
        if (english == "Pipeline created") return std::string("Pipeline creado");
        if (english == "\"%s\" with %zu step(s).") return std::string("\"%s\" con %zu paso(s).");
        return english;
    };
    ASSERT_TRUE(service_.CreatePipeline(project_, "Flujo", {"Coder"}));
    EXPECT_EQ(published_, Strings{"Info | Pipeline creado | \"Flujo\" con 1 paso(s)."});
}

// Hooks and subscribers that end the run while it is being started or
// advanced: the service must not touch the run afterwards (checked by the
// AddressSanitizer build of these tests).
TEST_F(PipelineServiceTest, HooksThatEndTheRunWhileItAdvances) {
    TreeNode* pipeline = Create("Release", {"Planner", "Coder"});

    // Deletes the agent from inside its own launch and still returns a terminal. The run has ended
    // by then, so the service must drop the returned handle instead of storing it in the run.
    on_launch_ = [this](TreeNode* agent) {
        service_.NotifyAgentDeleted("/src/shop", agent->label);
        return NextPane();
    };
    service_.RunPipeline(project_, pipeline);
    EXPECT_FALSE(service_.IsRunning("/src/shop", "Release"));
    EXPECT_EQ(published_.back(), "Info | Pipeline cancelled | \"Release\" stopped because agent \"Planner\" was deleted.");

    // The second step's launch reports the first step's terminal exiting and
    // the run being cancelled.
    published_.clear();
    on_launch_ = nullptr;
    service_.RunPipeline(project_, pipeline);
    // The counter already points to the next handle, so one less is the handle just given out. The
    // hook above took pane 0, so this is (2 - 1) % 8 = 1.
    PipelineService::PaneHandle first_pane = Pane((next_pane_ - 1) % 8);
    // Runs while step 2 is being launched. The repeated exit of the first terminal must not
    // advance the run again from within, and the handle returned at the end comes after the run
    // was cancelled.
    on_launch_ = [&, this](TreeNode*) {
        service_.NotifyAgentExited(first_pane, 0);
        service_.NotifyAgentDeleted("/src/shop", "Coder");
        return NextPane();
    };
    service_.NotifyAgentExited(first_pane, 0);
    EXPECT_FALSE(service_.IsRunning("/src/shop", "Release"));

    // The busy check ends the run.
    on_launch_ = nullptr;
    // Answers "not busy" after ending the run, so only a fresh look at the run after this call
    // keeps the service from going on to the launch.
    service_.is_agent_busy = [this](TreeNode*) {
        service_.NotifyAgentDeleted("/src/shop", "Planner");
        return false;
    };
    service_.RunPipeline(project_, pipeline);
    EXPECT_FALSE(service_.IsRunning("/src/shop", "Release"));
    service_.is_agent_busy = nullptr;

    // A subscriber of "Pipeline started" ends the run before its first step.
    bool armed = true;
    notifications_.Subscribe([&, this](const Notification& n) {
        if (armed && n.title == "Pipeline started") {
            armed = false;
            service_.NotifyAgentDeleted("/src/shop", "Planner");
        }
    });
    // launched_ still holds the launches of the earlier parts, so the test compares the size
    // before and after instead of expecting an empty list.
    const auto launches = launched_.size();
    service_.RunPipeline(project_, pipeline);
    EXPECT_EQ(launched_.size(), launches);
    EXPECT_FALSE(service_.IsRunning("/src/shop", "Release"));
}

}  // namespace
}  // namespace agents::application
