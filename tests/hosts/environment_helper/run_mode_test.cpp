#include "helper_harness.h"

#include "projects/application/environment_service.h"
#include "support/leftover_signals.h"
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

using helper_test::Children;
using helper_test::ExitCode;
using helper_test::GroupAlive;
using helper_test::HelperPath;
using helper_test::Launch;
using projects::application::EnvironmentService;
using projects::model::LocalEnvironment;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBusy = "Environment already running or cleaning up. Check its terminal or cleanup.log.\n";
constexpr const char* kRun = "0123456789abcdef0123456789abcdef";
// What cleanup.status holds after a cleanup of the run kRun that ended with `code`.
std::string StatusOf(int code) { return std::to_string(code) + "\nrun " + kRun + "\n"; }
constexpr const char* kOccupied =
    "An assigned port is occupied. Stop the conflicting process before starting this environment.\n";

class RunModeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Children::BecomeSubreaper(); }

    testsupport::TempDir work;
    testsupport::PortBlock ports;
    EnvironmentService service{work.str() + "/environments", HelperPath().string()};
    LocalEnvironment environment;
    fs::path dir;
    int run_count = 0;

    void SetUp() override {
        fs::create_directories(work / "checkout");
        environment.checkout = (work / "checkout").string();
        environment.port = ports.First();
        ASSERT_GT(environment.port, 0);
        environment.hostname = "checkout-" + std::to_string(environment.port) + ".localhost";
        dir = service.RuntimeDir(environment);
    }

    // Starts run.sh the way the environment terminal does: /bin/sh run.sh,
    // with the run's identity the window gives it.
    pid_t Start(const std::string& command, const std::string& cleanup = "",
                std::vector<std::pair<std::string, std::string>> env = {{"BRISQUEL_ENV_RUN_ID", kRun}}) {
        environment.command = command;
        environment.cleanup = cleanup;
        Launch launch;
        launch.argv = {"/bin/sh", service.Runner(environment)};
        launch.env = std::move(env);
        ++run_count;
        launch.out = work / ("out" + std::to_string(run_count));
        launch.err = work / ("err" + std::to_string(run_count));
        return Children::Start(launch);
    }
    std::string Err() const { return testsupport::ReadFile(work / ("err" + std::to_string(run_count))); }
    std::string Out() const { return testsupport::ReadFile(work / ("out" + std::to_string(run_count))); }
    std::string Pid() const { return testsupport::ReadFile(dir / "pid"); }
    std::string File(const char* name) const { return testsupport::ReadFile(dir / name); }
    void Touch(const char* name) const { testsupport::WriteFile(dir / name, ""); }
    bool Exists(const char* name) const { return fs::exists(dir / name); }
    // Waits for `pid` to be gone and run.lock to be free.
    bool WaitIdle() {
        return Children::WaitUntil([&] { return !Exists("pid") && !service.Running(environment); });
    }
    static std::string WaitFor(const char* name) {
        return std::string("while [ ! -e \"$BRISQUEL_ENV_DIR/") + name + "\" ]; do sleep 0.01; done";
    }
};

