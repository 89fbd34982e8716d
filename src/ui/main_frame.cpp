#include "ui/main_frame.h"

#include <cstdio>

#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "notifications/application/notification_service.h"
#include "projects/model/project_repository.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/animator.h"
#include "ui/app_icons.h"
#include "ui/main_window/window_size.h"

namespace ui {
namespace {

// The command modifier alone (Control on GTK), no Shift, Alt or Meta.
bool OnlyCommand(const wxKeyEvent& event) { return event.GetModifiers() == wxMOD_CMD; }

}  // namespace

MainFrame::MainFrame(std::unique_ptr<projects::model::ProjectRepository> repository)
    : wxFrame(nullptr, wxID_ANY, "Brisquel", wxDefaultPosition, wxSize(1620, 1020), wxDEFAULT_FRAME_STYLE,
              "brisquel-main") {
    if (!repository) notificationHistoryPath_ = wxFileName::GetHomeDir() + "/.tamberlode/notifications.db";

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
    Bind(wxEVT_CHAR_HOOK, &MainFrame::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnCloseWindow, this);

    if (repository) {
        repository_ = std::move(repository);
    } else {
        const wxString folder = wxFileName::GetHomeDir() + wxFileName::GetPathSeparator() + ".tamberlode";
        if (!wxFileName::DirExists(folder)) wxFileName::Mkdir(folder, 0777);
        const wxString path = folder + wxFileName::GetPathSeparator() + "state.db";
        repository_ = std::make_unique<projects::model::ProjectRepository>(std::string(path.utf8_str()));
        if (!repository_->IsOpen()) std::fprintf(stderr, "[db] could not open %s\n", path.utf8_str().data());
    }

    notifications_ = std::make_unique<notifications::application::NotificationService>();
    // The center does not exist yet: notifications published before it does
    // are dropped.
    notifications_->Subscribe([this](const notifications::model::Notification& n) { Notify(n); });
    animator_ = std::make_unique<animation::Animator>(this);

    ShowMain();
    ShowWelcome();
    RestoreSessions();
}

MainFrame::~MainFrame() {
    if (animator_) animator_->StopAll();
    // The subscription above captures this window: the service goes first.
    notifications_.reset();
    animator_.reset();
    repository_.reset();
}

void MainFrame::BuildMenus() {
    auto* file = new wxMenu;
    newAgentId_ = wxWindow::NewControlId();
    quickIdeaId_ = wxWindow::NewControlId();
    file->Append(newAgentId_, shared::Tr("New agent") + "\tCtrl+N", wxString());
    file->Append(quickIdeaId_, shared::Tr("Quick idea") + "\tCtrl+I", wxString());
    file->AppendSeparator();
    file->Append(wxID_NEW, shared::Tr("&New file\tCtrl+Shift+N"), wxString());
    file->Append(wxID_OPEN, shared::Tr("&Open file…\tCtrl+O"), wxString());
    file->Append(wxID_SAVE, shared::Tr("&Save\tCtrl+S"), wxString());
    file->Append(wxID_SAVEAS, shared::Tr("Save &as…\tCtrl+Shift+S"), wxString());
    file->AppendSeparator();
    file->Append(wxID_CLOSE, shared::Tr("&Close\tCtrl+W"), wxString());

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

    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnNewAgentRequested(false); }, newAgentId_);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnQuickThought(); }, quickIdeaId_);
    for (int id : {wxID_NEW, wxID_OPEN, wxID_SAVE, wxID_SAVEAS, wxID_FIND})
        Bind(wxEVT_MENU, &MainFrame::OnDocumentCommand, this, id);
    for (int id : {wxID_UNDO, wxID_REDO, wxID_CUT}) Bind(wxEVT_MENU, &MainFrame::OnEditorCommand, this, id);
    Bind(wxEVT_MENU, &MainFrame::OnClose, this, wxID_CLOSE);
    Bind(wxEVT_MENU, &MainFrame::OnCopy, this, wxID_COPY);
    Bind(wxEVT_MENU, &MainFrame::OnPaste, this, wxID_PASTE);
    Bind(wxEVT_MENU, &MainFrame::OnSelectAll, this, wxID_SELECTALL);
    Bind(wxEVT_MENU, &MainFrame::OnSettings, this, wxID_PREFERENCES);
}

void MainFrame::ShowMain() {
    if (content_) return;
    const shared::Theme& theme = shared::currentTheme;
    content_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL,
                           "main-content");
    content_->SetBackgroundColour(theme.windowBackground);
    content_->SetForegroundColour(theme.text);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(content_, 1, wxEXPAND);
    SetSizer(frameSizer);
}

void MainFrame::ShowWelcome() {
    if (!content_ || content_->GetSizer()) return;
    const shared::Theme& theme = shared::currentTheme;
    auto* title = new wxStaticText(content_, wxID_ANY, shared::Tr("Get started with Brisquel"), wxDefaultPosition,
                                   wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "welcome-title");
    title->SetFont(shared::MakeUIFont(20, wxFONTWEIGHT_BOLD, false));
    title->SetForegroundColour(theme.text);
    auto* subtitle = new wxStaticText(content_, wxID_ANY, shared::Tr("Your agents, working in harmony."),
                                      wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "welcome-subtitle");
    subtitle->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    subtitle->SetForegroundColour(theme.dimText);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddStretchSpacer(1);
    column->Add(title, 0, wxALIGN_CENTRE_HORIZONTAL);
    column->Add(subtitle, 0, wxALIGN_CENTRE_HORIZONTAL | wxTOP, 8);
    column->AddStretchSpacer(1);
    content_->SetSizer(column);
    Layout();
}

// Saved sessions are re-attached into terminal tabs; until the window has
// terminal tabs there is nothing to attach into and every row stays saved.
void MainFrame::RestoreSessions() {}

void MainFrame::OnNewAgentRequested(bool) {}
void MainFrame::OnQuickThought() {}

void MainFrame::Notify(const notifications::model::Notification&) {
    // The notification center is not part of this window yet.
}

void MainFrame::OnDocumentCommand(wxCommandEvent&) {
    // Documents open in the terminal tabs' code editor, which this window
    // does not have yet.
    ShowMain();
}

void MainFrame::OnEditorCommand(wxCommandEvent& event) {
    // No code editor yet: the focused control handles undo, redo and cut.
    event.Skip();
}

void MainFrame::OnCopy(wxCommandEvent& event) { event.Skip(); }
void MainFrame::OnPaste(wxCommandEvent& event) { event.Skip(); }
void MainFrame::OnSelectAll(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSettings(wxCommandEvent&) {
    // The Settings dialog opens here once it exists; at most one is shown,
    // a second request raises it.
    if (wxDialog* dialog = settingsDialog_.get()) {
        dialog->Show();
        dialog->Raise();
    }
}

void MainFrame::OnClose(wxCommandEvent&) {
    // Without terminal tabs there is no current tab to close: close the window.
    Close(false);
}

void MainFrame::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (OnlyCommand(event) && (key == 'I' || key == 'i')) {
        OnQuickThought();
        return;
    }
    if (OnlyCommand(event) && (key == 'N' || key == 'n')) {
        OnNewAgentRequested(false);
        return;
    }
    // Control+Tab cycles terminal tabs once the window has them.
    event.Skip();
}

void MainFrame::OnCloseWindow(wxCloseEvent& event) {
    // Unsaved editors would be asked here; agent sessions are never stopped
    // by closing the window.
    event.Skip();
}

}  // namespace ui
