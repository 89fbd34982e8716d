#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <wx/timer.h>

#include "projects/application/environment_service.h"
#include "projects/model/environment_local.h"
#include "ui/modal_dialog.h"

class wxStaticText;

namespace ui {

class FormChoice;
class FormTextCtrl;
class ModernButton;

// Sets up the local environment of one checkout of a project: choose the
// checkout (the project folder, one of its worktrees or a new one), edit its
// setup, run and cleanup commands, save, save and start, stop, and follow its
// status. The dialog starts and stops nothing itself: its owner does that
// through the callbacks, and throws a std::runtime_error with a user text to
// refuse.
class LocalEnvironmentDialog : public ModalDialog {
public:
    using Environment = projects::model::LocalEnvironment;
    using SaveRequest = std::function<void(const Environment&, bool start)>;
    using StopRequest = std::function<void(const Environment&)>;
    using RunningQuery = std::function<bool(const Environment&)>;
    // Opens an address; false when that failed. Empty: the default browser.
    using UrlOpener = std::function<bool(const wxString&)>;

    // Throws std::runtime_error when the checkout folder is missing or is not
    // one of the repository's checkouts.
    LocalEnvironmentDialog(wxWindow* parent, projects::application::EnvironmentService& service,
                           const std::string& repository, const std::string& checkout, const std::string& worktreeName,
                           bool canChangeCheckout, SaveRequest onSave, StopRequest onStop, RunningQuery isRunning,
                           UrlOpener openUrl);
    ~LocalEnvironmentDialog() override;

    void Load(std::size_t index);
    void UpdateSaveState();
    // Follows the environment's state (running, cleaning up, answering)
    // into the status line, which it writes only when the state changes.
    void RefreshStatus();
    bool Save(bool start);
    bool IsDirty() const;
    // Asks what to do with unsaved edits before `question`'s action; true
    // when the caller may go on.
    bool ConfirmPendingChanges(const wxString& question);

    const Environment& Loaded() const { return environment_; }
    const std::vector<projects::application::Worktree>& Worktrees() const { return worktrees_; }
    // What the status line and the address line show.
    wxString StatusText() const;
    wxString UrlText() const;

private:
    void BuildLayout(const std::string& repository, const std::string& checkout, bool canChangeCheckout);
    FormTextCtrl* AddCommandField(wxSizer* sizer, const char* label, int height);
    void OnCheckoutChosen(int index);
    void OnNewWorktree();
    void OnCopyUrl();
    void OnOpenUrl();
    void OnStop();
    void ShowState(const wxString& state);
    // What the status line says once the environment no longer runs.
    wxString StoppedState() const;
    // The chooser back on the loaded checkout.
    void SelectLoadedCheckout();
    bool RunCommandBlank() const;

    projects::application::EnvironmentService& service_;
    Environment environment_;
    Environment saved_;
    std::vector<projects::application::Worktree> worktrees_;
    std::string repository_;
    std::string worktreeName_;

    FormChoice* checkoutChoice_ = nullptr;
    FormTextCtrl* setupText_ = nullptr;
    FormTextCtrl* commandText_ = nullptr;
    FormTextCtrl* cleanupText_ = nullptr;
    wxStaticText* urlLabel_ = nullptr;
    wxStaticText* statusLabel_ = nullptr;
    ModernButton* openButton_ = nullptr;
    ModernButton* startButton_ = nullptr;
    ModernButton* stopButton_ = nullptr;
    ModernButton* saveButton_ = nullptr;
    ModernButton* newWorktreeButton_ = nullptr;

    wxTimer timer_;
    std::future<bool> probe_;
    std::string probedCheckout_;
    bool wasRunning_ = false;
    bool stopAsked_ = false;  // Stop was pressed for the loaded checkout since it last ran
    std::string stoppedRun_;  // the run that Stop asked to end
    wxString shownState_;     // the state RefreshStatus last wrote; cleared by a load and a start

    SaveRequest onSave_;
    StopRequest onStop_;
    RunningQuery isRunning_;
    UrlOpener openUrl_;
};

}  // namespace ui
