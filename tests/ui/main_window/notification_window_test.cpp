// Notifications in the real window: what the flows publish reaches the bell,
// its dropdown and a toast, including what goes wrong before the window's
// content exists.

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <wx/dirdlg.h>
#include <wx/stattext.h>

#include "notifications/model/notification_history.h"
#include "projects/model/sqlite_probe.h"
#include "shared/phosphor.h"
#include "shared/theme.h"
#include "ui/notifications/notification_center.h"
#include "ui/notifications/notification_toast.h"
#include "ui/main_window/workspace_opening.h"
#include "support/gui/window_fixture.h"

namespace {

using namespace std::chrono_literals;
using notifications::model::NotificationKind;
using testsupport::gui::Click;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;
namespace fs = std::filesystem;

// Adds starts with a changed HOME to the window fixture, for tests in which the frame has to open
// its own database. HOME belongs to the whole process, so it is put back after each test.
class NotificationWindow : public testsupport::WindowFixture {
protected:
    void TearDown() override {
        // The base fixture cleans up first, while HOME still points at the test's folder. An empty
        // oldHome_ means that HOME was never changed and there is nothing to restore.
        WindowFixture::TearDown();
        if (!oldHome_.empty()) ::setenv("HOME", oldHome_.c_str(), 1);
    }

    // Runs the window against `home`, the way the application starts it.
    ui::MainFrame* OpenWindowAtHome(const fs::path& home) {
        // Only the first call stores the old value. A test that opens several homes would
        // otherwise store the folder set by the call before and restore that. Without a HOME in
        // the environment, "/root" is stored in its place.
        if (oldHome_.empty()) oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "/root";
        ::setenv("HOME", home.c_str(), 1);
        // With a null repository the frame opens the database itself, from the folder under HOME,
        // so faults on that path can be provoked from outside.
        auto* frame = new ui::MainFrame(
            nullptr, agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                  (testsupport::BinDir() / "resources").string()});
        frame->Show();
        return frame;
    }

    // Compares the whole title, and only with toasts the bell holds at this moment; a closed toast
    // does not count even if its entry is still in the list.
    static bool HasToast(ui::NotificationCenter* center, const std::string& title) {
        for (ui::NotificationToast* toast : center->Toasts())
            if (toast->Notification().title == title) return true;
        return false;
    }

    std::string oldHome_;
};

TEST_F(NotificationWindow, AMovedProjectFolderIsReportedAsAToastAndInTheDropdown) {
    {
        // Agent and configuration are stored before the window opens, and the block closes the
        // repository again, so the window finds a complete agent to launch.
        projects::model::ProjectRepository repo(db_);
        ASSERT_TRUE(repo.SaveAgent(project_, "Builder"));
        agents::domain::Agent config;
        config.name = "Builder";
        config.provider = agents::domain::Provider::anthropic;
        ASSERT_TRUE(repo.SaveAgentConfig(project_, "Builder", config, std::nullopt));
    }
    ui::MainFrame* frame = OpenWindow();
    PumpEvents();
    ui::NotificationCenter* bell = frame->NotificationBell();
    ASSERT_NE(bell, nullptr);
    EXPECT_EQ(bell->GetParent()->GetName(), "workspace-header-actions");
    EXPECT_EQ(bell->History(), nullptr) << "an injected repository keeps no history";
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    // Moved only after the window has loaded, so the tree still holds the old path when the launch
    // is requested.
    fs::rename(project_, root_ + "/moved");

    // Calls the tree's launch callback directly. The error must be in the list when it returns, as
    // no events are pumped before the checks.
    frame->GetSidebar()->tree->on_launch(agent);
    ASSERT_EQ(bell->Items().size(), 1u);
    EXPECT_EQ(bell->Items().back().title, "Project folder unavailable");
    EXPECT_EQ(bell->Items().back().kind, NotificationKind::Error);
    EXPECT_TRUE(HasToast(bell, "Project folder unavailable"));
    EXPECT_EQ(bell->GetName(), "Notifications, 1 unread");

    Click(bell);
    ASSERT_TRUE(bell->DropdownIsOpen());
    EXPECT_EQ(bell->NotificationAtDisplayIndex(0)->title, "Project folder unavailable");
    EXPECT_EQ(bell->SelectedRow(), 0);
}

