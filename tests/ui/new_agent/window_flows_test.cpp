// The project, plain terminal, new agent and configure flows through the main
// window, over real git repositories and the window's own state.db in the
// test's private HOME.

#include <sys/types.h>
#include <unistd.h>

#include <wx/dirdlg.h>
#include <wx/stattext.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "notifications/application/notification_service.h"
#include "projects/application/project_service.h"
#include "projects/model/project_repository.h"
#include "shared/core/private_files.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/host_run.h"
#include "support/temp_dir.h"
#include "ui/agent_config/agent_config_dialog.h"
#include "ui/form_controls.h"
#include "ui/main_window/main_frame.h"
#include "ui/modern_button.h"
#include "ui/new_agent/agent_model_picker.h"
#include "ui/new_agent/new_agent_dialog.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::gui;
using agents::domain::Provider;
using projects::model::ItemKind;
using projects::model::TreeNode;

// Returns the raw status of std::system; 0 means the command ran and succeeded. The redirection is
// appended to the text, so it binds to the last command only: pass a single command.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Leaves a repository with one commit, since a workspace needs a commit to start from. The path
// goes into single quotes and must not contain one. A failing ASSERT leaves only this helper; the
// calling test goes on.
void MakeRepository(const fs::path& folder) {
    fs::create_directories(folder);
    testsupport::WriteFile(folder / "README", "hello\n");
    const std::string git = "git -C '" + folder.string() + "' ";
    ASSERT_EQ(Shell(git + "init -q"), 0);
    ASSERT_EQ(Shell(git + "add README"), 0);
    // The identity is given on the command line because the private HOME need not hold any git
    // settings, and git refuses to commit without an identity.
    ASSERT_EQ(Shell(git + "-c user.name=T -c user.email=t@example.invalid commit -q -m init"), 0);
}

// Reads one local branch name per line. rfind with position 0 can match only at the start, so
// "brisquel/x" counts and "old/brisquel/x" does not. If the pipe cannot be opened or git lists
// nothing, the result is false.
bool HasBrisquelBranch(const fs::path& repo) {
    FILE* pipe = ::popen(("git -C '" + repo.string() + "' branch --format='%(refname:short)'").c_str(), "r");
    if (!pipe) return false;
    bool found = false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) found |= std::string(line).rfind("brisquel/", 0) == 0;
    ::pclose(pipe);
    return found;
}

// Gives an empty string when the dialog has no such static text, so a check of the wording fails
// instead of crashing.
wxString MessageText(wxDialog* dialog) {
    auto* text = dynamic_cast<wxStaticText*>(FindWindowByName("message-text", dialog));
    wxString flat = text ? text->GetLabel() : wxString();
    flat.Replace("\n", " ");  // the box wraps its text
    return flat;
}

