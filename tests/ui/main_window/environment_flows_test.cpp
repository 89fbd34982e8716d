// Local environments through the real main window: the tree row's action
// opens the dialog, "Save and start" runs the saved commands through the
// environment helper in a terminal tab, the dialog follows it to ready, and
// Stop ends it and its cleanup. No Docker engine: the commands serve HTTP
// with python3.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "projects/application/environment_service.h"
#include "projects/application/environment_test_support.h"
#include "support/gui/looks.h"
#include "support/gui/window_fixture.h"
#include "support/loopback.h"
#include "ui/form_controls.h"
#include "ui/local_environment/local_environment_dialog.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"

namespace {

namespace fs = std::filesystem;
namespace gui = testsupport::gui;
using namespace std::chrono_literals;
using projects::application::EnvironmentService;
using projects::model::TreeNode;

constexpr const char* kCommandField = "Run command (keep servers in the foreground)";
constexpr const char* kCleanupField = "Cleanup command (optional; runs when the server exits)";

// An environment variable set for a scope; the desktop's programs the window
// starts read it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class EnvironmentFlowTest : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        environment_test::MakeRepository(project_);
        environment_test::NextEnvironmentPortsAt(root_ + "/environments", ports_.First());
    }

    // The environments these tests run listen on their own ports.
    testsupport::PortBlock ports_;

    // The desktop the opener of addresses sees from now on: none it knows,
    // no browser set up in the machine's folders, and `browser` as the
    // user's browser.
    std::vector<std::unique_ptr<ScopedVariable>> DesktopWithBrowser(const std::string& browser) {
        fs::create_directories(dir_ / "xdg");
        std::vector<std::unique_ptr<ScopedVariable>> desktop;
        for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            desktop.push_back(std::make_unique<ScopedVariable>(name, (dir_ / "xdg").string()));
        desktop.push_back(std::make_unique<ScopedVariable>("XDG_CURRENT_DESKTOP", "X-Generic"));
        desktop.push_back(std::make_unique<ScopedVariable>("BROWSER", browser));
        return desktop;
    }

    // Chooses "Local environment · Beta…" in the context menu of a tree row.
    static void ChooseEnvironmentAction(ui::MainFrame* frame, TreeNode* node) {
        ui::ModernTree* tree = frame->GetSidebar()->tree;
        const auto& rows = tree->Rows();
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const auto& r) { return r.node == node && !r.header && !r.subagent; });
        ASSERT_NE(row, rows.end());
        bool offered = false;
        tree->popupMenuHook = [&](wxMenu& menu, const wxPoint&) {
            for (wxMenuItem* item : menu.GetMenuItems())
                if (item->GetItemLabelText() == shared::Tr("Local environment · Beta…")) {
                    offered = true;
                    menu.SendEvent(item->GetId());
                }
        };
        gui::SendMouse(tree, wxEVT_RIGHT_DOWN, tree->CalcScrolledPosition(wxPoint(100, row->top + 10)));
        tree->popupMenuHook = nullptr;
        EXPECT_TRUE(offered);
    }

    static ui::FormTextCtrl* Field(wxWindow* dialog, const char* name) {
        return dynamic_cast<ui::FormTextCtrl*>(gui::FindWindowByName(name, dialog));
    }
    static void Press(wxWindow* dialog, const char* label) {
        wxWindow* button = gui::FindWindowByName(label, dialog);
        ASSERT_NE(button, nullptr) << label;
        gui::Click(button);
        gui::PumpEvents();
    }

    // The message box shown by `action`, as "title: message".
    static std::vector<std::string> MessagesOf(const std::function<void()>& action) {
        std::vector<std::string> shown;
        gui::ModalAnswerer answerer([&](wxDialog* dialog) {
            auto* text = dynamic_cast<wxStaticText*>(gui::FindWindowByName("message-text", dialog));
            std::string message = text ? text->GetLabel().utf8_string() : "";
            // The dialog wraps a long line at its width, at a space.
            std::replace(message.begin(), message.end(), '\n', ' ');
            shown.push_back(dialog->GetTitle().utf8_string() + ": " + message);
            return wxID_OK;
        });
        action();
        gui::PumpEvents();
        return shown;
    }

    TreeNode* ProjectNode(ui::MainFrame* frame) const {
        TreeNode* workspace = frame->GetSidebar()->tree->FirstChildOfRoot();
        if (!workspace) return nullptr;
        for (const auto& project : workspace->children)
            if (project->path == project_) return project.get();
        return nullptr;
    }
};

