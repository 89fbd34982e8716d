/*
 * Runs the flows that create a project, add an existing folder and prompt for a name, without
 * opening the main window. The flows work through a context that joins a real repository and
 * project service to a plain tree, a notification service and a replaceable folder chooser.
 * Dialogs are answered by a ModalAnswerer, which must stay alive for the length of the call.
 * Outcomes are then read from the disk, the repository, the tree's selection, the published
 * notifications and the message boxes.
 */
#include "notifications/application/notification_service.h"
#include "projects/application/project_service.h"
#include "projects/model/project_repository.h"
#include "shared/core/private_files.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/modal_text_entry_dialog.h"
#include "ui/new_agent/plain_tree.h"
#include "ui/main_window/project_flows.h"

#include <wx/stattext.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace testsupport::gui;

// Boxes and notifications are recorded separately, because the flows report some refusals in a
// dialog and others as a notification.
class ProjectFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory has to exist before the repository opens its database file inside it.
        shared::core::EnsureUserDataDir();
        repository = std::make_unique<projects::model::ProjectRepository>(
            (shared::core::UserDataDir() / "state.db").string());
        // The scan callback returns an empty result, so adding a project does not depend on what a
        // real scan would find.
        service = std::make_unique<projects::application::ProjectService>(
            *repository, tree, [](const std::string&, const auto&) { return projects::application::ScanResult{}; });
        service->AttachRoot(&tree.root);
        context.projects = service.get();
        context.notifications = &notifications;
        // Replaces the native folder dialog. Recording the title also shows whether the flow got
        // as far as asking for a folder.
        context.choose_folder = [this](const wxString& title, const wxString&) -> std::optional<std::string> {
            chooserTitles.push_back(title);
            return chosen;
        };
        notifications.Subscribe([this](const notifications::model::Notification& n) {
            published.push_back(n.title + "|" + n.message);
        });
    }

    // Answers the name prompt with `name` and every message box with OK,
    // remembering the boxes' titles and texts.
    std::unique_ptr<ModalAnswerer> AnswerName(const wxString& name) {
        // The name is captured by value because the callback runs after AnswerName has returned.
        // The confirm button is clicked so that the prompt handles the text itself, including any
        // trimming.
        return std::make_unique<ModalAnswerer>([this, name](wxDialog* d) {
            if (auto* prompt = dynamic_cast<ui::ModalTextEntryDialog*>(d)) {
                prompt->Text()->ChangeValue(name);
                Click(prompt->ConfirmButton());
                return static_cast<int>(wxID_NONE);
            }
            auto* text = dynamic_cast<wxStaticText*>(FindWindowByName("message-text", d));
            boxes.push_back(d->GetTitle() + "|" + (text ? text->GetLabel() : wxString()));
            return static_cast<int>(wxID_OK);
        });
    }

    testsupport::TempDir dir;
    // Members are destroyed in reverse order, so the context and the service go before the
    // repository and tree they refer to. Keep this order when adding members.
    testsupport::PlainTree tree;
    std::unique_ptr<projects::model::ProjectRepository> repository;
    std::unique_ptr<projects::application::ProjectService> service;
    notifications::application::NotificationService notifications;
    ui::ProjectFlowContext context;
    // An empty value acts as a cancelled folder chooser.
    std::optional<std::string> chosen;
    std::vector<wxString> chooserTitles;
    std::vector<std::string> published;
    std::vector<wxString> boxes;
};