// Each test gets its own main window, temporary folder and list of published notifications. A test
// sets up a ModalAnswerer before it triggers a flow, because the flow blocks in its modal dialogs
// until they are answered. Afterwards it compares the tree, the database and the notifications.
class WindowFlows : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before the window exists, so that it is in force for every process the window
        // starts.
        testsupport::BecomeSubreaper();
        // The folder chooser records recent folders there.
        fs::create_directories(fs::path(std::getenv("HOME")) / ".local/share");
        frame = new ui::MainFrame(nullptr,
                                  agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                                   (testsupport::BinDir() / "resources").string()});
        frame->Show();
        // Kept as "title: message" in the order of publishing, so published.back() is the latest
        // one. Anything published before this call is not recorded.
        frame->Notifications().Subscribe(
            [this](const notifications::model::Notification& n) { published.push_back(n.title + ": " + n.message); });
        PumpEvents();
    }

    void TearDown() override {
        // The sessions the window started end with the test.
        std::vector<std::string> sockets;
        // The socket paths have to be read first: the repository is reached through the frame,
        // which the next lines destroy.
        for (const auto& row : Repository().LoadOpenSessions()) sockets.push_back(row.socket_path);
        // Destroy() on a top-level window only queues the deletion, so the loop does not change
        // the list it walks. The PumpEvents below carries the deletions out, and the daemons are
        // ended only after that.
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        PumpEvents();
        testsupport::EndDaemons(sockets);
    }

    // Both accessors dereference without a check, so they are good only between SetUp and the
    // destruction of the frame.
    ui::ModernTree& Tree() const { return *frame->GetSidebar()->tree; }
    projects::model::ProjectRepository& Repository() const { return *frame->Repository(); }

    // A git repository added as a project and made current.
    TreeNode* AddRepositoryProject(const std::string& name) {
        // The temporary folder is resolved first, so that the path equals what the shell prints as
        // $PWD even if the folder is reached through a symlink.
        const fs::path folder = fs::canonical(dir.path()) / name;
        MakeRepository(folder);
        // ASSERT macros return void and cannot be used in a helper with a result. A failure is
        // recorded here and the test goes on, with null if there is no current project.
        EXPECT_EQ(frame->Projects()->AddProject(folder.string()), 0);
        TreeNode* project = frame->GetSidebar()->currentProject;
        EXPECT_NE(project, nullptr);
        return project;
    }

    // Asks the shell in `pane` where it is and whether it is a login shell,
    // as a user would find out: "<folder> login:on" for a login shell.
    static std::string WhereTheShellIs(ui::TerminalPane* pane) {
        // Nothing may be typed before the shell runs and the view is ready. The command relies on
        // zsh, whose options array tells whether the shell is a login shell.
        if (!PumpUntil([&] { return pane->IsRunning() && pane->WebView()->IsReady(); }, 15s)) return "not started";
        // The answer is told from the typed line by the quotes that split the marker there.
        if (!pane->Write("print -r -- \"shell-\"\"at:$PWD login:${options[login]}\"\r")) return "not written";
        std::string answer;
        PumpUntil(
            [&] {
                const std::string tail = pane->TailLines(200);
                const std::size_t at = tail.find("shell-at:");
                if (at == std::string::npos) return false;
                // The marker is nine characters long. For "shell-at:/tmp/p login:on" found at 0,
                // the newline is at 24, so 15 characters from position 9 are taken: "/tmp/p
                // login:on". With no newline after the marker, substr takes the rest of the text.
                answer = tail.substr(at + 9, tail.find('\n', at) - at - 9);
                return true;
            },
            15s);
        // On a timeout the terminal's last lines are returned instead, so the failed comparison
        // shows what was on the screen.
        return answer.empty() ? "no answer:\n" + pane->TailLines(200) : answer;
    }

    // Searches direct children only and returns null when there is no match, which the tests for
    // failed creation rely on. Terminal rows have the kind Agent too, so a terminal with the same
    // label would also match. The tree owns the returned row.
    TreeNode* AgentRow(TreeNode* project, const std::string& label) const {
        for (const auto& child : project->children)
            if (child->kind == ItemKind::Agent && child->label == label) return child.get();
        return nullptr;
    }

    // Fixture members live until after TearDown, so the folder is still there while the window
    // closes, and the list below outlives the subscription that writes to it.
    testsupport::TempDir dir;
    // Owned by wx, which frees it after Destroy(); the fixture must not delete it.
    ui::MainFrame* frame = nullptr;
    std::vector<std::string> published;
};

