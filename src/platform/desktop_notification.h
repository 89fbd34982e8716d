#pragma once

// One notification shown by the desktop's notification server through
// libnotify. wx's own notification registers no default action, so a server
// has nothing to report when the user clicks the notification itself.

#include <functional>
#include <memory>

#include <wx/string.h>

namespace platform {

class DesktopNotification {
public:
    enum class Icon { Information, Error };

    // `body` is plain text: it is escaped for servers that read markup.
    DesktopNotification(const wxString& title, const wxString& body, Icon icon);
    // Closes nothing: a shown notification stays until the server drops it.
    ~DesktopNotification();
    DesktopNotification(const DesktopNotification&) = delete;
    DesktopNotification& operator=(const DesktopNotification&) = delete;

    // Runs `action` on the GUI thread each time the user clicks the
    // notification (the server's default action, named `label` where a
    // server shows it). Set before Show.
    void SetClickAction(const wxString& label, std::function<void()> action);
    // False when no server accepted the notification.
    bool Show();
    // Takes the notification off the screen.
    void Close();

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace platform
