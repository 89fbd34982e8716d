/*
 * Sets up and tears down the application's top-level window and decides who handles its menu
 * commands and shortcut keys. The constructor settles the repository first, then the notification,
 * workspace, animation and device parts that build on it, and only then the content and the saved
 * sessions; the destructor detaches the content before it releases those parts. Edit commands are
 * offered to the focused editor first, and copy, paste and select all then go to the focused
 * terminal before wx gets them. Quitting from the menu, or closing with no tab in front, goes
 * through the close event, where unsaved editors can still stop it.
 */
#include "ui/main_window/main_frame.h"

#include <algorithm>
#include <cstdio>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>

#include "agents/application/agent_service.h"
#include "agents/application/pipeline_service.h"
#include "notifications/application/notification_service.h"
#include "projects/application/file_scanner.h"
#include "projects/application/project_service.h"
#include "projects/model/project_repository.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/animator.h"
#include "ui/app_icons.h"
#include "ui/form_controls.h"
#include "ui/devices/devices_pane.h"
#include "ui/main_window/device_flows.h"
#include "ui/main_window/modal_message.h"
#include "ui/main_window/notification_wiring.h"
#include "ui/main_window/window_size.h"
#include "ui/main_window/workspace_opening.h"
#include "ui/modern_button.h"
#include "ui/settings/font_settings_dialog.h"
#include "shared/resource_paths.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"

namespace ui {
namespace {

// The command modifier alone (Control on GTK), no Shift, Alt or Meta.
bool OnlyCommand(const wxKeyEvent& event) { return event.GetModifiers() == wxMOD_CMD; }

}  // namespace

// The order of the steps matters: the hooks and timers installed on the way capture this window,
// and the last three calls rely on the repository, services and launch paths set before them.
MainFrame::MainFrame(std::unique_ptr<projects::model::ProjectRepository> repository,
                     std::optional<agents::application::LaunchPaths> launchPaths,
                     std::shared_ptr<terminal::application::HardwareCredentialStore> credentials)
    : wxFrame(nullptr, wxID_ANY, "Brisquel", wxDefaultPosition, wxSize(1620, 1020), wxDEFAULT_FRAME_STYLE,
              "brisquel-main") {
    // Tested before the repository is moved from below. With a repository handed in, the history
    // path stays empty.
    if (!repository) notificationHistoryPath_ = wxFileName::GetHomeDir() + "/.tamberlode/notifications.db";

    // Font and background are set before any child exists, because wx children take their parent's
    // font when they are created.
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    SetBackgroundColour(shared::currentTheme.windowBackground);

    if (wxBitmap logo = LoadAppLogoBitmap(256); logo.IsOk()) {
        wxIcon icon;
        icon.CopyFromBitmap(logo);
        SetIcon(icon);
    }
    ApplyAppDockIcon();

    const main_window::WindowSizes sizes = main_window::SizesForDisplay(main_window::DisplayClientArea(this));
    SetSizeHints(sizes.minimum);
    SetSize(sizes.size);

    BuildMenus();
    // The char hook reaches the frame before the focused child sees the key, so window shortcuts
    // work even while a terminal has the keyboard.
    Bind(wxEVT_CHAR_HOOK, &MainFrame::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnCloseWindow, this);
    Bind(wxEVT_IDLE, &MainFrame::OnIdleRestore, this);

    // From here on repository_ is set, and the steps below dereference it without a check.
    // OpenUserWorkspace receives statePath_ to fill in, so with a repository handed in that path
    // stays empty.
    if (repository)
        repository_ = std::move(repository);
    else
        repository_ = main_window::OpenUserWorkspace(statePath_);

    // The subscription calls through notificationRouting_, so the routing exists before anything
    // is published and is released after the service.
    notifications_ = std::make_unique<notifications::application::NotificationService>();
    notificationRouting_ = std::make_unique<main_window::NotificationRouting>();
    notifications_->Subscribe(
        [this](const notifications::model::Notification& n) { notificationRouting_->Deliver(n); });
    // The hooks may run before ShowMain has built the content or after it is gone, which is why
    // they test sidebar_ and welcome_ before using them.
    workspaceOpening_ = std::make_unique<main_window::WorkspaceOpening>(
        *repository_, main_window::WorkspaceOpening::Hooks{
                          [this] { LoadReopenedWorkspace(); },
                          [this] {
                              main_window::ReportWorkspaceFault(*repository_, statePath_, *notifications_);
                              if (sidebar_) main_window::ShowWorkspaceFault(*repository_, *sidebar_);
                          },
                          [this](const wxString& line) {
                              if (welcome_) welcome_->SetStatus(line);
                          }});
    // A file another program holds is waited for while the window shows;
    // what it then says is reported once the wait is over.
    if (!workspaceOpening_->StartWaiting())
        main_window::ReportWorkspaceFault(*repository_, statePath_, *notifications_);
    animator_ = std::make_unique<animation::Animator>(this);

    devices_ = std::make_shared<main_window::DeviceState>(this, repository_->DatabasePath(), std::move(credentials));
    // Each handler is bound to its own timer's identifier. Without it, any timer event reaching
    // the frame would run both handlers.
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { UpdateDeviceIdentities(); }, devices_->identityTimer.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { CompleteDeviceForgetting(); }, devices_->forgetTimer.GetId());

