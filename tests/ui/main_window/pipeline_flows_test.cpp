// Pipelines from the window: the project's pipeline menu, defining a
// pipeline by name and step order, refusals, deleting, and a run started
// from the menu.


#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/menu.h>
#include <wx/stattext.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "agents/application/pipeline_service.h"
#include "support/host_run.h"
#include "notifications/application/notification_service.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/form_controls.h"
#include "ui/main_window/main_frame.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/modal_text_entry_dialog.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "support/gui/window_fixture.h"

namespace {

using namespace std::chrono_literals;
using agents::domain::Agent;
using agents::domain::Pipeline;
using agents::domain::Provider;
using projects::model::ItemKind;
using projects::model::ProjectRepository;
using projects::model::TreeNode;
using testsupport::gui::Click;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

// What the dialogs of one pipeline definition saw and were given.
struct Answers {
    // The step tests look up "Nightly" by this default, so a test that sets another name must look
    // for that one instead.
    wxString name = "Nightly";           // typed into the name dialog
    wxString order;                      // typed into the step dialog
    // Takes effect only after the step dialog's prompt and value are recorded, so a cancelled run
    // can still check them.
    bool cancelSteps = false;            // cancel the step dialog instead
    std::vector<wxString> titles;        // every dialog shown, in order
    wxString nameValue, stepPrompt, stepValue;  // what the entry dialogs offered
    // Keeps its previous text when a dialog has no "message-text" child, so it holds the last
    // message seen.
    wxString message;                    // the message box's text, unwrapped
};

// Tests put agents and pipelines into db_ first and call OpenWindow afterwards, so the window
// starts with them. Results are then compared across three places: rows read back from the
// database, nodes in the sidebar tree and the notifications collected in published_.
class PipelineFlows : public testsupport::WindowFixture {
protected:
    // Each agent takes two writes under the same name: the agent itself and its configuration. A
    // failed ASSERT_TRUE returns from this helper only, so the remaining names are skipped while
    // the calling test carries on.
    void SaveAgents(const std::vector<std::string>& names) {
        ProjectRepository repo(db_);
        for (const std::string& name : names) {
            ASSERT_TRUE(repo.SaveAgent(project_, name));
            Agent config;
            config.provider = Provider::anthropic;
            config.name = name;
            ASSERT_TRUE(repo.SaveAgentConfig(project_, name, config, std::nullopt));
        }
    }

    // Steps are stored as agent names in running order, not as the numbers typed into the step
    // dialog. A name may occur more than once.
    void SavePipeline(const std::string& name, const std::vector<std::string>& steps) {
        ASSERT_TRUE(ProjectRepository(db_).SavePipeline(Pipeline{name, project_, steps, 50}));
    }

    // Must run before anything that uses frame_ or project_node_, since both are null until then.
    void OpenWindow() {
        // A wxWidgets top-level window is released through Destroy rather than delete, which is
        // why it is held by a plain pointer. The frame gets its own repository on db_, separate
        // from the ones the helpers open.
        frame_ = new ui::MainFrame(
            std::make_unique<ProjectRepository>(db_),
            agents::application::LaunchPaths{testsupport::BinDir().string(),
                                         (testsupport::BinDir() / "resources").string()});
        frame_->Show();
        // The project is found by its path among the children of the root's first child. Clearing
        // the pointer first lets the assertion below catch a project that is absent from the tree.
        project_node_ = nullptr;
        for (const auto& node : frame_->GetSidebar()->tree->FirstChildOfRoot()->children)
            if (node->path == project_) project_node_ = node.get();
        ASSERT_NE(project_node_, nullptr);
        frame_->GetSidebar()->Navigate(ui::NavKind::ProjectAgents, project_node_);
        // Subscribing comes last, so published_ receives nothing that was raised while the window
        // was being built. Each entry is joined as "title: message", the form the tests compare
        // with.
        frame_->Notifications().Subscribe(
            [this](const notifications::model::Notification& n) { published_.push_back(n.title + ": " + n.message); });
    }

    // Gives the agents in tree order, which need not be the order they were saved in. Step numbers
    // count along this order from 1, so number 2 means element [1].
    std::vector<std::string> TreeAgents() const {
        std::vector<std::string> names;
        for (const auto& child : project_node_->children)
            if (child->kind == ItemKind::Agent) names.push_back(child->label);
        return names;
    }

