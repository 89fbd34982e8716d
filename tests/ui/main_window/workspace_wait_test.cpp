// state.db held by another program while the window starts: the window shows
// at once and says it waits, loads the workspace when the lock goes, and once
// it has given up, the user's next step opens it after all.

#include <fcntl.h>
#include <sqlite3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/dirdlg.h>
#include <wx/stattext.h>

#include "projects/model/project_repository.h"
#include "shared/language.h"
#include "shared/core/private_files.h"
#include "support/gui/gui_test.h"
#include "support/host_run.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_frame.h"
#include "ui/main_window/workspace_opening.h"
#include "ui/notifications/notification_center.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"

// The tests seed a real state.db through ProjectRepository, lock it from a second process or
// change it through a raw sqlite3 handle, and then build a MainFrame on it. They judge the outcome
// from the sidebar tree, the welcome pane's status and the notification list. The order matters:
// the database must be in its awkward state before Open() runs, because the frame looks at it
// while starting. The fixture carries the database path, the seeded project and the saved length
// of the wait between these steps.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testsupport::gui;

// Another program: python's sqlite3 holding an exclusive lock on the file,
// for `seconds` or (with seconds 0) until its standard input closes.
class LockHolder {
public:
    // The script creates the ready file only after BEGIN EXCLUSIVE has succeeded, so the file's
    // existence proves the lock. If the pipe or the spawn fails, pid_ stays -1 and locked_ false,
    // and Locked() tells the test.
    LockHolder(const fs::path& db, int seconds) {
        // isolation_level=None keeps python's module from starting transactions of its own, so the
        // explicit BEGIN and COMMIT alone decide how long the lock lasts.
        const std::string script =
            "import sqlite3, sys, time\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "c.execute('BEGIN EXCLUSIVE')\n"
            "open(sys.argv[2], 'w').close()\n"
            "time.sleep(float(sys.argv[3])) if sys.argv[3] != '0' else sys.stdin.read()\n"
            "c.execute('COMMIT')\n";
        const std::string ready = (ready_.path() / "locked").string();
        int fds[2];
        // Close-on-exec keeps the child from inheriting the write end. With its own copy open, it
        // would never see end of file on its input and Release() would wait in vain.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate on descriptor 0 does not carry the close-on-exec flag, so the read end
        // survives there as python's standard input.
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        // argv will point into these strings, so args must stay alive and unchanged until the
        // spawn call returns.
        std::vector<std::string> args{"python3", "-c", script, db.string(), ready, std::to_string(seconds)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        // Holding this end open is what keeps a holder with seconds 0 waiting.
        input_ = fds[1];
        // Until it holds the lock or has ended, however long a loaded
        // machine takes to start python.
        PumpUntil([&] { return fs::exists(ready) || Ended(); }, std::chrono::hours(1));
        // The wait above also ends when python exits early; only the file tells the two apart.
        locked_ = fs::exists(ready);
    }
    // Runs before ready_ removes its folder, so the child is gone by then. Ended() has already
    // reaped a finished child; one still running is killed and reaped here, and the system drops
    // its file locks.
    ~LockHolder() {
        if (pid_ > 0 && !Ended()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) ::close(input_);
    }
    bool Locked() const { return locked_; }
    // Lets go of the lock (closes its input) and waits for it to end.
    bool Release() {
        if (input_ >= 0) ::close(input_);
        // Keeps the destructor from closing the same number again, which could by then belong to
        // another file.
        input_ = -1;
        return PumpUntil([&] { return Ended(); }, 10s);
    }
    // Polls without blocking and reaps the child on success. Clearing pid_ makes later calls
    // return true at once and keeps the destructor from signalling a process id that may have been
    // reused. A child that never started counts as ended.
    bool Ended() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

private:
    testsupport::TempDir ready_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool locked_ = false;
};

class WorkspaceWait : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::BecomeSubreaper();
        shared::SetLanguage(shared::Language::English);
        data_ = shared::core::EnsureUserDataDir();
        db_ = data_ / "state.db";
        // The temporary folder's path is resolved first so that symbolic links in it cannot upset
        // the string comparisons in the tests.
        project_ = fs::canonical(dir_.path()).string() + "/kept";
        fs::create_directories(project_);
        // This repository goes out of scope with SetUp, before a test locks or edits the file.
        projects::model::ProjectRepository repository(db_.string());
        ASSERT_TRUE(repository.AddProject("kept", project_));
        ASSERT_TRUE(repository.SaveSelectedProjectPath(project_));
        // The wait is a global, so a test that shortens it would otherwise affect the tests after
        // it.
        oldWait_ = ui::main_window::g_workspaceOpenWait;
    }
    void TearDown() override {
        // wxWidgets deletes top-level windows later, from the event loop, so events are pumped
        // before the old wait is put back.
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        PumpEvents();
        ui::main_window::g_workspaceOpenWait = oldWait_;
    }

    ui::MainFrame* Open() {
        auto* frame = new ui::MainFrame(
            nullptr, agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                      (testsupport::BinDir() / "resources").string()});
        frame->Show();
        return frame;
    }
    // The projects are the children of the root's first child. An empty result means either that
    // this row is missing or that it has no projects.
    static std::vector<std::string> Projects(ui::MainFrame* frame) {
        std::vector<std::string> paths;
        auto* workspace = frame->GetSidebar()->tree->FirstChildOfRoot();
        if (!workspace) return paths;
        for (const auto& child : workspace->children) paths.push_back(child->path);
        return paths;
    }
    static std::vector<std::string> Titles(ui::MainFrame* frame) {
        std::vector<std::string> titles;
        for (const auto& item : frame->NotificationBell()->Items()) titles.push_back(item.title + ": " + item.message);
        return titles;
    }

    testsupport::TempDir dir_;
    fs::path data_, db_;
    std::string project_;
    std::chrono::milliseconds oldWait_{};
};