    launchPaths_ = launchPaths ? *launchPaths
                               : agents::application::LaunchPaths{std::string(shared::ExecutableDir().utf8_str()),
                                                                  std::string(shared::ResourcesDir().utf8_str())};

    // ShowMain creates the controls and services the next two calls work on, so it comes first.
    ShowMain();
    ShowWelcome();
    RestoreSessions();
}

MainFrame::~MainFrame() {
    // Nothing here asks the user anything. The windows outlive this body
    // (children go last): nothing they report may reach the members below
    // once these are gone.
    RememberShownSession();
    // This has to precede CloseAllTabs: once detached, the panes let go of their sessions without
    // stopping them, so removing the tabs leaves the agents running.
    DetachContent();
    ClearDeviceContent();
    if (animator_) animator_->StopAll();
    if (tabs_) tabs_->CloseAllTabs();
    workspaceOpening_.reset();
    // The services hold the tree and the notification service: they go first,
    // and the subscription above captures this window.
    pipelines_.reset();
    agents_.reset();
    projects_.reset();
    // The service goes before the routing because its subscriber dereferences
    // notificationRouting_.
    notifications_.reset();
    notificationRouting_.reset();
    animator_.reset();
    devices_.reset();
    // Released last, since the workspace opening, the services and the device state were built
    // over it.
    repository_.reset();
}

void MainFrame::BuildMenus() {
    auto* file = new wxMenu;
    // These two items have no stock wx identifier, so theirs are allocated here, before both the
    // Append and the Bind calls use them.
    newAgentId_ = wxWindow::NewControlId();
    quickIdeaId_ = wxWindow::NewControlId();
    // Here the shortcut is joined on after translation, so a translated label cannot lose it. In
    // the items below it is part of the translated text, and a translation has to carry it along.
    file->Append(newAgentId_, shared::Tr("New agent") + "\tCtrl+N", wxString());
    file->Append(quickIdeaId_, shared::Tr("Quick idea") + "\tCtrl+I", wxString());
    file->AppendSeparator();
    file->Append(wxID_NEW, shared::Tr("&New file\tCtrl+Shift+N"), wxString());
    file->Append(wxID_OPEN, shared::Tr("&Open file…\tCtrl+O"), wxString());
    file->Append(wxID_SAVE, shared::Tr("&Save\tCtrl+S"), wxString());
    file->Append(wxID_SAVEAS, shared::Tr("Save &as…\tCtrl+Shift+S"), wxString());
    file->AppendSeparator();
    file->Append(wxID_CLOSE, shared::Tr("&Close\tCtrl+W"), wxString());
    file->AppendSeparator();
    file->Append(wxID_EXIT, shared::Tr("&Quit\tCtrl+Q"), wxString());

    auto* edit = new wxMenu;
    edit->Append(wxID_UNDO, shared::Tr("&Undo\tCtrl+Z"), wxString());
    edit->Append(wxID_REDO, shared::Tr("&Redo\tCtrl+Shift+Z"), wxString());
    edit->AppendSeparator();
    edit->Append(wxID_CUT, shared::Tr("Cu&t\tCtrl+X"), wxString());
    edit->Append(wxID_COPY, shared::Tr("&Copy\tCtrl+C"), wxString());
    edit->Append(wxID_PASTE, shared::Tr("&Paste\tCtrl+V"), wxString());
    edit->Append(wxID_SELECTALL, shared::Tr("Select &All\tCtrl+A"), wxString());
    edit->Append(wxID_FIND, shared::Tr("&Find and replace\tCtrl+F"), wxString());
    edit->AppendSeparator();
    edit->Append(wxID_PREFERENCES, shared::Tr("&Settings...\tCtrl+,"), wxString());

    auto* bar = new wxMenuBar;
    bar->Append(file, shared::Tr("&File"));
    bar->Append(edit, shared::Tr("&Edit"));
    SetMenuBar(bar);

    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnNewAgentRequested(false); }, newAgentId_);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnQuickThought(); }, quickIdeaId_);
    // One handler serves all five items and tells them apart by the event's identifier.
    for (int id : {wxID_NEW, wxID_OPEN, wxID_SAVE, wxID_SAVEAS, wxID_FIND})
        Bind(wxEVT_MENU, &MainFrame::OnDocumentCommand, this, id);
    // Copy, paste and select all are bound separately below because they fall back to a focused
    // terminal, which these three do not.
    for (int id : {wxID_UNDO, wxID_REDO, wxID_CUT}) Bind(wxEVT_MENU, &MainFrame::OnEditorCommand, this, id);
    Bind(wxEVT_MENU, &MainFrame::OnClose, this, wxID_CLOSE);
    // Quitting is closing the window: the same question about unsaved
    // editors, and agent sessions kept running for the next start.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_EXIT);
    Bind(wxEVT_MENU, &MainFrame::OnCopy, this, wxID_COPY);
    Bind(wxEVT_MENU, &MainFrame::OnPaste, this, wxID_PASTE);
    Bind(wxEVT_MENU, &MainFrame::OnSelectAll, this, wxID_SELECTALL);
    Bind(wxEVT_MENU, &MainFrame::OnSettings, this, wxID_PREFERENCES);
}