TEST_F(NotificationWindow, AnUnusableStateDatabaseIsAnErrorAtStartAndTheFileIsKept) {
    struct Case {
        const char* what;
        // Receives the folder that should hold state.db and damages it before the window starts.
        std::function<void(const fs::path& folder)> fault;
        const char* reason;
    };
    // The length of 19 covers the literal's 18 characters and its closing zero byte. With the
    // filler the file has 4115 bytes, so it is neither empty nor cut short.
    const std::string garbage = std::string("not a database \x01\x02\xff", 19) + std::string(4096, 'x');
    // Declared outside the table because the lock has to last after the fault function returns,
    // until the loop releases it.
    std::unique_ptr<SqliteProbe> lock;
    const Case cases[] = {
        {"garbage bytes", [&](const fs::path& folder) { testsupport::WriteFile(folder / "state.db", garbage); },
         "file is not a database"},
        {"locked by another program",
         [&](const fs::path& folder) {
             // The temporary repository creates a valid database and is gone at the end of the
             // statement. The probe then takes its lock on a file that has nothing wrong with it
             // except being in use.
             projects::model::ProjectRepository((folder / "state.db").string());
             lock = std::make_unique<SqliteProbe>((folder / "state.db").string());
             lock->Exec("BEGIN EXCLUSIVE;");
         },
         "another program is using it"},
        {"a folder in its place", [&](const fs::path& folder) { fs::create_directories(folder / "state.db"); },
         "unable to open database file"},
        {"its folder a file", [&](const fs::path& folder) { testsupport::WriteFile(folder, "a file"); },
         "unable to open database file"},
    };
    // The lock is waited for a moment before it counts.
    struct ShortWait {
        // The old wait is saved as the member is initialised, before the constructor's body sets
        // one second. The destructor puts it back even when a failed ASSERT leaves the test early.
        std::chrono::milliseconds old = ui::main_window::g_workspaceOpenWait;
        ShortWait() { ui::main_window::g_workspaceOpenWait = 1s; }
        ~ShortWait() { ui::main_window::g_workspaceOpenWait = old; }
    } shortWait;
    int index = 0;
    for (const Case& c : cases) {
        const fs::path home = dir_ / ("home" + std::to_string(index++));
        const fs::path folder = home / ".tamberlode";
        fs::create_directories(home);
        // The last case writes a file where this folder would be, so the folder must not exist
        // there.
        if (std::string(c.what) != "its folder a file") fs::create_directories(folder);
        c.fault(folder);
        // Stays empty when a folder takes the file's place or the parent is itself a file. There
        // are no bytes to compare then, and the check further down is skipped.
        const std::string before = fs::is_regular_file(folder / "state.db") ? testsupport::ReadFile(folder / "state.db") : "";

        ui::MainFrame* frame = OpenWindowAtHome(home);
        ui::NotificationCenter* bell = frame->NotificationBell();
        ASSERT_NE(bell, nullptr) << c.what;
        // Published before the bell existed: held, then shown.
        ASSERT_TRUE(PumpUntil([&] { return !bell->Items().empty(); })) << c.what;
        const auto& error = bell->Items().front();
        EXPECT_EQ(error.kind, NotificationKind::Error) << c.what;
        EXPECT_EQ(error.title, "Workspace could not be loaded") << c.what;
        EXPECT_NE(error.message.find((folder / "state.db").string()), std::string::npos) << error.message;
        EXPECT_NE(error.message.find(c.reason), std::string::npos) << c.what << ": " << error.message;
        EXPECT_TRUE(HasToast(bell, "Workspace could not be loaded")) << c.what;
        // Shown once the window was placed: the toast sits on it.
        const wxPoint origin = frame->ClientToScreen(wxPoint(0, 0));
        ASSERT_EQ(bell->Toasts().size(), 1u);
        // In screen coordinates, 416 to the left of the client area's right edge and 16 below its
        // top. With the origin at (100, 50) and a client width of 1200 the toast sits at (884,
        // 66).
        EXPECT_EQ(bell->Toasts().front()->GetScreenPosition(),
                  wxPoint(origin.x + frame->GetClientSize().x - 416, origin.y + 16));
        auto* hint = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("workspace-load-fault", frame));
        ASSERT_NE(hint, nullptr) << c.what;
        EXPECT_EQ(hint->GetLabel(), "Workspace could not be loaded");
        EXPECT_TRUE(hint->IsShownOnScreen()) << c.what;
        if (!before.empty()) {
            EXPECT_EQ(testsupport::ReadFile(folder / "state.db"), before) << c.what;
        }
        // The index was raised when the home folder was named, so 1 means the first case.
        if (index == 1) {
            EXPECT_TRUE(testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() /
                                                                    "notifications-workspace-fault.png"));
        }
        // The frame goes while the lock is still held, and the reset then frees the database. In
        // cases without a lock the pointer is null and the reset does nothing.
        frame->Destroy();
        PumpEvents();
        lock.reset();
        if (std::string(c.what) == "garbage bytes") {
            // The error is in the history for the next start.
            SqliteProbe history((folder / "notifications.db").string());
            // Read after the frame is gone. The columns come back joined by a bar, and 3 is the
            // stored number of the error kind.
            EXPECT_EQ(history.One("SELECT title, kind FROM notification_history;"),
                      "Workspace could not be loaded|3");
        }
    }
}

