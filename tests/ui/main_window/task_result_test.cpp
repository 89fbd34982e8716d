// Task results reach the user as desktop notifications: shown by a
// notification daemon on a private session bus, clicked through the daemon,
// and with no daemon a line on standard error.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notifications/application/notification_service.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_frame.h"
#include "ui/system_notifier.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"

namespace {

using namespace std::chrono_literals;
using terminal::domain::TaskResult;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

constexpr const char* kUnavailable = "[notifications] Native notification delivery unavailable\n";

// A child process with its standard output on a pipe (or a file).
pid_t Spawn(const std::vector<std::string>& argv, int out) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (out >= 0) ::dup2(out, 1);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void End(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

class TaskResultTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared::SetLanguage(shared::Language::English);
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) oldBus_ = bus;
        frame_ = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(":memory:"));
        frame_->Show();
        frame_->Notifications().Subscribe([this](const notifications::model::Notification&) { ++published_; });
    }
    void TearDown() override {
        frame_->Destroy();
        PumpEvents();
        End(mock_);
        if (oldBus_.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else ::setenv("DBUS_SESSION_BUS_ADDRESS", oldBus_.c_str(), 1);
    }

    // The mock notification daemon on the session bus, logging to `log`,
    // announcing `capabilities` (the template's own, body markup among them,
    // when empty).
    bool StartDaemon(const std::filesystem::path& log, const std::string& capabilities = "") {
        std::vector<std::string> argv{"/usr/bin/python3",    "-m", "dbusmock",  "--template",
                                      "notification_daemon", "-l", log.string()};
        if (!capabilities.empty()) {
            argv.push_back("-p");
            argv.push_back("{\"capabilities\": \"" + capabilities + "\"}");
        }
        mock_ = Spawn(argv, -1);
        // Ready once the daemon owns its name on the bus.
        const std::string check =
            "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q true";
        return PumpUntil([&] { return std::system(check.c_str()) == 0; }, 10s);
    }

    std::string ShowCapturingStderr(ui::TerminalPane* pane, const wxString& title, TaskResult result) {
        ::testing::internal::CaptureStderr();
        frame_->OnTaskResult(pane, title, result);
        return ::testing::internal::GetCapturedStderr();
    }

    ui::MainFrame* frame_ = nullptr;
    std::string oldBus_;
    pid_t mock_ = -1;
    int published_ = 0;
};

TEST_F(TaskResultTest, WithoutANotificationServerOnlyALineOnStandardError) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brisquel-bus", 1);
    EXPECT_EQ(ShowCapturingStderr(nullptr, "Builder", TaskResult::Finished), kUnavailable);
    EXPECT_EQ(frame_->SystemNotifications().KeptCount(), 0u);
    EXPECT_EQ(published_, 0) << "task results never reach the notification center";
}

