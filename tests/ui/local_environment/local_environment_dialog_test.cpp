// The local environment dialog over a real environment service, real git
// repositories and real HTTP servers on loopback; only its owner's requests
// are recorded stand-ins.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/stattext.h>

#include "projects/application/environment_run.h"
#include "projects/application/environment_service.h"
#include "projects/application/environment_test_support.h"
#include "shared/core/process_runner.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "ui/form_controls.h"
#include "ui/local_environment/local_environment_dialog.h"
#include "ui/modern_button.h"

namespace {

namespace fs = std::filesystem;
namespace gui = testsupport::gui;
using namespace std::chrono_literals;
using projects::application::EnvironmentService;
using projects::model::LocalEnvironment;

// The switching and the closing test both expect this title, so the question has to be the same
// dialog in both situations.
constexpr const char* kQuestionTitle = "Unsaved environment changes";

using HttpServer = testsupport::LoopbackHttpServer;

// Each test gets its own repository, environment directory and port block. The dialog talks to the
// real service, while saving, stopping, the running state and opening a browser go through
// callbacks that the fields below record and steer.
class LocalEnvironmentDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared::SetLanguage(shared::Language::English);
        repo_ = (dir_ / "repo").string();
        environment_test::MakeRepository(repo_);
        // The starting port is set before the service exists, so the environments it hands out
        // begin in the block reserved for this test.
        environment_test::NextEnvironmentPortsAt(dir_ / "environments", ports_.First());
        service_ = std::make_unique<EnvironmentService>((dir_ / "environments").string(),
                                                        (testsupport::BinDir() / "brisquel_environment_helper").string());
    }

    // The dialog goes first because it holds a reference to the service and callbacks into this
    // fixture. Pumping completes its deferred deletion, and only then are the helper processes
    // stopped.
    void TearDown() override {
        if (dialog_) dialog_->Destroy();
        gui::PumpEvents();
        StopRuns();
    }

    // Ends each started helper in three steps: ask the service to stop it, reap the child so that
    // it does not stay a zombie, then wait until the service no longer sees it running. Clearing
    // the list makes a second call, such as the one in TearDown, do nothing.
    void StopRuns() {
        for (const auto& [environment, pid] : runs_) {
            service_->Stop(environment);
            ::waitpid(pid, nullptr, 0);
            EXPECT_TRUE(gui::PumpUntil([&] { return !service_->Running(environment); }, 10s));
        }
        runs_.clear();
    }

    // Runs the loaded environment under the real environment helper, as its
    // terminal would, with a command that only waits: an answer on its port
    // then counts as this run's. Returns once the helper runs the command.
    void StartRun() { StartRun(dialog_->Loaded()); }
    // Takes the environment by value: the waiting command goes into this copy and the service's
    // store, while the dialog's loaded environment keeps its own text.
    void StartRun(LocalEnvironment environment) {
        // With exec, sleep takes the place of the shell that would run it, so no shell stays
        // behind between the helper and the command.
        environment.command = "exec sleep 600";
        service_->Save(environment);
        const std::string runner = service_->Runner(environment);
        const std::vector<std::string> variables = shared::core::EnvironmentWith(
            {{projects::application::kEnvironmentRunIdVariable, service_->NewRun(environment)}});
        // The array holds bare pointers into the strings of variables, which therefore must stay
        // alive and unchanged until the exec. It is filled before the fork, since allocating in
        // the child of a threaded process can deadlock. The closing null marks its end for execle.
        std::vector<char*> envp;
        for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        // What the helper says, for a failure's message.
        const std::string log_path = (dir_ / "helper.log").string();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child becomes leader of its own session, away from the test's terminal, and reads
        // from /dev/null. If the exec fails it leaves through _exit, so no destructor or exit
        // handler of the test runs twice.
        if (pid == 0) {
            ::setsid();
            const int null = ::open("/dev/null", O_RDWR);
            // Append mode lets output and error output, and any later run of the same test, share
            // one log without overwriting each other.
            const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(null, 0);
            for (int fd : {1, 2}) ::dup2(log, fd);
            ::execle("/bin/sh", "sh", runner.c_str(), static_cast<char*>(nullptr), envp.data());
            ::_exit(127);
        }
        // Recorded before the wait below, so a helper that never gets ready is still stopped and
        // reaped by TearDown.
        runs_.emplace_back(environment, pid);
        // A failed ASSERT here leaves only this function; the calling test goes on and fails at
        // its own checks.
        ASSERT_TRUE(gui::PumpUntil([&] { return service_->RunServing(environment); }, 10s))
            << testsupport::ReadFile(log_path);
    }

    // Replaces dialog_ without destroying an earlier one, so a test that opens several destroys
    // each before the next call. Construction may throw when the checkout cannot be shown.
    ui::LocalEnvironmentDialog* Open(const std::string& checkout, const std::string& worktreeName = "agent",
                                     bool canChange = true) {
        dialog_ = new ui::LocalEnvironmentDialog(
            nullptr, *service_, repo_, checkout, worktreeName, canChange,
            [this](const LocalEnvironment& environment, bool start) {
                // The request is recorded before the refusal is thrown, so a refused save still
                // counts: the "save refused" case below expects one save and no switch.
                saves_.push_back({environment, start});
                if (!saveError_.empty()) throw std::runtime_error(saveError_);
            },
            [this](const LocalEnvironment& environment) {
                stops_.push_back(environment);
                if (!stopError_.empty()) throw std::runtime_error(stopError_);
            },
            [this](const LocalEnvironment&) { return running_; },
            [this](const wxString& url) {
                opened_.push_back(url);
                return openSucceeds_;
            });
        // Shown without a modal loop, so the test stays in charge and the dialog moves on only
        // while events are pumped.
        dialog_->Show();
        gui::PumpEvents();
        return dialog_;
    }

    // Finds a control by its window name. The result is null when there is no such window or when
    // it is of another type.
    ui::FormTextCtrl* Field(const char* label) const {
        return dynamic_cast<ui::FormTextCtrl*>(gui::FindWindowByName(label, dialog_));
    }
    ui::FormTextCtrl* Command() const { return Field("Run command (keep servers in the foreground)"); }
    ui::ModernButton* Button(const char* label) const {
        return dynamic_cast<ui::ModernButton*>(gui::FindWindowByName(label, dialog_));
    }
    // Takes the first choice control in the dialog; at() throws instead of reading past the end if
    // there is none.
    ui::FormChoice* Chooser() const { return gui::FindWindowsOfType<ui::FormChoice>(dialog_).at(0); }
    // A missing button fails the test with its label in the message, but the ASSERT returns only
    // from this helper.
    void Press(const char* label) {
        ui::ModernButton* button = Button(label);
        ASSERT_NE(button, nullptr) << label;
        gui::Click(button);
        gui::PumpEvents();
    }
    // Pumps events until the whole status text matches, since probe results arrive later. Returns
    // false on timeout, which lets callers print the text that was there instead.
    bool StatusBecomes(const wxString& text, std::chrono::milliseconds timeout = 5s) {
        return gui::PumpUntil([&] { return dialog_->StatusText() == text; }, timeout);
    }

    struct Saved {
        LocalEnvironment environment;
        bool start;
    };

    // Declared before the service so that it is destroyed after it: the directory outlives the
    // object that works in it.
    testsupport::TempDir dir_;
    // The servers these tests start listen on the environment's own ports.
    testsupport::PortBlock ports_;
    std::string repo_;
    std::unique_ptr<EnvironmentService> service_;
    // Not owned here, as wx deletes the window after Destroy. Tests that destroy it themselves
    // reset this to null, or TearDown would destroy it again.
    ui::LocalEnvironmentDialog* dialog_ = nullptr;
    std::vector<Saved> saves_;
    std::vector<LocalEnvironment> stops_;
    std::vector<wxString> opened_;
    // A text in one of these makes the matching callback throw it, which is how the owner refuses
    // a request.
    std::string saveError_, stopError_;
    // What the owner reports to the dialog. It is independent of whether a real helper runs, so a
    // test can let the two disagree.
    bool running_ = false;
    bool openSucceeds_ = true;
    // Helpers forked by StartRun, each a child of this process that StopRuns has to reap.
    std::vector<std::pair<LocalEnvironment, pid_t>> runs_;
};