    // The node stays owned by the tree, so the pointer is good only until that row is removed.
    // Returns null when there is no such pipeline row, which the tests use to prove absence.
    TreeNode* PipelineNode(const std::string& name) const {
        for (const auto& child : project_node_->children)
            if (child->kind == ItemKind::Pipeline && child->label == name) return child.get();
        return nullptr;
    }

    // Opens a fresh repository on every call, so the answer comes from the database and not from
    // anything the window holds in memory.
    std::vector<Pipeline> Stored() const { return ProjectRepository(db_).LoadPipelinesForProject(project_); }

    // Answers the name dialog, the step dialog and any message box as `a`
    // says, recording what each showed.
    ModalAnswerer Answer(Answers& a) {
        // The callback keeps a reference to `a`, so the Answers object has to outlive the returned
        // answerer. Tests declare it first for that reason.
        return ModalAnswerer([&a](wxDialog* d) {
            a.titles.push_back(d->GetTitle());
            // The dialog's type separates text entry from message boxes, and the title then
            // separates the step dialog from the name dialog.
            if (auto* entry = dynamic_cast<ui::ModalTextEntryDialog*>(d)) {
                const bool steps = d->GetTitle() == "Pipeline steps";
                if (steps) {
                    a.stepPrompt = entry->Text()->GetToolTipText();
                    a.stepValue = entry->Text()->GetValue();
                    if (a.cancelSteps) return static_cast<int>(wxID_CANCEL);
                } else {
                    a.nameValue = entry->Text()->GetValue();
                }
                // ChangeValue sets the text without sending a text event, unlike SetValue. The
                // click on the confirm button then takes the dialog's own path for accepting
                // input, so wxID_NONE is returned instead of a closing result.
                entry->Text()->ChangeValue(steps ? a.order : a.name);
                Click(entry->ConfirmButton());
                return static_cast<int>(wxID_NONE);
            }
            if (auto* text = dynamic_cast<wxStaticText*>(testsupport::gui::FindWindowByName("message-text", d)))
                a.message = text->GetLabel();
            // The box wraps long messages at spaces.
            a.message.Replace("\n", " ");
            return static_cast<int>(wxID_OK);
        });
    }

    // The items of a menu as (label, id); a separator reads "-".
    static std::vector<std::pair<wxString, int>> Items(wxMenu& menu) {
        // The label is taken raw from GetItemLabel, so a mnemonic or accelerator in an item would
        // show up in the comparison.
        std::vector<std::pair<wxString, int>> items;
        for (wxMenuItem* item : menu.GetMenuItems())
            items.emplace_back(item->IsSeparator() ? wxString("-") : item->GetItemLabel(), item->GetId());
        return items;
    }

    // Opens the project's pipeline action and hands its menu to `use`;
    // false when no menu was shown.
    bool WithMenu(const std::function<void(wxMenu&)>& use) {
        // Stays false when the action goes straight to a dialog, as it does for a project with no
        // pipelines.
        bool shown = false;
        // The hook receives the menu in place of a real popup, which would wait for a user. `use`
        // runs inside the click handler, while the menu still exists, so events have to be sent
        // from there and not after WithMenu returns.
        frame_->showPipelineMenu = [&](wxMenu& menu) {
            shown = true;
            use(menu);
        };
        frame_->OnPipelineRunClicked(project_node_);
        // The hook refers to this function's locals, so it must be cleared before they go out of
        // scope.
        frame_->showPipelineMenu = nullptr;
        return shown;
    }

    // A missing label is recorded as a failure without stopping, because gtest's fatal assertions
    // need a void function. The caller goes on with wxID_NONE. With duplicate labels the first one
    // wins.
    static int IdOf(wxMenu& menu, const wxString& label) {
        for (const auto& [text, id] : Items(menu))
            if (text == label) return id;
        ADD_FAILURE() << "no menu item " << label;
        return wxID_NONE;
    }