// A second start after a failed one: the new start-up error is made before
// the bell loads the saved history, whose ids start where the last run's
// did. It gets an id of its own; the history keeps saving and its toast opens
// its own details.
TEST_F(NotificationWindow, AStartUpErrorAndTheSavedHistoryKeepApartIds) {
    using notifications::model::Notification;
    const fs::path home = dir_ / "home";
    const fs::path folder = home / ".tamberlode";
    fs::create_directories(folder);
    testsupport::WriteFile(folder / "state.db", std::string("not a database") + std::string(4096, 'x'));
    // The saved history holds the ids that this run's first notifications
    // take.
    const std::uint64_t next = Notification::Info("probe", "").id + 1;
    {
        notifications::model::NotificationHistory history((folder / "notifications.db").string());
        std::deque<Notification> saved;
        ASSERT_TRUE(history.Load(saved));
        // If the probe above took id 7, these entries get 8 to 27, and the next notification made
        // in this run would take 8 as well. That is the clash the bell has to resolve when it
        // loads them.
        for (std::uint64_t id = next; id < next + 20; ++id) {
            Notification old;  // made by hand: a factory would take an id
            old.id = id;
            old.title = "Saved " + std::to_string(id - next);
            old.message = "from the last run";
            // Marked as read so that the start-up error alone counts as unread, which the bell's
            // name is checked for below.
            old.read = true;
            old.created = std::chrono::system_clock::now();
            saved.push_back(old);
        }
        ASSERT_TRUE(history.Save(saved));
    }

    ui::MainFrame* frame = OpenWindowAtHome(home);
    ui::NotificationCenter* bell = frame->NotificationBell();
    ASSERT_NE(bell, nullptr);
    // The 20 saved entries and the new error. Waiting for the sum makes sure that both have
    // arrived, in whichever order.
    ASSERT_TRUE(PumpUntil([&] { return bell->Items().size() == 21u; }));
    // A copy, so its id can still be compared with the toast's after the bell has worked on its
    // list.
    const Notification error = bell->Items().back();
    EXPECT_EQ(error.title, "Workspace could not be loaded");
    std::set<std::uint64_t> ids;
    // A set drops repeated values, so 21 ids in it mean that no two entries share one.
    for (const Notification& n : bell->Items()) ids.insert(n.id);
    EXPECT_EQ(ids.size(), 21u) << "every entry keeps an id of its own";
    EXPECT_TRUE(bell->FlushHistory());
    EXPECT_EQ(bell->HistoryError(), "");
    EXPECT_EQ(bell->GetName(), "Notifications, 1 unread");

    // A click on the error's toast opens the error.
    ASSERT_EQ(bell->Toasts().size(), 1u);
    ui::NotificationToast* toast = bell->Toasts().front();
    EXPECT_EQ(toast->Notification().id, error.id);
    wxString opened;
    {
        // Has to exist before the click, because the details open as a modal dialog that waits for
        // an answer. The title is noted while the dialog is up.
        ModalAnswerer answer([&](wxDialog* dialog) {
            opened = dialog->GetTitle();
            return static_cast<int>(wxID_OK);
        });
        testsupport::gui::SendMouse(toast, wxEVT_LEFT_UP, wxPoint(60, 40));
        PumpEvents();
    }
    EXPECT_EQ(opened, "Workspace could not be loaded");
    frame->Destroy();
    PumpEvents();
    // Opened once the window is gone, so this shows what was really written. Rows and distinct ids
    // must both be 21: a clash would lose a row or repeat an id.
    SqliteProbe saved((folder / "notifications.db").string());
    EXPECT_EQ(saved.One("SELECT COUNT(*) FROM notification_history;"), "21");
    EXPECT_EQ(saved.One("SELECT COUNT(DISTINCT id) FROM notification_history;"), "21");
}

