// Restoring saved sessions when the window opens: which rows get a tab, what
// a session whose process is gone looks like (its row goes once its notice
// is shown), and that closing a tab forgets its row.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/host_run.h"
#include "notifications/application/notification_service.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/gui/looks.h"
#include "support/gui/tree_rows.h"
#include "support/gui/window_fixture.h"
#include "support/temp_dir.h"
#include "terminal/application/agent_command_line.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace {

using namespace std::chrono_literals;
using projects::model::ProjectRepository;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

TEST(RestoreFlow, AttachesKnownAgentsOnceInSavedOrderAndForgetsOnlyGoneSessionsAfterTheirNotice) {
    testsupport::BecomeSubreaper();
    shared::SetLanguage(shared::Language::English);
    testsupport::TempDir dir;
    const std::string root = std::filesystem::canonical(dir.path()).string();
    const std::string app = root + "/app", lib = root + "/lib", db = root + "/state.db";
    std::filesystem::create_directories(app);
    std::filesystem::create_directories(lib);
    const std::string sockets = root + "/sockets/";
    {
        ProjectRepository repository(db);
        ASSERT_TRUE(repository.AddProject("app", app));
        ASSERT_TRUE(repository.AddProject("lib", lib));
        agents::domain::Agent agent;
        agent.provider = agents::domain::Provider::openai;
        for (const char* name : {"Builder", "Tester"}) {
            ASSERT_TRUE(repository.SaveAgent(app, name));
            ASSERT_TRUE(repository.SaveAgentConfig(app, name, agent, std::nullopt));
        }
        ASSERT_TRUE(repository.SaveAgent(lib, "Bare"));  // a row without a configuration
        for (const ProjectRepository::OpenSession& row : std::vector<ProjectRepository::OpenSession>{
                 {app, "Tester", sockets + "1"},
                 {root + "/gone", "Builder", sockets + "2"},  // project no longer listed
                 {app, "Builder", sockets + "3"},
                 {app, "Tester", sockets + "4"},         // the agent already has a tab
                 {lib, "Bare", sockets + "5"},           // not configured
                 {app, "Nobody", sockets + "6"},         // no such agent
                 {app + "/", "Builder", sockets + "7"},  // paths compare exactly
             })
            ASSERT_TRUE(repository.SaveOpenSession(row));
    }
    const auto saved = ProjectRepository(db).LoadOpenSessions();

    auto* frame = new ui::MainFrame(std::make_unique<ProjectRepository>(db),
                                    agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                                     (testsupport::BinDir() / "resources").string()});
    // The window comes first: nothing is attached before it shows, then
    // the saved sessions one by one while it is idle.
    EXPECT_EQ(frame->Tabs()->TabCount(), 0u);
    EXPECT_TRUE(frame->RestoringSessions());
    testsupport::gui::PumpEvents(100ms);
    EXPECT_EQ(frame->Tabs()->TabCount(), 0u) << "attached before the window showed";
    frame->Show();
    std::vector<std::string> published;
    frame->Notifications().Subscribe(
        [&](const notifications::model::Notification& n) { published.push_back(n.title + ": " + n.message); });
    ASSERT_TRUE(PumpUntil([&] { return !frame->RestoringSessions(); }, 30s));

    ASSERT_EQ(frame->Tabs()->TabCount(), 2u);
    ui::TerminalPane* tester = frame->Tabs()->TerminalAt(0);
    ui::TerminalPane* builder = frame->Tabs()->TerminalAt(1);
    EXPECT_EQ(tester->session_socket, sockets + "1");
    EXPECT_EQ(builder->session_socket, sockets + "3");
    for (ui::TerminalPane* pane : {tester, builder}) {
        EXPECT_TRUE(pane->restored);
        EXPECT_TRUE(pane->agent);
        EXPECT_TRUE(pane->HasRestartCallback());
    }
    EXPECT_TRUE(frame->Tabs()->IsShown());

    // Their processes are gone: each attach ends at once, as a natural exit.
    ASSERT_TRUE(PumpUntil([&] { return !tester->IsRunning() && !builder->IsRunning(); }, 10s));
    PumpEvents(100ms);
    projects::model::TreeNode* testerRow = nullptr;
    for (const auto& project : frame->GetSidebar()->tree->FirstChildOfRoot()->children)
        for (const auto& child : project->children)
            if (child->label == "Tester") testerRow = child.get();
    ASSERT_NE(testerRow, nullptr);
    EXPECT_EQ(frame->PaneForAgent(testerRow), tester);
    // The exit is reported once the page has drawn the pane's last output.
    EXPECT_TRUE(PumpUntil([&] { return !frame->GetSidebar()->tree->IsRunning(testerRow); }, 10s));
    EXPECT_EQ(frame->Tabs()->TabCount(), 2u);
    EXPECT_TRUE(published.empty());
    for (ui::TerminalPane* pane : {tester, builder})
        EXPECT_NE(
            testsupport::gui::FindWindowByName("This session could not be restored. Start the agent again.", pane),
            nullptr);
    // The two sessions found gone are not offered again; rows that got no
    // tab stay as they were.
    auto kept = saved;
    std::erase_if(
        kept, [&](const auto& row) { return row.socket_path == sockets + "1" || row.socket_path == sockets + "3"; });
    // Each goes once its pane has shown all its output and reported the exit.
    EXPECT_TRUE(PumpUntil([&] { return ProjectRepository(db).LoadOpenSessions() == kept; }, 10s));

    // Closing a tab forgets nothing more.
    frame->Tabs()->DeletePage(0);
    EXPECT_EQ(ProjectRepository(db).LoadOpenSessions(), kept);
    EXPECT_EQ(frame->PaneForAgent(testerRow), nullptr);

    frame->Destroy();
    PumpEvents();
    testsupport::ReapFinished();
}

}  // namespace