TEST_F(EnvironmentFlowTest, AgentEnvironmentRunsToReadyAndStopsWithCleanup) {
    SaveConfiguredAgent("builder");
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "builder");
    ASSERT_NE(agent, nullptr);
    const std::string cleaned = root_ + "/cleaned";

    std::vector<wxString> statuses;
    std::string checkout, hostname, secondStart;
    int port = 0;
    auto record = [&](ui::LocalEnvironmentDialog* d) {
        if (statuses.empty() || statuses.back() != d->StatusText()) statuses.push_back(d->StatusText());
    };
    auto until = [&](ui::LocalEnvironmentDialog* d, const wxString& status, std::chrono::milliseconds timeout) {
        return gui::PumpUntil(
            [&] {
                record(d);
                return d->StatusText() == status;
            },
            timeout);
    };
    gui::ModalAnswerer answerer([&](wxDialog* dialog) {
        auto* d = dynamic_cast<ui::LocalEnvironmentDialog*>(dialog);
        if (!d) return wxID_CANCEL;
        record(d);
        // The status is also looked at every 10 ms from the loop itself: on a
        // loaded machine one turn of the test's pumping can hold the whole
        // start, from "Starting" to "Ready".
        wxTimer looking;
        looking.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { record(d); });
        looking.Start(10);
        checkout = d->Loaded().checkout;
        hostname = d->Loaded().hostname;
        port = d->Loaded().port;
        Field(d, kCommandField)->SetValue("exec /usr/bin/python3 -m http.server \"$PORT\" --bind 127.0.0.1");
        Field(d, kCleanupField)->SetValue("sleep 2; touch " + EnvironmentService::Quote(cleaned));
        Press(d, "Save and start");
        record(d);
        EXPECT_TRUE(until(d, "Ready — HTTP response received.", 30s)) << d->StatusText();
        EXPECT_TRUE(gui::FindWindowByName("Open in browser", d)->IsEnabled());
        EXPECT_FALSE(gui::FindWindowByName("Save and start", d)->IsEnabled());

        // "Open in browser" through the desktop's opener: with no browser
        // set up it says so, and the status refresh leaves that in place.
        {
            const auto desktop = DesktopWithBrowser(root_ + "/no-such-browser");
            Press(d, "Open in browser");
            // xdg-open, a shell script that asks the desktop around, took
            // over 10 s beside a second test run on two processors.
            EXPECT_TRUE(until(d, "Could not open the browser for this environment URL.", 60s)) << d->StatusText();
            const std::size_t from = statuses.size();
            gui::PumpUntil(
                [&] {
                    record(d);
                    return false;
                },
                2500ms);
            // Only a change of state writes over it: on a loaded machine the
            // server may miss a probe's time limit, and the status then goes
            // to waiting and back, as it should.
            const bool changed = std::find(statuses.begin() + static_cast<std::ptrdiff_t>(from), statuses.end(),
                                           "Waiting for HTTP — check logs if setup or startup fails.") != statuses.end();
            if (!changed) {
                EXPECT_EQ(d->StatusText(), "Could not open the browser for this environment URL.");
            }
        }
        {
            // A browser (a stand-in: none can run here) gets the address.
            const std::string browser = root_ + "/browser", opened = root_ + "/opened";
            testsupport::WriteFile(browser, "#!/bin/sh\necho \"$1\" >> '" + opened + "'\n");
            fs::permissions(browser, fs::perms::owner_all);
            const auto desktop = DesktopWithBrowser(browser);
            Press(d, "Open in browser");
            EXPECT_TRUE(gui::PumpUntil([&] { return fs::exists(opened); }, 60s));
            gui::PumpEvents(500ms);
            EXPECT_EQ(testsupport::ReadFile(opened), "http://" + hostname + ":" + std::to_string(port) + "\n");
            EXPECT_EQ(d->StatusText(), "Ready — HTTP response received.");
        }
        // No window manager here keeps the dialog above the window whose new
        // tab was just mapped.
        d->Raise();
        gui::PumpEvents(200ms);
        fs::create_directories(gui::ScreenshotDir());
        EXPECT_TRUE(gui::SaveScreenshot(d, gui::ScreenshotDir() / "local_environment_ready.png"));

        // A second start of the running checkout, and an edit while it runs.
        secondStart = environment_test::ThrownBy([&] { frame->StartEnvironment(d->Loaded(), ProjectNode(frame)); });
        const wxString command = Field(d, kCommandField)->GetValue();
        Field(d, kCommandField)->SetValue(command + " # edited");
        Press(d, "Save");
        EXPECT_EQ(d->StatusText(), "Stop this environment before editing its commands.");
        Field(d, kCommandField)->SetValue(command);

        Press(d, "Stop");
        record(d);
        EXPECT_TRUE(until(d, "Stopped.", 30s)) << d->StatusText();
        return wxID_CANCEL;
    });
    ChooseEnvironmentAction(frame, agent);

    ASSERT_EQ(answerer.Count(), 1);
    EXPECT_EQ(secondStart, "This checkout already has an environment terminal.");
    // The status line followed the environment from stopped to ready and back
    // (on a loaded machine the start may be past "Starting" and waiting for
    // its server by the first look).
    std::vector<std::vector<wxString>> expected{
        {"Stopped — save and start to prepare this checkout."},
        {"Starting — see the environment terminal for setup and server logs.",
         "Waiting for HTTP — check logs if setup or startup fails."},
        {"Ready — HTTP response received."},
        {"Stopping — finishing cleanup…"},
        {"Stopped."}};
    auto at = statuses.begin();
    for (const auto& either : expected) {
        at = std::find_if(at, statuses.end(),
                          [&](const wxString& s) { return std::find(either.begin(), either.end(), s) != either.end(); });
        EXPECT_NE(at, statuses.end()) << either.front() << "; seen: " << ::testing::PrintToString(statuses);
    }
    EXPECT_TRUE(fs::exists(cleaned));
    EXPECT_FALSE(testsupport::LoopbackListening(port));

    // The tab ran in the agent's checkout under "Local · <host>" and is listed
    // with the terminals.
    EXPECT_EQ(checkout, EnvironmentService::Canonical(project_));
    ui::TerminalPane* pane = frame->EnvironmentTerminal(checkout);
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->IsRunning());
    // Stopped as asked: the tab says it ended, without an error.
    EXPECT_NE(gui::FindWindowByName("Session ended. You can restart it.", pane), nullptr);
    for (wxWindow* text : gui::FindWindowsOfType<wxStaticText>(pane))
        EXPECT_EQ(text->GetLabel().Find("error"), wxNOT_FOUND) << text->GetLabel();
    // One offer to restart it: the tab set's, not a second one in the notice.
    int restartOffers = 0;
    for (ui::ModernButton* button : gui::FindWindowsOfType<ui::ModernButton>(frame))
        restartOffers += button->GetLabel() == "Restart terminal" && button->IsShownOnScreen();
    EXPECT_EQ(restartOffers, 1);
    bool listed = false;
    for (const auto& tab : frame->Tabs()->ShellTabs())
        listed = listed || (tab.pane == pane && tab.label == wxString::FromUTF8("Local · " + hostname));
    EXPECT_TRUE(listed);
    // The save stored the checkout as the agent's.
    EXPECT_EQ(projects::model::ProjectRepository(db_).LoadAgentConfig(project_, "builder").checkout_path, checkout);

    // The ended tab's restart runs the stored environment in a new terminal
    // in the ended one's place: the checkout keeps one tab, where it was.
    const size_t tabs = frame->Tabs()->TabCount();
    const int tabAt = frame->Tabs()->TabOf(pane);
    wxWeakRef<ui::TerminalPane> ended = pane;
    ASSERT_TRUE(gui::PumpUntil([&] { return gui::FindWindowByName("Restart terminal", frame)->IsEnabled(); }));
    gui::Click(gui::FindWindowByName("Restart terminal", frame));
    ASSERT_TRUE(gui::PumpUntil(
        [&] {
            ui::TerminalPane* now = frame->EnvironmentTerminal(checkout);
            return now && !ended && testsupport::LoopbackListening(port);
        },
        30s));
    size_t environmentTabs = 0;
    for (const auto& tab : frame->Tabs()->ShellTabs())
        environmentTabs += tab.label == wxString::FromUTF8("Local · " + hostname);
    EXPECT_EQ(environmentTabs, 1u);
    EXPECT_EQ(frame->Tabs()->TabCount(), tabs);
    EXPECT_EQ(frame->Tabs()->TabOf(frame->EnvironmentTerminal(checkout)), tabAt);
    const projects::model::LocalEnvironment stored = frame->Environments()->Get(checkout);
    frame->Environments()->Stop(stored);
    frame->EnvironmentTerminal(checkout)->Stop();
    EXPECT_TRUE(gui::PumpUntil([&] { return !frame->Environments()->Running(stored); }, 30s));
}

