// A session probe answers from a thread of its own, up to two seconds later
// when the daemon is stopped. Once the application's teardown has begun (a
// quit meanwhile), that answer never reaches it: the thread hands nothing to
// the toolkit that is being torn down.

#include "ui/session_probe_later.h"

#include <signal.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/gui_thread.h"
#include "support/gui/gui_test.h"
#include "support/host_run.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// In a process of its own (the teardown it begins is for good): 0 when the
// answer never came and was dropped on its thread, 1 when it reached the GUI
// thread, more when the test could not be set up.
int AnswerAfterTheTeardownBegan() {
    testsupport::BecomeSubreaper();
    testsupport::TempDir dir;
    const std::string socket = (dir / "s").string();
    testsupport::HostRun client({"start", socket, "/bin/sh", "-c", "echo up; exec cat"});
    if (!client.WaitFor("up", 20s)) return 3;
    const pid_t daemon = testsupport::DaemonPid(socket);
    if (daemon <= 0 || ::kill(daemon, SIGSTOP) != 0) return 4;

    bool answered = false;
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> held = token;
    auto owner = std::make_shared<int>(0);
    ui::ProbeSessionLater(socket, owner,
                          [&answered, token](const terminal::application::SessionProbe&) { answered = true; });
    token.reset();
    // What the application does as its teardown begins (its OnExit).
    platform::EndGuiThreadCalls();
    ::kill(daemon, SIGCONT);
    testsupport::gui::PumpUntil([&] { return answered || held.expired(); }, 10s);
    testsupport::gui::PumpEvents(200ms);
    testsupport::EndDaemons({socket});
    return answered ? 1 : held.expired() ? 0 : 2;
}

TEST(SessionProbeLater, AnAnswerNeverReachesAnApplicationThatIsGoingAway) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(AnswerAfterTheTeardownBegan()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