// One answerer serves three requests in a row and tells the dialogs apart by type and message. The
// third request picks a folder that is already in the workspace.
TEST_F(WindowFlows, NewAndAddedProjectsAreSavedAndReported) {
    const fs::path parent = fs::canonical(dir.path());
    const fs::path existing = parent / "existing";
    MakeRepository(existing);
    std::vector<wxString> titles;
    ModalAnswerer answer([&](wxDialog* d) {
        auto* chooser = dynamic_cast<wxDirDialog*>(d);
        titles.push_back(chooser ? chooser->GetMessage() : d->GetTitle());
        if (auto* prompt = dynamic_cast<ui::ModalTextEntryDialog*>(d)) {
            // The outer blanks must be trimmed: the folder and the notification below both have
            // "New thing" without them.
            prompt->Text()->ChangeValue("  New thing  ");
            // The click runs the dialog's own confirm handling, so the answer is wxID_NONE and not
            // a result code.
            Click(prompt->ConfirmButton());
            return static_cast<int>(wxID_NONE);
        }
        if (chooser) {
            const bool creating = chooser->GetMessage() == "Choose where to create the project";
            // Naming the base class skips any override in the platform's chooser and just stores
            // the path, as if the user had picked it.
            chooser->wxDirDialogBase::SetPath((creating ? parent : existing).string());
            return static_cast<int>(wxID_OK);
        }
        return static_cast<int>(wxID_CANCEL);
    });

    frame->OnNewProjectRequested();
    EXPECT_TRUE(fs::is_directory(parent / "New thing"));
    EXPECT_EQ(published.back(), "Project created: Created and saved \"New thing\".");
    ASSERT_NE(frame->GetSidebar()->currentProject, nullptr);
    EXPECT_EQ(frame->GetSidebar()->currentProject->path, (parent / "New thing").string());

    frame->OnAddProjectRequested();
    EXPECT_EQ(published.back(), "Project added: New project folder added to workspace.");
    // Adding the same folder again must select its row. The two stored paths and two tree rows
    // checked below show that no second entry was made.
    frame->OnAddProjectRequested();
    EXPECT_EQ(published.back(), "Project already in workspace: Selected the existing project.");
    EXPECT_EQ(frame->GetSidebar()->currentProject->path, existing.string());

    // Both are in the window's database and the tree.
    std::vector<std::string> stored;
    for (const auto& [name, path] : Repository().ListProjects()) stored.push_back(path);
    EXPECT_EQ(stored, (std::vector<std::string>{(parent / "New thing").string(), existing.string()}));
    // Projects sit one level below the root's first child, so its children are counted and not the
    // root's.
    EXPECT_EQ(Tree().FirstChildOfRoot()->children.size(), 2u);
    // Four dialogs for three requests: a new project asks for a name and then a place, and each
    // added folder asks once.
    EXPECT_EQ(titles, (std::vector<wxString>{"Create project", "Choose where to create the project",
                                             "Add project folder", "Add project folder"}));
}

TEST_F(WindowFlows, PlainTerminalRunsTheLoginShellInTheProjectFolderAndIsListed) {
    TreeNode* project = AddRepositoryProject("shells");
    frame->OnOpenTerminal();
    ASSERT_EQ(frame->Tabs()->TabCount(), 1u);
    ui::TerminalPane* pane = frame->Tabs()->TerminalAt(0);
    EXPECT_TRUE(frame->Tabs()->IsShown());
    // One comparison checks both the folder and the login option.
    EXPECT_EQ(WhereTheShellIs(pane), project->path + " login:on");

    TreeNode* row = frame->Sessions().RowOf(pane);
    ASSERT_NE(row, nullptr);
    // The row has the same kind as an agent's row, so IsTerminalSession is what tells the two
    // apart.
    EXPECT_TRUE(Tree().IsTerminalSession(row));
    EXPECT_EQ(row->parent, project);
    EXPECT_EQ(row->path, project->path);
    EXPECT_EQ(row->kind, ItemKind::Agent);

    // Renaming the tab renames the row; closing it removes the row.
    frame->Tabs()->RenameTab(pane, "build shell");
    frame->RefreshTerminalSessions();
    EXPECT_EQ(frame->Sessions().RowOf(pane)->label, "build shell");
    frame->Tabs()->DeletePage(0);
    frame->RefreshTerminalSessions();
    // The closed pane's pointer serves here only as a key for the lookup; the test no longer reads
    // through it.
    EXPECT_EQ(frame->Sessions().RowOf(pane), nullptr);
    EXPECT_FALSE(Tree().HasTerminalSessions());
}