TEST_F(WorkspaceWait, ALockReleasedDuringTheWaitLoadsTheWorkspace) {
    // Eight seconds leave time to build the window and look at its waiting state while the lock is
    // still held.
    LockHolder other(db_, 8);
    ASSERT_TRUE(other.Locked());
    ui::MainFrame* frame = Open();
    // The window did not wait for the lock before it was built (however
    // long a loaded machine takes to build it).
    EXPECT_FALSE(other.Ended()) << "the window was built only once the lock was let go";
    PumpEvents(200ms);
    EXPECT_TRUE(Projects(frame).empty());
    EXPECT_EQ(frame->Welcome()->Status(), "Waiting for the workspace database, which another program is using…");
    auto* line = wxWindow::FindWindowByName("welcome-status", frame);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->IsShownOnScreen());
    // Waiting is not yet a failure, so the fault row must not exist.
    EXPECT_EQ(wxWindow::FindWindowByName("workspace-load-fault", frame), nullptr);
    EXPECT_TRUE(SaveScreenshot(frame, ScreenshotDir() / "workspace-waiting-for-lock.png"));

    // The 15 seconds outlast the 8 second hold by at least 7, which leaves room for the retry and
    // the loading.
    ASSERT_TRUE(PumpUntil([&] { return !Projects(frame).empty(); }, 15s));
    EXPECT_EQ(Projects(frame), std::vector<std::string>{project_});
    EXPECT_EQ(frame->GetSidebar()->CurrentProject()->path, project_) << "the last project is selected again";
    EXPECT_EQ(frame->Welcome()->Status(), "");
    EXPECT_FALSE(line->IsShown());
    // Gives a late notification the chance to arrive before the list is expected to be empty.
    PumpEvents(100ms);
    EXPECT_TRUE(Titles(frame).empty()) << ::testing::PrintToString(Titles(frame));
    EXPECT_TRUE(other.Release());
}

