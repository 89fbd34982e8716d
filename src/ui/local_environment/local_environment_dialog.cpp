/*
 * Edits the setup, run and cleanup commands of one checkout and starts, stops and watches its
 * environment. Load fills environment_ and its reference copy saved_; edits stay in the text
 * fields until Save copies them into environment_ and hands it to onSave_. Switching checkouts,
 * creating a worktree and a close request that can be vetoed first go through
 * ConfirmPendingChanges. A one-second timer drives RefreshStatus, which works out the buttons and
 * the status from the running state, the cleanup and a background HTTP probe. Button messages and
 * states share one label, and shownState_ decides when a state may replace a message.
 */
#include "ui/local_environment/local_environment_dialog.h"

#include <chrono>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "platform/browser.h"
#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

namespace ui {

namespace {

using projects::application::EnvironmentService;

constexpr int kFieldWidth = 720;
// Kept untranslated; both places that show it pass it through shared::Tr.
constexpr const char* kBrowserFailed = "Could not open the browser for this environment URL.";

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text); }

std::string TextOf(const wxTextCtrl* field) { return field->GetValue().utf8_string(); }

// Translates the label itself, so callers pass the untranslated text.
ModernButton* AddButton(wxWindow* parent, wxSizer* row, const char* label, ModernButton::Style style,
                        int id = wxID_ANY) {
    auto* button = new ModernButton(parent, shared::Tr(label), style, id);
    row->Add(button, 0, wxRIGHT, 6);
    return button;
}

}  // namespace

// Can throw: BuildLayout does when the checkout is not among the repository's worktrees, and
// errors from loading the environment are not caught here either. Callers must be ready for
// construction to fail.
LocalEnvironmentDialog::LocalEnvironmentDialog(wxWindow* parent, EnvironmentService& service,
                                               const std::string& repository, const std::string& checkout,
                                               const std::string& worktreeName, bool canChangeCheckout,
                                               SaveRequest onSave, StopRequest onStop, RunningQuery isRunning,
                                               UrlOpener openUrl)
    : ModalDialog(parent, wxID_ANY, shared::Tr("Local environment · Beta"), wxDefaultPosition, wxDefaultSize,
                  wxRESIZE_BORDER),
      service_(service),
      repository_(repository),
      worktreeName_(worktreeName),
      timer_(this),
      onSave_(std::move(onSave)),
      onStop_(std::move(onStop)),
      isRunning_(std::move(isRunning)),
      openUrl_(std::move(openUrl)) {
    if (!openUrl_)
        openUrl_ = [this](const wxString& url) {
            // The browser's opener tells only a moment later that nothing
            // opened.
            wxWeakRef<LocalEnvironmentDialog> dialog(this);
            // The callback may run after this dialog is gone; the weak reference is null by then
            // and the callback does nothing.
            return platform::OpenInBrowser(url, [dialog] {
                if (dialog) dialog->statusLabel_->SetLabel(shared::Tr(kBrowserFailed));
            });
        };
    const shared::Theme& theme = shared::currentTheme;
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    SetBackgroundColour(theme.windowBackground);
    SetForegroundColour(theme.secondaryText);

    BuildLayout(repository, checkout, canChangeCheckout);

    for (wxWindow* input : std::initializer_list<wxWindow*>{checkoutChoice_, setupText_, commandText_, cleanupText_}) {
        input->SetBackgroundColour(theme.windowBackground);
        input->SetForegroundColour(theme.text);
    }
    // Every edit re-evaluates the buttons and the title. Load fills these fields with ChangeValue,
    // which does not trigger this.
    for (FormTextCtrl* field : {setupText_, commandText_, cleanupText_})
        field->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
            UpdateSaveState();
            event.Skip();
        });
    Centre(wxBOTH);

    // Needs the controls from BuildLayout, since it writes to the fields, labels and buttons. The
    // selection cannot be negative here, because BuildLayout throws when it finds no match.
    Load(static_cast<std::size_t>(checkoutChoice_->GetSelection()));

    checkoutChoice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) { OnCheckoutChosen(event.GetSelection()); });
    newWorktreeButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNewWorktree(); });
    openButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOpenUrl(); });
    startButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Save(true); });
    saveButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Save(false); });
    stopButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStop(); });
    // Close, Escape and the window's close request all end in the close
    // request, which asks about unsaved edits rather than dropping them.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        // Only a plain Escape closes; with a modifier key it goes on to the focused control.
        if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE)
            Close();
        else
            event.Skip();
    });
    // When the close cannot be vetoed, no question is asked and unsaved edits are not written. A
    // modal run ends with wxID_CANCEL; otherwise the dialog is only hidden, and destroying it is
    // left to its owner.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (event.CanVeto() && !ConfirmPendingChanges(shared::Tr("Save your environment changes before closing?"))) {
            event.Veto();
            return;
        }
        if (IsModal())
            EndModal(wxID_CANCEL);
        else
            Hide();
    });
    // Binding to the timer's own id keeps other timers' events out of this handler.
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { RefreshStatus(); }, timer_.GetId());
    timer_.Start(1000);
}

