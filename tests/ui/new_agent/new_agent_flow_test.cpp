/*
 * Runs the new-agent flow with a real database, real Git repositories in a temporary folder and
 * scripted answers to its modal dialogs. SetUp() wires these into `context`, whose callbacks
 * record reloads, created agents and notifications. Each test prepares the project folder and
 * installs its ModalAnswerer before starting the flow, which blocks while a dialog is open, and
 * then compares tree, database, branches and notifications. The git command must be available, and
 * the failed-save test also needs sqlite3.
 */
#include "notifications/application/notification_service.h"
#include "projects/model/project_repository.h"
#include "projects/model/tree_mutator.h"
#include "shared/core/private_files.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/agent_config/fake_sources.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/new_agent/agent_model_picker.h"
#include "ui/new_agent/new_agent_dialog.h"
#include "ui/new_agent/new_agent_flow.h"
#include "ui/new_agent/plain_tree.h"

#include <wx/stattext.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace testsupport::gui;
using agents::domain::Provider;
using projects::model::ItemKind;
using projects::model::TreeNode;

using testsupport::PlainTree;

// Returns the raw result of std::system, of which callers only use that 0 means success. The
// redirection is appended to the text, so it covers just the last command if several are chained.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A failed ASSERT leaves only this helper, and the calling test carries on. The commit matters
// because a workspace needs a repository with at least one.
void MakeRepository(const fs::path& folder) {
    fs::create_directories(folder);
    testsupport::WriteFile(folder / "README", "hello\n");
    const std::string git = "git -C '" + folder.string() + "' ";
    ASSERT_EQ(Shell(git + "init -q"), 0);
    ASSERT_EQ(Shell(git + "add README"), 0);
    // The identity is given on the command line, so the commit works on a machine where Git has no
    // user configured.
    ASSERT_EQ(Shell(git + "-c user.name=T -c user.email=t@example.invalid commit -q -m init"), 0);
}

// Lists short branch names, one per entry. The result is empty when the command cannot be started
// and also when it prints nothing.
std::vector<std::string> Branches(const fs::path& repo) {
    std::vector<std::string> out;
    const std::string command = "git -C '" + repo.string() + "' branch --format='%(refname:short)'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[512];
    // fgets keeps the newline, which would spoil comparisons, so it is cut off. A line longer than
    // 511 characters would arrive as several entries.
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        out.push_back(text);
    }
    ::pclose(pipe);
    return out;
}

class NewAgentFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database file lives in this folder, so the folder has to exist before the repository
        // is opened.
        shared::core::EnsureUserDataDir();
        repository = std::make_unique<projects::model::ProjectRepository>(
            (shared::core::UserDataDir() / "state.db").string());
        ASSERT_TRUE(repository->IsOpen());
        // Only the path is recorded here. The folder does not exist yet; each test that needs it
        // creates it, either plain or as a Git repository.
        project = tree.AddRoot("proj", ItemKind::Project, (dir / "proj").string());
        context.repository = repository.get();
        context.tree = &tree;
        context.notifications = &notifications;
        context.current_project = project;
        // Each dialog gets its own catalog object, all sharing the fixture's `catalog` state.
        context.catalog = [this](const std::string&) { return std::make_unique<testsupport::FakeCatalog>(&catalog); };
        // Adds a child for each stored name that no child carries yet, so repeated calls make no
        // duplicates. Names are compared exactly: with "Scout" present, "scout" is still added.
        // Children missing from the database stay.
        context.reload_agents = [this](TreeNode* p) {
            ++reloads;
            for (const std::string& name : repository->LoadAgentNamesForProject(p->path)) {
                bool present = false;
                for (auto& c : p->children) present |= c->label == name;
                if (!present) tree.AddChild(p, name, ItemKind::Agent, "");
            }
        };
        context.agent_created = [this](TreeNode* node, const agents::domain::Agent& record) {
            created.emplace_back(node, record);
        };
        notifications.Subscribe([this](const notifications::model::Notification& n) { published.push_back(n); });
    }

    // Members are destroyed in reverse order, so the temporary folder goes last, after the
    // repository and the tree.
    testsupport::TempDir dir;
    PlainTree tree;
    TreeNode* project = nullptr;
    std::unique_ptr<projects::model::ProjectRepository> repository;
    notifications::application::NotificationService notifications;
    testsupport::FakeCatalog::State catalog;
    // Holds plain pointers to the repository, tree and notifications, which are declared above it
    // and therefore outlive it.
    ui::NewAgentFlowContext context;
    int reloads = 0;
    std::vector<std::pair<TreeNode*, agents::domain::Agent>> created;
    std::vector<notifications::model::Notification> published;
};