TEST_F(WorkspaceWait, ALockHeldPastTheWaitIsReportedAndTheNextAddProjectOpensIt) {
    // The frame gives up after 1 second, well inside the 5 seconds allowed below, while the holder
    // with seconds 0 keeps the lock until Release().
    ui::main_window::g_workspaceOpenWait = 1s;
    LockHolder other(db_, 0);
    ASSERT_TRUE(other.Locked());
    ui::MainFrame* frame = Open();
    ASSERT_TRUE(PumpUntil([&] { return !frame->NotificationBell()->Items().empty(); }, 5s));
    const auto& error = frame->NotificationBell()->Items().front();
    EXPECT_EQ(error.title, "Workspace could not be loaded");
    EXPECT_NE(error.message.find("(another program is using it)"), std::string::npos) << error.message;
    EXPECT_EQ(frame->Welcome()->Status(), "");
    auto* hint = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("workspace-load-fault", frame));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->GetLabel(), "Workspace could not be loaded");

    ASSERT_TRUE(other.Release());
    const std::string added = fs::canonical(dir_.path()).string() + "/added";
    fs::create_directories(added);
    {
        // The answerer lives only for this block, so it covers just the folder chooser. A dialog
        // of another type is cancelled rather than left blocking the test.
        ModalAnswerer answer([&](wxDialog* d) {
            auto* chooser = dynamic_cast<wxDirDialog*>(d);
            if (!chooser) return static_cast<int>(wxID_CANCEL);
            // Naming the base class bypasses the platform dialog's override, so the path is set
            // without going through the native chooser.
            chooser->wxDirDialogBase::SetPath(added);
            return static_cast<int>(wxID_OK);
        });
        frame->OnAddProjectRequested();
    }
    // The seeded project comes first: the stored workspace was loaded before the new folder was
    // added to it.
    EXPECT_EQ(Projects(frame), (std::vector<std::string>{project_, added}));
    // The load error is still at the front of the list, so the newest entry is read from the back.
    EXPECT_EQ(Titles(frame).back(), "Project added: New project folder added to workspace.");
    EXPECT_NE(hint->GetLabel(), "Workspace could not be loaded");
    // A fresh repository reads the file itself, which shows that the addition was stored and not
    // just displayed.
    EXPECT_EQ(projects::model::ProjectRepository(db_.string()).ListProjects().size(), 2u);
}

// A state.db of a newer version: the window says why nothing is listed and
// writes nothing to it, not even the forgetting of the selected project.
TEST_F(WorkspaceWait, ADatabaseOfANewerVersionIsReportedAndLeftUnchanged) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=9;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Taken after the handle above is closed, so the new user_version is already part of the bytes
    // compared at the end.
    const std::string before = testsupport::ReadFile(db_);
    ui::MainFrame* frame = Open();
    ASSERT_TRUE(PumpUntil([&] { return !frame->NotificationBell()->Items().empty(); }, 5s));
    const auto& error = frame->NotificationBell()->Items().front();
    EXPECT_EQ(error.title, "Workspace could not be loaded");
    EXPECT_NE(error.message.find("(made by a newer Brisquel)"), std::string::npos) << error.message;
    EXPECT_EQ(frame->Welcome()->Status(), "") << "nothing to wait for";
    // The user's next step tries again and still leaves it alone.
    ModalAnswerer cancel([](wxDialog*) { return static_cast<int>(wxID_CANCEL); });
    frame->OnAddProjectRequested();
    // The frame is taken down before the comparison so that anything written on closing would show
    // up too.
    frame->Destroy();
    PumpEvents();
    EXPECT_EQ(testsupport::ReadFile(db_), before);
    // A leftover rollback journal would mean that a write had been started.
    EXPECT_FALSE(fs::exists(db_.string() + "-journal"));
}

}  // namespace