LocalEnvironmentDialog::~LocalEnvironmentDialog() {
    timer_.Stop();
    // The probe's thread shares its result with this dialog: wait for it (at
    // most the probe's own time-out).
    if (probe_.valid()) probe_.wait();
}

void LocalEnvironmentDialog::BuildLayout(const std::string& repository, const std::string& checkout,
                                         bool canChangeCheckout) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* intro = new wxStaticText(this, wxID_ANY,
                                   shared::Tr("Run this checkout independently. New worktrees start from the latest "
                                              "commit. Setup and server output appear in a dedicated terminal."));
    intro->Wrap(kFieldWidth);
    sizer->Add(intro, 0, wxEXPAND | wxALL, 12);

    auto* checkoutRow = new wxBoxSizer(wxHORIZONTAL);
    checkoutChoice_ = new FormChoice(this, wxID_ANY);
    checkoutChoice_->SetMinSize(wxSize(200, -1));
    checkoutRow->Add(checkoutChoice_, 1, wxEXPAND | wxRIGHT, 8);
    newWorktreeButton_ = new ModernButton(this, shared::Tr("New worktree"), ModernButton::Style::Secondary);
    checkoutRow->Add(newWorktreeButton_, 0);
    sizer->Add(checkoutRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);

    // If the worktrees cannot be listed, the repository folder itself becomes the single entry, so
    // its environment can still be edited.
    try {
        worktrees_ = service_.Worktrees(repository);
    } catch (const std::exception&) {
        worktrees_ = {projects::application::Worktree{repository, "root"}};
    }
    // Paths are compared in canonical form, so two spellings of the same folder match.
    const std::string wanted = EnvironmentService::Canonical(checkout);
    int selected = -1;
    for (std::size_t i = 0; i < worktrees_.size(); ++i) {
        const projects::application::Worktree& entry = worktrees_[i];
        // Chooser rows and worktrees_ are filled in step, so a row number is also an index into
        // worktrees_. Load and OnNewWorktree rely on this. The first entry is labelled as the
        // root.
        checkoutChoice_->Append(i == 0 ? Utf8(entry.branch) + " · root" : Utf8(entry.branch));
        if (EnvironmentService::Canonical(entry.path) == wanted) selected = static_cast<int>(i);
    }
    // Stops here rather than falling back to another row, which would show and edit a different
    // checkout's commands.
    if (selected < 0) throw std::runtime_error("The saved checkout is no longer registered with this repository.");
    checkoutChoice_->SetSelection(selected);
    checkoutChoice_->Enable(canChangeCheckout);
    newWorktreeButton_->Enable(canChangeCheckout);

    // The fixed size keeps the layout still when the text changes; Load writes two lines here, the
    // URL and the port range.
    urlLabel_ =
        new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(kFieldWidth, 44), wxST_NO_AUTORESIZE);
    sizer->Add(urlLabel_, 0, wxEXPAND | wxALL, 12);

    setupText_ = AddCommandField(sizer, "Setup command (runs before each start; keep it repeatable)", 100);
    commandText_ = AddCommandField(sizer, "Run command (keep servers in the foreground)", 60);
    cleanupText_ = AddCommandField(sizer, "Cleanup command (optional; runs when the server exits)", 50);

    auto* hint = new wxStaticText(
        this, wxID_ANY,
        shared::Tr("Web server: $HOST / $PORT. Other services: $BRISQUEL_PORT_1 … $BRISQUEL_PORT_9.\nCompose presets "
                   "isolate ports and volumes. Custom commands must use separate databases and storage."));
    hint->Wrap(740);
    sizer->Add(hint, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

    statusLabel_ =
        new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(kFieldWidth, 40), wxST_NO_AUTORESIZE);
    sizer->Add(statusLabel_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

    auto* urlRow = new wxBoxSizer(wxHORIZONTAL);
    // This button needs no member, since it is never disabled: the URL can be copied whether or
    // not anything runs.
    auto* copy = AddButton(this, urlRow, "Copy URL", ModernButton::Style::Secondary);
    copy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCopyUrl(); });
    openButton_ = AddButton(this, urlRow, "Open in browser", ModernButton::Style::Secondary);
    sizer->Add(urlRow, 0, wxLEFT | wxRIGHT, 12);

    auto* actionRow = new wxBoxSizer(wxHORIZONTAL);
    stopButton_ = AddButton(this, actionRow, "Stop", ModernButton::Style::Secondary);
    saveButton_ = AddButton(this, actionRow, "Save", ModernButton::Style::Secondary);
    startButton_ = AddButton(this, actionRow, "Save and start", ModernButton::Style::Primary);
    auto* close = AddButton(this, actionRow, "Close", ModernButton::Style::Subtle, wxID_CANCEL);
    sizer->Add(actionRow, 0, wxALIGN_RIGHT | wxALL, 12);

    stopButton_->SetDestructive(true);
    // The click is handled without Skip, so wxDialog's own handling of wxID_CANCEL does not end
    // the dialog before the close request can ask about unsaved edits.
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });

    StyleInputs(this);
    SetSizer(sizer);
    FinishLayout(true);
    FitToDisplay(800, 740);
    SetMinSize(wxSize(800, 740));
    ApplyWindowAppearance(this);
}

