/*
 * Opens the workspace database and, while another program keeps it busy, retries from a timer
 * until it opens, fails in another way or the deadline passes. StartWaiting arms the timer, each
 * Notify makes one attempt, and OpenNow makes an attempt outside the timer. Success by either path
 * ends the wait before the `opened` hook runs.
 */
#include "ui/main_window/workspace_opening.h"

#include <cstdio>

#include "projects/model/project_repository.h"
#include "shared/core/private_files.h"
#include "shared/language.h"
#include "ui/main_window/main_frame.h"
#include "ui/main_window/notification_wiring.h"

namespace ui::main_window {
namespace {

using Repository = projects::model::ProjectRepository;

// Each attempt while waiting blocks the window this long at most.
constexpr int kAttemptWaitMs = 100;
// Longer than an attempt may block, which leaves the event loop about 150 of every 250 ms.
constexpr int kAttemptEveryMs = 250;

}  // namespace

std::chrono::milliseconds g_workspaceOpenWait{20000};

std::unique_ptr<Repository> OpenUserWorkspace(std::string& path) {
    const std::filesystem::path folder = shared::core::UserDataDir();
    std::string error;
    // A folder that cannot be made shows as the database's own error.
    if (!shared::core::EnsurePrivateDir(folder, &error) || !shared::core::TightenPrivateDir(folder, &error))
        std::fprintf(stderr, "[db] %s\n", error.c_str());
    path = (folder / "state.db").string();
    auto repository = std::make_unique<Repository>(path, kAttemptWaitMs);
    // A busy file is not logged, since StartWaiting may still get it open. The repository is
    // returned open or closed, so callers have to check it.
    if (!repository->IsOpen() && repository->OpenFault() != Repository::Fault::Busy)
        std::fprintf(stderr, "[db] could not open %s\n", path.c_str());
    return repository;
}

WorkspaceOpening::WorkspaceOpening(Repository& repository, Hooks hooks)
    : repository_(repository), hooks_(std::move(hooks)) {}

WorkspaceOpening::~WorkspaceOpening() { Stop(); }

bool WorkspaceOpening::StartWaiting() {
    if (repository_.IsOpen() || repository_.OpenFault() != Repository::Fault::Busy) return false;
    deadline_ = std::chrono::steady_clock::now() + g_workspaceOpenWait;
    Start(kAttemptEveryMs);
    // Comes after Start(), because WaitLine() is empty unless the timer runs.
    if (hooks_.show_wait) hooks_.show_wait(WaitLine());
    return true;
}

wxString WorkspaceOpening::WaitLine() const {
    return Waiting() ? shared::Tr("Waiting for the workspace database, which another program is using…") : wxString();
}

void WorkspaceOpening::StopWaiting() {
    Stop();
    if (hooks_.show_wait) hooks_.show_wait(wxString());
}

void WorkspaceOpening::Notify() {
    if (repository_.Reopen(kAttemptWaitMs)) {
        // Stopped first, so that Waiting() is already false inside the hook.
        StopWaiting();
        if (hooks_.opened) hooks_.opened();
        return;
    }
    // Another fault than the lock (the holder left a newer file, say) ends
    // the wait at once.
    if (repository_.OpenFault() == Repository::Fault::Busy && std::chrono::steady_clock::now() < deadline_) return;
    StopWaiting();
    if (hooks_.gave_up) hooks_.gave_up();
}

bool WorkspaceOpening::OpenNow() {
    if (repository_.IsOpen()) return true;
    // A failure here leaves a running wait and its deadline untouched.
    if (!repository_.Reopen()) return false;
    StopWaiting();
    if (hooks_.opened) hooks_.opened();
    return true;
}

}  // namespace ui::main_window

namespace ui {

// Without an opening object there is nothing to retry, and the workspace counts as open.
bool MainFrame::EnsureWorkspaceOpen() { return workspaceOpening_ ? workspaceOpening_->OpenNow() : true; }

void MainFrame::LoadReopenedWorkspace() {
    main_window::ReportWorkspaceFault(*repository_, statePath_, *notifications_);
    // The fault is reported even without a sidebar; the steps below need one to fill.
    if (!sidebar_) return;
    main_window::ShowWorkspaceFault(*repository_, *sidebar_);
    PopulateWorkspace();
    ReselectLastProject();
    RestoreSessions();
}

}  // namespace ui
