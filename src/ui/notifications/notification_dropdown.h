#pragma once

// The popup under the bell. It only forwards to the center, which owns the
// list state and paints the popup's one child, the list panel.

#include <wx/popupwin.h>

namespace ui {

class NotificationCenter;

class NotificationDropdown : public wxPopupTransientWindow {
public:
    // Two-step: the transparent background style must be set before Create.
    explicit NotificationDropdown(NotificationCenter* bell);
    ~NotificationDropdown() override;

    // A press on the bell while open closes the popup here, so the bell's
    // own click does not open it again at once.
    bool ProcessLeftDown(wxMouseEvent& event) override;
    void OnDismiss() override;

private:
    NotificationCenter* bell_;
};

}  // namespace ui