TEST_F(EnvironmentFlowTest, SavingForAnAgentWithoutSettingsStoresOnlyItsNameAndCheckout) {
    ASSERT_TRUE(projects::model::ProjectRepository(db_).SaveAgent(project_, "plain"));
    ui::MainFrame* frame = OpenWindow();
    gui::ModalAnswerer answerer([&](wxDialog* dialog) {
        Field(dialog, kCommandField)->SetValue("serve");
        Press(dialog, "Save");
        return wxID_CANCEL;
    });
    ChooseEnvironmentAction(frame, FindAgent(frame, "plain"));

    const agents::domain::Agent stored = projects::model::ProjectRepository(db_).LoadAgentConfig(project_, "plain");
    agents::domain::Agent expected;
    expected.name = "plain";
    expected.checkout_path = EnvironmentService::Canonical(project_);
    EXPECT_EQ(stored.checkout_path, expected.checkout_path);
    EXPECT_EQ(stored.provider, expected.provider);
    EXPECT_EQ(stored.model, expected.model);
    EXPECT_EQ(frame->Environments()->Get(project_).command, "serve");
}

TEST_F(EnvironmentFlowTest, StartRefusesABlockWithAPortInUse) {
    ui::MainFrame* frame = OpenWindow();
    const projects::model::LocalEnvironment environment = frame->Environments()->Get(project_);
    testsupport::LoopbackHttpServer squatter(environment.port + 3, 200);
    ASSERT_TRUE(squatter.Started());
    const size_t tabs = frame->Tabs()->ShellTabs().size();

    EXPECT_EQ(environment_test::ThrownBy([&] { frame->StartEnvironment(environment, ProjectNode(frame)); }),
              "An assigned port is already in use. Stop the conflicting process before starting this environment.");
    EXPECT_EQ(frame->Tabs()->ShellTabs().size(), tabs);
    EXPECT_FALSE(fs::exists(frame->Environments()->RuntimeDir(environment) + "/run.sh"));
    EXPECT_EQ(frame->EnvironmentTerminal(environment.checkout), nullptr);
}

