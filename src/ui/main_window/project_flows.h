#pragma once

// The main window's small project commands: asking for a name, creating a
// new project folder and adding an existing one, each reported through
// notifications.

#include "projects/application/project_service.h"

#include <wx/string.h>

#include <functional>
#include <optional>
#include <string>

class wxWindow;

namespace notifications::application {
class NotificationService;
}

namespace ui {

// Asks for one non-empty name; empty when the user cancelled.
wxString PromptForName(wxWindow* parent, const wxString& title, const wxString& prompt);

// Shows a folder chooser with `title` starting in `start`; nullopt when dismissed.
using FolderChooser = std::function<std::optional<std::string>(const wxString& title, const wxString& start)>;
// The platform's folder chooser.
FolderChooser NativeFolderChooser(wxWindow* parent);

struct ProjectFlowContext {
    wxWindow* parent = nullptr;
    projects::application::ProjectService* projects = nullptr;
    notifications::application::NotificationService* notifications = nullptr;  // null: nothing published
    FolderChooser choose_folder;  // empty: the platform's chooser
};

// Asks for a name and a parent folder, creates the project folder and
// registers it.
void CreateNewProject(const ProjectFlowContext& context);
// Registers an existing folder chosen by the user.
void AddExistingProject(const ProjectFlowContext& context);

}  // namespace ui