    ui::MainFrame* frame_ = nullptr;
    TreeNode* project_node_ = nullptr;
};

// With nothing to run, the action skips the menu and opens the name and step dialogs directly.
TEST_F(PipelineFlows, WithoutPipelinesTheActionAsksForTheFirstOneAtOnce) {
    SaveAgents({"Planner", "Coder", "Reviewer"});
    OpenWindow();
    const std::vector<std::string> agents = TreeAgents();
    ASSERT_EQ(agents.size(), 3u);

    Answers a;
    // Three numbers with spaces and a repeat: "2, 1, 2" becomes agents[1], agents[0], agents[1],
    // so one agent may serve in several steps.
    a.order = "2, 1, 2";
    {
        ModalAnswerer answer = Answer(a);
        EXPECT_FALSE(WithMenu([](wxMenu&) {}));
    }
    EXPECT_EQ(a.titles, (std::vector<wxString>{"New pipeline", "Pipeline steps"}));
    // The suggested name is recorded before it is replaced by "Nightly", and likewise the
    // suggested step "1".
    EXPECT_EQ(a.nameValue, "Pipeline 1");
    EXPECT_EQ(a.stepValue, "1");
    // The expected list is built from the tree's order, so the test does not depend on how the
    // agents are sorted.
    const wxString list = wxString::FromUTF8("1. " + agents[0] + "\n2. " + agents[1] + "\n3. " + agents[2] + "\n");
    EXPECT_EQ(a.stepPrompt, "Step order (comma-separated indices):\n" + list) << "the list ends with a line break";

    const std::vector<Pipeline> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "Nightly");
    EXPECT_EQ(stored[0].steps, (std::vector<std::string>{agents[1], agents[0], agents[1]}));
    EXPECT_NE(PipelineNode("Nightly"), nullptr);
    EXPECT_EQ(published_, std::vector<std::string>{"Pipeline created: \"Nightly\" with 3 step(s)."});
}

TEST_F(PipelineFlows, MalformedStepOrdersAreRefusedWithTheWarningAndCreateNothing) {
    SaveAgents({"Planner", "Coder", "Reviewer"});
    OpenWindow();
    // Each order breaks one rule for a project with three agents: an empty part in the middle, an
    // empty part at the end, a number below 1, a number above 3, and a word.
    for (const char* order : {"1,,2", "1,2,", "0", "4", "one"}) {
        // A new Answers per round is needed because titles are appended and would otherwise pile
        // up across orders.
        Answers a;
        a.order = order;
        {
            ModalAnswerer answer = Answer(a);
            frame_->CreatePipeline(project_node_);
        }
        EXPECT_EQ(a.titles, (std::vector<wxString>{"New pipeline", "Pipeline steps", "Pipeline not created"}))
            << order;
        EXPECT_EQ(a.message,
                  "Enter valid agent numbers separated by commas. Every number must match an agent in the list.")
            << order;
        EXPECT_TRUE(Stored().empty()) << order;
        EXPECT_EQ(PipelineNode("Nightly"), nullptr) << order;
        EXPECT_TRUE(published_.empty()) << order;
    }
}

// The first block cancels at the second dialog, the second block at the first, so the step dialog
// must not appear there. Neither may be followed by a message box.
TEST_F(PipelineFlows, CancellingEitherDialogCreatesNothingAndShowsNothing) {
    SaveAgents({"Planner"});
    OpenWindow();
    {
        Answers a;
        a.cancelSteps = true;
        ModalAnswerer answer = Answer(a);
        frame_->CreatePipeline(project_node_);
        EXPECT_EQ(a.titles, (std::vector<wxString>{"New pipeline", "Pipeline steps"}));
    }
    {
        std::vector<wxString> titles;
        ModalAnswerer answer([&](wxDialog* d) {
            titles.push_back(d->GetTitle());
            return static_cast<int>(wxID_CANCEL);
        });
        frame_->CreatePipeline(project_node_);
        EXPECT_EQ(titles, std::vector<wxString>{"New pipeline"});
    }
    EXPECT_TRUE(Stored().empty());
    EXPECT_TRUE(published_.empty());
}

// No agents are saved here. The single title shows that the check comes before the name dialog, so
// nobody types a name in vain.
TEST_F(PipelineFlows, ProjectWithoutAgentsIsToldToCreateOneFirst) {
    OpenWindow();
    Answers a;
    {
        ModalAnswerer answer = Answer(a);
        frame_->OnPipelineRunClicked(project_node_);
    }
    EXPECT_EQ(a.titles, std::vector<wxString>{"No agents"});
    EXPECT_EQ(a.message, "This project has no agents. Create one first.");
    EXPECT_TRUE(Stored().empty());
}

