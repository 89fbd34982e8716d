// Where an agent's session lives when its usual folder is not safe to use:
// any local user can make that folder in /tmp first, a symbolic link or a
// folder of their own. The agent starts all the same, in a private folder of
// the user's own, and its tab names the folder that could not be used. A
// launch whose session host could not make its session leaves no row behind.
#include "support/gui/window_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/gui/looks.h"
#include "support/gui/tree_rows.h"
#include "ui/terminal/terminal_pane.h"

namespace {

using namespace std::chrono_literals;
using projects::model::ProjectRepository;
using testsupport::gui::FindWindowByName;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class SessionFolder : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) runtime_ = runtime;
        // The user's own folder for sessions is then the one in ~/.tamberlode.
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        WindowFixture::TearDown();
        if (!runtime_.empty()) ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }

    // The window, with `usual` as the folder its sessions go to first.
    ui::MainFrame* OpenWindowWithSessionsIn(const std::string& usual) {
        auto* frame =
            new ui::MainFrame(std::make_unique<ProjectRepository>(db_),
                              agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                               (testsupport::BinDir() / "resources").string(), usual});
        frame->Show();
        PumpUntil([&] { return !frame->RestoringSessions(); }, 60s);
        for (const auto& project : frame->GetSidebar()->tree->FirstChildOfRoot()->children)
            if (project->path == project_) frame->GetSidebar()->Navigate(ui::NavKind::ProjectAgents, project.get());
        return frame;
    }

    std::vector<ProjectRepository::OpenSession> Rows() const { return ProjectRepository(db_).LoadOpenSessions(); }

    // Launches "Builder" from its row, as the user does; its terminal once
    // the agent runs there, else null (with the failure said).
    ui::TerminalPane* LaunchBuilder(ui::MainFrame* frame) {
        if (!testsupport::gui::PressLaunchButton(frame->GetSidebar()->Tree(), "Builder")) {
            ADD_FAILURE() << "no row for Builder";
            return nullptr;
        }
        ui::TerminalPane* pane = frame->PaneForAgent(FindAgent(frame, "Builder"));
        if (!pane) {
            ADD_FAILURE() << "no terminal: " << (published_.empty() ? "" : published_[0]);
            return nullptr;
        }
        if (!PumpUntil([&] { return pane->TailLines(200).find("agent-up") != std::string::npos; }, 20s)) {
            ADD_FAILURE() << "the agent never ran: " << pane->TailLines(200);
            return nullptr;
        }
        return pane;
    }

    std::string runtime_;
};

TEST_F(SessionFolder, AnAgentStartsInAPrivateFolderAndItsTabNamesTheFolderThatCouldNotBeUsed) {
    SaveConfiguredAgent("Builder");
    StandInTool("echo agent-up; exec cat\n");
    const std::string theirs = root_ + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    const std::string link = root_ + "/link";
    ASSERT_EQ(::symlink(theirs.c_str(), link.c_str()), 0);
    const std::string own = std::string(std::getenv("HOME")) + "/.tamberlode/sessions";
    struct Case {
        std::string usual;
        const char* fault;
    };
    std::vector<Case> cases{{link, "it is a symbolic link"}};
    // Another user's folder needs root to make here.
    if (::geteuid() == 0 && ::chown(theirs.c_str(), 65534, 65534) == 0)
        cases.push_back({theirs, "it belongs to another user"});
    for (const Case& c : cases) {
        for (const testsupport::gui::Look& look : testsupport::gui::kLooks) {
            SCOPED_TRACE(c.usual + " " + look.name);
            testsupport::gui::LookScope scope(look);
            ui::MainFrame* frame = OpenWindowWithSessionsIn(c.usual);
            ui::TerminalPane* pane = LaunchBuilder(frame);
            ASSERT_NE(pane, nullptr);
            projects::model::TreeNode* agent = FindAgent(frame, "Builder");
            EXPECT_TRUE(frame->GetSidebar()->Tree()->IsRunning(agent));
            EXPECT_EQ(pane->session_socket.rfind(own + "/", 0), 0u) << pane->session_socket;
            EXPECT_EQ(Rows(),
                      (std::vector<ProjectRepository::OpenSession>{{project_, "Builder", pane->session_socket}}));
            wxString notice = shared::Tr("The session folder %s cannot be used safely: %s.");
            notice.Replace("%s", wxString::FromUTF8(c.usual), false);
            notice.Replace("%s", shared::Tr(c.fault), false);
            wxString instead = shared::Tr("This agent's session is kept in %s instead.");
            instead.Replace("%s", wxString::FromUTF8(own), false);
            wxWindow* shown = FindWindowByName(notice + " " + instead, pane);
            ASSERT_NE(shown, nullptr);
            EXPECT_TRUE(shown->IsShownOnScreen());
            EXPECT_FALSE(std::filesystem::exists(c.usual + "/" + pane->session_socket.substr(own.size() + 1)));
            PumpEvents(300ms);
            EXPECT_TRUE(testsupport::gui::SaveScreenshot(
                frame,
                testsupport::gui::ScreenshotDir() / ("unsafe-session-folder-" + std::string(look.name) + ".png")));
            // The session works as any other: typed input reaches the agent.
            ASSERT_TRUE(pane->Write("ping\r"));
            EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("ping") != std::string::npos; }, 10s));
            frame->Destroy();
            PumpEvents(200ms);
            testsupport::EndDaemons({Rows().front().socket_path});
            ProjectRepository(db_).DeleteOpenSession(Rows().front().socket_path);
        }
    }
}

