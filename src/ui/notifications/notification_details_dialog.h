#pragma once

// The whole text of one notification in a small modal dialog: kind icon,
// title, the message in a scrolled area and "Close". Opened only by the
// notification center.

#include <type_traits>

#include <wx/weakref.h>

#include "notifications/model/notification.h"
#include "ui/animator.h"
#include "ui/modal_dialog.h"

namespace ui {

class NotificationCenter;

class NotificationDetailsDialog : public ModalDialog {
public:
    NotificationDetailsDialog(wxWindow* parent, const notifications::model::Notification& notification,
                              NotificationCenter* center);
    ~NotificationDetailsDialog() override;

    // Fades out first when it faded in; calls during the fade-out are ignored.
    void EndModal(int code) override;

    // The area that scrolls the message.
    wxWindow* MessageArea() const { return scrolled_; }

private:
    animation::Animator animator_;
    unsigned char opacity_ = 255;
    bool fadedIn_ = false;
    bool closing_ = false;
    // The center that opened it; null once the center is gone.
    wxWeakRef<wxWindow> center_;
    notifications::model::Notification notification_;
    wxWindow* scrolled_ = nullptr;
};

}  // namespace ui
