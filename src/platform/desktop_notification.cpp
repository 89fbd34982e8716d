/*
 * Shows one desktop notification through libnotify and runs a callback when the user clicks it.
 * The constructor and SetClickAction only store UTF-8 text and the callback in Native. The first
 * Show starts libnotify if needed, escapes the body for servers that read markup, and builds the
 * native object; later Shows reuse it. Close and the destructor act on that object only if it
 * exists.
 */
#include "platform/desktop_notification.h"

#include <cstring>
#include <string>

#include <libnotify/notify.h>
#include <wx/app.h>

namespace platform {
namespace {

void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool EnsureInitialised() {
    if (notify_is_initted()) return true;
    // A server that is missing or refuses is the caller's to report, in its
    // own words.
    g_log_set_handler("libnotify", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), &Quiet,
                      nullptr);
    const wxString name = wxTheApp ? wxTheApp->GetAppDisplayName() : wxString("Brisquel");
    return notify_init(name.utf8_str());
}

// Servers that announce "body-markup" read the body as markup: an agent's
// name such as "<b>x</b>" or a link would be rendered, not shown.
bool ServerReadsMarkup() {
    // The list and its strings both belong to the caller, hence the full free below. A null list
    // skips the loop and counts as no markup.
    GList* capabilities = notify_get_server_caps();
    bool markup = false;
    for (GList* item = capabilities; item; item = item->next)
        markup = markup || std::strcmp(static_cast<const char*>(item->data), "body-markup") == 0;
    g_list_free_full(capabilities, g_free);
    return markup;
}

// `data` is the heap copy made in Show, not Native's own function; FreeAction deletes it when
// libnotify drops the action.
void RunAction(NotifyNotification*, char*, gpointer data) {
    const auto& action = *static_cast<std::function<void()>*>(data);
    if (action) action();
}

void FreeAction(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

struct DesktopNotification::Native {
    std::string title;
    std::string body;
    std::string icon;
    NotifyNotification* notification = nullptr;
    std::string actionLabel;
    std::function<void()> action;
};

DesktopNotification::DesktopNotification(const wxString& title, const wxString& body, Icon icon)
    : native_(std::make_unique<Native>()) {
    native_->title = title.utf8_string();
    native_->body = body.utf8_string();
    native_->icon = icon == Icon::Error ? "dialog-error" : "dialog-information";
}

DesktopNotification::~DesktopNotification() {
    if (native_->notification) g_object_unref(native_->notification);
}

// Show copies the label and action only while building the native object, so a call after that
// changes nothing on screen.
void DesktopNotification::SetClickAction(const wxString& label, std::function<void()> action) {
    native_->actionLabel = label.utf8_string();
    native_->action = std::move(action);
}

bool DesktopNotification::Show() {
    if (!EnsureInitialised()) return false;
    if (!native_->notification) {
        std::string body = native_->body;
        if (ServerReadsMarkup()) {
            // Returns a new string, which is copied and then freed: "R&D" becomes "R&amp;D".
            gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
            body = escaped;
            g_free(escaped);
        }
        native_->notification = notify_notification_new(native_->title.c_str(), body.c_str(), native_->icon.c_str());
        if (native_->action)
            notify_notification_add_action(native_->notification, "default", native_->actionLabel.c_str(), &RunAction,
                                           new std::function<void()>(native_->action), &FreeAction);
    }
    notify_notification_set_timeout(native_->notification, NOTIFY_EXPIRES_DEFAULT);
    GError* error = nullptr;
    const bool shown = notify_notification_show(native_->notification, &error);
    // The error's text is dropped; the caller learns of a failure from the result alone.
    if (error) g_error_free(error);
    return shown;
}

void DesktopNotification::Close() {
    if (!native_->notification) return;
    GError* error = nullptr;
    notify_notification_close(native_->notification, &error);
    if (error) g_error_free(error);
}

}  // namespace platform
