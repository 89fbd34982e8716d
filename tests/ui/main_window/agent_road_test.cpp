// The agent's main road through the window, with the real session host and a
// stand-in agent tool: launch from the tree into a tab, quit leaving the
// session running, attach again at the next start, stop after confirming.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/webview.h>

#include "support/host_run.h"
#include "notifications/application/notification_service.h"
#include "platform/web_view.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_frame.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/tree/welcome_pane.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

// Looks only at the direct children of each project and returns the first agent with exactly this
// label, or null. The node belongs to the window's tree, so it has to be looked up again for every
// window opened.
projects::model::TreeNode* FindAgent(ui::MainFrame* frame, const std::string& label) {
    for (const auto& project : frame->GetSidebar()->tree->FirstChildOfRoot()->children)
        for (const auto& child : project->children)
            if (child->kind == projects::model::ItemKind::Agent && child->label == label) return child.get();
    return nullptr;
}

// The database and the project folder belong to the fixture, not to a window: a second OpenWindow
// in the same test finds what the first one saved, which is how a restart is played through.
// Notifications of all windows of a test gather in one list.
class AgentRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // Orphaned descendants are to become children of this process, so that a test can wait for
        // a session host it did not start directly.
        testsupport::BecomeSubreaper();
        // Set for every test, since a test that stops early can leave another language behind.
        shared::SetLanguage(shared::Language::English);
        const auto bin = dir_ / "bin";
        testsupport::WriteFile(bin / "claude",
                               "#!/bin/sh\n"
                               "echo $$ > '" +
                                   (dir_ / "tool.pid").string() +
                                   "'\n"
                                   "printf 'ARGS:'; printf '%s|' \"$@\"; echo\n"
                                   "while read -r line; do echo \"GOT:$line\"; done\n");
        std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
        oldPath_ = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
        project_ = std::filesystem::canonical(std::filesystem::path(dir_.path())).string() + "/project";
        std::filesystem::create_directories(project_);
        db_ = (dir_ / "state.db").string();
        // This repository is closed when SetUp returns; the window later opens its own on the same
        // file.
        projects::model::ProjectRepository repo(db_);
        ASSERT_TRUE(repo.AddProject("project", project_));
        ASSERT_TRUE(repo.SaveAgent(project_, "Builder"));
        agents::domain::Agent config;
        config.name = "Builder";
        config.provider = agents::domain::Provider::anthropic;
        ASSERT_TRUE(repo.SaveAgentConfig(project_, "Builder", config, std::nullopt));
    }

    void TearDown() override {
        // A top-level window is only queued for deletion by Destroy; pumping events lets the
        // deletion happen before the database is asked for sessions still open.
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        PumpEvents();
        // Whatever failed, no session is left running.
        projects::model::ProjectRepository repo(db_);
        // The sockets come from the saved rows and not from a test's variables, so sessions are
        // also found when a test stopped halfway.
        std::vector<std::string> sockets;
        for (const auto& row : repo.LoadOpenSessions()) sockets.push_back(row.socket_path);
        testsupport::EndDaemons(sockets);
        ::setenv("PATH", oldPath_.c_str(), 1);
    }

    std::vector<std::string> published_;
    // Opens a window on the fixture's database and waits up to a minute for it to restore its
    // sessions. The wait's outcome is not reported, so callers check for the panes they expect.
    // The frame is not owned by the caller: it goes by Close, by Destroy or in TearDown.
    ui::MainFrame* OpenWindow() {
        auto* frame =
            new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(db_),
                              agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                               (testsupport::BinDir() / "resources").string()});
        frame->Show();
        // Each entry is title, colon and message in one string, the form the tests compare.
        // Notifications sent before this subscription are not in the list.
        frame->Notifications().Subscribe(
            [this](const notifications::model::Notification& n) { published_.push_back(n.title + ": " + n.message); });
        testsupport::gui::PumpUntil([&] { return !frame->RestoringSessions(); }, std::chrono::seconds(60));
        return frame;
    }

    // Opens the database anew on each call, so the count is what was really stored and not what a
    // window holds in memory.
    std::size_t OpenSessionRows() const { return projects::model::ProjectRepository(db_).LoadOpenSessions().size(); }

    testsupport::TempDir dir_;
    std::string oldPath_, project_, db_;
};