TEST_F(LocalEnvironmentDialogTest, FolderOutsideGitIsTheOneRootCheckout) {
    const fs::path plain = dir_ / "plain";
    fs::create_directories(plain);
    // Open passes repo_ to the dialog, so the plain folder takes the place of the repository that
    // SetUp made.
    repo_ = plain.string();
    Open(plain.string());

    ASSERT_EQ(Chooser()->GetCount(), 1u);
    EXPECT_EQ(Chooser()->GetString(0), "root · root");
    const LocalEnvironment& loaded = dialog_->Loaded();
    // Compared in canonical form because the temporary directory may be reached through a symbolic
    // link.
    EXPECT_EQ(loaded.checkout, EnvironmentService::Canonical(plain.string()));
    // An environment covers ten ports in a row: a first port of 4000 would be shown as 4000–4009.
    EXPECT_EQ(dialog_->UrlText(), wxString::FromUTF8(projects::application::EnvironmentUrl(loaded)) + "\nPorts " +
                                      wxString::Format("%d\u2013%d", loaded.port, loaded.port + 9));
    EXPECT_EQ(dialog_->StatusText(), "Stopped — save and start to prepare this checkout.");
    EXPECT_EQ(Chooser()->GetToolTipText(), wxString::FromUTF8(loaded.checkout));

    fs::create_directories(gui::ScreenshotDir());
    EXPECT_TRUE(gui::SaveScreenshot(dialog_, gui::ScreenshotDir() / "local_environment_dialog.png"));
}

