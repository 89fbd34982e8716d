/*
 * Asks the user for a name or folder, hands the path to the project service and publishes how it
 * ended. Input refused before anything is changed gets a message box, later outcomes get a
 * notification, and a cancelled dialog ends the command silently. Both commands take their window,
 * services and optional folder chooser from the context.
 */
#include "ui/main_window/project_flows.h"

#include "notifications/application/notification_service.h"
#include "notifications/model/notification.h"
#include "shared/language.h"
#include "ui/modal_dialog.h"
#include "ui/modal_text_entry_dialog.h"

#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <cerrno>

namespace ui {
namespace {

using notifications::model::Notification;

// Lets callers publish without testing for a service; with none in the context the notification is
// dropped.
void Publish(const ProjectFlowContext& context, const Notification& notification) {
    if (context.notifications) context.notifications->Publish(notification);
}

std::string Utf8(const wxString& text) { return text.utf8_string(); }

// Takes the untranslated texts and translates both here, so callers pass plain literals.
void ShowMessage(wxWindow* parent, const char* message, const char* title) {
    ModalMessageDialog box(parent, shared::Tr(message), shared::Tr(title), wxOK);
    box.ShowModal();
}

}  // namespace

wxString PromptForName(wxWindow* parent, const wxString& title, const wxString& prompt) {
    // Made once outside the loop, so a refused name brings back the same dialog and not a new one.
    ModalTextEntryDialog dialog(parent, prompt, title, wxString(), shared::Tr("OK"));
    while (true) {
        if (dialog.ShowModal() != wxID_OK) return wxString();
        wxString name = dialog.GetValue();
        // Cuts spaces at the end, then at the start: "  demo " gives "demo", and a name of spaces
        // alone becomes empty and is asked for again. An empty return therefore means cancel and
        // nothing else.
        name.Trim(true).Trim(false);
        if (!name.empty()) return name;
        ShowMessage(parent, "Enter a name before continuing.", "Name required");
    }
}

FolderChooser NativeFolderChooser(wxWindow* parent) {
    // The chooser keeps the parent as a plain pointer, so it may be called only while that window
    // exists.
    return [parent](const wxString& title, const wxString& start) -> std::optional<std::string> {
        wxDirDialog dialog(parent, title, start, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dialog.ShowModal() != wxID_OK) return std::nullopt;
        return Utf8(dialog.GetPath());
    };
}

void CreateNewProject(const ProjectFlowContext& context) {
    const wxString name = PromptForName(context.parent, shared::Tr("Create project"), shared::Tr("Project name"));
    if (name.empty()) return;
    // The name becomes one path component. "." and ".." would point at the chosen folder or its
    // parent, and a separator would point into another folder.
    if (name == "." || name == ".." || name.Contains("/") || name.Contains("\\")) {
        ShowMessage(context.parent, "Use a project name without path separators.", "Invalid project name");
        return;
    }
    const FolderChooser choose = context.choose_folder ? context.choose_folder : NativeFolderChooser(context.parent);
    const std::optional<std::string> parentFolder =
        choose(shared::Tr("Choose where to create the project"), wxGetHomeDir());
    if (!parentFolder) return;

    // Parent folder "/work" and name "demo" give "/work/demo".
    const std::string target = *parentFolder + "/" + Utf8(name);
    struct stat info {};
    // Only a directory is caught here. A regular file of that name passes this test, makes mkdir
    // fail and ends in the general error below.
    if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        ShowMessage(context.parent, "A folder with that project name already exists.", "Project not created");
        return;
    }
    // Starting from kFailed lets a failed mkdir share the error branch with a failed registration.
    // mkdir makes a single level, so the parent must exist, and the process umask narrows the 0777
    // mode.
    int result = projects::application::ProjectService::kFailed;
    if (::mkdir(target.c_str(), 0777) == 0 && context.projects) result = context.projects->AddProject(target);
    // Anything but kAdded counts as an error here, kAlreadyPresent included, since the folder was
    // only just made.
    if (result != projects::application::ProjectService::kAdded) {
        Publish(context, Notification::Error(
                             Utf8(shared::Tr("Project not created")),
                             Utf8(shared::Tr("The project folder or local workspace record could not be created."))));
        return;
    }
    Publish(context, Notification::Success(Utf8(shared::Tr("Project created")),
                                           Utf8(wxString::Format(shared::Tr("Created and saved \"%s\"."), name))));
}

void AddExistingProject(const ProjectFlowContext& context) {
    using projects::application::ProjectService;
    if (!context.projects) return;
    const FolderChooser choose = context.choose_folder ? context.choose_folder : NativeFolderChooser(context.parent);
    // The service decides when to call the chooser; a dismissed dialog gives it nullopt. The
    // lambda borrows the local `choose`, which lives until this function returns.
    const int result = context.projects->AddProjectFromDialog(
        [&choose] { return choose(shared::Tr("Add project folder"), wxGetHomeDir()); });
    switch (result) {
        case ProjectService::kCancelled: return;
        case ProjectService::kAlreadyPresent:
            Publish(context, Notification::Info(Utf8(shared::Tr("Project already in workspace")),
                                                Utf8(shared::Tr("Selected the existing project."))));
            return;
        case ProjectService::kFailed:
            Publish(context,
                    Notification::Error(Utf8(shared::Tr("Project not added")),
                                        Utf8(shared::Tr("Check that the folder exists and workspace storage is "
                                                        "writable, then try again."))));
            return;
        // Takes kAdded and any code not named above as success, so a new failure code needs a case
        // of its own.
        default:
            Publish(context, Notification::Success(Utf8(shared::Tr("Project added")),
                                                   Utf8(shared::Tr("New project folder added to workspace."))));
    }
}

}  // namespace ui
