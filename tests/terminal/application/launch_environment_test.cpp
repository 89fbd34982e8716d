// The login-shell capture with a real zsh reading start-up files written into
// the test's private HOME.
#include "terminal/application/launch_environment.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using terminal::application::LaunchEnvironment;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

std::filesystem::path Home() { return std::getenv("HOME"); }

// Waits until the state is ready or `limit` has passed.
bool WaitReady(const LaunchEnvironment::State& state, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!state.ready.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    // Reads the flag once more, so a state that became ready just as the time ran out still
    // counts.
    return state.ready.load();
}

// The '=' is part of the match, so TERM does not pick up TERM_PROGRAM; a variable set to nothing
// gives an empty string, distinct from "<absent>".
std::string Value(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& entry : env)
        if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    return "<absent>";
}

// Whether `pid` still exists once orphans handed to us have been reaped.
bool Alive(pid_t pid) {
    // A killed process that nobody has reaped still answers signal 0, so zombies are collected
    // first or a dead pid would look alive.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return ::kill(pid, 0) == 0;
}

pid_t ReadPid(const std::filesystem::path& file) {
    std::string text = testsupport::ReadFile(file);
    // The shell creates the file before echo fills it, so an empty read gives -1 and the caller
    // polls again.
    return text.empty() ? -1 : static_cast<pid_t>(std::atoi(text.c_str()));
}

class LaunchEnvironmentTest : public ::testing::Test {
protected:
    // As subreaper this process inherits the background sleeps once their shell dies, which lets
    // Alive reap them. The three variables are planted so the capture has something to remove or
    // replace.
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::setenv("NO_COLOR", "1", 1);
        ::setenv("COLORFGBG", "15;0", 1);
        ::setenv("TERM", "dumb", 1);
    }
    void TearDown() override {
        // Other suites of this program expect orphans to go to init.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        for (const char* name : {"NO_COLOR", "COLORFGBG", "TERM"}) ::unsetenv(name);
    }
    testsupport::TempDir folder;
};

TEST(LaunchEnvironmentParse, EntriesAfterTheMarker) {
    // The s suffix on the literals keeps their embedded NULs. In the first case A=1 comes before
    // the marker and is dropped, while the newline inside B stays because only NUL ends an entry.
    const std::string marker = LaunchEnvironment::Marker();
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> expected;
    } cases[] = {
        {"banner before the marker", "Welcome\0A=1\0"s + marker + "A=2\0B=x\ny\0"s, {"A=2", "B=x\ny"}},
        {"empty name kept, no '=' dropped", marker + "=odd\0noequals\0C=\0"s, {"=odd", "C="}},
        {"bytes after the last NUL ignored", marker + "A=1\0B=cut"s, {"A=1"}},
        {"nothing after the marker", marker, {}},
        {"no marker", "A=1\0B=2\0"s, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(LaunchEnvironment::Parse(c.output), c.expected) << c.what;
    // Both lengths are pinned, so a change to the marker or the script has to be matched here.
    EXPECT_EQ(marker.size(), 21u);
    EXPECT_EQ(std::string(LaunchEnvironment::Script()).size(), 54u);
}

// A login shell reads .zprofile and an interactive one .zshrc, so finding both variables shows
// that both files ran. Each also prints a banner, which must not end up in an entry.
TEST_F(LaunchEnvironmentTest, CapturesTheLoginShellsEnvironmentInTheFolder) {
    testsupport::WriteFile(Home() / ".zprofile", "echo 'profile banner'\nexport FROM_PROFILE=yes\n");
    testsupport::WriteFile(Home() / ".zshrc", "echo 'rc banner'\nexport MULTI=$'one\\ntwo'\n");
    auto state = LaunchEnvironment::Start(folder.str());
    ASSERT_TRUE(WaitReady(*state, 10s));
    const auto& env = state->environment;
    EXPECT_EQ(Value(env, "FROM_PROFILE"), "yes");
    EXPECT_EQ(Value(env, "MULTI"), "one\ntwo");
    EXPECT_EQ(Value(env, "PWD"), folder.str());
    EXPECT_EQ(Value(env, "TERM"), "xterm-256color");
    EXPECT_EQ(Value(env, "COLORTERM"), "truecolor");
    EXPECT_EQ(Value(env, "TERM_PROGRAM"), "Brisquel");
    EXPECT_EQ(Value(env, "NO_COLOR"), "<absent>");
    EXPECT_EQ(Value(env, "COLORFGBG"), "<absent>");
    for (const std::string& entry : env) EXPECT_EQ(entry.find("banner"), std::string::npos) << entry;
}

// The scripts that record a pid start a background sleep of 60 s, so its early end shows that the
// whole group was killed and not just the shell.
TEST_F(LaunchEnvironmentTest, CapturesThatCannotFinishGiveNothingAndLeaveNoProcess) {
    const auto pids = Home() / "pids";
    struct Case {
        const char* what;
        std::string zshrc;
        bool release = false;
    } cases[] = {
        {"start-up file past the time limit", "sleep 60 &\necho $! > " + pids.string() + "\nsleep 60\n"},
        {"output over the limit", "sleep 60 &\necho $! > " + pids.string() + "\nhead -c 300000 /dev/zero\nsleep 60\n"},
        {"state released while the shell runs", "sleep 60 &\necho $! > " + pids.string() + "\nsleep 60\n", true},
        {"shell exits with an error", "exit 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise the pid left by the previous case would be taken for this one's.
        std::filesystem::remove(pids);
        testsupport::WriteFile(Home() / ".zshrc", c.zshrc);
        LaunchEnvironment::Limits limits;
        limits.time = 1500ms;
        // 65536 bytes, well under the 300000 zeros that the second case writes.
        limits.outputBytes = 64 * 1024;
        auto start = std::chrono::steady_clock::now();
        auto state = LaunchEnvironment::Start(folder.str(), limits);
        std::weak_ptr<LaunchEnvironment::State> watch = state;
        pid_t background = -1;
        // The case that exits at once writes no pid, so background stays -1 and the process checks
        // are skipped.
        if (c.zshrc.find(pids.string()) != std::string::npos) {
            for (int i = 0; i < 500 && (background = ReadPid(pids)) <= 0; ++i) std::this_thread::sleep_for(10ms);
            ASSERT_GT(background, 0);
        }
        if (c.release) state.reset();
        if (state) {
            // Waits 2 s, longer than the 1.5 s limit, so a state made ready by the timeout itself
            // would be caught.
            EXPECT_FALSE(WaitReady(*state, 2s));
        }
        if (background > 0) {
            // The kill happens outside this thread's control, so the end of the process is polled
            // for.
            auto until = std::chrono::steady_clock::now() + 5s;
            while (Alive(background) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
            EXPECT_FALSE(Alive(background)) << "the shell's group survived";
            EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
        }
        if (state) {
            EXPECT_TRUE(state->environment.empty());
        }
    }
}

}  // namespace
