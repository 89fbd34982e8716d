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
#include "support/gui/x_input.h"
#include "terminal/model/screen.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"
#include "ui/terminal_web_view/web_view_test_support.h"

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
            EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("ping") != std::string::npos; }, 30s));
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
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("ping") != std::string::npos; }, 30s));
    frame->Destroy();
    PumpEvents(200ms);
    ::setenv("HOME", home.c_str(), 1);
}

// The notice of the folder that could not be used comes and goes over the
// agent's terminal: the agent is never resized (no SIGWINCH), what it drew at
// the bottom of its screen stays, and its status row keeps its place.
TEST_F(SessionFolder, TheNoticeOfAnUnsafeFolderComesAndGoesWithoutResizingTheAgent) {
    SaveConfiguredAgent("Builder");
    const std::string winch = root_ + "/winch";
    // Once told to go (its terminal has its size by then), counts its size
    // changes, prints its size, draws a marker on its last row, then answers
    // each line with its size; "idle" reports it ready.
    StandInTool(
        "stty -echo\n"
        "printf 'say go\\n'\n"
        "read -r go\n"
        "trap 'echo winch >> \"" +
        winch +
        "\"' WINCH\n"
        "size=$(stty size)\n"
        "printf 'started %s\\n' \"$size\"\n"
        "printf '\\033[%s;1Hbottom-of-screen' \"${size% *}\"\n"
        "while read -r line; do\n"
        "  case $line in\n"
        "    idle) printf '\\033]777;brisquel;agent-state;claude;ready\\007' ;;\n"
        "    *) printf '\\ngot:%s %s\\n' \"$line\" \"$(stty size)\" ;;\n"
        "  esac\n"
        "done\n");
    const std::string link = root_ + "/link";
    ASSERT_EQ(::mkdir((root_ + "/theirs").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((root_ + "/theirs").c_str(), link.c_str()), 0);
    ui::MainFrame* frame = OpenWindowWithSessionsIn(link);
    ASSERT_TRUE(testsupport::gui::PressLaunchButton(frame->GetSidebar()->Tree(), "Builder"));
    ui::TerminalPane* pane = frame->PaneForAgent(FindAgent(frame, "Builder"));
    ASSERT_NE(pane, nullptr);
    auto page = [&](const char* script) {
        return testsupport::webview::EvaluateInPage(pane->WebView()->GetWebView(), script);
    };
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("say go") != std::string::npos; }, 20s))
        << pane->TailLines(200);
    ASSERT_TRUE(PumpUntil(
        [&] {
            const terminal::model::Screen& screen = *pane->GetScreen();
            return !pane->IsLoading() &&
                   page("brisquel.gridSize()") == std::to_string(screen.Cols()) + "x" + std::to_string(screen.Rows());
        },
        10s));
    PumpEvents(300ms);
    ASSERT_TRUE(pane->Write("go\r"));
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(1) == "bottom-of-screen"; }, 30s)) << pane->TailLines(200);
    const std::string tail = pane->TailLines(500);
    const std::size_t at = tail.find("started ");
    ASSERT_NE(at, std::string::npos) << tail;
    const std::string started = tail.substr(at + 8, tail.find('\n', at) - at - 8);

    // Shown over the terminal.
    wxWindow* hide = FindWindowByName("terminal-recovery-hide", pane);
    ASSERT_NE(hide, nullptr);
    ASSERT_TRUE(hide->IsShownOnScreen()) << "no notice";
    const wxRect notice = hide->GetParent()->GetScreenRect();
    EXPECT_TRUE(pane->WebView()->GetScreenRect().Contains(notice)) << "the notice is not over the terminal";
    PumpEvents(300ms);
    const wxRect view = pane->WebView()->GetRect();
    const std::string grid = page("brisquel.gridSize()");
    EXPECT_EQ(grid, started.substr(started.find(' ') + 1) + "x" + started.substr(0, started.find(' ')));
    EXPECT_TRUE(testsupport::gui::SaveScreenshot(
        frame, testsupport::gui::ScreenshotDir() / "unsafe-session-folder-notice-over-terminal.png"));

    // Put away with a click; then the agent says it is ready, in its row.
    ASSERT_EQ(std::system(wxString::Format("xdotool mousemove --sync %d %d click 1",
                                           hide->GetScreenRect().x + hide->GetSize().x / 2,
                                           hide->GetScreenRect().y + hide->GetSize().y / 2)
                              .c_str()),
              0);
    ASSERT_TRUE(PumpUntil([&] { return !hide->IsShownOnScreen(); }, 5s));
    ASSERT_TRUE(pane->Write("idle\r"));
    wxWindow* readiness = FindWindowByName("agent-readiness", pane);
    ASSERT_NE(readiness, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return readiness->IsShownOnScreen(); }, 10s));
    PumpEvents(300ms);
    EXPECT_EQ(pane->WebView()->GetRect(), view);
    EXPECT_EQ(page("brisquel.gridSize()"), grid);
    const std::string visible = page("brisquel.visibleText()");
    EXPECT_EQ(visible.substr(visible.rfind('\n') + 1), "bottom-of-screen") << visible;

    // Typed with the keyboard (which the terminal has again), the agent
    // answers with the size it started with, and saw no change.
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "type sync"));
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "key Return"));
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(5).find("got:sync") != std::string::npos; }, 30s))
        << pane->TailLines(20);
    EXPECT_NE(pane->TailLines(5).find("got:sync " + started), std::string::npos) << pane->TailLines(5);
    EXPECT_FALSE(std::filesystem::exists(winch)) << "size changes seen: " << testsupport::ReadFile(winch);
    frame->Destroy();
    PumpEvents(200ms);
    testsupport::EndDaemons({Rows().front().socket_path});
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
