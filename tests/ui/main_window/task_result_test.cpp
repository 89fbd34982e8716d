// Task results reach the user as desktop notifications: shown by a
// notification daemon that the session bus starts when the first one comes,
// clicked through the daemon, and with no daemon a line on standard error.
// None of it ever reaches a notification daemon of the machine's.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notifications/application/notification_service.h"
#include "shared/core/process_runner.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"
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
constexpr const char* kNotifications = "org.freedesktop.Notifications";
// Set in the child process that runs the daemon case on its parent's bus.
constexpr const char* kLogVariable = "BRISQUEL_TEST_NOTIFICATION_LOG";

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

bool NotificationDaemonCanRun() {
    return ::access("/usr/bin/dbus-daemon", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") == 0;
}

// The mock notification daemon as a service the bus starts on demand,
// logging the calls it gets to `log`.
std::string DaemonCommand(const std::filesystem::path& log) {
    return "/usr/bin/python3 -m dbusmock --template notification_daemon -l " + log.string();
}

// An X display of the test's own (Xvfb picks a free number); ended with the
// object.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::fcntl(fds[1], F_SETFD, 0);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        // Xvfb writes its number once it is up: seconds on a machine short of
        // processors (more than ten beside a second test run on two).
        while (::poll(&p, 1, 60000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~PrivateDisplay() { End(pid_); }
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

class TaskResultTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared::SetLanguage(shared::Language::English);
        frame_ = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(":memory:"));
        frame_->Show();
        frame_->Notifications().Subscribe([this](const notifications::model::Notification&) { ++published_; });
    }
    void TearDown() override {
        frame_->Destroy();
        PumpEvents();
        End(mock_);
    }

    // Ready once the daemon owns its name on the bus.
    static bool DaemonOnTheBus() {
        const std::string check =
            "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q true";
        return std::system(check.c_str()) == 0;
    }

    // A mock notification daemon started by the test, logging to `log`,
    // announcing `capabilities`.
    bool StartDaemon(const std::filesystem::path& log, const std::string& capabilities) {
        mock_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log.string(),
                       "-p", "{\"capabilities\": \"" + capabilities + "\"}"},
                      -1);
        return PumpUntil(DaemonOnTheBus, 10s);
    }

    // Ends the daemon the bus started, by the process id the bus knows.
    static void EndStartedDaemon() {
        const std::string reply =
            shared::core::RunProcess({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                      "/org/freedesktop/DBus", "--method",
                                      "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                      "org.freedesktop.Notifications"})
                .out;
        // "(uint32 1234,)"; only the daemon started for this test is ended.
        const auto at = reply.find("uint32 ");
        ASSERT_NE(at, std::string::npos) << reply;
        const pid_t daemon = std::atoi(reply.c_str() + at + 7);
        ASSERT_GT(daemon, 1) << reply;
        const std::string command = testsupport::ReadFile("/proc/" + std::to_string(daemon) + "/cmdline");
        ASSERT_NE(command.find("dbusmock"), std::string::npos) << command;
        ::kill(daemon, SIGTERM);
        EXPECT_TRUE(PumpUntil([] { return !DaemonOnTheBus(); }, 10s));
    }

    // What the bus and the daemon started by the test say, for a failure's message.
    std::string DaemonState() const {
        shared::core::ProcessOptions merged;
        merged.merge_stderr = true;
        const shared::core::ProcessResult answer = shared::core::RunProcess(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
             "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.GetServerInformation"},
            merged);
        return std::string("name owned ") + (DaemonOnTheBus() ? "yes" : "no") + ", started daemon " +
               (mock_ > 0 && ::kill(mock_, 0) == 0 ? "running" : "gone") + ", its answer: " + answer.out + " (exit " +
               std::to_string(answer.exit_code) + ")";
    }

    std::string ShowCapturingStderr(ui::TerminalPane* pane, const wxString& title, TaskResult result) {
        ::testing::internal::CaptureStderr();
        frame_->OnTaskResult(pane, title, result);
        return ::testing::internal::GetCapturedStderr();
    }

    ui::MainFrame* frame_ = nullptr;
    pid_t mock_ = -1;
    int published_ = 0;
};