// The first window lives in the inner block, and only the socket path is carried out of it: nodes
// and panes die with their window, while the socket still identifies the session for the second
// one.
TEST_F(AgentRoad, LaunchQuitRestoreAndStop) {
    std::string socket;
    {
        ui::MainFrame* frame = OpenWindow();
        projects::model::TreeNode* agent = FindAgent(frame, "Builder");
        ASSERT_NE(agent, nullptr) << "saved agents get their rows";
        ASSERT_TRUE(frame->GetSidebar()->tree->on_launch);
        frame->GetSidebar()->Navigate(ui::NavKind::ProjectAgents, agent->parent);
        // Calls the tree's callback directly, without a key or a click.
        frame->GetSidebar()->tree->on_launch(agent);
        ui::TerminalPane* pane = frame->PaneForAgent(agent);
        // Should no pane appear, the first notification is printed, as it may tell why the launch
        // failed.
        ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
        EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
        EXPECT_TRUE(frame->Tabs()->IsShown());
        EXPECT_FALSE(frame->Welcome()->IsShown());
        ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("ARGS:") != std::string::npos; }, 30s))
            << pane->TailLines(200) << (published_.empty() ? "" : published_[0]);
        // The subagent host beside the application observes the tool.
        const auto& args = pane->saved_launch.arguments;
        EXPECT_NE(std::find(args.begin(), args.end(), testsupport::BinDir().string() + "/brisquel_subagent_host"),
                  args.end());
        // A carriage return is what the Enter key sends; the terminal turns it into the newline
        // the tool's read waits for. Waiting for "GOT:hello" rather than "hello" tells the tool's
        // answer from the terminal's echo of the input.
        ASSERT_TRUE(pane->Write("hello\r"));
        ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("GOT:hello") != std::string::npos; }, 30s))
            << pane->TailLines(200);
        socket = pane->session_socket;
        ASSERT_FALSE(socket.empty());
        EXPECT_TRUE(frame->GetSidebar()->tree->IsRunning(agent));
        EXPECT_EQ(OpenSessionRows(), 1u);
        EXPECT_TRUE(published_.empty());
        // The launch stamps the configuration it ran.
        ASSERT_TRUE(frame->AgentConfigs().count(agent));
        // Checked twice: in the window's copy of the configuration and in the stored one.
        EXPECT_TRUE(frame->AgentConfigs().at(agent).updated_at.has_value());
        EXPECT_TRUE(projects::model::ProjectRepository(db_).LoadAgentConfig(project_, "Builder").updated_at);

        // A second launch of a running agent starts nothing.
        frame->GetSidebar()->tree->on_launch(agent);
        EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
        EXPECT_EQ(frame->PaneForAgent(agent), pane);

        PumpEvents(300ms);
        EXPECT_TRUE(testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "running-agent.png"));

        // Quitting leaves the session to its host.
        frame->Close(true);
        PumpEvents(100ms);
    }
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0) << "the session ended with the window";
    const pid_t tool = std::stoi(testsupport::ReadFile(dir_ / "tool.pid"));
    // Signal 0 delivers nothing and only asks whether the process exists; a result of zero means
    // it does.
    EXPECT_EQ(::kill(tool, 0), 0) << "the agent tool ended with the window";
    // The row has to stay open in the database, as the next window restores from what is stored
    // there.
    EXPECT_EQ(OpenSessionRows(), 1u);

    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    // The same socket shows that the pane attached to the old session instead of starting a new
    // one. The answer to "hello", typed in the first window, must show up here too.
    EXPECT_EQ(pane->session_socket, socket);
    EXPECT_TRUE(pane->restored);
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
    EXPECT_TRUE(frame->Tabs()->IsShown());
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("GOT:hello") != std::string::npos; }, 30s))
        << "replayed output: " << pane->TailLines(200);
    EXPECT_TRUE(PumpUntil([&] { return frame->GetSidebar()->tree->IsRunning(agent); }, 30s));

    // Cleared so that the comparison at the end sees the stop's notification alone.
    published_.clear();

    // "Keep running" leaves it alone; "Stop agent" ends it and its tab.
    for (bool stop : {false, true}) {
        // The answerer acts while StopAgent is held in its dialog. It clicks a real button and
        // returns wxID_NONE, leaving the closing to that button; any other dialog is cancelled. It
        // is made anew in each pass, so each stop must ask exactly once.
        testsupport::gui::ModalAnswerer answer([&](wxDialog* d) {
            auto* dialog = dynamic_cast<ui::ModalMessageDialog*>(d);
            if (!dialog) return wxID_CANCEL;
            testsupport::gui::Click(stop ? dialog->YesButton() : dialog->NoButton());
            return wxID_NONE;
        });
        frame->StopAgent(agent);
        EXPECT_EQ(answer.Count(), 1);
        if (!stop) {
            EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
            EXPECT_TRUE(pane->IsRunning());
        }
    }
    // A second stop while the first is pending asks nothing.
    {
        // Nothing here pumps events after the confirmed stop, so it is still pending. If a dialog
        // did open, it would be cancelled and counted instead of holding up the test.
        testsupport::gui::ModalAnswerer answer([](wxDialog*) { return wxID_CANCEL; });
        frame->StopAgent(agent);
        EXPECT_EQ(answer.Count(), 0);
    }
    // The tab takes its pane with it, so the pane pointer is not used from here on; the agent's
    // row stays in the tree and can still be asked about.
    ASSERT_TRUE(PumpUntil([&] { return frame->Tabs()->TabCount() == 0; }, 10s));
    EXPECT_EQ(frame->PaneForAgent(agent), nullptr);
    EXPECT_FALSE(frame->GetSidebar()->tree->IsRunning(agent));
    EXPECT_EQ(OpenSessionRows(), 0u);
    EXPECT_EQ(published_, std::vector<std::string>{"Agent stopped: Stopped \"Builder\"."});
    EXPECT_TRUE(testsupport::ReapWithin(daemon, 5s)) << "the stop frame ends the session host";
    // A process that has ended still answers signal 0 until its parent has collected it, hence the
    // polling instead of a single look.
    EXPECT_TRUE(PumpUntil([&] { return ::kill(tool, 0) != 0; }, 5s)) << "the agent tool ends with its session";
}