// The user's road: the sidebar's Open terminal, clicked with the pointer,
// then typing at once. The new terminal has the keys, not the button.
TEST_F(WindowFlows, OpenTerminalTakesTheKeysTypedNext) {
    AddRepositoryProject("typing");
    // No window manager runs under the test display: give the frame the X input focus.
    ASSERT_EQ(std::system("xdotool search --name '^Brisquel$' windowfocus --sync >/dev/null 2>&1"), 0);
    // Moves the pointer to the middle of a widget in screen coordinates: one at x 100 with width
    // 50 is hit at x 125. Returns 0 when xdotool succeeded.
    auto pointAt = [](wxWindow* w) {
        const wxRect r = w->GetScreenRect();
        const std::string command =
            "xdotool mousemove --sync " + std::to_string(r.x + r.width / 2) + " " + std::to_string(r.y + r.height / 2);
        return std::system(command.c_str());
    };
    ui::Sidebar* sidebar = frame->GetSidebar();
    // Open terminal appears only while the pointer is over this part of the sidebar, so New agent
    // is hovered first and the other button is awaited before the pointer moves on.
    ASSERT_EQ(pointAt(sidebar->newAgentButton), 0);
    ASSERT_TRUE(PumpUntil([&] { return sidebar->openTerminalButton->IsShownOnScreen(); }, 3s));
    PumpEvents(300ms);  // the strip has settled
    ASSERT_EQ(pointAt(sidebar->openTerminalButton), 0);
    ASSERT_EQ(std::system("xdotool click 1"), 0);
    ASSERT_TRUE(PumpUntil([&] { return frame->Tabs()->TabCount() == 1; }, 3s));
    ui::TerminalPane* pane = frame->Tabs()->TerminalAt(0);
    ASSERT_TRUE(PumpUntil([&] { return pane->IsRunning() && pane->WebView()->IsReady(); }, 15s));
    // Gives pending focus events time to be handled before the focus is checked and keys are sent.
    PumpEvents(500ms);
    EXPECT_TRUE(pane->OwnsTerminalFocus());
    // The terminal's shell works out 6*7, so "typed-42" can come only from its output; the typed
    // line holds the formula. The single quotes keep the shell behind std::system from expanding
    // it first.
    ASSERT_EQ(std::system("xdotool type --delay 5 'echo typed-$((6*7))' && xdotool key Return"), 0);
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(500).find("typed-42") != std::string::npos; }, 30s))
        << pane->TailLines(500);
    frame->Tabs()->DeletePage(0);
}

TEST_F(WindowFlows, PlainTerminalWithoutAProjectStartsAtHome) {
    // The fallback to HOME applies only with no current project, so this is checked before the
    // terminal is opened.
    ASSERT_EQ(frame->GetSidebar()->currentProject, nullptr);
    frame->OnOpenTerminal();
    ASSERT_EQ(frame->Tabs()->TabCount(), 1u);
    EXPECT_EQ(WhereTheShellIs(frame->Tabs()->TerminalAt(0)), fs::canonical(std::getenv("HOME")).string() + " login:on");
    TreeNode* row = frame->Sessions().RowOf(frame->Tabs()->TerminalAt(0));
    ASSERT_NE(row, nullptr);
    // A terminal outside any project has a row with a null parent, so code that goes from a row to
    // its project must allow for that.
    EXPECT_EQ(row->parent, nullptr);
    frame->Tabs()->DeletePage(0);
}

TEST_F(WindowFlows, NewAgentFromTheMenuGetsAWorkspaceUnderTheDataFolder) {
    TreeNode* project = AddRepositoryProject("app");
    ModalAnswerer answer([&](wxDialog* d) {
        auto* dialog = dynamic_cast<ui::NewAgentDialog*>(d);
        // A dialog of another type is cancelled, so an unexpected error box makes the checks below
        // fail instead of blocking the test.
        if (!dialog) return static_cast<int>(wxID_CANCEL);
        dialog->Text()->ChangeValue("  Builder ");
        // Index 1 is the anthropic entry, as the stored provider below confirms. It is picked
        // explicitly so that the test does not lean on the initial choice.
        dialog->Picker()->SelectProvider(1);
        EXPECT_TRUE(dialog->Workspace()->Check()->IsChecked());
        Click(dialog->ConfirmButton());
        return static_cast<int>(wxID_NONE);
    });
    // Ctrl+N, as the window's key hook sees it.
    SendCharHook(frame, 'N', wxMOD_CONTROL);
    // Exactly one dialog was answered, so no error box followed it.
    ASSERT_EQ(answer.Count(), 1);

    TreeNode* agent = AgentRow(project, "Builder");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(Tree().Selected(), agent);
    EXPECT_EQ(published.back(), "Agent created: Saved \"Builder\" to this project.");
    const agents::domain::Agent stored = Repository().LoadAgentConfig(project->path, "Builder");
    EXPECT_EQ(stored.provider, Provider::anthropic);
    EXPECT_TRUE(stored.configured);
    // Only the parent folder is compared, which leaves the workspace's own folder name open. The
    // README below shows that the commit was really checked out there.
    EXPECT_EQ(fs::path(stored.checkout_path).parent_path(), shared::core::UserDataDir() / "workspaces");
    EXPECT_TRUE(fs::exists(fs::path(stored.checkout_path) / "README"));
    EXPECT_TRUE(HasBrisquelBranch(project->path));
    // The window's own map, keyed by tree row, must agree with the database. The count is asserted
    // first because at() throws on a missing key.
    ASSERT_EQ(frame->AgentConfigs().count(agent), 1u);
    EXPECT_EQ(frame->AgentConfigs().at(agent).checkout_path, stored.checkout_path);
}