// Neither private folder of the user's fits a socket address (no runtime
// folder, and a home so deep that its sockets would not fit): the agent
// starts all the same, in a private folder made beside the usual one under a
// name nobody could take first, and its tab names every folder tried.
TEST_F(SessionFolder, WhenNoPrivateFolderFitsTheAgentStartsInAFolderNobodyCouldTakeFirst) {
    SaveConfiguredAgent("Builder");
    StandInTool("echo agent-up; exec cat\n");
    const std::string theirs = root_ + "/theirs", link = root_ + "/link";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(theirs.c_str(), link.c_str()), 0);
    const std::string home = std::getenv("HOME");
    const std::string deep = root_ + "/" + std::string(60, 'h');
    std::filesystem::create_directories(deep);
    ::setenv("HOME", deep.c_str(), 1);

    ui::MainFrame* frame = OpenWindowWithSessionsIn(link);
    ui::TerminalPane* pane = LaunchBuilder(frame);
    ASSERT_NE(pane, nullptr);
    const std::string folder = pane->session_socket.substr(0, pane->session_socket.rfind('/'));
    EXPECT_EQ(folder.rfind(link + "-", 0), 0u) << folder;
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(Rows(), (std::vector<ProjectRepository::OpenSession>{{project_, "Builder", pane->session_socket}}));
    const std::string notice = "The session folder " + link +
                               " cannot be used safely: it is a symbolic link. The session folder " + deep +
                               "/.tamberlode/sessions cannot be used: the paths of its sockets would not fit a socket "
                               "address. This agent's session is kept in " +
                               folder + " instead.";
    wxWindow* shown = FindWindowByName(wxString::FromUTF8(notice), pane);
    ASSERT_NE(shown, nullptr) << notice;
    EXPECT_TRUE(shown->IsShownOnScreen());
    PumpEvents(300ms);
    EXPECT_TRUE(testsupport::gui::SaveScreenshot(
        frame, testsupport::gui::ScreenshotDir() / "session-folder-made-beside-the-usual-one.png"));
    ASSERT_TRUE(pane->Write("ping\r"));
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("ping") != std::string::npos; }, 10s));
    frame->Destroy();
    PumpEvents(200ms);
    ::setenv("HOME", home.c_str(), 1);
}

// The session host ends before it made a session (here: the socket's path
// would not fit a socket address): the tab says so, and no row is left for
// the next start to offer.
TEST_F(SessionFolder, ALaunchWhoseHostMadeNoSessionLeavesNoRow) {
    SaveConfiguredAgent("Builder");
    StandInTool("echo agent-up; exec cat\n");
    const std::string deep = root_ + "/" + std::string(80, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    ui::MainFrame* frame = OpenWindowWithSessionsIn(deep);
    ASSERT_TRUE(testsupport::gui::PressLaunchButton(frame->GetSidebar()->Tree(), "Builder"));
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ui::TerminalPane* pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsRunning(); }, 10s));
    EXPECT_TRUE(PumpUntil(
        [&] {
            return FindWindowByName(
                       wxString::Format(shared::Tr("Session ended with error %d. Check the output, then retry."), 2),
                       pane) != nullptr;
        },
        10s));
    EXPECT_TRUE(PumpUntil([&] { return Rows().empty(); }, 10s)) << Rows().size();
    EXPECT_FALSE(frame->GetSidebar()->Tree()->IsRunning(agent));
    // The tab stays with what happened.
    EXPECT_EQ(frame->PaneForAgent(agent), pane);
}

}  // namespace