TEST_F(RunModeTest, ScriptStatusBecomesTheExitCodeAndCleanupFollows) {
    pid_t helper = Start(
        "grep SigIgn /proc/self/status > \"$BRISQUEL_ENV_DIR/sigign\"; umask > \"$BRISQUEL_ENV_DIR/umask\"; "
        "echo served; exit 3");
    EXPECT_EQ(ExitCode(Children::Wait(helper)), 3) << Err();
    EXPECT_EQ(Out(), "Starting " + projects::application::EnvironmentUrl(environment) + "\nserved\n");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(File("cleanup.status"), StatusOf(0));
    // The script gets SIGPIPE back to default and the helper's private umask.
    std::string ignored = File("sigign");
    ASSERT_FALSE(ignored.empty());
    EXPECT_EQ(std::stoull(ignored.substr(ignored.find(':') + 1), nullptr, 16) & (1ull << 12), 0u) << ignored;
    EXPECT_EQ(File("umask"), "0077\n");
    for (const char* name : {"run.lock", "cleanup.log", "cleanup.status"}) {
        struct stat st {};
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// The script's own lines are in the interface language of whoever runs it,
// as the window's other scripts are.
TEST_F(RunModeTest, ScriptLinesFollowTheInterfaceLanguage) {
    environment.setup = "true";
    const std::string url = projects::application::EnvironmentUrl(environment);
    struct Case {
        const char* language;  // unset when null
        std::string said;
    } const cases[] = {
        {nullptr, "Preparing local environment\u2026\nStarting " + url + "\n"},
        {"en", "Preparing local environment\u2026\nStarting " + url + "\n"},
        {"es", "Preparando el entorno local\u2026\nIniciando " + url + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language ? c.language : "unset");
        std::vector<std::pair<std::string, std::string>> env{{"BRISQUEL_ENV_RUN_ID", kRun}};
        if (c.language) env.emplace_back("BRISQUEL_LANGUAGE", c.language);
        pid_t helper = Start("true", "", env);
        EXPECT_EQ(ExitCode(Children::Wait(helper)), 0) << Err();
        EXPECT_EQ(Out(), c.said);
        ASSERT_TRUE(WaitIdle());
    }
}

// A result names its run: the one the window gave the helper, else one the
// helper made up, which no run started after it inherits.
TEST_F(RunModeTest, EveryRunNamesItselfInPidAndInItsResult) {
    struct Case {
        const char* given;  // BRISQUEL_ENV_RUN_ID, unset when null
        bool kept;
    } const cases[] = {{kRun, true}, {nullptr, false}, {"../run", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "unset");
        std::vector<std::pair<std::string, std::string>> env;
        if (c.given) env.emplace_back("BRISQUEL_ENV_RUN_ID", c.given);
        // Written whole under another name first: once "inherited" is there, it holds its line.
        pid_t helper = Start(
            "echo \"${BRISQUEL_ENV_RUN_ID-none}\" > \"$BRISQUEL_ENV_DIR/i\"; "
            "mv \"$BRISQUEL_ENV_DIR/i\" \"$BRISQUEL_ENV_DIR/inherited\"; " +
                WaitFor("go"),
            "", env);
        ASSERT_TRUE(Children::WaitUntil([&] { return Exists("inherited"); })) << Err();
        const std::string pid = Pid();
        const std::string run = pid.substr(pid.rfind(' ') + 1);
        EXPECT_EQ(pid, std::to_string(helper) + " run " + run);
        if (c.kept)
            EXPECT_EQ(run, std::string(kRun) + "\n");
        else
            EXPECT_EQ(run.find_first_not_of("0123456789abcdef"), 32u) << run;
        EXPECT_EQ(File("inherited"), "none\n");
        Touch("go");
        EXPECT_EQ(ExitCode(Children::Wait(helper)), 0) << Err();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(File("cleanup.status"), "0\nrun " + run);
        fs::remove(dir / "go");
        fs::remove(dir / "inherited");
    }
}

// A stop that reaches the helper as it begins (here: pending, blocked by
// whatever started it) ends the run before its script starts, and the run
// still gets its cleanup and its result.
TEST_F(RunModeTest, AStopAsTheHelperBeginsStillEndsInTheCleanup) {
    environment.command = "touch \"$BRISQUEL_ENV_DIR/ran\"";
    environment.cleanup = "touch \"$BRISQUEL_ENV_DIR/cleaned\"; exit 3";
    Launch launch;
    launch.argv = {"/usr/bin/python3",
                   "-c",
                   "import os, signal, sys\n"
                   "signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])\n"
                   "os.kill(os.getpid(), signal.SIGTERM)\n"
                   "os.execv(sys.argv[1], sys.argv[1:])\n",
                   HelperPath().string(),
                   "run",
                   service.Runner(environment)};
    launch.env = {{"BRISQUEL_ENV_DIR", dir.string()},
                  {"PORT", std::to_string(environment.port)},
                  {"BRISQUEL_ENV_CLEANUP", environment.cleanup},
                  {"BRISQUEL_ENV_RUN_ID", kRun}};
    launch.out = work / "o";
    launch.err = work / "e";
    pid_t helper = Children::Start(launch);
    EXPECT_EQ(ExitCode(Children::Wait(helper)), 143) << testsupport::ReadFile(work / "e");
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(Exists("ran"));
    EXPECT_TRUE(Exists("cleaned"));
    EXPECT_EQ(File("cleanup.status"), StatusOf(3));
}

// Stopping the run's terminal reaches the process group of the run's shell,
// and at last kills it. The cleanup process starts in that group and leaves
// it as it first runs, which on a busy machine can come late: the run must
// not begin before, or a stop at its first instant kills the cleanup with it
// and the cleanup command never runs. Here the cleanup process is held as it
// is created (traced, it starts stopped) for half a second, and the helper's
// group is killed the moment the run's command has begun.
TEST_F(RunModeTest, TheRunBeginsOnlyOnceItsCleanupIsOutOfTheRunsGroup) {
    environment.command = "touch \"$BRISQUEL_ENV_DIR/ran\"; exec sleep 600";
    environment.cleanup = "touch \"$BRISQUEL_ENV_DIR/cleaned\"";
    const std::string runner = service.Runner(environment);
    const std::string helper_path = HelperPath().string();
    const std::string variables[] = {"BRISQUEL_ENV_DIR=" + dir.string(), "PORT=" + std::to_string(environment.port),
                                     "BRISQUEL_ENV_CLEANUP=" + environment.cleanup,
                                     std::string("BRISQUEL_ENV_RUN_ID=") + kRun, "PATH=/usr/bin:/bin"};
    const std::string err = (work / "e").string();
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        ::setpgid(0, 0);  // the run's shell's group, as in its terminal
        const int null_fd = ::open("/dev/null", O_RDWR);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(err_fd, 2);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        char* const argv[] = {const_cast<char*>(helper_path.c_str()), const_cast<char*>("run"),
                              const_cast<char*>(runner.c_str()), nullptr};
        char* const envp[] = {const_cast<char*>(variables[0].c_str()), const_cast<char*>(variables[1].c_str()),
                              const_cast<char*>(variables[2].c_str()), const_cast<char*>(variables[3].c_str()),
                              const_cast<char*>(variables[4].c_str()), nullptr};
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    auto stopped = [](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status) ? status : -1;
    };
    // Stopped at its exec; from then on every process it forks starts stopped.
    ASSERT_NE(stopped(helper), -1);
    ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, helper, nullptr, PTRACE_O_TRACEFORK | PTRACE_O_EXITKILL), 0);
    ASSERT_EQ(::ptrace(PTRACE_CONT, helper, nullptr, nullptr), 0);

    pid_t cleanup = 0;
    bool cleanup_held = false, killed = false;
    auto kill_when_ran = [&] {
        if (!killed && Exists("ran")) {
            ::kill(-helper, SIGKILL);
            killed = true;
        }
    };
    const auto release_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!killed && std::chrono::steady_clock::now() < give_up) {
        kill_when_ran();
        if (cleanup_held && std::chrono::steady_clock::now() >= release_at) {
            ::ptrace(PTRACE_DETACH, cleanup, nullptr, nullptr);
            cleanup_held = false;
        }
        int status = 0;
        const pid_t pid = ::waitpid(helper, &status, __WALL | WNOHANG);
        if (pid == helper && WIFSTOPPED(status)) {
            if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_FORK << 8))) {
                unsigned long child = 0;
                ::ptrace(PTRACE_GETEVENTMSG, helper, nullptr, &child);
                ASSERT_NE(stopped(static_cast<pid_t>(child)), -1);
                if (!cleanup) {  // the first process it forks: the cleanup, held
                    cleanup = static_cast<pid_t>(child);
                    cleanup_held = true;
                } else {  // the run: let go, with the helper
                    ::ptrace(PTRACE_DETACH, static_cast<pid_t>(child), nullptr, nullptr);
                    ::ptrace(PTRACE_DETACH, helper, nullptr, nullptr);
                    continue;
                }
            }
            const int pass = (status >> 8) == SIGTRAP || (status >> 16) != 0 ? 0 : WSTOPSIG(status);
            ::ptrace(PTRACE_CONT, helper, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
        } else if (pid == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            break;  // the helper ended by itself
        }
    }
    if (cleanup_held) ::ptrace(PTRACE_DETACH, cleanup, nullptr, nullptr);
    ASSERT_TRUE(killed) << "the run's command never began: " << testsupport::ReadFile(err);
    ASSERT_TRUE(WaitIdle()) << "no cleanup ended the run; pid: " << Pid();
    EXPECT_TRUE(Exists("cleaned"));
    EXPECT_EQ(File("cleanup.status"), StatusOf(0));
}

