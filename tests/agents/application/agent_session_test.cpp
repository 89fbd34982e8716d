// A prepared launch runs for real: the session host starts the login shell,
// the subagent host and a stand-in agent tool; the session outlives its
// attached client, attaches again with the replayed output, and stops.

#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/host_run.h"
#include "notifications/application/notification_service.h"
#include "projects/model/project_repository.h"
#include "support/temp_dir.h"
#include "terminal/application/agent_command_line.h"
#include "agents/application/agent_launch.h"

namespace {

using namespace std::chrono_literals;

TEST(AgentSession, LaunchedAgentOutlivesItsClientAttachesAgainAndStops) {
    // The daemon is reaped below although the test did not start it directly. A process can wait
    // only for its own children, so orphaned descendants have to be handed to this one.
    testsupport::BecomeSubreaper();
    testsupport::TempDir dir;
    const auto bin = dir / "bin";
    testsupport::WriteFile(bin / "claude",
                           "#!/bin/sh\n"
                           "printf 'ARGS:'; printf '%s|' \"$@\"; echo\n"
                           "while read -r line; do echo \"GOT:$line\"; done\n");
    std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
    // The script's folder goes in front of the old search path, so the name claude finds it before
    // any installed tool. The old value is kept to be put back at the end.
    const std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    std::filesystem::create_directories(dir / "project");

    projects::model::ProjectRepository repository{":memory:"};
    notifications::application::NotificationService notifications;
    agents::application::AgentLaunch launch(
        &repository, &notifications,
        {testsupport::BinDir().string(), (testsupport::BinDir() / "resources").string()});
    agents::application::LaunchRequest request;
    agents::domain::Agent builder;
    builder.name = "Builder";
    builder.provider = agents::domain::Provider::anthropic;
    request.config = builder;
    request.label = "Builder";
    request.hasProject = true;
    request.projectPath = (dir / "project").string();
    request.prompt = "Hello there";
    ASSERT_TRUE(launch.CheckFolders(request));
    const agents::application::LaunchPlan prepared = launch.Decide(request);
    ASSERT_EQ(prepared.step, agents::application::LaunchStep::Ready);
    // The session is already recorded as open once the plan is ready, before any process has been
    // started.
    ASSERT_EQ(repository.LoadOpenSessions().size(), 1u);
    const std::string socket = prepared.socketPath;
    // Whatever fails below, no session is left running.
    struct EndSession {
        // A failed ASSERT returns from the test body at once, so the cleanup sits in a destructor,
        // which runs on that path too.
        std::string socket;
        ~EndSession() {
            // The pid is looked up at this moment, not stored earlier. The check for a positive
            // value matters because kill treats 0 and negative numbers as process groups.
            if (pid_t pid = testsupport::DaemonPid(socket); pid > 0) {
                ::kill(pid, SIGKILL);
                testsupport::ReapWithin(pid, 2s);
            }
            testsupport::ReapFinished();
        }
    } endSession{socket};

    {
        testsupport::HostRun client(prepared.start.arguments);
        // The bare -- ends the options, so the prompt arrives as one plain argument even with a
        // space in it.
        ASSERT_TRUE(client.WaitFor("--name|Builder|--|Hello there|", 10s)) << client.Output();
        // The subagent host stands in front of the tool and keeps its state file.
        for (int i = 0; i < 200 && !std::filesystem::exists(socket + ".agents"); ++i) ::usleep(10000);
        // The loop above waits at most 200 times 10 ms, about 2 s, and ends quietly either way;
        // this check reports a file that did not appear.
        EXPECT_TRUE(std::filesystem::exists(socket + ".agents"));
        client.Type("ping\r");
        ASSERT_TRUE(client.WaitFor("GOT:ping")) << client.Output();
        // The window quits: only the attached client ends.
        client.Kill(SIGTERM);
        // The client must be gone before the daemon is looked up, or a live daemon would prove
        // nothing about outliving it.
        client.Wait();
    }
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0) << "the session ended with its client";

    {
        testsupport::HostRun attach(terminal::application::SessionAttachCommand("", socket).arguments);
        // Nothing has been typed into this second client yet, so the earlier answer can only come
        // from the replay.
        ASSERT_TRUE(attach.WaitFor("GOT:ping")) << attach.Output();  // replayed history
        attach.Type("again\r");
        ASSERT_TRUE(attach.WaitFor("GOT:again")) << attach.Output();
        // The stop comes from a separate process while the other client is still attached; that
        // client then has to end by itself for its Wait to return.
        testsupport::HostRun stop({"stop", socket});
        EXPECT_EQ(stop.Wait(), 0);
        attach.Wait();
    }
    // Uses the pid read before the stop. The guard's SIGKILL comes only at the end of the body, so
    // the daemon must exit unaided here.
    EXPECT_TRUE(testsupport::ReapWithin(daemon, 5s));
    ::setenv("PATH", oldPath.c_str(), 1);
    testsupport::ReapFinished();
}

}  // namespace