// The spaces around "  my app  " are dropped while the inner one stays, so the folder, the record
// and the message all use "my app".
TEST_F(ProjectFlowTest, NewProjectIsCreatedSavedAndSelected) {
    chosen = dir.str();
    auto answer = AnswerName("  my app  ");
    ui::CreateNewProject(context);
    EXPECT_TRUE(fs::is_directory(dir / "my app"));
    ASSERT_EQ(repository->ListProjects().size(), 1u);
    ASSERT_NE(tree.selected, nullptr);
    EXPECT_EQ(tree.selected->kind, projects::model::ItemKind::Project);
    EXPECT_EQ(published, std::vector<std::string>{"Project created|Created and saved \"my app\"."});
    EXPECT_EQ(chooserTitles, std::vector<wxString>{"Choose where to create the project"});
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ProjectFlowTest, PathLikeNamesAreRefusedBeforeAnyFolderIsChosen) {
    // A usable folder is set on purpose: if a bad name got through, the flow would have somewhere
    // to create it and the checks at the end would fail.
    chosen = dir.str();
    for (const char* name : {".", "..", "a/b", "a\\b"}) {
        // Boxes accumulate across rounds, so they are cleared to compare one refusal at a time.
        boxes.clear();
        auto answer = AnswerName(name);
        ui::CreateNewProject(context);
        EXPECT_EQ(boxes, std::vector<wxString>{"Invalid project name|Use a project name without path separators."})
            << name;
    }
    EXPECT_TRUE(chooserTitles.empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_TRUE(published.empty());
}

// The two obstacles are reported differently: an existing folder gives a message box and no
// notification, while a plain file of that name gives a notification.
TEST_F(ProjectFlowTest, ExistingFolderIsLeftAloneAndAFileInTheWayIsAnError) {
    chosen = dir.str();
    fs::create_directories(dir / "taken");
    testsupport::WriteFile(dir / "taken" / "keep.txt", "data");
    {
        auto answer = AnswerName("taken");
        ui::CreateNewProject(context);
    }
    EXPECT_EQ(boxes, std::vector<wxString>{"Project not created|A folder with that project name already exists."});
    EXPECT_EQ(testsupport::ReadFile(dir / "taken" / "keep.txt"), "data");
    EXPECT_TRUE(published.empty());

    testsupport::WriteFile(dir / "file", "x");
    auto answer = AnswerName("file");
    ui::CreateNewProject(context);
    EXPECT_EQ(published, std::vector<std::string>{
                             "Project not created|The project folder or local workspace record could not be created."});
    // Covers both attempts: neither may leave a project record behind.
    EXPECT_TRUE(repository->ListProjects().empty());
}

// Cancels at each stage in turn: at the name prompt, where the chooser is never reached, then at
// the chooser after a name was given.
TEST_F(ProjectFlowTest, CancelledPromptOrChooserDoesNothing) {
    {
        ModalAnswerer answer([](wxDialog*) { return static_cast<int>(wxID_CANCEL); });
        ui::CreateNewProject(context);
    }
    EXPECT_TRUE(chooserTitles.empty());
    chosen.reset();
    auto answer = AnswerName("later");
    ui::CreateNewProject(context);
    EXPECT_EQ(chooserTitles.size(), 1u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // Also meets the empty `chosen`, so adding a folder has to end silently as well.
    ui::AddExistingProject(context);
    EXPECT_TRUE(published.empty());
}

// The same folder is added twice and then one that was never created, giving added, already
// present and failed in that order. No answerer is installed, since this flow asks only for a
// folder.
TEST_F(ProjectFlowTest, AddingAFolderReportsEachOutcome) {
    fs::create_directories(dir / "existing");
    chosen = (dir / "existing").string();
    ui::AddExistingProject(context);
    ui::AddExistingProject(context);
    chosen = (dir / "missing").string();
    ui::AddExistingProject(context);
    EXPECT_EQ(published, (std::vector<std::string>{
                             "Project added|New project folder added to workspace.",
                             "Project already in workspace|Selected the existing project.",
                             "Project not added|Check that the folder exists and workspace storage is writable, "
                             "then try again."}));
    EXPECT_EQ(chooserTitles.front(), "Add project folder");
}

// Cancelling returns an empty string rather than a separate signal, so callers have to treat an
// empty name as nothing entered.
TEST_F(ProjectFlowTest, PromptForNameTrimsAndCancelGivesEmpty) {
    {
        auto answer = AnswerName("  name  ");
        EXPECT_EQ(ui::PromptForName(nullptr, "Title", "Prompt"), "name");
    }
    ModalAnswerer cancel([](wxDialog*) { return static_cast<int>(wxID_CANCEL); });
    EXPECT_EQ(ui::PromptForName(nullptr, "Title", "Prompt"), "");
}

}  // namespace
