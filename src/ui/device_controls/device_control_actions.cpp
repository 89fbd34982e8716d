// What each control of the device controls does: the agent request it
// sends (elevated ones only after the administrator-password prompt), the
// confirmation asked first and the terminals it opens on the device.

#include "ui/device_controls/device_controls.h"

#include "shared/language.h"
#include "terminal/application/device_control.h"
#include "ui/device_controls/device_control_replies.h"
#include "ui/device_controls/device_dialog.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

#include <wx/menu.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

namespace ui {

using namespace device_replies;

// SelectedTool uses the list selection as an index into this table, so the list must show the rows
// in the same order. A row holds the label to translate, the executable to look for, the package
// to install and the command to run; package and executable can differ, as with dig from dnsutils.
// The static vector lives until exit, which keeps pointers into it valid.
std::vector<DeviceControls::Tool> const& DeviceControls::Tools() {
    static const std::vector<Tool> tools = {
        {"Process monitor", "htop", "htop", "htop"},
        {"Disk usage", "ncdu", "ncdu", "ncdu ~"},
        {"File manager", "mc", "mc", "mc"},
        {"Persistent terminal", "tmux", "tmux", "tmux new-session -A -s brisquel"},
        {"Network menu", "nmtui", "network-manager", "sudo nmtui"},
        {"Bluetooth console / pairing", "bluetoothctl", "bluez", "bluetoothctl"},
        {"System logs", "journalctl", "systemd", "journalctl -f"},
        {"Network addresses", "ip", "iproute2", "ip -brief address"},
        {"Listening ports", "ss", "iproute2", "ss -tulpn"},
        {"USB devices", "lsusb", "usbutils", "lsusb"},
        {"Storage devices", "lsblk", "util-linux", "lsblk -o NAME,SIZE,FSTYPE,MOUNTPOINTS"},
        {"Radio switches", "rfkill", "rfkill", "rfkill list"},
        {"Text editor", "nano", "nano", "nano"},
        {"Wi-Fi link details", "iw", "iw", "iw dev"},
        {"Python console", "python3", "python3", "python3"},
        {"Wi-Fi form support", "python3-dbus", "python3-dbus",
         "python3 -c 'import dbus; print(\"D-Bus support available\")'"},
        {"Git", "git", "git", "git --help"},
        {"HTTP requests", "curl", "curl", "curl --help"},
        {"File synchronization", "rsync", "rsync", "rsync --help"},
        {"DNS lookup", "dig", "dnsutils", "dig"},
    };
    return tools;
}

ModernButton* DeviceControls::Button(wxWindow* parent, wxSizer* sizer, wxString const& label,
                                     std::function<void()> onClick) {
    ModernButton* button = ControlButton(parent, label, std::move(onClick), wxID_ANY);
    sizer->Add(button, 0, wxRIGHT, 4);
    return button;
}

// Appends the button to actions_, whose positions ForwardClick, overflow_ and ToolPrimary refer
// to, so the order of the calls matters.
ModernButton* DeviceControls::AddAction(wxSizer* sizer, wxString const& label, std::function<void()> onClick) {
    ModernButton* button = Button(page_, sizer, label, std::move(onClick));
    button->SetMinSize(wxSize(0, 44));
    // Button added the item with a 4-pixel right margin; this replaces it with stretching and 8
    // pixels below.
    if (wxSizerItem* item = sizer->GetItem(button)) {
        item->SetFlag(wxEXPAND | wxBOTTOM);
        item->SetBorder(8);
    }
    actions_.push_back(button);
    return button;
}

// Sends a click event to the button's own handlers and runs them before returning, so callers
// needn't know what the button does. An index past the end is ignored.
void DeviceControls::ForwardClick(std::size_t index) {
    if (index >= actions_.size()) return;
    ModernButton* button = actions_[index];
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// Offers the buttons listed in overflow_ as menu entries with their current label and enabled
// state. An entry captures the index, not the button, and ForwardClick checks it again when
// chosen. The menu can live on the stack because PopupMenu returns only after it has closed.
void DeviceControls::MoreActions() {
    wxMenu menu;
    for (std::size_t index : overflow_) {
        if (index >= actions_.size()) continue;
        const int id = wxWindow::NewControlId();
        wxMenuItem* item = menu.Append(id, actions_[index]->GetLabel());
        item->Enable(actions_[index]->IsEnabled());
        menu.Bind(
            wxEVT_MENU, [this, index](wxCommandEvent&) { ForwardClick(index); }, id);
    }
    const wxPoint corner = ScreenToClient(more_->ClientToScreen(wxPoint(0, more_->GetSize().y)));
    PopupMenu(&menu, corner);
}

// Only wxID_OK counts as consent; any other result is a refusal.
bool DeviceControls::Confirm(wxString const& title, wxString const& message, wxString const& label) {
    DeviceDialog dialog(this, title, message);
    return dialog.ShowAction(label, nullptr, true) == wxID_OK;
}

void DeviceControls::ShowNotice(wxString const& title, wxString const& message) {
    DeviceDialog dialog(this, title, message);
    dialog.ShowAction(shared::Tr("Close"), nullptr, false);
}

// Wi-Fi sends its own request only once a status has arrived, and Bluetooth also needs the section
// to be available; otherwise both fall through to a plain refresh. Read-only Wi-Fi still lists
// networks but asks for no scan. Tools forgets its status on each call, while the last branch does
// so only if the section is unavailable.
void DeviceControls::ScanOrRefresh() {
    if (section_ == "Bluetooth" && statusReceived_ && SectionAvailable()) {
        Submit({{"action", "bluetooth_scan"}}, false);
    } else if (section_ == "Wi-Fi" && statusReceived_) {
        Submit({{"action", "wifi_list"}, {"scan", !readOnlyWifi_}, {"read_only", readOnlyWifi_}}, false);
    } else if (section_ == "Tools") {
        statusReceived_ = false;
        RefreshData(true);
    } else {
        if (!SectionAvailable()) statusReceived_ = false;
        RefreshData(true);
    }
}

void DeviceControls::ConnectWifi() {
    const boost::json::object* selected = Selected();
    if (!selected) return;
    // Copied because the dialogs below run an event loop, during which the data behind the pointer
    // may change.
    const boost::json::object network = *selected;
    // Tested before the security type, so an active enterprise network can still be disconnected.
    if (Flag(network, "active")) {
        if (Confirm(shared::Tr("Disconnect Wi-Fi"),
                    shared::Tr("Disconnect this Wi-Fi network? This may close your SSH session."),
                    shared::Tr("Disconnect")))
            Submit({{"action", "wifi_disconnect"}, {"interface", Text(network, "interface")}}, true);
        return;
    }
    const std::string security = Text(network, "security");
    // Either match is enough: a security text such as "WPA2 802.1X" ends here, before a password
    // is asked for.
    if (security.find("802.1X") != std::string::npos || security.find("EAP") != std::string::npos) {
        ShowNotice(shared::Tr("Enterprise Wi-Fi"),
                   shared::Tr("Enterprise Wi-Fi needs identity and certificate settings. Use the Network menu under "
                              "Tools."));
        return;
    }
    wxWeakRef<DeviceControls> self(this);
    DeviceDialog dialog(this, Utf8(Text(network, "ssid")),
                        shared::Tr("Enter the Wi-Fi password, or leave empty for an open or saved network. Switching "
                                   "networks may disconnect SSH."));
    wxTextCtrl* field = dialog.AddField(shared::Tr("Password"), wxString(), wxString(), wxTE_PASSWORD);
    const int answer = dialog.ShowAction(shared::Tr("Connect"), field, true);
    // The control may be destroyed while the dialog is open, so self is checked before going on to
    // Submit.
    if (answer != wxID_OK || !self) {
        field->Clear();
        return;
    }
    boost::json::object request{
        {"action", "wifi_connect"}, {"ssid", Text(network, "ssid")}, {"interface", Text(network, "interface")}};
    PutSecret(request, "password", field->GetValue());
    // The field is cleared on both paths, here only after PutSecret has been given its value.
    field->Clear();
    Submit(std::move(request), true);
}

void DeviceControls::BluetoothAction(std::string const& operation) {
    if (operation == "pair" &&
        !Confirm(shared::Tr("Pair Bluetooth device"),
                 shared::Tr("Pair with this device? PIN and passkey entry are not supported here yet."),
                 shared::Tr("Pair")))
        return;
    // Looked up after the confirmation, so the pointer isn't held while a dialog runs. The
    // selection at this moment is the one acted on.
    const boost::json::object* device = Selected();
    if (!device) return;
    // pair_first is true only when connecting to an unpaired device; "pair" itself sends false.
    // The "info" query has its own action name and passes false to Submit.
    boost::json::object request{{"action", operation == "info" ? "bluetooth_info" : "bluetooth_action"},
                                {"operation", operation},
                                {"device", Text(*device, "id")},
                                {"pair_first", operation == "connect" && !Flag(*device, "paired")}};
    Submit(std::move(request), operation != "info");
}

// Reading logs skips the confirmation; other operations ask first, with the service name as title
// and the operation as button label. The name is copied before the dialog, so the selected object
// isn't used afterwards.
void DeviceControls::ServiceAction(std::string const& operation) {
    const boost::json::object* service = Selected();
    if (!service) return;
    const std::string name = Text(*service, "name");
    if (operation != "logs") {
        if (!Confirm(Utf8(name), shared::Tr("Changing a network or SSH service can disconnect this session."),
                     Capitalised(shared::Tr(operation.c_str()))))
            return;
    }
    boost::json::object request{
        {"action", operation == "logs" ? "service_logs" : "service_action"}, {"unit", name}, {"operation", operation}};
    Submit(std::move(request), operation != "logs");
}

void DeviceControls::CreateService() {
    // Read once, so the home directory offered in the form and the user sent with the request are
    // the same.
    const std::string user = control_->Connection().username;
    wxWeakRef<DeviceControls> self(this);
    DeviceDialog dialog(this, shared::Tr("New service"),
                        shared::Tr("Run an app in the background, now and at startup. Use absolute paths and a "
                                   "command without shell operators."));
    wxTextCtrl* name = dialog.AddField(shared::Tr("Name"), wxString(), "my-worker", 0);
    wxTextCtrl* command =
        dialog.AddField(shared::Tr("Command"), wxString(), "/usr/bin/python3 /home/system/app/main.py", 0);
    wxTextCtrl* directory =
        dialog.AddField(shared::Tr("Working directory"), "/home/" + Utf8(user), "/home/system/app", 0);
    const int answer = dialog.ShowAction(shared::Tr("Create service"), name, true);
    if (answer != wxID_OK || !self) return;
    Submit({{"action", "service_create"},
            {"name", Typed(name->GetValue())},
            {"command", Typed(command->GetValue())},
            {"directory", Typed(directory->GetValue())},
            {"user", user}},
           true);
}

// A missing list counts as no selection (-1). With 20 tools, 0 to 19 are valid and anything else
// gives nullptr, which callers must check.
DeviceControls::Tool const* DeviceControls::SelectedTool() const {
    const int selection = list_ ? list_->GetSelection() : -1;
    if (selection < 0 || static_cast<std::size_t>(selection) >= Tools().size()) return nullptr;
    return &Tools()[static_cast<std::size_t>(selection)];
}

void DeviceControls::ToolPrimary() {
    const Tool* selected = SelectedTool();
    if (!selected) return;
    Tool const& tool = *selected;
    // For a tool that isn't available, the click goes to the second button in actions_, so that
    // position has to keep its meaning.
    if (!Available(tool.executable)) {
        ForwardClick(1);
        return;
    }
    // Wrapping in std::string compares the text; two char pointers would compare addresses. An
    // available nmtui still isn't opened unless the status reports network_manager.
    if (std::string(tool.executable) == "nmtui" && !Flag(status_, "network_manager")) {
        connection_->SetLabel(shared::Tr("NetworkManager is not managing this device. Use network details first."));
        return;
    }
    OpenTerminal(shared::Tr(tool.label), tool.command);
}

void DeviceControls::InstallTool() {
    const Tool* tool = SelectedTool();
    if (!tool) return;
    const std::string package = tool->package;
    // This package gets only an explanation and never reaches the install command below.
    if (package == "network-manager") {
        ShowNotice(shared::Tr("Network setup"),
                   shared::Tr("NetworkManager needs a planned migration from the existing network configuration. Use "
                              "the SSH terminal to inspect Netplan before changing network managers."));
        return;
    }
    // The package name comes from the Tools table, not from typed text. In the command, && skips
    // the install if the update fails, and -- ends the options before the name.
    if (Confirm(Utf8(package),
                shared::Tr("Install this tool on the device? The terminal will show progress and ask for your "
                           "administrator password."),
                shared::Tr("Install")))
        OpenTerminal(shared::Tr("Install tool"), "sudo apt-get update && sudo apt-get install -- " + package);
}

}  // namespace ui