// The desktop connection stays with the process once made (and ends it when
// its bus goes away), so this runs in a child process on a bus of its own.
TEST_F(TaskResultTest, DaemonShowsResultsWithTheirIconsAndAClickBringsTheTerminalForward) {
    if (!std::getenv("BRISQUEL_TEST_PRIVATE_BUS")) {
        if (std::system("command -v dbus-run-session >/dev/null && /usr/bin/python3 -c 'import dbusmock' "
                        "2>/dev/null") != 0)
            GTEST_SKIP() << "no notification daemon can run here";
        testsupport::TempDir dir;
        const std::string output = (dir / "child.txt").string();
        const std::string command =
            "BRISQUEL_TEST_PRIVATE_BUS=1 dbus-run-session -- /proc/" + std::to_string(::getpid()) +
            "/exe --gtest_filter=TaskResultTest.DaemonShows* > '" + output + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::ReadFile(output);
        EXPECT_NE(testsupport::ReadFile(output).find("[  PASSED  ] 1 test"), std::string::npos)
            << testsupport::ReadFile(output);
        return;
    }
    testsupport::TempDir dir;
    const auto log = dir / "notifications.log";
    ASSERT_TRUE(StartDaemon(log));

    ui::TerminalPane* first = frame_->Tabs()->NewTab("one", false, nullptr, std::nullopt);
    ui::TerminalPane* second = frame_->Tabs()->NewTab("two", false, nullptr, std::nullopt);
    frame_->Tabs()->SetSelection(0);
    ASSERT_EQ(frame_->Tabs()->GetCurrentTerminal(), first);

    EXPECT_EQ(ShowCapturingStderr(second, "Builder", TaskResult::Failed), "");
    EXPECT_EQ(ShowCapturingStderr(first, "Tester", TaskResult::Finished), "");
    EXPECT_EQ(frame_->SystemNotifications().KeptCount(), 2u);
    EXPECT_EQ(published_, 0);
    ASSERT_TRUE(PumpUntil(
        [&] { return testsupport::ReadFile(log).find("Tester finished its task.") != std::string::npos; }, 5s));
    const std::string calls = testsupport::ReadFile(log);
    const auto failed = calls.find("\"Task failed\" \"Builder finished with an error.\"");
    const auto finished = calls.find("\"Task finished\" \"Tester finished its task.\"");
    ASSERT_NE(failed, std::string::npos) << calls;
    ASSERT_NE(finished, std::string::npos) << calls;
    EXPECT_NE(calls.rfind("dialog-error", failed), std::string::npos) << calls;
    EXPECT_EQ(calls.substr(failed).find("dialog-error", 1), std::string::npos) << "the finished one is no error";

    // Both offer the click on themselves (the default action) to the server.
    EXPECT_NE(calls.find("\"default\", \"Open\""), std::string::npos) << calls;

    // The user clicks the failed task's notification (the daemon's first):
    // the server reports its default action, and the window brings that
    // terminal forward.
    frame_->Iconize(true);
    const std::string click =
        "gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications "
        "--method org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.Notifications ActionInvoked us "
        "\"[<uint32 1>, <'default'>]\" >/dev/null";
    ASSERT_EQ(std::system(click.c_str()), 0);
    EXPECT_TRUE(PumpUntil([&] { return frame_->Tabs()->GetCurrentTerminal() == second; }, 5s));
    EXPECT_TRUE(frame_->Tabs()->IsShown());
    EXPECT_FALSE(frame_->IsIconized());

    // An agent's name is text, never markup, for a server that reads markup;
    // a server that does not gets it as it is.
    const wxString name = "<b>Bob</b> & <a href=\"https://example.com\">co</a>";
    EXPECT_EQ(ShowCapturingStderr(first, name, TaskResult::Finished), "");
    ASSERT_TRUE(PumpUntil([&] { return testsupport::ReadFile(log).find("Bob") != std::string::npos; }, 5s));
    EXPECT_NE(testsupport::ReadFile(log).find(
                  "\"&lt;b&gt;Bob&lt;/b&gt; &amp; &lt;a href=&quot;https://example.com&quot;&gt;co&lt;/a&gt; finished "
                  "its task.\""),
              std::string::npos)
        << testsupport::ReadFile(log);
    End(mock_);
    const auto plainLog = dir / "plain.log";
    ASSERT_TRUE(StartDaemon(plainLog, "body actions"));
    EXPECT_EQ(ShowCapturingStderr(first, name, TaskResult::Finished), "");
    ASSERT_TRUE(PumpUntil([&] { return testsupport::ReadFile(plainLog).find("Bob") != std::string::npos; }, 5s));
    EXPECT_NE(testsupport::ReadFile(plainLog).find(
                  "\"<b>Bob</b> & <a href=\"https://example.com\">co</a> finished its task.\""),
              std::string::npos)
        << testsupport::ReadFile(plainLog);

    // At most 128 are kept for their clicks.
    ui::SystemNotifier notifier;
    for (int i = 0; i < 130; ++i)
        ASSERT_TRUE(notifier.Show(notifications::model::Notification::Info("n", std::to_string(i)), frame_, {}));
    EXPECT_EQ(notifier.KeptCount(), ui::SystemNotifier::kKept);
}

}  // namespace