// The helper killed outright (nothing it could catch): its run is still
// ended and cleaned up, and its result recorded.
TEST_F(RunModeTest, AKilledHelperStillGetsItsRunCleanedUp) {
    pid_t helper = Start(
        "sleep 30 & echo $! > \"$BRISQUEL_ENV_DIR/bg\"; mv \"$BRISQUEL_ENV_DIR/bg\" "
        "\"$BRISQUEL_ENV_DIR/background\"; wait",
        "exit 2");
    ASSERT_TRUE(Children::WaitUntil([&] { return Exists("background"); })) << Err();
    const pid_t group = getpgid(std::stoi(File("background")));
    ASSERT_GT(group, 1);
    ::kill(helper, SIGKILL);
    EXPECT_EQ(Children::Wait(helper).value_or(0) & 0x7f, SIGKILL);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Children::WaitUntil([&] { return !GroupAlive(group); }, 4000));
    EXPECT_EQ(File("cleanup.status"), StatusOf(2));
}

TEST_F(RunModeTest, PidShowsRunThenCleanupAndASecondRunIsRefused) {
    testsupport::WriteFile(dir / "cleanup.status", "7\n");
    pid_t helper = Start("touch \"$BRISQUEL_ENV_DIR/started\"; " + WaitFor("go-run"),
                         "echo cleaning; " + WaitFor("go-clean") + "; exit 2");
    ASSERT_TRUE(Children::WaitUntil([&] { return Exists("started"); })) << Err();
    EXPECT_EQ(Pid(), std::to_string(helper) + " run " + kRun + "\n");
    EXPECT_FALSE(Exists("cleanup.status"));
    EXPECT_TRUE(service.Running(environment));
    EXPECT_FALSE(service.CleaningUp(environment));

    pid_t second = Start("echo second > \"$BRISQUEL_ENV_DIR/second\"");
    EXPECT_EQ(ExitCode(Children::Wait(second)), 1);
    EXPECT_EQ(Err(), kBusy);
    EXPECT_FALSE(Exists("second"));
    EXPECT_EQ(Pid(), std::to_string(helper) + " run " + kRun + "\n");

    Touch("go-run");
    EXPECT_EQ(ExitCode(Children::Wait(helper)), 0);
    // The cleanup process now holds the lock and names itself.
    ASSERT_TRUE(Children::WaitUntil([&] { return Pid().ends_with(std::string(" cleanup ") + kRun + "\n"); }));
    EXPECT_NE(Pid(), std::to_string(helper) + " cleanup " + kRun + "\n");
    EXPECT_TRUE(service.Running(environment));
    EXPECT_TRUE(service.CleaningUp(environment));
    try {
        service.Stop(environment);
        ADD_FAILURE() << "Stop during cleanup";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cleanup is still running. Check cleanup.log in the environment data folder.");
    }
    pid_t third = Start("true");
    EXPECT_EQ(ExitCode(Children::Wait(third)), 1);
    EXPECT_EQ(Err(), kBusy);

    Touch("go-clean");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(File("cleanup.status"), StatusOf(2));
    EXPECT_EQ(File("cleanup.log"), "cleaning\n");

    // The lock is free again: a new run starts.
    pid_t again = Start("exit 0");
    EXPECT_EQ(ExitCode(Children::Wait(again)), 0) << Err();
    EXPECT_TRUE(WaitIdle());
}