TEST_F(NewAgentFlowTest, NewAgentGetsAWorkspaceUnderTheDataFolder) {
    MakeRepository(project->path);
    // The last argument also stores this configuration as the preset for new agents, which is why
    // the dialog opens with its default switch on.
    ASSERT_TRUE(repository->SaveAgentConfig(project->path, "Old", agents::domain::Agent{}, true));
    bool presetShown = false;
    ModalAnswerer answer([&](wxDialog* d) {
        auto* dialog = dynamic_cast<ui::NewAgentDialog*>(d);
        if (!dialog) return wxID_OK;
        presetShown = dialog->DefaultModelSwitch()->IsChecked();
        dialog->Text()->ChangeValue("  Builder  ");
        // Row 1 is Anthropic, which the record and the stored configuration must both show later.
        dialog->Picker()->SelectProvider(1);
        dialog->DefaultModelSwitch()->SetChecked(false);
        Click(dialog->ConfirmButton());
        return wxID_NONE;
    });
    // With false the flow opens the full dialog; with true it asks for a name only and creates a
    // workspace.
    TreeNode* node = ui::RunNewAgentFlow(context, false);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->label, "Builder");
    EXPECT_EQ(node->parent, project);
    EXPECT_EQ(tree.selected, node);
    ASSERT_EQ(created.size(), 1u);
    const agents::domain::Agent& record = created[0].second;
    EXPECT_EQ(record.provider, Provider::anthropic);
    EXPECT_TRUE(record.configured);
    const fs::path workspace = record.checkout_path;
    EXPECT_EQ(workspace.parent_path(), shared::core::UserDataDir() / "workspaces");
    // README was committed in the project, so finding it here shows that the workspace is a real
    // checkout and not just an empty folder.
    EXPECT_TRUE(fs::exists(workspace / "README"));
    const auto branches = Branches(project->path);
    // rfind with position 0 can match only at the start, so this tests for a prefix: "brisquel/x"
    // matches, "my/brisquel/x" does not.
    EXPECT_TRUE(std::any_of(branches.begin(), branches.end(),
                            [](const std::string& b) { return b.rfind("brisquel/", 0) == 0; }));
    const agents::domain::Agent stored = repository->LoadAgentConfig(project->path, "Builder");
    EXPECT_EQ(stored.checkout_path, record.checkout_path);
    EXPECT_EQ(stored.provider, Provider::anthropic);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].title, "Agent created");
    EXPECT_EQ(published[0].message, "Saved \"Builder\" to this project.");
    // The switch was on for the saved preset; turned off, it removes it.
    EXPECT_TRUE(presetShown);
    EXPECT_FALSE(repository->LoadAgentDefaults().valid);
}

TEST_F(NewAgentFlowTest, NonRepositoryFolderExplainsThenWorksWithoutWorkspace) {
    fs::create_directories(project->path);
    std::vector<wxString> boxes;
    // The dialog is expected twice: the first confirm fails because the folder is no repository,
    // and the second succeeds with the workspace turned off. The name is typed only the first
    // time, so finding "Helper" stored shows that the flow kept the entries.
    int shows = 0;
    ModalAnswerer answer([&](wxDialog* d) {
        if (auto* dialog = dynamic_cast<ui::NewAgentDialog*>(d)) {
            ++shows;
            if (shows == 1) dialog->Text()->ChangeValue("Helper");
            else dialog->Workspace()->Check()->SetChecked(false);
            Click(dialog->ConfirmButton());
            return wxID_NONE;
        }
        auto* text = dynamic_cast<wxStaticText*>(FindWindowByName("message-text", d));
        boxes.push_back(d->GetTitle() + "|" + (text ? text->GetLabel() : wxString()));
        return wxID_OK;
    });
    TreeNode* node = ui::RunNewAgentFlow(context, false);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(shows, 2);
    ASSERT_EQ(boxes.size(), 1u);
    // What is wrong with the folder, then the hint.
    EXPECT_TRUE(boxes[0].StartsWith("Agent not created|Select a Git working directory.")) << boxes[0];
    // The blank line between problem and hint becomes two spaces, which is why the expected ending
    // starts with two.
    wxString flat = boxes[0];
    flat.Replace("\n", " ");  // the box wraps its text
    EXPECT_TRUE(flat.EndsWith("  Workspaces require Git and a repository with at least one commit. Fix the "
                                  "problem or turn off Use workspace to work in the project folder."))
        << boxes[0];
    EXPECT_EQ(repository->LoadAgentConfig(project->path, "Helper").checkout_path, "");
    // The folder may be missing or empty. The exists() test comes first because is_empty() throws
    // for a path that is not there.
    EXPECT_FALSE(fs::exists(shared::core::UserDataDir() / "workspaces") &&
                 !fs::is_empty(shared::core::UserDataDir() / "workspaces"));
}