// The result of `script` run in the page of `pane`; empty on error.
std::string PageAnswer(ui::TerminalPane* pane, const std::string& script) {
    // Shared with the callback, which may still arrive after the wait below has given up and this
    // function has returned. The flag says that an answer came, the string holds it; a timeout
    // therefore looks the same to callers as an error.
    auto result = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    platform::RunWebViewScript(pane->WebView()->GetWebView(), wxString::FromUTF8(script),
                               [result](bool ok, const wxString& text) {
                                   result->first = true;
                                   if (ok) result->second = text.utf8_string();
                               });
    PumpUntil([&] { return result->first; }, 5s);
    return result->second;
}

// The rows of the terminal's page that hold a part of `text` (compared
// without spaces), each as the page draws it: from the middle of its first
// character to the middle of its last, in the page's pixels.
std::vector<std::pair<std::string, wxRect>> DrawnRowsOf(ui::TerminalPane* pane, const std::string& text) {
    // Spaces go as well as line breaks, because the terminal may wrap the line at any of them or
    // in the middle of a word.
    auto squeezed = [](std::string s) {
        std::erase_if(s, [](char c) { return c == '\n' || c == ' '; });
        return s;
    };
    // Each rectangle includes both its corner points: a row whose middle is at y 100 covers 93
    // through 107, which is 15 pixels.
    std::vector<std::pair<std::string, wxRect>> rows;
    std::istringstream drawn(PageAnswer(pane, "brisquel.drawnText()"));
    for (std::string row; std::getline(drawn, row);) {
        const std::string kept = squeezed(row);
        // For the text "command not found: pi" a row "  not found:" becomes "notfound:", which is
        // part of "commandnotfound:pi", and is kept. Blank rows are dropped first, since an empty
        // string is found in every text.
        if (kept.empty() || squeezed(text).find(kept) == std::string::npos) continue;
        // Makes index 0 a visible character. The row is known to hold one, so the search cannot
        // fail.
        row.erase(0, row.find_first_not_of(' '));
        std::string quoted;
        // The row goes into a single-quoted script string, so backslashes and quotes are escaped:
        // it's becomes it\'s.
        for (char c : row) quoted += (c == '\\' || c == '\'') ? std::string("\\") + c : std::string(1, c);
        // Counted in characters, not bytes: "sesión" has 7 bytes in UTF-8 but 6 characters, so its
        // last index is 5.
        const int last = static_cast<int>(wxString::FromUTF8(row).length()) - 1;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        const std::string first = PageAnswer(pane, "brisquel.drawnPositionOf('" + quoted + "', 0)");
        const std::string end = PageAnswer(pane, "brisquel.drawnPositionOf('" + quoted + "', " + std::to_string(last) + ")");
        // A position is answered as "x,y". Anything else, including the empty answer after a
        // timeout, leaves the row out.
        if (std::sscanf(first.c_str(), "%d,%d", &x0, &y0) != 2 || std::sscanf(end.c_str(), "%d,%d", &x1, &y1) != 2)
            continue;
        // About a cell high: its glyphs reach above and below their middle.
        rows.emplace_back(row, wxRect(wxPoint(x0, y0 - 7), wxPoint(x1, y1 + 7)));
    }
    return rows;
}