TEST_F(NotificationWindow, ADatabaseThatCouldNotBeUpdatedIsAnErrorTooButStillLists) {
    // An index holds the name of a table the schema needs.
    SqliteProbe(db_).Exec("DROP TABLE app_state; CREATE INDEX app_state ON projects(name);");
    // Tables and indexes share one set of names in SQLite, so the missing table cannot be created
    // while the index has its name. The projects table is untouched, which is why the project can
    // still be listed.
    ui::MainFrame* frame = OpenWindow();
    ui::NotificationCenter* bell = frame->NotificationBell();
    ASSERT_TRUE(PumpUntil([&] { return !bell->Items().empty(); }));
    EXPECT_EQ(bell->Items().front().kind, NotificationKind::Error);
    EXPECT_EQ(bell->Items().front().title, "Workspace may be incomplete");
    EXPECT_NE(bell->Items().front().message.find(db_), std::string::npos) << bell->Items().front().message;
    EXPECT_NE(bell->Items().front().message.find("there is already an index named app_state"), std::string::npos)
        << bell->Items().front().message;
    EXPECT_EQ(wxWindow::FindWindowByName("workspace-load-fault", frame), nullptr) << "its projects are listed";
    EXPECT_EQ(frame->GetSidebar()->tree->FirstChildOfRoot()->children.size(), 1u);
}

TEST_F(NotificationWindow, AProjectThatCannotBeSavedIsReported) {
    ui::MainFrame* frame = OpenWindow();
    PumpEvents();
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    // Another program holds the database's write lock past the busy timeout.
    SqliteProbe lock(db_);
    // Taken after the window has loaded, so the start itself is not disturbed. It is held until
    // the end of the test, which makes the attempt to save the new project fail.
    lock.Exec("BEGIN EXCLUSIVE;");
    ModalAnswerer answer([&](wxDialog* d) {
        auto* chooser = dynamic_cast<wxDirDialog*>(d);
        if (!chooser) return static_cast<int>(wxID_CANCEL);
        // The qualified call runs the base class's version and not the platform's override, so the
        // path is set without involving the native chooser.
        chooser->wxDirDialogBase::SetPath(other.string());
        return static_cast<int>(wxID_OK);
    });
    // Returns only after the chooser is answered and the attempt to save has ended, so the error
    // can be checked straight away.
    frame->OnAddProjectRequested();
    ui::NotificationCenter* bell = frame->NotificationBell();
    ASSERT_FALSE(bell->Items().empty());
    EXPECT_EQ(bell->Items().back().title, "Project not added");
    EXPECT_EQ(bell->Items().back().kind, NotificationKind::Error);
    EXPECT_TRUE(HasToast(bell, "Project not added"));
}