TEST_F(WindowFlows, NonRepositoryShowsTheHintThenWorksInTheProjectFolder) {
    const fs::path folder = fs::canonical(dir.path()) / "plain";
    fs::create_directories(folder);
    ASSERT_EQ(frame->Projects()->AddProject(folder.string()), 0);
    TreeNode* project = frame->GetSidebar()->currentProject;
    std::vector<wxString> boxes;
    int shows = 0;
    ModalAnswerer answer([&](wxDialog* d) {
        if (auto* dialog = dynamic_cast<ui::NewAgentDialog*>(d)) {
            // The first round confirms with the workspace switch on and is refused, as the folder
            // is no repository. In the second round only the switch is changed, so the agent's
            // name shows that the dialog kept "Helper".
            if (++shows == 1)
                dialog->Text()->ChangeValue("Helper");
            else
                dialog->Workspace()->Check()->SetChecked(false);
            Click(dialog->ConfirmButton());
            return static_cast<int>(wxID_NONE);
        }
        boxes.push_back(d->GetTitle() + "|" + MessageText(d));
        return static_cast<int>(wxID_OK);
    });
    frame->GetSidebar()->on_new_agent();
    EXPECT_EQ(shows, 2);
    ASSERT_EQ(boxes.size(), 1u);
    // Only the start and the end of the text are checked, which leaves the part between them open.
    EXPECT_TRUE(boxes[0].StartsWith("Agent not created|Select a Git working directory.")) << boxes[0];
    EXPECT_TRUE(
        boxes[0].EndsWith("Workspaces require Git and a repository with at least one commit. Fix the "
                          "problem or turn off Use workspace to work in the project folder."))
        << boxes[0];
    ASSERT_NE(AgentRow(project, "Helper"), nullptr);
    // An empty checkout path is how an agent that works in the project folder itself is stored.
    EXPECT_EQ(Repository().LoadAgentConfig(project->path, "Helper").checkout_path, "");
}

TEST_F(WindowFlows, FailedSaveRemovesTheWorkspaceAndLeavesNoRow) {
    TreeNode* project = AddRepositoryProject("guarded");
    // The trigger aborts each insert into agent_configs, so this save fails while the rest of the
    // database works. SQLite notices a schema change made by another connection, so the open
    // window is bound by it too.
    ASSERT_EQ(Shell("sqlite3 '" + Repository().DatabasePath() +
                    "' \"CREATE TRIGGER refuse BEFORE INSERT ON agent_configs BEGIN SELECT RAISE(ABORT, 'no'); END;\""),
              0);
    std::vector<wxString> boxes;
    ModalAnswerer answer([&](wxDialog* d) {
        if (auto* dialog = dynamic_cast<ui::ModalTextEntryDialog*>(d)) {
            // The name dialog comes back after the error box. Without this exit each new try would
            // fail again and the flow would never end.
            if (!boxes.empty()) return static_cast<int>(wxID_CANCEL);  // shown again: give up
            dialog->Text()->ChangeValue("Tester");
            Click(dialog->ConfirmButton());
            return static_cast<int>(wxID_NONE);
        }
        boxes.push_back(MessageText(d));
        return static_cast<int>(wxID_OK);
    });
    frame->GetSidebar()->on_new_workspace();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].StartsWith("Could not save the agent. Please try again.")) << boxes[0];
    EXPECT_EQ(AgentRow(project, "Tester"), nullptr);
    // A workspace is both a branch and a folder, and a failed save must leave neither behind.
    EXPECT_FALSE(HasBrisquelBranch(project->path));
    const fs::path workspaces = shared::core::UserDataDir() / "workspaces";
    // The order matters: is_empty throws for a path that does not exist.
    EXPECT_TRUE(!fs::exists(workspaces) || fs::is_empty(workspaces));
    // This failure is told in a box only; nothing is published.
    EXPECT_TRUE(published.empty());
}

