#pragma once

// The one dialog that describes an SSH target: registering or editing a saved
// device (registry mode) or attaching an agent to a server (connect mode).
// Nearby devices come from local discovery; a stored password is looked up
// and saved through credential tasks, so the window never waits on the
// keyring.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/bmpbndl.h>
#include <wx/timer.h>
#include <wx/vlbox.h>

#include "agents/domain/agent.h"
#include "terminal/application/hardware_credential_store.h"
#include "terminal/application/hardware_discovery.h"
#include "terminal/model/hardware_device.h"
#include "ui/animator.h"
#include "ui/modal_dialog.h"

class wxScrolledWindow;
class wxPanel;
class wxStaticText;

namespace terminal::application {
struct SshPassword;
}

namespace ui {

class FormCheckBox;
class FormChoice;
class FormTextCtrl;
class ModernButton;

// The nearby-devices list: one 40-px row per device with its icon.
class HardwareDeviceList : public wxVListBox {
public:
    struct Row {
        wxString text;
        bool raspberry_pi = false;
    };
    explicit HardwareDeviceList(wxWindow* parent);
    void Clear();
    void Add(Row row);
    const std::vector<Row>& Rows() const { return rows_; }

protected:
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
    wxCoord OnMeasureItem(size_t n) const override;
    void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const override;

private:
    std::vector<Row> rows_;
    wxBitmapBundle icons_[2];
};

class HardwareDialog : public ModalDialog {
public:
    // A null store means the system keyring.
    HardwareDialog(wxWindow* parent, const agents::domain::Agent& agent, bool discoverOnOpen, bool registry,
                   std::shared_ptr<terminal::application::HardwareCredentialStore> store);
    ~HardwareDialog() override;

    // The agent with the form applied; reads the controls only.
    agents::domain::Agent Result() const;
    // The one-shot password of the first login, or null; clears the field.
    std::unique_ptr<terminal::application::SshPassword> TakePassword();
    // The typed host is a board that discovery recognised.
    bool IsRaspberryPi() const;
    bool Validate() override;

    // Asked with the form's result when a valid form is about to be submitted,
    // before a password is saved or the dialog ends; false keeps the dialog
    // open as it is.
    std::function<bool(const agents::domain::Agent& result)> confirmSubmit;

    // Read-outs for tests.
    wxStaticText* Status() const { return status_; }
    wxStaticText* NearbyTitle() const { return nearbyTitle_; }
    HardwareDeviceList* Nearby() const { return nearby_; }
    ModernButton* SubmitButton() const { return submit_; }
    ModernButton* DiscoverButton() const { return discoverButton_; }
    ModernButton* OptionsButton() const { return optionsButton_; }
    FormCheckBox* SaveCheck() const { return saveCheck_; }
    bool HasTaskInFlight() const { return static_cast<bool>(task_); }
    bool PasswordFromStore() const { return passwordFromStore_; }
    const wxTimer& DiscoveryTimer() const { return discoveryTimer_; }

private:
    void BuildForm();
    void UpdateAuthentication();
    void Discover();
    void UpdateDiscovery();
    void UpdateCredentials();
    void ToggleOptions();
    void ApplyOptionsProgress(float p, int from, int to, int startHeight, int targetHeight);
    void Submit();
    void ShowStatus(const wxString& text);
    void FitPortField();
    void StartLookup(const terminal::model::HardwareConnection& connection, const std::string& key);
    void ClearPassword();
    bool PasswordSignIn() const;
    wxString SubmitLabel() const;

    agents::domain::Agent agent_;
    bool registry_ = false;
    FormTextCtrl* nameField_ = nullptr;
    std::shared_ptr<terminal::application::HardwareCredentialStore> store_;
    std::shared_ptr<terminal::application::CredentialTask> task_;
    wxTimer credentialsTimer_;
    std::string loadedKey_;
    std::string pendingKey_;
    bool saving_ = false;
    bool passwordFromStore_ = false;
    bool submitPending_ = false;
    wxScrolledWindow* scroll_ = nullptr;
    ModernButton* submit_ = nullptr;
    FormCheckBox* saveCheck_ = nullptr;
    terminal::application::HardwareDiscovery discovery_;
    wxTimer discoveryTimer_;
    animation::Animator animator_;
    HardwareDeviceList* nearby_ = nullptr;
    bool refilling_ = false;
    wxStaticText* nearbyTitle_ = nullptr;
    wxStaticText* status_ = nullptr;
    ModernButton* discoverButton_ = nullptr;
    ModernButton* optionsButton_ = nullptr;
    wxPanel* optionsPanel_ = nullptr;
    wxPanel* optionsContent_ = nullptr;
    bool optionsExpanded_ = false;
    int optionsHeight_ = 0;
    int optionsAnimation_ = -1;
    int maximumHeight_ = 0;
    FormTextCtrl* host_ = nullptr;
    FormTextCtrl* username_ = nullptr;
    FormTextCtrl* port_ = nullptr;
    FormChoice* signIn_ = nullptr;
    FormTextCtrl* password_ = nullptr;
    wxPanel* identityPanel_ = nullptr;
    wxPanel* secretPanel_ = nullptr;
    wxStaticText* secretLabel_ = nullptr;
    FormTextCtrl* identity_ = nullptr;
    FormTextCtrl* remoteFolder_ = nullptr;
    FormTextCtrl* remoteCommand_ = nullptr;
    std::vector<terminal::model::HardwareDevice> devices_;
};

}  // namespace ui