// The window asks whether an environment runs by trying its lock for an
// instant, every time it polls; a run started in that instant still starts.
TEST_F(RunModeTest, ARunStartsWhileTheWindowAsksWhetherItRuns) {
    // The lock file is there from the start, so that every question takes it.
    service.Runner(environment);  // the runtime folder
    testsupport::WriteFile(dir / "run.lock", "");
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        std::atomic<bool> asking{true};
        std::atomic<long> asked{0};
        std::thread window([&] {
            for (; asking; ++asked) service.Running(environment);
        });
        pid_t helper = Start("exit 0");
        const std::optional<int> status = Children::Wait(helper);
        asking = false;
        window.join();
        EXPECT_EQ(ExitCode(status), 0) << Err();
        EXPECT_EQ(Out(), "Starting " + projects::application::EnvironmentUrl(environment) + "\n");
        EXPECT_GT(asked, 0);
        ASSERT_TRUE(WaitIdle());
    }
}

TEST_F(RunModeTest, OccupiedPortIsRefusedBeforeAnythingIsWritten) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(environment.port + 4));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    testsupport::WriteFile(dir / "cleanup.status", "5\n");

    pid_t helper = Start("touch \"$BRISQUEL_ENV_DIR/ran\"", "touch \"$BRISQUEL_ENV_DIR/cleaned\"");
    EXPECT_EQ(ExitCode(Children::Wait(helper)), 1);
    close(fd);
    EXPECT_EQ(Err(), kOccupied);
    EXPECT_FALSE(Exists("pid"));
    EXPECT_FALSE(Exists("ran"));
    EXPECT_FALSE(Exists("cleaned"));
    EXPECT_FALSE(Exists("cleanup.log"));
    EXPECT_EQ(File("cleanup.status"), "5\n");
    EXPECT_FALSE(service.Running(environment));
}

