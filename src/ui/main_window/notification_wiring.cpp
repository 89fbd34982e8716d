/*
 * Carries notifications to the bell in the header and turns database and scan troubles into
 * notifications or sidebar text. Deliver pushes at once when the center is ready and nothing
 * waits; otherwise the notification joins held_, which PushHeld empties from the deferred call
 * made by Attach. The workspace functions read the repository's open state and fault: one
 * publishes it, one words the reason, one rewrites the sidebar hint.
 */
#include "ui/main_window/notification_wiring.h"

#include <memory>
#include <set>

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "notifications/application/notification_service.h"
#include "projects/application/file_scanner.h"
#include "projects/model/project_repository.h"
#include "projects/model/tree_node.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/main_window/header_gradient.h"
#include "ui/tree/sidebar.h"

namespace ui::main_window {

using notifications::model::Notification;

namespace {

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace

void NotificationRouting::Deliver(const Notification& notification) {
    // The weak reference turns null when the center is destroyed, so notifications that arrive
    // between two centers are held without anyone having to detach.
    NotificationCenter* center = center_.get();
    // The queue must be empty too: a notification published while PushHeld still has entries left
    // goes behind them instead of overtaking them.
    if (center && ready_ && held_.empty()) {
        center->Push(notification);
        return;
    }
    held_.push_back(notification);
    // The new entry goes in before the trim, so a full queue loses its oldest notification and
    // keeps the latest.
    if (held_.size() > kMaxHeld) held_.pop_front();
}

void NotificationRouting::Attach(NotificationCenter* center) {
    center_ = center;
    ready_ = false;
    if (!center) return;
    // The call is queued on the center, so destroying the center first discards it and what is
    // held stays for the next one. The lambda uses this object, which therefore has to exist when
    // the call runs.
    center->CallAfter([this] {
        ready_ = true;
        PushHeld();
    });
}

void NotificationRouting::PushHeld() {
    // The center is looked up again on each turn because a push could end its life. The entry
    // leaves the queue before it is pushed, so a Deliver made from within Push can change held_
    // without harm to it.
    while (NotificationCenter* center = center_.get()) {
        if (held_.empty()) return;
        Notification next = std::move(held_.front());
        held_.pop_front();
        center->Push(next);
    }
}

NotificationCenter* AddNotificationCenter(wxPanel* headerActions, wxSizer* row, const wxString& historyPath,
                                          wxWindow* surface) {
    auto* center = new NotificationCenter(headerActions, historyPath);
    // The painter keeps `surface` as a plain pointer, so that window must exist for as long as the
    // center paints.
    center->SetBackgroundPainter([center, surface](wxDC& dc) { PaintHeaderBandBehind(dc, center, surface); });
    row->Add(center, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 10);
    return center;
}

void ReportWorkspaceFault(const projects::model::ProjectRepository& repository, const std::string& openedPath,
                          notifications::application::NotificationService& notifications) {
    // Both tests are needed: a database can be open and still carry an error, which is the second
    // message below.
    if (repository.IsOpen() && repository.OpenError().empty()) return;
    // The path the window tried comes first, then the repository's own, then a bare file name, so
    // the message always names some file.
    std::string path = openedPath.empty() ? repository.DatabasePath() : openedPath;
    if (path.empty()) path = "state.db";
    const std::string reason = Utf8(WorkspaceFaultReason(repository));
    if (!repository.IsOpen()) {
        notifications.Publish(Notification::Error(
            Utf8(shared::Tr("Workspace could not be loaded")),
            Utf8(wxString::Format(shared::Tr("Brisquel could not open %s (%s). Projects and agents are not listed or "
                                             "saved until this is fixed; the file was left unchanged."),
                                  wxString::FromUTF8(path), wxString::FromUTF8(reason)))));
        return;
    }
    notifications.Publish(Notification::Error(
        Utf8(shared::Tr("Workspace may be incomplete")),
        Utf8(wxString::Format(shared::Tr("Brisquel opened %s but could not update it (%s). Some projects or agents "
                                         "may be missing, and changes may not be saved."),
                              wxString::FromUTF8(path), wxString::FromUTF8(reason)))));
}

wxString WorkspaceFaultReason(const projects::model::ProjectRepository& repository) {
    using Fault = projects::model::ProjectRepository::Fault;
    switch (repository.OpenFault()) {
        case Fault::Newer: return shared::Tr("made by a newer Brisquel");
        case Fault::Shape:
            return wxString::Format(shared::Tr("its %s table has another shape"),
                                    wxString::FromUTF8(repository.FaultTable()));
        case Fault::Busy: return shared::Tr("another program is using it");
        case Fault::None:
        case Fault::Failed: break;
    }
    // None and Failed have no wording of their own and end here, with the repository's error text
    // or a fixed phrase if that is empty.
    return repository.OpenError().empty() ? wxString("unknown error") : wxString::FromUTF8(repository.OpenError());
}

void ShowWorkspaceFault(const projects::model::ProjectRepository& repository, Sidebar& sidebar) {
    if (!sidebar.emptyHint) return;
    for (wxWindow* child : sidebar.emptyHint->GetChildren()) {
        // Only the first static text among the children is treated as the hint; the function
        // returns after handling it.
        auto* hint = dynamic_cast<wxStaticText*>(child);
        if (!hint) continue;
        if (repository.IsOpen()) {
            // A database that opened late takes the fault back.
            if (hint->GetName() != "workspace-load-fault") return;
            // The window name marks that the fault text is showing. Resetting it makes later calls
            // with an open database leave the hint alone.
            hint->SetLabel(shared::Tr("No project selected"));
            hint->SetName(wxStaticTextNameStr);
            hint->SetForegroundColour(shared::currentTheme.dimText);
        } else {
            hint->SetLabel(shared::Tr("Workspace could not be loaded"));
            hint->SetName("workspace-load-fault");
            hint->SetForegroundColour(shared::currentTheme.Role(28));
        }
        // The new label may have another width, so the hint is placed again.
        sidebar.emptyHint->Layout();
        return;
    }
}

std::function<void(projects::model::TreeNode*)> WarnPartialScan(
    notifications::application::NotificationService& notifications) {
    // One project service scans a project once and keeps the result; its
    // tree may be filled from it again, which is no new scan.
    auto warned = std::make_shared<std::set<std::string>>();
    // Copies of the returned function share one set through the shared pointer, so they warn once
    // per path between them. The notification service is held by reference and must outlive them
    // all.
    return [&notifications, warned](projects::model::TreeNode* project) {
        if (!project || !warned->insert(project->path).second) return;
        notifications.Publish(Notification::Warning(
            Utf8(shared::Tr("Project files partly listed")),
            Utf8(wxString::Format(shared::Tr("%s holds more files than Brisquel lists; only the first %zu entries "
                                             "are shown."),
                                  wxString::FromUTF8(project->path),
                                  projects::application::FileScanner::kDefaultMaxEntries))));
    };
}

}  // namespace ui::main_window