// Codex's own terminal is started by the subagent host, Pi's by the login
// shell: without the tool on the login shell's PATH the terminal still says
// which command is missing and how to fix it, in the interface language.
TEST_F(AgentRoad, AnAgentWhoseToolIsNotOnPathShowsTheLineAboutItInItsTerminal) {
    const char* const english =
        "Brisquel: command not found: %s. Agent tools are found on your login shell's PATH: add the folder that "
        "holds %s to PATH in ~/.zprofile or ~/.zshrc, then start the agent again.";
    const char* const spanish =
        "Brisquel: no se encontr\u00F3 el comando: %s. Las herramientas de los agentes se buscan en el PATH de tu "
        "shell de inicio de sesi\u00F3n: a\u00F1ade la carpeta que contiene %s al PATH en ~/.zprofile o ~/.zshrc y "
        "vuelve a iniciar el agente.";
    // The names differ because all cases share one database: agents of earlier cases are still in
    // the project when FindAgent searches by label.
    struct Case {
        const char* name;
        agents::domain::Provider provider;
        const char* tool;
        shared::Language language;
        const char* line;  // "%s": the tool
    } const cases[] = {
        {"Coder", agents::domain::Provider::openai, "codex", shared::Language::English, english},
        {"Programador", agents::domain::Provider::openai, "codex", shared::Language::Spanish, spanish},
        {"Runner", agents::domain::Provider::pi, "pi", shared::Language::English, english},
        {"Corredor", agents::domain::Provider::pi, "pi", shared::Language::Spanish, spanish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The block closes this repository before the window opens its own.
            projects::model::ProjectRepository repo(db_);
            ASSERT_TRUE(repo.SaveAgent(project_, c.name));
            agents::domain::Agent config;
            config.name = c.name;
            config.provider = c.provider;
            config.model = "gpt-5";
            ASSERT_TRUE(repo.SaveAgentConfig(project_, c.name, config, std::nullopt));
        }
        // The language of the window, which the programs it starts inherit.
        shared::SetLanguage(c.language);
        ui::MainFrame* frame = OpenWindow();
        projects::model::TreeNode* agent = FindAgent(frame, c.name);
        ASSERT_NE(agent, nullptr);
        frame->GetSidebar()->Navigate(ui::NavKind::ProjectAgents, agent->parent);
        ui::ModernTree* tree = frame->GetSidebar()->tree;
        tree->Select(agent);
        tree->SetFocus();
        // Return acts on the selected row of the focused tree, so this launch takes the keyboard's
        // way, unlike the direct callback in the first test.
        testsupport::gui::SendKey(tree, WXK_RETURN);
        ui::TerminalPane* pane = frame->PaneForAgent(agent);
        // A missing tool must still give a pane, since the explanation is to be read in the
        // terminal itself.
        ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
        // The terminal wraps the line; compare without line breaks and spaces.
        auto squeezed = [](std::string text) {
            std::erase_if(text, [](char c) { return c == '\n' || c == ' '; });
            return text;
        };
        std::string expected = c.line;
        // Fills in both places of the template. The loop ends because no tool name contains "%s"
        // itself.
        for (std::size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, c.tool);
        const std::string line = squeezed(expected);
        EXPECT_TRUE(PumpUntil([&] { return squeezed(pane->TailLines(200)).find(line) != std::string::npos; }, 30s))
            << pane->TailLines(200);
        // The notice of the session's end asks to check that line: it shows
        // clear of it, while it stays up.
        const wxString ended =
            wxString::Format(shared::Tr("Session ended with error %d. Check the output, then retry."), 127);
        wxWindow* notice = nullptr;
        // The bar is looked up afresh at each poll and must be visible with its message inside.
        // That message carries status 127, which shells return for a command they cannot find.
        ASSERT_TRUE(PumpUntil(
            [&] {
                notice = testsupport::gui::FindWindowByName("terminal-recovery-bar", pane);
                return notice && notice->IsShown() && testsupport::gui::FindWindowByName(ended, pane);
            },
            30s));
        // Lets the layout settle before the bar is measured.
        PumpEvents(500ms);
        wxRect covered = notice->GetScreenRect();
        // Moves the bar from screen coordinates to those of the page, in which the rows are given:
        // with the web view at 200,100 a bar at 220,600 lies at 20,500.
        covered.Offset(-pane->WebView()->GetWebView()->GetScreenPosition());
        // On a loaded machine the page may draw the line a while after the model has it.
        std::vector<std::pair<std::string, wxRect>> rows;
        PumpUntil(
            [&] {
                rows = DrawnRowsOf(pane, expected);
                return rows.size() >= 2;
            },
            10s);
        // Also guards the loop below, which would pass without checking anything if no row had
        // been found.
        EXPECT_GE(rows.size(), 2u) << "the line shows on rows of its own";
        for (const auto& [row, drawn] : rows)
            EXPECT_FALSE(drawn.Intersects(covered))
                << "the notice at " << covered.x << "," << covered.y << " " << covered.width << "x" << covered.height
                << " hides \"" << row << "\" at " << drawn.x << "," << drawn.y << " " << drawn.width;
        EXPECT_TRUE(testsupport::gui::SaveScreenshot(
            frame,
            testsupport::gui::ScreenshotDir() / (std::string("agent-tool-not-found-") + c.tool + "-" +
                                                 (c.language == shared::Language::English ? "en" : "es") + ".png")));
        // The window is gone before the next case changes the language and opens its own.
        frame->Destroy();
        PumpEvents(200ms);
        shared::SetLanguage(shared::Language::English);
    }
}

}  // namespace