TEST_F(PipelineFlows, MenuListsThePipelinesByNameThenOffersANewOne) {
    SaveAgents({"Planner", "Coder"});
    // "Release" is saved before "Build" so that saving order and name order differ. The inner
    // quotes of the second name must reach the label unchanged.
    SavePipeline("Release", {"Coder"});
    SavePipeline("Build \"fast\"", {"Planner", "Coder"});
    OpenWindow();

    Answers a;
    a.name = "Third";
    a.order = "1";
    // The answerer has to be alive during WithMenu, because the menu item opens its dialogs from
    // inside the menu callback.
    ModalAnswerer answer = Answer(a);
    ASSERT_TRUE(WithMenu([&](wxMenu& menu) {
        std::vector<wxString> labels;
        for (const auto& item : Items(menu)) labels.push_back(item.first);
        EXPECT_EQ(labels, (std::vector<wxString>{"Run \"Build \"fast\"\"", "Run \"Release\"", "-", "New pipeline..."}));
        // "New pipeline..." asks for a pipeline as the first one does.
        menu.SendEvent(IdOf(menu, "New pipeline..."));
    }));
    EXPECT_EQ(a.titles, (std::vector<wxString>{"New pipeline", "Pipeline steps"}));
    // The two saved pipelines plus "Third".
    EXPECT_EQ(Stored().size(), 3u);
    EXPECT_NE(PipelineNode("Third"), nullptr);
}

// Covers a row that disappears between building the menu and choosing the item.
TEST_F(PipelineFlows, RunItemOfAVanishedPipelineRowDoesNothing) {
    SaveAgents({"Planner"});
    SavePipeline("Release", {"Planner"});
    OpenWindow();
    TreeNode* row = PipelineNode("Release");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(WithMenu([&](wxMenu& menu) {
        const int run = IdOf(menu, "Run \"Release\"");
        // Only the tree row goes; the stored pipeline remains, as the final count of 1 confirms.
        // `row` must not be used after this.
        frame_->GetSidebar()->tree->Remove(row);
        menu.SendEvent(run);
    }));
    EXPECT_TRUE(published_.empty());
    EXPECT_EQ(frame_->Tabs()->TabCount(), 0u);
    EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(PipelineFlows, DeletingAPipelineRowRemovesItsRowAndItsSteps) {
    SaveAgents({"Planner"});
    SavePipeline("Release", {"Planner"});
    SavePipeline("Nightly", {"Planner"});
    OpenWindow();
    TreeNode* row = PipelineNode("Release");
    ASSERT_NE(row, nullptr);
    // Rows that are not pipelines are left alone.
    frame_->OnPipelineDeleteClicked(project_node_);
    // A null node must be tolerated too; both pipelines are still stored after these two calls.
    frame_->OnPipelineDeleteClicked(nullptr);
    EXPECT_EQ(Stored().size(), 2u);

    // `row` is not touched again after this call; the checks search by name instead.
    frame_->OnPipelineDeleteClicked(row);
    EXPECT_EQ(PipelineNode("Release"), nullptr);
    ASSERT_EQ(Stored().size(), 1u);
    EXPECT_EQ(Stored()[0].name, "Nightly");
    EXPECT_NE(PipelineNode("Nightly"), nullptr);
}

TEST_F(PipelineFlows, RunItemStartsThePipelineInTheAgentsTerminal) {
    SaveAgents({"Planner"});
    SavePipeline("Release", {"Planner"});
    // A stand-in agent tool that waits for input.
    StandInTool("echo READY; exec cat\n");
    OpenWindow();
    ASSERT_TRUE(WithMenu([&](wxMenu& menu) { menu.SendEvent(IdOf(menu, "Run \"Release\"")); }));
    // Guards the front() call below, which is undefined on an empty vector.
    ASSERT_FALSE(published_.empty());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(published_.front().rfind("Pipeline started: ", 0), 0u) << published_.front();
    EXPECT_EQ(frame_->Tabs()->TabCount(), 1u);
    // Still true because the tool's `cat` waits for input and so does not finish by itself.
    EXPECT_TRUE(frame_->Pipelines()->IsRunning(project_, "Release"));

    // Closing the run's terminal (and stopping its agent) cancels the run,
    // in the window's language.
    shared::SetLanguage(shared::Language::Spanish);
    {
        testsupport::gui::ModalAnswerer answer([](wxDialog*) { return wxID_YES; });
        frame_->Tabs()->CloseTab(0);
    }
    // Restored before the checks so that later tests read English texts. The cancellation message
    // was already published in Spanish by then.
    shared::SetLanguage(shared::Language::English);
    EXPECT_FALSE(frame_->Pipelines()->IsRunning(project_, "Release"));
    // The whole list is searched because other notifications may come before or after this one.
    EXPECT_NE(std::find(published_.begin(), published_.end(),
                        "Pipeline cancelado: \"Release\" se detuvo porque se cerró su terminal."),
              published_.end())
        << published_.back();
}

}  // namespace