// The test process's own bus offers no service at all, whichever tests ran
// before in this process.
TEST_F(TaskResultTest, WithoutANotificationServerOnlyALineOnStandardError) {
    EXPECT_EQ(ShowCapturingStderr(nullptr, "Builder", TaskResult::Finished), kUnavailable);
    EXPECT_EQ(frame_->SystemNotifications().KeptCount(), 0u);
    EXPECT_EQ(published_, 0) << "task results never reach the notification center";
}

// A machine whose desktop has a notification daemon installed, offered on
// the user's session bus or on a bus started for the display: a test run
// reaches neither, and the case above holds there too.
TEST_F(TaskResultTest, ANotificationDaemonOfTheMachineIsNeverReached) {
    if (!NotificationDaemonCanRun()) GTEST_SKIP() << "no notification daemon can run here";
    testsupport::TempDir dir;
    const auto log = dir / "machine.log";
    const auto share = dir / "share";
    const auto services = share / "dbus-1" / "services";
    testsupport::WriteBusService(services, kNotifications, DaemonCommand(log));

    testsupport::SessionBus users(services);
    ASSERT_TRUE(users.Started());
    PrivateDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "no X display of the test's own";
    struct Case {
        const char* what;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        {"the user's session bus", {"DBUS_SESSION_BUS_ADDRESS=" + users.Address(), "BRISQUEL_TEST_SESSION_BUS"}},
        // With no address a desktop connection starts a bus for the display,
        // which offers the services installed in the data folders.
        {"a bus started for the display",
         {"DBUS_SESSION_BUS_ADDRESS", "BRISQUEL_TEST_SESSION_BUS", "XDG_RUNTIME_DIR", "DISPLAY=" + display.Name(),
          "XDG_DATA_DIRS=" + share.string() + ":/usr/local/share:/usr/share"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::TestRun run = testsupport::RunTestAlone(
            c.environment, "TaskResultTest.WithoutANotificationServerOnlyALineOnStandardError");
        EXPECT_TRUE(run.Passed()) << run.output;
        EXPECT_FALSE(std::filesystem::exists(log)) << "the machine's daemon was started:\n"
                                                   << testsupport::ReadFile(log);
    }
}

// The desktop connection stays with the process once made, so this runs in a
// child process on a bus of the test's own, whose only service is the
// notification daemon.
TEST_F(TaskResultTest, DaemonShowsResultsWithTheirIconsAndAClickBringsTheTerminalForward) {
    if (!std::getenv(kLogVariable)) {
        if (!NotificationDaemonCanRun()) GTEST_SKIP() << "no notification daemon can run here";
        testsupport::TempDir dir;
        const auto log = dir / "notifications.log";
        testsupport::WriteBusService(dir / "services", kNotifications, DaemonCommand(log));
        testsupport::SessionBus bus(dir / "services");
        ASSERT_TRUE(bus.Started());
        const testsupport::TestRun run = testsupport::RunTestAlone({"DBUS_SESSION_BUS_ADDRESS=" + bus.Address(),
                                                                    "BRISQUEL_TEST_SESSION_BUS=" + bus.Address(),
                                                                    std::string(kLogVariable) + "=" + log.string()});
        EXPECT_TRUE(run.Passed()) << run.output;
        return;
    }
    const std::filesystem::path log = std::getenv(kLogVariable);
    testsupport::TempDir dir;
    EXPECT_FALSE(DaemonOnTheBus()) << "the bus starts the daemon for the first notification";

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
    EndStartedDaemon();
    const auto plainLog = dir / "plain.log";
    ASSERT_TRUE(StartDaemon(plainLog, "body actions"));
    EXPECT_EQ(ShowCapturingStderr(first, name, TaskResult::Finished), "") << DaemonState();
    ASSERT_TRUE(PumpUntil([&] { return testsupport::ReadFile(plainLog).find("Bob") != std::string::npos; }, 5s))
        << DaemonState() << "\nthe daemon's log:\n"
        << testsupport::ReadFile(plainLog);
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