TEST_F(RunModeTest, StopEndsTheRunWith143AndEndsTheScriptGroup) {
    pid_t helper = Start(
        "sleep 30 & echo $! > \"$BRISQUEL_ENV_DIR/bg\"; mv \"$BRISQUEL_ENV_DIR/bg\" "
        "\"$BRISQUEL_ENV_DIR/background\"; wait");
    ASSERT_TRUE(Children::WaitUntil([&] { return Exists("background") && Pid().find(" run ") != std::string::npos; }));
    pid_t background = std::stoi(File("background"));
    pid_t group = getpgid(background);
    EXPECT_NE(group, getpgrp());

    auto start = std::chrono::steady_clock::now();
    service.Stop(environment);
    EXPECT_EQ(ExitCode(Children::Wait(helper)), 143);
    ASSERT_TRUE(WaitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // SIGKILL takes effect asynchronously: give it a moment.
    EXPECT_TRUE(Children::WaitUntil([&] { return !GroupAlive(group); }, 2000));
    EXPECT_EQ(File("cleanup.status"), StatusOf(0));
}

TEST_F(RunModeTest, LeftoversThatIgnoreSigtermAreKilledAfterAboutTwoSeconds) {
    // The script ends at once and leaves a process behind that ignores
    // SIGTERM (and has said so before the script ends).
    pid_t helper = Start(
        "(trap '' TERM; read -r stat < /proc/self/stat; echo \"$stat\" > \"$BRISQUEL_ENV_DIR/s\"; "
        "mv \"$BRISQUEL_ENV_DIR/s\" "
        "\"$BRISQUEL_ENV_DIR/stubborn\"; while :; do sleep 0.05; done) & " +
        WaitFor("stubborn"));
    EXPECT_EQ(ExitCode(Children::Wait(helper)), 0) << Err();
    auto ended = std::chrono::steady_clock::now();
    // /proc/<pid>/stat: "pid (name) state ppid pgrp ..."
    std::string stat = File("stubborn");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    ASSERT_GT(group, 1) << stat;
    ASSERT_TRUE(WaitIdle());
    auto took = std::chrono::steady_clock::now() - ended;
    EXPECT_GT(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    // SIGKILL takes effect asynchronously: give it a moment.
    EXPECT_TRUE(Children::WaitUntil([&] { return !GroupAlive(group); }, 2000));
}

TEST_F(RunModeTest, SignalEndingsGiveStatusOne) {
    // The runner itself killed by a signal; the cleanup command too.
    pid_t helper = Start("kill -KILL $PPID", "kill -KILL $$");
    EXPECT_EQ(ExitCode(Children::Wait(helper)), 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(File("cleanup.status"), StatusOf(1));
}

// Any parent may leave SIGCHLD and the stop signals ignored and signals
// blocked. The helper still waits for the runner and the cleanup command,
// takes its stop signals, and passes none of it on. It is started directly: a shell in between would put SIGCHLD
// right again itself.
TEST_F(RunModeTest, WhatTheCallerLeftNeitherHidesEndingsNorBlocksStops) {
    auto start = [&](const std::string& command, const std::string& cleanup) {
        environment.command = command;
        environment.cleanup = cleanup;
        Launch launch;
        launch.argv = {HelperPath().string(), "run", service.Runner(environment)};
        launch.env = {{"BRISQUEL_ENV_DIR", dir.string()},
                      {"PORT", std::to_string(environment.port)},
                      {"BRISQUEL_ENV_CLEANUP", cleanup},
                      {"BRISQUEL_ENV_RUN_ID", kRun}};
        ++run_count;
        launch.out = work / ("out" + std::to_string(run_count));
        launch.err = work / ("err" + std::to_string(run_count));
        testsupport::LeftoverSignals leftover;
        return Children::Start(launch);
    };
    // The runner's commands start with every signal at its default; the
    // cleanup command keeps the three stop signals ignored, and only those.
    const std::string record = "grep -E '^Sig(Ign|Blk):' /proc/self/status > \"$BRISQUEL_ENV_DIR/";
    pid_t helper = start(record + "runner-signals\"; exit 3", record + "cleanup-signals\"; exit 2");
    EXPECT_EQ(ExitCode(Children::Wait(helper)), 3) << Err();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(File("cleanup.status"), StatusOf(2));
    const std::string runner = File("runner-signals"), cleanup = File("cleanup-signals");
    EXPECT_EQ(testsupport::IgnoredSignals(runner), 0u) << runner;
    EXPECT_EQ(testsupport::BlockedSignals(runner), 0u) << runner;
    const unsigned long long stops = (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    EXPECT_EQ(testsupport::IgnoredSignals(cleanup), stops) << cleanup;
    EXPECT_EQ(testsupport::BlockedSignals(cleanup), 0u) << cleanup;

    helper = start("touch \"$BRISQUEL_ENV_DIR/started\"; exec sleep 30", "");
    ASSERT_TRUE(Children::WaitUntil([&] { return Exists("started"); })) << Err();
    ::kill(helper, SIGTERM);
    const std::optional<int> stopped = Children::Wait(helper, 5000);
    if (!stopped) ::kill(helper, SIGKILL);
    EXPECT_EQ(ExitCode(stopped), 143) << "the stop signal never reached the helper";
    ASSERT_TRUE(WaitIdle());
}

TEST_F(RunModeTest, EnvironmentIsRequired) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> unset;
        std::string message;
    };
    testsupport::TempDir runtime;
    const Case cases[] = {
        {{{"PORT", "18000"}}, {"BRISQUEL_ENV_DIR"}, "Missing environment directory.\n"},
        {{{"BRISQUEL_ENV_DIR", runtime.str()}}, {"PORT"}, kOccupied},
        {{{"BRISQUEL_ENV_DIR", runtime.str()}, {"PORT", "80"}}, {}, kOccupied},
        {{{"BRISQUEL_ENV_DIR", (runtime / "missing").string()}, {"PORT", "18000"}}, {}, kBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Launch launch;
        launch.argv = {HelperPath().string(), "run", (runtime / "run.sh").string()};
        launch.env = c.env;
        launch.unset = c.unset;
        launch.out = work / "o";
        launch.err = work / "e";
        EXPECT_EQ(ExitCode(Children::Wait(Children::Start(launch))), 1);
        EXPECT_EQ(testsupport::ReadFile(work / "e"), c.message);
        EXPECT_FALSE(fs::exists(runtime / "pid"));
    }
}

TEST_F(RunModeTest, ScriptRunsInTheTerminalForeground) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
    // Field 5 of /proc/self/stat is the process group, field 8 the
    // terminal's foreground group.
    environment.command = "set -- $(sed 's/^.*) //' /proc/self/stat); echo \"$3 $6\" > \"$BRISQUEL_ENV_DIR/groups\"";
    Launch launch;
    launch.argv = {"/bin/sh", service.Runner(environment)};
    launch.controlling_tty = slave;
    launch.out = work / "o";
    launch.err = work / "e";
    pid_t helper = Children::Start(launch);
    close(slave);
    EXPECT_EQ(ExitCode(Children::Wait(helper)), 0) << testsupport::ReadFile(work / "e");
    close(master);
    std::string groups = File("groups");
    ASSERT_FALSE(groups.empty());
    std::string group = groups.substr(0, groups.find(' '));
    std::string foreground = groups.substr(groups.find(' ') + 1);
    EXPECT_EQ(group + "\n", foreground);
    EXPECT_NE(group, std::to_string(helper));
    ASSERT_TRUE(WaitIdle());
}

}  // namespace