TEST_F(EnvironmentFlowTest, ActionExplainsWhyItCannotOpenTheDialog) {
    agents::domain::Agent remote = AnthropicAgent();
    remote.ssh_host = "pi.example";
    SaveConfiguredAgent("remote", remote);
    agents::domain::Agent lost = AnthropicAgent();
    lost.checkout_path = root_ + "/gone";
    SaveConfiguredAgent("lost", lost);
    ui::MainFrame* frame = OpenWindow();

    EXPECT_EQ(MessagesOf([&] { ChooseEnvironmentAction(frame, FindAgent(frame, "remote")); }),
              std::vector<std::string>{"Local environment · Beta: Local environments are available for local agents."});
    EXPECT_EQ(MessagesOf([&] { ChooseEnvironmentAction(frame, FindAgent(frame, "lost")); }),
              std::vector<std::string>{"Local environment · Beta: Checkout folder is unavailable: " + root_ + "/gone"});
    frame->GetSidebar()->Navigate(ui::NavKind::NoProjectAgents, nullptr);
    EXPECT_EQ(MessagesOf([&] { frame->LocalEnvironment(nullptr); }),
              std::vector<std::string>{"Local environment · Beta: Select a project first."});
}

TEST_F(EnvironmentFlowTest, SaveRefusesWhileTheEnvironmentOrItsAgentIsBusy) {
    SaveConfiguredAgent("builder");
    StandInTool("sleep 60\n");
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "builder");
    ASSERT_NE(agent, nullptr);
    const projects::application::Worktree feature = frame->Environments()->CreateWorktree(project_, "feature");

    // What the dialog's status line says after an edit and "Save", with
    // `busy` applied after the dialog opened.
    auto saveWhile = [&](const std::function<void(ui::LocalEnvironmentDialog*)>& busy) {
        wxString status;
        gui::ModalAnswerer answerer([&](wxDialog* dialog) {
            auto* d = dynamic_cast<ui::LocalEnvironmentDialog*>(dialog);
            if (!d) return wxID_NO;  // discard edits when the checkout changes
            busy(d);
            Field(d, kCommandField)->SetValue("serve --changed");
            Press(d, "Save");
            status = d->StatusText();
            return wxID_CANCEL;
        });
        ChooseEnvironmentAction(frame, agent);
        return status;
    };

    // A cleanup still holds the run lock.
    const fs::path runtime = frame->Environments()->RuntimeDir(frame->Environments()->Get(project_));
    fs::create_directories(runtime);
    const int lock = ::open((runtime / "run.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(saveWhile([&](ui::LocalEnvironmentDialog*) { ASSERT_EQ(::flock(lock, LOCK_EX), 0); }),
              "Stop this environment and wait for cleanup before editing its commands.");
    ::close(lock);

    // The agent's record cannot be written.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER refuse BEFORE UPDATE ON agent_configs BEGIN SELECT RAISE(ABORT, 'no'); "
                               "END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(saveWhile([](ui::LocalEnvironmentDialog*) {}), "Could not save the agent checkout.");
        sqlite3_exec(db, "DROP TRIGGER refuse;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    // The agent started while the dialog was open: its checkout stays.
    EXPECT_EQ(saveWhile([&](ui::LocalEnvironmentDialog* d) {
                  ASSERT_NE(frame->LaunchAgent(agent), nullptr);
                  ui::FormChoice* chooser = gui::FindWindowsOfType<ui::FormChoice>(d).at(0);
                  chooser->Choose(1);
                  gui::PumpEvents();
                  ASSERT_EQ(d->Loaded().checkout, feature.path);
              }),
              "Stop the agent before changing its checkout.");
}

}  // namespace