// The label also becomes the field's name. Only fields taller than 90 share in extra height when
// the dialog grows: setup at 100 does, while run at 60 and cleanup at 50 keep theirs.
FormTextCtrl* LocalEnvironmentDialog::AddCommandField(wxSizer* sizer, const char* label, int height) {
    sizer->Add(new wxStaticText(this, wxID_ANY, shared::Tr(label)), 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    auto* field =
        new FormTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(kFieldWidth, height), wxTE_MULTILINE);
    field->SetFont(shared::MakeTerminalFont(11, wxFONTWEIGHT_NORMAL));
    field->SetName(shared::Tr(label));
    sizer->Add(field, height > 90 ? 1 : 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    return field;
}

void LocalEnvironmentDialog::Load(std::size_t index) {
    // Reading comes before any change. If the index is out of range or the service throws, the
    // previous checkout stays loaded, which lets OnCheckoutChosen go back to it.
    Environment loaded = service_.Get(worktrees_.at(index).path);
    environment_ = loaded;
    saved_ = std::move(loaded);
    setupText_->ChangeValue(Utf8(environment_.setup));
    commandText_->ChangeValue(Utf8(environment_.command));
    cleanupText_->ChangeValue(Utf8(environment_.cleanup));
    // The range covers ten ports: port 4000 shows as 4000–4009.
    urlLabel_->SetLabel(Utf8(projects::application::EnvironmentUrl(environment_)) + "\n" + shared::Tr("Ports") + " " +
                        wxString::Format("%d\u2013%d", environment_.port, environment_.port + 9));
    checkoutChoice_->SetToolTip(Utf8(environment_.checkout));
    openButton_->Enable(false);
    statusLabel_->SetLabel(shared::Tr("Stopped — save and start to prepare this checkout."));
    // The text just set is no reported state. Forgetting the old state lets the first one found
    // for this checkout appear, even if it reads the same as before.
    shownState_.clear();
    stopAsked_ = false;
    // ChangeValue sent no events, so the buttons and the title have to be updated by hand.
    UpdateSaveState();
    RefreshStatus();
}

wxString LocalEnvironmentDialog::StatusText() const { return statusLabel_->GetLabel(); }

wxString LocalEnvironmentDialog::UrlText() const { return urlLabel_->GetLabel(); }

// Compares contents rather than remembering that an edit happened, so typing a character and
// deleting it again leaves the dialog unchanged.
bool LocalEnvironmentDialog::IsDirty() const {
    return TextOf(setupText_) != saved_.setup || TextOf(commandText_) != saved_.command ||
           TextOf(cleanupText_) != saved_.cleanup;
}

// Spaces, tabs and line breaks alone count as blank, as does an empty field.
bool LocalEnvironmentDialog::RunCommandBlank() const {
    return TextOf(commandText_).find_first_not_of(" \t\n\r") == std::string::npos;
}

void LocalEnvironmentDialog::UpdateSaveState() {
    const bool dirty = IsDirty();
    saveButton_->Enable(dirty);
    // Starting needs a run command and no current run, but no unsaved edits. Without an isRunning_
    // callback the environment counts as not running.
    startButton_->Enable(!RunCommandBlank() && !(isRunning_ && isRunning_(environment_)));
    wxString title = shared::Tr("Local environment · Beta");
    if (dirty) title += " — " + shared::Tr("Unsaved changes");
    SetTitle(title);
    SetName(title);
}

// Returns whether the save went through. environment_ takes the field texts first, but saved_
// follows only after onSave_ returns, so after a failure edits that differ from saved_ still count
// as unsaved.
bool LocalEnvironmentDialog::Save(bool start) {
    environment_.setup = TextOf(setupText_);
    environment_.command = TextOf(commandText_);
    environment_.cleanup = TextOf(cleanupText_);
    try {
        // Thrown inside the try so that a blank command is reported in the same way as a failure
        // from onSave_.
        if (RunCommandBlank()) throw std::runtime_error("Enter a run command for this project.");
        if (onSave_) onSave_(environment_, start);
        saved_ = environment_;
        statusLabel_->SetLabel(start ? shared::Tr("Starting — see the environment terminal for setup and server logs.")
                                     : shared::Tr("Saved. Agents use this checkout on their next launch."));
        // A start begins a new run: its states are all news.
        if (start) shownState_.clear();
        UpdateSaveState();
        return true;
    } catch (const std::exception& error) {
        statusLabel_->SetLabel(Utf8(error.what()));
        UpdateSaveState();
        return false;
    }
}

// True means the caller may go on. Choosing to save counts only if Save succeeds: with a blank run
// command it fails, the caller's action is called off and the reason is on the status label.
// Discarding changes nothing here; the edits stay in the fields until another checkout is loaded.
bool LocalEnvironmentDialog::ConfirmPendingChanges(const wxString& question) {
    if (!IsDirty()) return true;
    ModalMessageDialog ask(this, question, shared::Tr("Unsaved environment changes"), wxYES_NO | wxCANCEL);
    // The button is looked up by its id; if it is not a ModernButton, it simply keeps its standard
    // label.
    if (auto* keep = dynamic_cast<ModernButton*>(ask.FindWindow(wxID_CANCEL))) {
        keep->SetLabel(shared::Tr("Keep editing"));
        // Resized because the new label needs a different width.
        keep->SetSize(keep->GetBestSize());
    }
    ask.SetYesNoLabels(shared::Tr("Save changes"), shared::Tr("Discard changes"));
    ask.Layout();
    switch (ask.ShowModal()) {
        case wxID_YES:
            return Save(false);
        case wxID_NO:
            return true;
        default:
            return false;
    }
}

// shownState_ holds the last state, not the label's current text. If "URL copied." replaces Ready,
// the next tick reports Ready again, finds it equal and leaves the message in place.
void LocalEnvironmentDialog::ShowState(const wxString& state) {
    // A button's message or an error stays until the state changes.
    if (state == shownState_) return;
    shownState_ = state;
    statusLabel_->SetLabel(state);
}

// Runs on each timer tick and also from Load and OnStop. The questions go from general to
// specific: running at all, cleaning up, serving, then answering over HTTP. Each early return
// leaves the buttons set for that stage.
void LocalEnvironmentDialog::RefreshStatus() {
    const bool running = isRunning_ && isRunning_(environment_);
    startButton_->Enable(!running && !RunCommandBlank());
    stopButton_->Enable(running);
    if (!running) {
        openButton_->Enable(false);
        // Reported only on the change from running to stopped, so a checkout that has not run
        // keeps the text from Load. It must come before the next line, because StoppedState reads
        // stopAsked_.
        if (wasRunning_) ShowState(StoppedState());
        wasRunning_ = stopAsked_ = false;
        return;
    }
    wasRunning_ = true;
    // A run in cleanup still counts as running, so Start stays disabled; Stop and the browser
    // button are turned off as well.
    if (service_.CleaningUp(environment_)) {
        openButton_->Enable(false);
        stopButton_->Enable(false);
        ShowState(shared::Tr("Stopping — finishing cleanup…"));
        return;
    }
    const wxString readyState = shared::Tr("Ready — HTTP response received.");
    const wxString waitingState = shared::Tr("Waiting for HTTP — check logs if setup or startup fails.");
    // Something else may answer on the environment's port (or hold its lock)
    // while this run's helper has not begun, or refused to: an answer counts
    // only while this run's helper runs the script.
    if (!service_.RunServing(environment_)) {
        openButton_->Enable(false);
        // A finished result is taken and thrown away, so it cannot count for a later run. An
        // unfinished probe is left alone, because get would block the window until it ends.
        if (probe_.valid() && probe_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) probe_.get();
        // Only a Ready state is taken back here; other messages, such as the one shown after a
        // start, stay.
        if (shownState_ == readyState) ShowState(waitingState);
        return;
    }
    if (probe_.valid()) {
        // At most one probe is out at a time. Replacing an unfinished std::async future would
        // block the window until its thread ends.
        if (probe_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        const bool ready = probe_.get();
        // The user may have switched checkouts while the probe ran. An answer for the old one is
        // dropped, and a new probe starts below.
        if (probedCheckout_ == environment_.checkout) {
            openButton_->Enable(ready);
            ShowState(ready ? readyState : waitingState);
        }
    }
    probedCheckout_ = environment_.checkout;
    // The thread gets its own copy, since environment_ can change while it runs.
    // std::launch::async matters: a deferred task would never report ready to the wait_for above.
    probe_ = std::async(std::launch::async, [copy = environment_] { return EnvironmentService::Ready(copy); });
}

// Chooses the text for a run that has just ended, using stopAsked_ and the run id that OnStop
// stored.
wxString LocalEnvironmentDialog::StoppedState() const {
    const wxString look = shared::Tr("Stopped — check the terminal output and cleanup.log for errors.");
    // Ended by itself (or elsewhere): where to look.
    if (!stopAsked_) return look;
    // Stopped as asked here: what became of the run that was stopped, never
    // what an earlier one left in the runtime folder.
    switch (service_.CleanupOf(environment_, stoppedRun_)) {
        case EnvironmentService::Cleanup::Succeeded:
            return shared::Tr("Stopped.");
        case EnvironmentService::Cleanup::Failed:
            return look;
        // No cleanup result for that run is taken to mean that its script never began.
        case EnvironmentService::Cleanup::None:
            break;
    }
    return shared::Tr("Stopped before the environment started: nothing ran, so there was nothing to clean up.");
}

// Puts the chooser back on the checkout held in environment_. Setting the selection from code
// sends no event, so this does not re-enter OnCheckoutChosen. If no entry matches, the selection
// stays as it is.
void LocalEnvironmentDialog::SelectLoadedCheckout() {
    // Only the loaded entry matters: a listed folder that vanished meanwhile
    // must not stop the chooser from going back.
    for (std::size_t i = 0; i < worktrees_.size(); ++i) {
        std::string canonical;
        try {
            canonical = EnvironmentService::Canonical(worktrees_[i].path);
        } catch (const std::exception&) {
            continue;
        }
        if (canonical == environment_.checkout) {
            checkoutChoice_->SetSelection(static_cast<int>(i));
            return;
        }
    }
}

void LocalEnvironmentDialog::OnCheckoutChosen(int index) {
    if (index < 0) return;
    // The chooser already shows the new row, while environment_ is still the old checkout, so
    // saving here writes to the right one. With row 0 loaded and row 1 picked, "Keep editing"
    // returns the chooser to row 0.
    if (!ConfirmPendingChanges(shared::Tr("Save your environment changes before switching checkouts?"))) {
        SelectLoadedCheckout();
        UpdateSaveState();
        return;
    }
    try {
        Load(static_cast<std::size_t>(index));
    } catch (const std::exception& error) {
        statusLabel_->SetLabel(Utf8(error.what()));
        SelectLoadedCheckout();
    }
}

void LocalEnvironmentDialog::OnNewWorktree() {
    if (!ConfirmPendingChanges(shared::Tr("Save your environment changes before switching checkouts?"))) return;
    // An empty worktree name falls back to "preview".
    const std::string name = worktreeName_.empty() ? "preview" : worktreeName_;
    try {
        projects::application::Worktree worktree = service_.CreateWorktree(repository_, name);
        // The list and the chooser grow together to keep their indexes equal: with three entries,
        // the new one is index 3 in both. If creating the worktree throws, neither has changed.
        worktrees_.push_back(worktree);
        checkoutChoice_->Append(Utf8(worktree.branch));
        checkoutChoice_->SetSelection(static_cast<int>(worktrees_.size() - 1));
        Load(worktrees_.size() - 1);
    } catch (const std::exception& error) {
        statusLabel_->SetLabel(Utf8(error.what()));
    }
}

void LocalEnvironmentDialog::OnCopyUrl() {
    bool copied = false;
    if (wxTheClipboard->Open()) {
        // The clipboard takes ownership of the data object, so it is not deleted here. An opened
        // clipboard must be closed again, whether or not SetData worked.
        copied =
            wxTheClipboard->SetData(new wxTextDataObject(Utf8(projects::application::EnvironmentUrl(environment_))));
        wxTheClipboard->Close();
    }
    statusLabel_->SetLabel(copied ? shared::Tr("URL copied.")
                                  : shared::Tr("Could not copy URL. Check clipboard access."));
}

void LocalEnvironmentDialog::OnOpenUrl() {
    // A true result only means that no failure is known yet; the default opener can still report
    // one later. The last state is then put back over an older message. openUrl_ is never empty,
    // because the constructor supplies a default.
    if (!openUrl_(Utf8(projects::application::EnvironmentUrl(environment_))))
        statusLabel_->SetLabel(shared::Tr(kBrowserFailed));
    else if (!shownState_.empty())
        statusLabel_->SetLabel(shownState_);  // an earlier failure is over
}

void LocalEnvironmentDialog::OnStop() {
    try {
        // Asked before the stop: the stop itself turns the run into its
        // cleanup.
        const std::string run = service_.CurrentRun(environment_);
        // If stopping throws, the two members below keep their old values and the run is not
        // treated as stopped on request.
        if (onStop_) onStop_(environment_);
        stopAsked_ = true;
        stoppedRun_ = run;
        // Comes after both members are set: the run may already be over, and StoppedState would
        // then read them at once.
        RefreshStatus();
    } catch (const std::exception& error) {
        statusLabel_->SetLabel(Utf8(error.what()));
    }
}

}  // namespace ui