TEST_F(WindowFlows, WorkspaceAgentIsConfiguredFromThePresetAndKeepsItsWorkspace) {
    TreeNode* project = AddRepositoryProject("preset");
    agents::domain::Agent old;
    old.provider = Provider::anthropic;
    old.model = "opus-test";
    // The last argument, true, makes this agent's provider and model the preset that the
    // configuration dialog opens on further down.
    ASSERT_TRUE(Repository().SaveAgentConfig(project->path, "Old", old, true));

    // Workspace mode: a name only, stored not configured.
    {
        // Each answerer has its own block, so it is gone before the next one is set up.
        ModalAnswerer answer([&](wxDialog* d) {
            auto* dialog = dynamic_cast<ui::ModalTextEntryDialog*>(d);
            if (!dialog) return static_cast<int>(wxID_CANCEL);
            EXPECT_EQ(dialog->GetName(), "new-workspace-dialog");
            dialog->Text()->ChangeValue("Sprout");
            Click(dialog->ConfirmButton());
            return static_cast<int>(wxID_NONE);
        });
        frame->GetSidebar()->on_new_workspace();
    }
    TreeNode* agent = AgentRow(project, "Sprout");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(published.back(), "Workspace created: Saved \"Sprout\" to this project.");
    // Kept for the last check: neither a cancelled nor a failed configuration may change it.
    const std::string checkout = Repository().LoadAgentConfig(project->path, "Sprout").checkout_path;
    EXPECT_FALSE(Repository().LoadAgentConfig(project->path, "Sprout").configured);
    ASSERT_FALSE(checkout.empty());

    // Cancelling the configuration changes nothing.
    {
        ModalAnswerer answer([](wxDialog*) { return static_cast<int>(wxID_CANCEL); });
        frame->ConfigureAgent(agent);
        EXPECT_EQ(answer.Count(), 1);
    }
    EXPECT_FALSE(Repository().LoadAgentConfig(project->path, "Sprout").configured);

    // The dialog opens on the preset; the store keeps the workspace. A
    // failing save is reported and launches nothing.
    ASSERT_EQ(Shell("sqlite3 '" + Repository().DatabasePath() +
                    "' \"CREATE TRIGGER refuse BEFORE UPDATE ON agent_configs BEGIN SELECT RAISE(ABORT, 'no'); END;\""),
              0);
    // Starts as a provider other than the expected one, so the check also fails if the dialog
    // never opens.
    Provider shown = Provider::openai;
    wxString shownModel;
    {
        ModalAnswerer answer([&](wxDialog* d) {
            auto* dialog = dynamic_cast<ui::AgentConfigDialog*>(d);
            if (!dialog) return static_cast<int>(wxID_CANCEL);
            shown = dialog->SelectedProvider();
            shownModel = dialog->SelectedModel();
            // The dialog is accepted as it opened, so its preselected values are what the window
            // tries to save.
            return static_cast<int>(wxID_OK);
        });
        frame->ConfigureAgent(agent);
    }
    EXPECT_EQ(shown, Provider::anthropic);
    EXPECT_EQ(shownModel, "opus-test");
    EXPECT_EQ(published.back(),
              "Agent settings not saved: Could not save settings. Previous settings are unchanged; check storage and "
              "try again.");
    // The launch depends on a successful save, so no tab may have been opened.
    EXPECT_EQ(frame->Tabs()->TabCount(), 0u);
    // The refused update leaves the row as it was created: still not configured, with its
    // workspace.
    EXPECT_FALSE(Repository().LoadAgentConfig(project->path, "Sprout").configured);
    EXPECT_EQ(Repository().LoadAgentConfig(project->path, "Sprout").checkout_path, checkout);
}