// The user's own Stop, in both themes and languages: with a cleanup that
// went well the dialog says only that the environment stopped; a failed
// cleanup points at its log. The environment's terminal says what it starts
// in the interface's language too.
TEST_F(EnvironmentFlowTest, OwnStopSaysStoppedAndMentionsErrorsOnlyWhenCleanupFailed) {
    SaveConfiguredAgent("builder");
    struct Case {
        const char* cleanup;
        const char* status;
        const char* screenshot;
    } const cases[] = {
        {"true", "Stopped.", "local-environment-stopped-"},
        {"echo cleanup failed >&2; exit 3", "Stopped — check the terminal output and cleanup.log for errors.",
         "local-environment-cleanup-failed-"},
    };
    for (const gui::Look& look : gui::kLooks) {
        gui::LookScope scope(look);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(look.name) + ": " + c.cleanup);
            ui::MainFrame* frame = OpenWindow();
            TreeNode* agent = FindAgent(frame, "builder");
            ASSERT_NE(agent, nullptr);
            gui::ModalAnswerer answerer([&](wxDialog* dialog) {
                auto* d = dynamic_cast<ui::LocalEnvironmentDialog*>(dialog);
                if (!d) return wxID_CANCEL;
                const std::string started = root_ + "/started";
                std::filesystem::remove(started);
                Field(d, shared::Tr(kCommandField).utf8_str())
                    ->SetValue("touch " + EnvironmentService::Quote(started) + "; exec sleep 600");
                Field(d, shared::Tr(kCleanupField).utf8_str())->SetValue(c.cleanup);
                Press(d, shared::Tr("Save and start").utf8_str());
                // Stopped once it runs: its cleanup then has a result.
                EXPECT_TRUE(gui::PumpUntil(
                    [&] { return fs::exists(started) && gui::FindWindowByName(shared::Tr("Stop"), d)->IsEnabled(); },
                    30s));
                // The environment's terminal speaks the interface's language.
                ui::TerminalPane* terminal = frame->EnvironmentTerminal(d->Loaded().checkout);
                EXPECT_NE(terminal, nullptr);
                const std::string starting =
                    wxString::Format(shared::Tr("Starting %s"),
                                     wxString::FromUTF8(projects::application::EnvironmentUrl(d->Loaded())))
                        .utf8_string();
                EXPECT_TRUE(
                    terminal &&
                    gui::PumpUntil([&] { return terminal->TailLines(500).find(starting) != std::string::npos; }, 30s))
                    << (terminal ? terminal->TailLines(500) : "");
                Press(d, shared::Tr("Stop").utf8_str());
                EXPECT_TRUE(gui::PumpUntil([&] { return d->StatusText() == shared::Tr(c.status); }, 30s))
                    << d->StatusText();
                d->Raise();
                gui::PumpEvents(200ms);
                EXPECT_TRUE(
                    gui::SaveScreenshot(d, gui::ScreenshotDir() / (std::string(c.screenshot) + look.name + ".png")));
                return wxID_CANCEL;
            });
            ChooseEnvironmentAction(frame, agent);
            EXPECT_EQ(answerer.Count(), 1);
            frame->Destroy();
            gui::PumpEvents(200ms);
        }
    }
}