TEST_F(LocalEnvironmentDialogTest, RefusesACheckoutItCannotShow) {
    const fs::path stranger = dir_ / "stranger";
    fs::create_directories(stranger);
    const std::string missing = (dir_ / "gone").string();
    // The first folder does not exist; the second exists but is no worktree of the repository.
    // Each has its own message.
    struct Case {
        std::string checkout;
        std::string error;
    } cases[] = {
        {missing, "Checkout folder is unavailable: " + missing},
        {stranger.string(), "The saved checkout is no longer registered with this repository."},
    };
    for (const Case& c : cases) {
        // The constructor itself has to throw, so the owner's callbacks can stay empty and no
        // window needs destroying.
        std::string error = environment_test::ThrownBy([&] {
            ui::LocalEnvironmentDialog dialog(nullptr, *service_, repo_, c.checkout, "agent", true, {}, {}, {}, {});
        });
        EXPECT_EQ(error, c.error) << c.checkout;
    }
}

// Runs the answers to the question through one table. The edit survives when the user cancels or
// the owner refuses the save; otherwise the dialog moves to the other checkout and leaves the edit
// behind.
TEST_F(LocalEnvironmentDialogTest, SwitchingCheckoutsAsksAboutUnsavedEdits) {
    const projects::application::Worktree other = service_->CreateWorktree(repo_, "feature");
    struct Case {
        const char* name;
        int answer;
        std::string saveError;
        bool switched;
        size_t saves;
    } cases[] = {
        {"keep editing", wxID_CANCEL, "", false, 0},
        {"discard", wxID_NO, "", true, 0},
        {"save", wxID_YES, "", true, 1},
        {"save refused", wxID_YES, "Stop this environment before editing its commands.", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through the whole loop, so the records are emptied to let saves_[0]
        // mean this case's save.
        saves_.clear();
        saveError_ = c.saveError;
        Open(repo_);
        // The repository itself is entry 0 and the feature worktree entry 1.
        ASSERT_EQ(Chooser()->GetCount(), 2u);
        Command()->SetValue("serve --edited");
        EXPECT_TRUE(dialog_->GetTitle().EndsWith(" — Unsaved changes"));

        wxString message;
        std::vector<wxString> labels;
        // The callback runs while the question is open, the only time its text and buttons can be
        // read. Its return value becomes the answer.
        gui::ModalAnswerer answerer([&](wxDialog* question) {
            if (auto* text = dynamic_cast<wxStaticText*>(gui::FindWindowByName("message-text", question)))
                message = text->GetLabel();
            for (const char* label : {"Keep editing", "Save changes", "Discard changes"})
                if (gui::FindWindowByName(label, question)) labels.push_back(label);
            return c.answer;
        });
        // The question is raised and answered within this step, so the outcome can be checked
        // right after the pump.
        Chooser()->Choose(1);
        gui::PumpEvents();

        EXPECT_EQ(answerer.Titles(), std::vector<wxString>{kQuestionTitle});
        EXPECT_EQ(message, "Save your environment changes before switching checkouts?");
        EXPECT_EQ(labels.size(), 3u);
        EXPECT_EQ(saves_.size(), c.saves);
        if (c.saves) {
            EXPECT_EQ(saves_[0].environment.command, "serve --edited");
        }
        if (c.switched) {
            EXPECT_EQ(Chooser()->GetSelection(), 1);
            EXPECT_EQ(dialog_->Loaded().checkout, other.path);
            EXPECT_NE(Command()->GetValue(), "serve --edited");
        } else {
            // The chooser had already moved to entry 1, so staying means it has to be set back to
            // the checkout that is still loaded.
            EXPECT_EQ(Chooser()->GetSelection(), 0);
            EXPECT_EQ(dialog_->Loaded().checkout, EnvironmentService::Canonical(repo_));
            EXPECT_EQ(Command()->GetValue(), "serve --edited");
            EXPECT_TRUE(dialog_->IsDirty());
        }
        if (!c.saveError.empty()) {
            EXPECT_EQ(dialog_->StatusText(), c.saveError);
        }
        dialog_->Destroy();
        dialog_ = nullptr;
        gui::PumpEvents();
    }
}

TEST_F(LocalEnvironmentDialogTest, ClosingWithUnsavedEditsAsksFirst) {
    struct Case {
        const char* name;
        std::function<void(ui::LocalEnvironmentDialog*)> close;
    } cases[] = {
        {"Close button", [](ui::LocalEnvironmentDialog* d) { gui::Click(gui::FindWindowByName("Close", d)); }},
        {"Escape", [](ui::LocalEnvironmentDialog* d) { gui::SendCharHook(d, WXK_ESCAPE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(repo_);
        // The answerer reads this variable by reference, so changing it later changes the reply to
        // the next question.
        int answer = wxID_CANCEL;
        gui::ModalAnswerer answerer([&](wxDialog*) { return answer; });

        c.close(dialog_);  // nothing edited: closes without a question
        gui::PumpEvents();
        // Closing only hides the dialog, which is why it can be shown again below and is destroyed
        // explicitly at the end.
        EXPECT_FALSE(dialog_->IsShown());
        EXPECT_EQ(answerer.Count(), 0);

        dialog_->Show();
        Command()->SetValue("edited");
        c.close(dialog_);  // "Keep editing"
        gui::PumpEvents();
        EXPECT_TRUE(dialog_->IsShown());
        EXPECT_EQ(Command()->GetValue(), "edited");
        answer = wxID_NO;  // "Discard changes"
        c.close(dialog_);
        gui::PumpEvents();
        EXPECT_FALSE(dialog_->IsShown());
        // Three closes give two questions: none for the untouched dialog, one for "Keep editing"
        // and one for "Discard changes".
        EXPECT_EQ(answerer.Titles(), (std::vector<wxString>{kQuestionTitle, kQuestionTitle}));
        EXPECT_TRUE(saves_.empty());
        dialog_->Destroy();
        dialog_ = nullptr;
        gui::PumpEvents();
    }
}

// Follows one dialog through its states in order: untouched, blank command, saved, saved and
// started, refused. Later steps build on what earlier ones left.
TEST_F(LocalEnvironmentDialogTest, SaveReportsItsOutcomeAndTracksEdits) {
    Open(repo_);
    EXPECT_FALSE(Button("Save")->IsEnabled());

    // Blank text counts as an edit, so Save is enabled, but not as a command, so starting is not.
    // Pressing Save then explains what is lacking and never reaches the owner.
    Command()->SetValue("  \n\t");
    EXPECT_FALSE(Button("Save and start")->IsEnabled());
    ASSERT_TRUE(Button("Save")->IsEnabled());
    Press("Save");
    EXPECT_EQ(dialog_->StatusText(), "Enter a run command for this project.");
    EXPECT_TRUE(saves_.empty());
    EXPECT_TRUE(dialog_->IsDirty());

    Command()->SetValue("serve");
    Field("Setup command (runs before each start; keep it repeatable)")->SetValue("prepare");
    EXPECT_EQ(dialog_->GetName(), "Local environment · Beta — Unsaved changes");
    Press("Save");
    ASSERT_EQ(saves_.size(), 1u);
    EXPECT_FALSE(saves_[0].start);
    EXPECT_EQ(saves_[0].environment.command, "serve");
    EXPECT_EQ(saves_[0].environment.setup, "prepare");
    EXPECT_EQ(dialog_->StatusText(), "Saved. Agents use this checkout on their next launch.");
    // The saved text is the new baseline: nothing differs from it, so Save is disabled and the
    // title loses its mark.
    EXPECT_FALSE(Button("Save")->IsEnabled());
    EXPECT_EQ(dialog_->GetTitle(), "Local environment · Beta");

    // Starting needs a command but no edit, so this works right after a save and passes the
    // environment to the owner once more.
    Press("Save and start");
    ASSERT_EQ(saves_.size(), 2u);
    EXPECT_TRUE(saves_[1].start);
    EXPECT_EQ(dialog_->StatusText(), "Starting — see the environment terminal for setup and server logs.");

    saveError_ = "An assigned port is already in use. Stop the conflicting process before starting this environment.";
    // After a refusal the typed command stays in the field and still counts as unsaved, so nothing
    // has to be typed again.
    Command()->SetValue("serve again");
    Press("Save and start");
    EXPECT_EQ(dialog_->StatusText(), wxString::FromUTF8(saveError_));
    EXPECT_TRUE(dialog_->IsDirty());
    EXPECT_EQ(Command()->GetValue(), "serve again");
}

// A helper really runs in both cases; only the HTTP status differs. An answer of 200 makes the
// environment ready, while 404 leaves it waiting with the browser button disabled.
TEST_F(LocalEnvironmentDialogTest, RunningEnvironmentIsProbedUntilItAnswers) {
    struct Case {
        int httpStatus;
        const char* status;
        bool openable;
    } cases[] = {
        {200, "Ready — HTTP response received.", true},
        {404, "Waiting for HTTP — check logs if setup or startup fails.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.httpStatus);
        running_ = false;
        Open(repo_);
        // The previous case's server may still be going from the port.
        ASSERT_TRUE(gui::PumpUntil([&] { return EnvironmentService::PortsAvailable(dialog_->Loaded().port); }, 10s));
        StartRun();
        HttpServer server(dialog_->Loaded().port, c.httpStatus);
        ASSERT_TRUE(server.Started());
        // Set only once helper and server are both up, so the dialog hears of a running
        // environment when there is something to probe.
        running_ = true;
        ASSERT_TRUE(StatusBecomes(c.status)) << dialog_->StatusText();
        EXPECT_EQ(Button("Open in browser")->IsEnabled(), c.openable);
        EXPECT_TRUE(Button("Stop")->IsEnabled());
        EXPECT_FALSE(Button("Save and start")->IsEnabled());

        // The helper and the server are still going here. The owner's word alone turns the dialog
        // to stopped, with a text that differs from the one for an environment not yet started.
        running_ = false;
        ASSERT_TRUE(StatusBecomes("Stopped — check the terminal output and cleanup.log for errors."));
        EXPECT_FALSE(Button("Open in browser")->IsEnabled());
        EXPECT_FALSE(Button("Stop")->IsEnabled());
        dialog_->Destroy();
        dialog_ = nullptr;
        gui::PumpEvents();
        // The next case opens the same checkout on the same port, so this run has to be gone
        // first.
        StopRuns();
    }
}

// Someone else holds the run lock, so this run's helper refuses to start,
// and another program answers on the port: the run is never called ready.
TEST_F(LocalEnvironmentDialogTest, AnAnswerOnThePortCountsOnlyWhileThisRunsHelperHoldsTheLock) {
    Open(repo_);
    LocalEnvironment environment = dialog_->Loaded();
    const fs::path runtime = service_->RuntimeDir(environment);
    fs::create_directories(runtime);
    // An flock lock belongs to the open file, and a forked child shares it. O_CLOEXEC drops the
    // child's copy at the exec, so the helper meets the lock as an outsider would.
    const int lock = ::open((runtime / "run.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // Repeats the steps of StartRun without its final wait, because this run never gets to serve.
    environment.command = "exec sleep 600";
    service_->Save(environment);
    const std::string runner = service_->Runner(environment);
    const std::vector<std::string> variables = shared::core::EnvironmentWith(
        {{projects::application::kEnvironmentRunIdVariable, service_->NewRun(environment)}});
    std::vector<char*> envp;
    for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) ::dup2(null, fd);
        ::execle("/bin/sh", "sh", runner.c_str(), static_cast<char*>(nullptr), envp.data());
        ::_exit(127);
    }
    int status = 0;
    // The helper gives up by itself, so this wait ends without a Stop. It comes before the other
    // server starts, which leaves the held lock, not a taken port, as the obstacle.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_NE(status, 0) << "the helper refused";
    HttpServer squatter(environment.port, 200);
    ASSERT_TRUE(squatter.Started());
    running_ = true;  // the lock is held
    bool shownReady = false;
    // The condition never becomes true on purpose: the pump runs for the full 3.5 seconds and
    // notes a ready status even if it shows only briefly.
    gui::PumpUntil(
        [&] {
            shownReady = shownReady || dialog_->StatusText() == "Ready — HTTP response received.";
            return false;
        },
        3500ms);
    EXPECT_FALSE(shownReady) << dialog_->StatusText();
    EXPECT_FALSE(Button("Open in browser")->IsEnabled());
    ::close(lock);
}

TEST_F(LocalEnvironmentDialogTest, OpenAndCopyGiveTheEnvironmentUrl) {
    Open(repo_);
    StartRun();
    const wxString url = wxString::FromUTF8(projects::application::EnvironmentUrl(dialog_->Loaded()));
    HttpServer server(dialog_->Loaded().port, 200);
    ASSERT_TRUE(server.Started());
    // Helper and server are up by now, so the dialog can reach the ready status that enables "Open
    // in browser".
    running_ = true;
    ASSERT_TRUE(StatusBecomes("Ready — HTTP response received."));

    Press("Open in browser");
    EXPECT_EQ(opened_, std::vector<wxString>{url});
    // From here the callback reports that no browser opened. The address is still recorded, so
    // opened_ is compared before this.
    openSucceeds_ = false;
    Press("Open in browser");
    EXPECT_EQ(dialog_->StatusText(), "Could not open the browser for this environment URL.");

    Press("Copy URL");
    EXPECT_EQ(dialog_->StatusText(), "URL copied.");
    wxTextDataObject text;
    // The clipboard has to be opened before reading and closed afterwards, since other programs
    // cannot use it in between.
    ASSERT_TRUE(wxTheClipboard->Open());
    EXPECT_TRUE(wxTheClipboard->GetData(text));
    wxTheClipboard->Close();
    EXPECT_EQ(text.GetText(), url);
}

// Both checkouts have a live helper, but only the first has a server. A ready status after the
// switch could therefore come only from the probe of the checkout just left.
TEST_F(LocalEnvironmentDialogTest, ResultOfAProbeForTheLeftCheckoutIsNeverShown) {
    const projects::application::Worktree feature = service_->CreateWorktree(repo_, "feature");
    Open(repo_);
    StartRun();
    // The second checkout runs too, with no server.
    StartRun(service_->Get(feature.path));
    // The first checkout is still the loaded one, so this server answers on its port and not on
    // the second one's.
    HttpServer server(dialog_->Loaded().port, 200);
    ASSERT_TRUE(server.Started());
    running_ = true;
    ASSERT_TRUE(StatusBecomes("Ready — HTTP response received."));

    // A probe of the first checkout is in flight now.
    Chooser()->Choose(1);
    bool shownReady = false;
    // Again runs its full time, 2.5 seconds, so that a late result of the old probe would be
    // caught.
    gui::PumpUntil(
        [&] {
            shownReady = shownReady || dialog_->StatusText() == "Ready — HTTP response received.";
            return false;
        },
        2500ms);
    EXPECT_FALSE(shownReady);
    // Shows that the second checkout is judged on its own: its helper runs, but nothing answers on
    // its port.
    EXPECT_EQ(dialog_->StatusText(), "Waiting for HTTP — check logs if setup or startup fails.");
    EXPECT_FALSE(Button("Open in browser")->IsEnabled());
}

TEST_F(LocalEnvironmentDialogTest, CleanupInProgressDisablesStopAndOpen) {
    Open(repo_);
    // The helper's marks of a running cleanup: the held run lock and a
    // "cleanup" pid record.
    const fs::path runtime = service_->RuntimeDir(dialog_->Loaded());
    fs::create_directories(runtime);
    // The test's own process id is used because it names a process that is certain to be alive.
    testsupport::WriteFile(runtime / "pid", std::to_string(::getpid()) + " cleanup\n");
    const int lock = ::open((runtime / "run.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    // The service opens the lock file separately, and flock conflicts between separate opens even
    // within one process, so it sees this lock as held.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    running_ = true;

    EXPECT_TRUE(StatusBecomes("Stopping — finishing cleanup…"));
    EXPECT_FALSE(Button("Stop")->IsEnabled());
    EXPECT_FALSE(Button("Open in browser")->IsEnabled());
    EXPECT_FALSE(Button("Save and start")->IsEnabled());
    ::close(lock);
}

TEST_F(LocalEnvironmentDialogTest, StopAsksTheOwnerAndShowsItsRefusal) {
    // Set before opening so that Stop is enabled from the start. No helper runs: the owner's word
    // is enough to offer the button.
    running_ = true;
    Open(repo_);
    ASSERT_TRUE(Button("Stop")->IsEnabled());
    Press("Stop");
    ASSERT_EQ(stops_.size(), 1u);
    EXPECT_EQ(stops_[0].checkout, dialog_->Loaded().checkout);

    // The second request is refused by exception, and its text has to end up in the status line.
    stopError_ = "Environment is starting; try stopping it again.";
    Press("Stop");
    EXPECT_EQ(dialog_->StatusText(), wxString::FromUTF8(stopError_));
}

// The agent's name goes into the branch in lower case with a hyphen for the space: "Docs Writer"
// gives "docs-writer". Without a name "preview" is used.
TEST_F(LocalEnvironmentDialogTest, NewWorktreeIsNamedAfterTheAgentOrPreview) {
    struct Case {
        std::string name;
        std::string branchPart;
    } cases[] = {{"", "preview"}, {"Docs Writer", "docs-writer"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branchPart);
        Open(repo_, c.name);
        Press("New worktree");
        // Worktrees of earlier cases stay in the repository, so the count is read from the dialog:
        // two entries in the first case, three in the second. The reference is used only while the
        // dialog lives.
        const auto& worktrees = dialog_->Worktrees();
        ASSERT_EQ(Chooser()->GetCount(), worktrees.size());
        EXPECT_NE(worktrees.back().branch.find(c.branchPart), std::string::npos) << worktrees.back().branch;
        EXPECT_EQ(Chooser()->GetSelection(), static_cast<int>(worktrees.size() - 1));
        EXPECT_EQ(dialog_->Loaded().checkout, worktrees.back().path);
        dialog_->Destroy();
        dialog_ = nullptr;
        gui::PumpEvents();
    }
}

// The strongest difference between the label and the face of a button on
// screen (0 to 255).
int LabelContrast(wxWindow* button, const std::filesystem::path& png) {
    if (!gui::SaveScreenshot(button, png)) return -1;
    // wxImage reads PNG only with this handler registered. The check avoids adding it twice, and
    // wxImage owns it from then on.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image;
    if (!image.LoadFile(png.string(), wxBITMAP_TYPE_PNG)) return -1;
    const wxColour face = shared::currentTheme.buttonFill;
    int strongest = 0;
    // Leaves out 8 pixels on each side so that border and rounded corners do not count as label.
    // With a face of (40, 40, 40), a pixel of (200, 190, 180) scores 160.
    for (int y = 8; y < image.GetHeight() - 8; ++y)
        for (int x = 8; x < image.GetWidth() - 8; ++x)
            strongest =
                std::max({strongest, std::abs(image.GetRed(x, y) - face.Red()),
                          std::abs(image.GetGreen(x, y) - face.Green()), std::abs(image.GetBlue(x, y) - face.Blue())});
    return strongest;
}

TEST_F(LocalEnvironmentDialogTest, FixedCheckoutCannotBeChanged) {
    // With a second checkout there is something to choose, so the chooser is disabled because of
    // the last argument to Open and not for lack of entries.
    service_->CreateWorktree(repo_, "feature");
    // A theme whose muted text is nearly as light as its button text.
    const shared::Theme saved = shared::currentTheme;
    // Set before Open, as controls may take their colours from the theme while they are built.
    shared::currentTheme = shared::Theme::ForKind(shared::ThemeKind::Atlantic);
    Open(repo_, "agent", false);
    EXPECT_FALSE(Chooser()->IsEnabled());
    ui::ModernButton* newWorktree = Button("New worktree");
    EXPECT_FALSE(newWorktree->IsEnabled());
    // It looks it: a label that sinks into its face, and no hand to click.
    Command()->SetFocus();
    // Gives the moved focus and the repaint time to reach the screen, since the measurement uses
    // real pixels.
    gui::PumpEvents(300ms);
    const int disabled = LabelContrast(newWorktree, gui::ScreenshotDir() / "new-worktree-disabled.png");
    EXPECT_FALSE(newWorktree->GetCursor().IsOk()) << "the window's own arrow";
    // Enables the button directly, past the dialog, so that the same button with the same label is
    // measured in both states.
    newWorktree->Enable(true);
    gui::PumpEvents(300ms);
    const int enabled = LabelContrast(newWorktree, gui::ScreenshotDir() / "new-worktree-enabled.png");
    EXPECT_TRUE(newWorktree->GetCursor().IsOk());
    // Rules out a failed capture: with both values at -1, the comparison below would read -2 < -1
    // and pass.
    EXPECT_GT(enabled, 0);
    // The disabled label may have less than half the contrast of the enabled one: against 160, at
    // most 79.
    EXPECT_LT(disabled * 2, enabled) << disabled << " against " << enabled;
    // The theme is global and this fixture's TearDown does not reset it, so the test puts it back
    // itself.
    shared::currentTheme = saved;
}

}  // namespace