TEST_F(WindowFlows, RemoteAgentIsNotConfiguredInTheDialog) {
    const fs::path folder = fs::canonical(dir.path()) / "remote";
    MakeRepository(folder);
    agents::domain::Agent remote;
    remote.name = "Pi";
    // Names under .invalid are reserved and never resolve, so the test cannot reach a real host.
    remote.ssh_host = "pi.invalid";
    remote.ssh_user = "pi";
    remote.ssh_password = true;
    ASSERT_TRUE(Repository().SaveAgent(folder.string(), "Pi"));
    // Both records are stored before the project is added, so the window meets this agent as a row
    // from the database. The nullopt leaves the preset alone.
    ASSERT_TRUE(Repository().SaveAgentConfig(folder.string(), "Pi", remote, std::nullopt));
    ASSERT_EQ(frame->Projects()->AddProject(folder.string()), 0);
    TreeNode* agent = AgentRow(frame->GetSidebar()->currentProject, "Pi");
    ASSERT_NE(agent, nullptr);

    // The stored record is read for a row this window has not configured:
    // its server goes to the device dialog (connect mode, on the stored
    // host), not to the configuration dialog. Cancelling changes nothing.
    wxString host;
    ModalAnswerer answer([&host](wxDialog* dialog) {
        if (auto* field = dynamic_cast<wxTextCtrl*>(FindWindowByName(shared::Tr("Host"), dialog)))
            host = field->GetValue();
        return static_cast<int>(wxID_CANCEL);
    });
    frame->ConfigureAgent(agent);
    // Comparing the whole list also shows that no second dialog followed.
    EXPECT_EQ(answer.Titles(), (std::vector<wxString>{shared::Tr("Connect server")}));
    EXPECT_EQ(host, "pi.invalid");
    EXPECT_EQ(frame->Tabs()->TabCount(), 0u);
    EXPECT_EQ(Repository().LoadAgentConfig(folder.string(), "Pi").ssh_host, "pi.invalid");
}

TEST_F(WindowFlows, ThePresetChangesOnlyWhenTheSwitchIsChanged) {
    TreeNode* project = AddRepositoryProject("presets");
    agents::domain::Agent old;
    old.provider = Provider::anthropic;
    old.model = "opus-test";
    ASSERT_TRUE(Repository().SaveAgent(project->path, "Old"));
    ASSERT_TRUE(Repository().SaveAgentConfig(project->path, "Old", old, true));
    agents::domain::Agent other;
    other.provider = Provider::openai;
    other.model = "gpt-test";
    ASSERT_TRUE(Repository().SaveAgent(project->path, "Other"));
    ASSERT_TRUE(Repository().SaveAgentConfig(project->path, "Other", other, std::nullopt));
    // The agents were stored after the project was added, so the window has to read them before
    // AgentRow can find their rows.
    frame->LoadAgentConfigsForProject(project);
    TreeNode* oldRow = AgentRow(project, "Old");
    TreeNode* otherRow = AgentRow(project, "Other");
    ASSERT_TRUE(oldRow && otherRow);

    // Configuring another agent with the switch left off keeps the preset.
    auto configure = [&](TreeNode* row, bool toggle) {
        ModalAnswerer answer([&](wxDialog* d) {
            auto* dialog = dynamic_cast<ui::AgentConfigDialog*>(d);
            if (!dialog) return static_cast<int>(wxID_CANCEL);
            auto* box =
                dynamic_cast<ui::FormSwitch*>(testsupport::gui::FindWindowByName("agent-default-model", dialog));
            EXPECT_NE(box, nullptr);
            // Toggle flips the state the dialog opened with. The switch opens on for the preset's
            // own agent and off for another, so the same argument clears the preset for "Old" and
            // sets it for "Other".
            if (box && toggle) box->Toggle();
            return static_cast<int>(wxID_OK);
        });
        frame->ConfigureAgent(row);
    };
    configure(otherRow, false);
    // "Other" was accepted with its switch off. The preset must still be the one from "Old",
    // although a different provider and model were just saved.
    agents::domain::AgentDefaults preset = Repository().LoadAgentDefaults();
    EXPECT_TRUE(preset.valid);
    EXPECT_EQ(preset.provider, Provider::anthropic);
    EXPECT_EQ(preset.model, "opus-test");

    // The preset's own agent, its switch turned off: the preset goes.
    configure(oldRow, true);
    EXPECT_FALSE(Repository().LoadAgentDefaults().valid);

    // Turned on for another agent: that agent's model becomes the preset.
    configure(otherRow, true);
    preset = Repository().LoadAgentDefaults();
    EXPECT_TRUE(preset.valid);
    EXPECT_EQ(preset.provider, Provider::openai);
    EXPECT_EQ(preset.model, "gpt-test");
}

}  // namespace