void MainFrame::Notify(const notifications::model::Notification& notification) {
    notifications_->Publish(notification);
}

// Null while the routing does not exist, early in construction and late in destruction.
NotificationCenter* MainFrame::NotificationBell() const {
    return notificationRouting_ ? notificationRouting_->Center() : nullptr;
}

void MainFrame::OnDocumentCommand(wxCommandEvent& event) {
    // Find in the Servers view searches the saved devices.
    if (event.GetId() == wxID_FIND && DevicesShown()) return Devices()->FocusSearch();
    RunDocumentCommand(event.GetId());
}

void MainFrame::OnEditorCommand(wxCommandEvent& event) {
    // Skipping passes the command on when no editor took it, so wx can go on looking for another
    // handler.
    if (!RunEditorCommand(event.GetId())) event.Skip();
}

// A selected terminal tab is not enough: the pane must also own the keyboard focus. Otherwise a
// copy made in another control would act on the terminal.
TerminalPane* MainFrame::FocusedTerminal() const {
    if (!tabs_) return nullptr;
    TerminalPane* pane = tabs_->GetCurrentTerminal();
    return pane && pane->OwnsTerminalFocus() ? pane : nullptr;
}

// At most one receiver acts: the focused editor, else the focused terminal, else whatever wx finds
// after Skip. Paste and select all follow the same order.
void MainFrame::OnCopy(wxCommandEvent& event) {
    if (RunEditorCommand(wxID_COPY)) return;
    if (TerminalPane* pane = FocusedTerminal())
        pane->CopySelection();
    else
        event.Skip();
}

void MainFrame::OnPaste(wxCommandEvent& event) {
    if (RunEditorCommand(wxID_PASTE)) return;
    if (TerminalPane* pane = FocusedTerminal())
        pane->PasteClipboard();
    else
        event.Skip();
}

void MainFrame::OnSelectAll(wxCommandEvent& event) {
    if (RunEditorCommand(wxID_SELECTALL)) return;
    if (TerminalPane* pane = FocusedTerminal())
        pane->SelectAll();
    else
        event.Skip();
}

void MainFrame::OnSettings(wxCommandEvent&) {
    // At most one Settings window; a second request raises it.
    if (!settingsDialog_) settingsDialog_ = new FontSettingsDialog(this, wxString());
    settingsDialog_->Show();
    settingsDialog_->Raise();
}

void MainFrame::OnClose(wxCommandEvent&) {
    // The current tab closes first; without one the window closes.
    if (tabs_ && tabs_->IsShown() && tabs_->GetCurrentPage()) {
        tabs_->CloseCurrentTab();
        return;
    }
    // An unforced close, so OnCloseWindow may still veto it.
    Close(false);
}

void MainFrame::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Returning without Skip consumes the key, so neither the focused control nor the menu
    // accelerator acts on it a second time. Ctrl+Shift+N fails the exact modifier test and travels
    // on to the New file item.
    if (OnlyCommand(event) && (key == 'I' || key == 'i')) {
        OnQuickThought();
        return;
    }
    if (OnlyCommand(event) && (key == 'N' || key == 'n')) {
        OnNewAgentRequested(false);
        return;
    }
    // Control+Tab cycles the tabs, unless a terminal has the focus: then the
    // key is the terminal's.
    if (key == WXK_TAB && event.ControlDown() && !event.AltDown() && !event.MetaDown() && tabs_ &&
        tabs_->IsShownOnScreen() && !FocusedTerminal()) {
        // Shift reverses the direction: Ctrl+Tab passes 1, Ctrl+Shift+Tab passes -1. When no tab
        // could be selected, the key falls through to normal handling.
        if (tabs_->SelectRelative(event.ShiftDown() ? -1 : 1)) return;
    }
    event.Skip();
}

void MainFrame::OnCloseWindow(wxCloseEvent& event) {
    // Each editor with unsaved edits asks (a close that cannot be vetoed
    // never asks). Agent sessions are never stopped by closing the window:
    // the destructor detaches their terminals and the next start attaches
    // them again.
    if (event.CanVeto() && tabs_ && !tabs_->ConfirmCloseEditors()) {
        // Returning without Skip keeps wx's default close handler from running, and that handler
        // is what destroys the frame.
        event.Veto();
        return;
    }
    // Hands over to the default handler, which destroys the frame and so leads to the destructor.
    event.Skip();
}

}  // namespace ui