TEST_F(NotificationWindow, AScanCutOffAtTheEntryLimitIsAWarningOncePerScan) {
    // One more file than the scanner lists.
    for (int folder = 0; folder < 11; ++folder) {
        // Eleven folders with 10000 files each make 110000 files, which is above the limit of
        // 100000 entries that the warning names.
        const fs::path sub = fs::path(project_) / ("part" + std::to_string(folder));
        fs::create_directories(sub);
        // Each stream is a temporary that creates an empty file and closes it at once, so open
        // files do not pile up.
        for (int i = 0; i < 10000; ++i) std::ofstream(sub / std::to_string(i));
    }
    ui::MainFrame* frame = OpenWindow();
    PumpEvents();
    ui::NotificationCenter* bell = frame->NotificationBell();
    projects::model::TreeNode* project = frame->GetSidebar()->tree->FirstChildOfRoot()->children.front().get();
    frame->GetSidebar()->Navigate(ui::NavKind::ProjectFiles, project);
    ASSERT_EQ(bell->Items().size(), 1u);
    EXPECT_EQ(bell->Items().back().kind, NotificationKind::Warning);
    EXPECT_EQ(bell->Items().back().title, "Project files partly listed");
    EXPECT_EQ(bell->Items().back().message,
              project_ + " holds more files than Brisquel lists; only the first 100000 entries are shown.");
    // Leaves the file view and comes back to the same project. The list is still cut off, but the
    // count must stay at one.
    frame->GetSidebar()->Navigate(ui::NavKind::ProjectAgents, project);
    frame->GetSidebar()->Navigate(ui::NavKind::ProjectFiles, project);
    EXPECT_EQ(bell->Items().size(), 1u);
}

// Screenshots to look at: the bell with a toast stack, then the open
// dropdown, in a dark and a light theme.
TEST_F(NotificationWindow, ScreenshotsOfTheBellToastsAndDropdown) {
    const shared::Theme saved = shared::currentTheme;
    // The application registers the icon face at start-up.
    if (!shared::phosphor::Available()) shared::phosphor::Load();
    for (const auto& [kind, name] : {std::pair{shared::ThemeKind::Dark, "dark"},
                                     std::pair{shared::ThemeKind::CatppuccinLatte, "latte"}}) {
        // Set before the window is opened, so that it is built in this theme from the start.
        shared::currentTheme = shared::Theme::ForKind(kind);
        ui::MainFrame* frame = OpenWindow();
        PumpEvents();
        ui::NotificationCenter* bell = frame->NotificationBell();
        using notifications::model::Notification;
        frame->Notify(Notification::Success("Agent created", "Builder is ready in project."));
        frame->Notify(Notification::Warning("Project files partly listed",
                                            "/home/user/big holds more files than Brisquel lists; only the first "
                                            "100000 entries are shown."));
        frame->Notify(Notification::Error("Project folder unavailable",
                                          "Restore the project folder at \"/home/user/app\", then launch the agent "
                                          "again. Previous terminal output was kept."));
        PumpEvents(300ms);
        ASSERT_EQ(bell->Toasts().size(), 3u);
        const fs::path dir = testsupport::gui::ScreenshotDir();
        EXPECT_TRUE(testsupport::gui::SaveScreenshot(frame, dir / (std::string("notifications-toasts-") + name + ".png")));
        // Clicks a point 12 pixels inside each close button, so that the toasts are gone before
        // the dropdown is opened and pictured.
        for (ui::NotificationToast* toast : bell->Toasts())
            testsupport::gui::SendMouse(toast, wxEVT_LEFT_UP, toast->CloseRect().GetPosition() + wxPoint(12, 12));
        PumpEvents(100ms);
        Click(bell);
        ASSERT_TRUE(bell->DropdownIsOpen());
        // Puts the pointer at y 218 in the list, so the image shows the dropdown with the mouse
        // over it.
        testsupport::gui::SendMouse(bell->ListPanel(), wxEVT_MOTION, wxPoint(200, 104 + 76 + 38));
        PumpEvents(100ms);
        EXPECT_TRUE(
            testsupport::gui::SaveScreenshot(frame, dir / (std::string("notifications-dropdown-") + name + ".png")));
        frame->Destroy();
        PumpEvents();
    }
    // The theme is global and the loop ends on the light one, so later tests would otherwise
    // inherit it.
    shared::currentTheme = saved;
}

}  // namespace