TEST_F(NewAgentFlowTest, NamesStoredElsewhereBlockButOtherCaseIsAccepted) {
    fs::create_directories(project->path);
    // Stored in the database only. The tree has no "Scout" node, so the name must be refused from
    // what is stored and not from what is displayed.
    ASSERT_TRUE(repository->SaveAgent(project->path, "Scout"));
    std::vector<wxString> errors;
    // Both attempts happen in one modal session: the refused name leaves the dialog open with an
    // error line, and the second click ends it.
    ModalAnswerer answer([&](wxDialog* d) {
        auto* dialog = dynamic_cast<ui::ModalTextEntryDialog*>(d);
        if (!dialog) return wxID_OK;
        dialog->Text()->ChangeValue("Scout");
        Click(dialog->ConfirmButton());
        errors.push_back(dialog->ErrorLine()->GetLabel());
        dialog->Text()->ChangeValue("scout");
        Click(dialog->ConfirmButton());
        return wxID_NONE;
    });
    ASSERT_TRUE(repository->SaveAgentConfig(project->path, "Old", agents::domain::Agent{}, true));
    ASSERT_TRUE(repository->LoadAgentDefaults().valid);
    // With no current project, the flow has to find it from the selection by climbing from
    // main.cpp through src to proj.
    context.current_project = nullptr;
    context.selected = tree.AddChild(tree.AddChild(project, "src", ItemKind::Folder, ""), "main.cpp",
                                     ItemKind::File, "");
    MakeRepository(project->path);
    TreeNode* node = ui::RunNewAgentFlow(context, true);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->label, "scout");
    EXPECT_EQ(node->parent, project);
    EXPECT_EQ(errors, std::vector<wxString>{"This name is already used in this project. Choose another name."});
    EXPECT_GE(reloads, 1);
    const agents::domain::Agent stored = repository->LoadAgentConfig(project->path, "scout");
    // No provider was asked for in this mode, so the agent is stored as not configured although it
    // already has a checkout path.
    EXPECT_FALSE(stored.configured);
    EXPECT_FALSE(stored.checkout_path.empty());
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].title, "Workspace created");
    // Workspace mode leaves the preset alone.
    EXPECT_TRUE(repository->LoadAgentDefaults().valid);
}

TEST_F(NewAgentFlowTest, NoProjectIsExplained) {
    context.current_project = nullptr;
    context.selected = nullptr;
    std::vector<wxString> titles;
    ModalAnswerer answer([&](wxDialog* d) {
        titles.push_back(d->GetTitle());
        return wxID_OK;
    });
    EXPECT_EQ(ui::RunNewAgentFlow(context, false), nullptr);
    // The comparison covers the whole list, so it also shows that no name dialog was opened after
    // the message.
    EXPECT_EQ(titles, std::vector<wxString>{"No project selected"});
}

// The trigger is stored in the database itself, so it also acts on the connection the repository
// already has open. It refuses the insert into agent_configs, and the save has to undo the Git
// work along with it.
TEST_F(NewAgentFlowTest, FailedSaveRemovesTheWorkspaceAgain) {
    MakeRepository(project->path);
    // The configuration write fails inside the database.
    ASSERT_EQ(Shell("sqlite3 '" + repository->DatabasePath() +
                  "' \"CREATE TRIGGER refuse BEFORE INSERT ON agent_configs BEGIN SELECT RAISE(ABORT, 'no'); END;\""),
              0);
    agents::domain::Agent agent;
    agent.name = "Tester";
    std::vector<wxString> texts;
    ModalAnswerer answer([&](wxDialog* d) {
        auto* text = dynamic_cast<wxStaticText*>(FindWindowByName("message-text", d));
        texts.push_back(text ? text->GetLabel() : wxString());
        return wxID_OK;
    });
    // Called directly, without the name dialog, so the error message is the one box that appears.
    EXPECT_FALSE(ui::SaveNewAgent(context, project, agent, true, false));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].StartsWith("Could not save the agent. Please try again.\n\nWorkspaces require Git"));
    // The path must end up empty, or the agent would still point at a folder that has been
    // removed.
    EXPECT_EQ(agent.checkout_path, "");
    const auto branches = Branches(project->path);
    // Removing the folder is not enough: the branch made for the workspace has to disappear from
    // the project's repository as well.
    EXPECT_TRUE(std::none_of(branches.begin(), branches.end(),
                             [](const std::string& b) { return b.rfind("brisquel/", 0) == 0; }));
    const fs::path workspaces = shared::core::UserDataDir() / "workspaces";
    EXPECT_TRUE(!fs::exists(workspaces) || fs::is_empty(workspaces));
}

}  // namespace
