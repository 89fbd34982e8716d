#pragma once

#include <functional>
#include <memory>

#include <wx/panel.h>
#include <wx/timer.h>

#include "terminal/application/ssh_password.h"
#include "terminal/model/hardware_connection.h"

class wxStaticText;

namespace ui {

class FormTextCtrl;
class ModernButton;

// Covers an SSH terminal until the remote side is ready: the sign-in form
// (password or key), the "connecting" state, and the failure text of the
// last attempt. The password leaves it once, by unique ownership.
class SshLogin : public wxPanel {
public:
    explicit SshLogin(wxWindow* parent);
    ~SshLogin() override;

    bool Show(bool show = true) override;

    // Idle: the form for `connection`, with `message` as status (empty: none).
    void Configure(terminal::model::HardwareConnection const& connection, wxString const& message);
    // Busy while connecting; Escape cancels.
    void SetBusy(wxString const& message);
    void SetRaspberryPi(bool raspberryPi);
    bool IsBusy() const { return busy_; }

    std::function<void(std::unique_ptr<terminal::application::SshPassword>)> on_password;
    std::function<void()> on_cancel;

private:
    void Submit();
    void SetTitleText(wxString const& text);
    void SetStatus(wxString const& text, bool show);
    void PaintVisual();
    void Reveal();

    terminal::model::HardwareConnection connection_;
    wxPanel* visual_ = nullptr;
    wxStaticText* title_ = nullptr;
    wxStaticText* subtitle_ = nullptr;
    FormTextCtrl* password_ = nullptr;
    wxWindow* passwordFrame_ = nullptr;  // the rounded frame around password_
    wxStaticText* passwordLabel_ = nullptr;
    wxStaticText* status_ = nullptr;
    ModernButton* connect_ = nullptr;
    wxTimer timer_;
    bool busy_ = false;
    double phase_ = 0;
};

}  // namespace ui
