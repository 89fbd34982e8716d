#pragma once

// Opening the user's state.db: the private data folder it lives in, and the
// wait for a file that another program holds while the window starts.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <wx/string.h>
#include <wx/timer.h>

namespace projects::model {
class ProjectRepository;
}

namespace ui::main_window {

// How long start-up keeps trying a state.db that another program holds
// before it reports it. Process-wide so that a test can shorten it.
extern std::chrono::milliseconds g_workspaceOpenWait;

// Makes ~/.tamberlode private (created 0700; one that an earlier version
// left open to group or others is tightened) and opens state.db there. The
// open waits only briefly for another program's lock, so the window never
// waits for it before it shows. `path` receives the file's path.
std::unique_ptr<projects::model::ProjectRepository> OpenUserWorkspace(std::string& path);

// Tries a closed project database again: every moment while start-up waits
// for a lock to go, and once more whenever the user acts.
class WorkspaceOpening : private wxTimer {
public:
    struct Hooks {
        std::function<void()> opened;                    // load the workspace from it
        std::function<void()> gave_up;                   // the wait is over and it is still closed
        std::function<void(const wxString&)> show_wait;  // the wait line; empty: none
    };

    WorkspaceOpening(projects::model::ProjectRepository& repository, Hooks hooks);
    ~WorkspaceOpening() override;

    // Starts the wait when the repository is closed because its file was
    // busy; false when there is nothing to wait for.
    bool StartWaiting();
    bool Waiting() const { return IsRunning(); }
    // The line shown while waiting; empty otherwise.
    wxString WaitLine() const;
    // One attempt now (with the usual lock wait) for a closed repository. True
    // when it is open afterwards; the `opened` hook has run when it has just
    // opened.
    bool OpenNow();

private:
    void Notify() override;
    void StopWaiting();

    projects::model::ProjectRepository& repository_;
    Hooks hooks_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace ui::main_window