// Stop pressed while the environment terminal's login shell still starts (a
// slow ~/.zshrc): nothing of the run had begun, and the dialog says so. The
// result an earlier run left in the runtime folder is not this run's: it
// never turns this stop into "Stopped.".
TEST_F(EnvironmentFlowTest, StopBeforeTheRunBeganSaysNothingRanNotWhatAnEarlierRunLeft) {
    SaveConfiguredAgent("builder");
    const std::string zshrc = std::string(std::getenv("HOME")) + "/.zshrc";
    const std::string started = root_ + "/started", cleaned = root_ + "/cleaned";
    for (const gui::Look& look : gui::kLooks) {
        SCOPED_TRACE(look.name);
        gui::LookScope scope(look);
        std::filesystem::remove(zshrc);
        ui::MainFrame* frame = OpenWindow();
        TreeNode* agent = FindAgent(frame, "builder");
        ASSERT_NE(agent, nullptr);
        std::vector<wxString> statuses;
        gui::ModalAnswerer answerer([&](wxDialog* dialog) {
            auto* d = dynamic_cast<ui::LocalEnvironmentDialog*>(dialog);
            if (!d) return wxID_CANCEL;
            // An earlier run, whose cleanup went well.
            std::filesystem::remove(started);
            Field(d, shared::Tr(kCommandField).utf8_str())
                ->SetValue("touch " + EnvironmentService::Quote(started) + "; exec sleep 600");
            Field(d, shared::Tr(kCleanupField).utf8_str())->SetValue("true");
            Press(d, shared::Tr("Save and start").utf8_str());
            EXPECT_TRUE(gui::PumpUntil(
                [&] { return fs::exists(started) && gui::FindWindowByName(shared::Tr("Stop"), d)->IsEnabled(); }, 30s));
            Press(d, shared::Tr("Stop").utf8_str());
            EXPECT_TRUE(gui::PumpUntil([&] { return d->StatusText() == shared::Tr("Stopped."); }, 30s))
                << d->StatusText();

            // The login shell now takes 3 s to start, and this run's cleanup
            // would fail. Stop as soon as it can be pressed.
            testsupport::WriteFile(zshrc, "sleep 3\n");
            Field(d, shared::Tr(kCleanupField).utf8_str())
                ->SetValue("touch " + EnvironmentService::Quote(cleaned) + "; exit 3");
            Press(d, shared::Tr("Save and start").utf8_str());
            wxWindow* stop = gui::FindWindowByName(shared::Tr("Stop"), d);
            EXPECT_TRUE(gui::PumpUntil([&] { return stop->IsEnabled(); }, 30s));
            Press(d, shared::Tr("Stop").utf8_str());
            const wxString nothingRan =
                shared::Tr("Stopped before the environment started: nothing ran, so there was nothing to clean up.");
            EXPECT_TRUE(gui::PumpUntil(
                [&] {
                    if (statuses.empty() || statuses.back() != d->StatusText()) statuses.push_back(d->StatusText());
                    return d->StatusText() == nothingRan;
                },
                30s))
                << d->StatusText();
            // Long enough for a helper that had begun to have cleaned up.
            gui::PumpEvents(3s);
            EXPECT_EQ(d->StatusText(), nothingRan);
            EXPECT_EQ(std::find(statuses.begin(), statuses.end(), shared::Tr("Stopped.")), statuses.end());
            EXPECT_FALSE(fs::exists(cleaned));
            EXPECT_FALSE(frame->Environments()->Running(d->Loaded()));
            d->Raise();
            gui::PumpEvents(200ms);
            EXPECT_TRUE(gui::SaveScreenshot(d, gui::ScreenshotDir() / ("local-environment-stopped-before-start-" +
                                                                       std::string(look.name) + ".png")));
            return wxID_CANCEL;
        });
        ChooseEnvironmentAction(frame, agent);
        EXPECT_EQ(answerer.Count(), 1);
        frame->Destroy();
        gui::PumpEvents(200ms);
    }
    std::filesystem::remove(zshrc);
}