namespace {

class RestoredRows : public testsupport::WindowFixture {};

// The application's programs with a session host that takes half a second
// to start, as on a loaded machine: a Python script that waits, then runs
// the real one (Python, unlike a shell, keeps the signals it started with
// held, as the real host's client gets them).
std::string SlowSessionHostDir(const std::filesystem::path& under) {
    namespace fs = std::filesystem;
    const fs::path dir = under / "slow-bin";
    fs::create_directories(dir);
    const std::string name = terminal::application::kSessionHostName;
    for (const auto& entry : fs::directory_iterator(testsupport::BinDir()))
        if (entry.path().filename() != name) fs::create_symlink(entry.path(), dir / entry.path().filename());
    const std::string real = (testsupport::BinDir() / name).string();
    std::ofstream(dir / name) << "#!/usr/bin/python3\nimport os, sys, time\ntime.sleep(0.5)\nos.execv('" << real
                              << "', ['" << real << "'] + sys.argv[1:])\n";
    fs::permissions(dir / name, fs::perms::owner_all);
    return dir.string();
}

// The window closed a moment after an agent's launch, before its session
// existed: the agent still starts, runs on, and the next window shows it
// running.
TEST_F(RestoredRows, AnAgentLaunchedJustBeforeTheWindowClosedRunsOnAndComesBack) {
    SaveConfiguredAgent("Live");
    const std::filesystem::path ran = dir_ / "ran";
    StandInTool("touch '" + ran.string() + "'\nexec cat\n");
    {
        ui::MainFrame* frame = OpenWindow(SlowSessionHostDir(dir_.path()));
        ASSERT_TRUE(testsupport::gui::PressLaunchButton(frame->GetSidebar()->Tree(), "Live"));
        ASSERT_TRUE(PumpUntil(
            [&] {
                ui::TerminalPane* pane = frame->PaneForAgent(FindAgent(frame, "Live"));
                return pane && pane->IsRunning();
            },
            10s));
        frame->Destroy();
        PumpEvents(200ms);
    }
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(ran); }, 10s)) << "the agent never started";
    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* live = FindAgent(frame, "Live");
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(frame->GetSidebar()->Tree()->IsRunning(live));
    ui::TerminalPane* pane = frame->PaneForAgent(live);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_EQ(testsupport::gui::FindWindowByName(
                  shared::Tr("This session could not be restored. Start the agent again."), pane),
              nullptr);
}

// After a restart of the window, in both themes and languages: the row of an
// agent whose session still runs says Running at once, and the row of one
// whose session could not be restored never does, before or after its tab
// says so.
TEST_F(RestoredRows, OnlyALiveSessionMakesItsRowSayRunning) {
    SaveConfiguredAgent("Live");
    SaveConfiguredAgent("Gone");
    StandInTool("exec cat\n");
    {
        ui::MainFrame* frame = OpenWindow();
        ASSERT_TRUE(testsupport::gui::PressLaunchButton(frame->GetSidebar()->Tree(), "Live"));
        ASSERT_TRUE(PumpUntil(
            [&] {
                return frame->PaneForAgent(FindAgent(frame, "Live")) &&
                       frame->PaneForAgent(FindAgent(frame, "Live"))->IsRunning();
            },
            10s));
        frame->Destroy();  // the session goes on without its window
        PumpEvents(200ms);
    }
    for (const testsupport::gui::Look& look : testsupport::gui::kLooks) {
        SCOPED_TRACE(look.name);
        testsupport::gui::LookScope scope(look);
        ASSERT_TRUE(ProjectRepository(db_).SaveOpenSession({project_, "Gone", root_ + "/gone-session"}));
        ui::MainFrame* frame = OpenWindow();
        frame->SetSize(1400, 900);
        ui::ModernTree* tree = frame->GetSidebar()->Tree();
        projects::model::TreeNode* live = FindAgent(frame, "Live");
        projects::model::TreeNode* gone = FindAgent(frame, "Gone");
        ASSERT_TRUE(live && gone);
        ASSERT_NE(frame->PaneForAgent(gone), nullptr);
        EXPECT_TRUE(tree->IsRunning(live));
        EXPECT_FALSE(tree->IsRunning(gone)) << "said Running before its attach ended";
        ui::TerminalPane* pane = frame->PaneForAgent(gone);
        wxWindow* tab = testsupport::gui::FindWindowByName("Gone", frame->Tabs()->TabBar());
        ASSERT_NE(tab, nullptr);
        testsupport::gui::Click(tab);
        EXPECT_EQ(frame->Tabs()->GetCurrentTerminal(), pane);
        ASSERT_TRUE(PumpUntil(
            [&] {
                return testsupport::gui::FindWindowByName(
                           shared::Tr("This session could not be restored. Start the agent again."), pane) != nullptr;
            },
            10s));
        EXPECT_FALSE(tree->IsRunning(gone));
        EXPECT_TRUE(tree->IsRunning(live));
        PumpEvents(300ms);
        EXPECT_TRUE(testsupport::gui::SaveScreenshot(
            frame, testsupport::gui::ScreenshotDir() / (std::string("restored-rows-") + look.name + ".png")));
        frame->Destroy();
        PumpEvents(200ms);
    }
}

}  // namespace
