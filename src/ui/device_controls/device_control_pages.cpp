// The pages of the device controls: building a section's controls, showing
// a list reply, the selection summary and the enabling rules.

#include "ui/device_controls/device_controls.h"

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "terminal/application/device_control.h"
#include "ui/device_controls/device_control_replies.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace ui {

using namespace device_replies;

namespace {

// Builds the controls of one section at a time, fills them from a list reply and decides which can
// be used. BuildPage discards the old page and makes a new one, then replays the section's cached
// reply and stored error. ApplySnapshot turns a reply into items_ and list rows, with row i
// standing for items_[i]. UpdateEnabled derives labels, visibility and enabling from the
// connection, request, power and selection state, then has SelectionChanged write the summary.
// Actions are found by position in actions_, so AddAction order, index numbers and size checks
// must change together.
const char* const kServiceWords[] = {"start", "stop", "restart", "enable", "disable"};
// The order must match kSections in device_controls.cpp: the rail buttons are created from that
// table, and BuildPage pairs railButtons_[i] with entry i here to mark the current section.
const char* const kSectionNames[] = {"Wi-Fi", "Bluetooth", "Services", "Tools"};

bool Contains(std::string const& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Expects section_ to be set and the frame's rail, title, connection line and Cancel button to
// exist, because the closing UpdateEnabled touches them.
void DeviceControls::BuildPage() {
    page_->DestroyChildren();
    page_->SetSizer(nullptr);
    actions_.clear();
    overflow_.clear();
    items_.clear();
    // DestroyChildren has just deleted these controls, so the pointers are cleared before anything
    // can follow them. A section without a given control leaves its pointer null, which other
    // methods test for.
    hint_ = nullptr;
    powerStatus_ = nullptr;
    powerButton_ = nullptr;
    scanButton_ = nullptr;
    search_ = nullptr;
    list_ = nullptr;
    summary_ = nullptr;
    more_ = nullptr;
    details_ = nullptr;
    // This value comes from the last status reply and holds until a Wi-Fi list arrives;
    // ApplySnapshot then takes the list reply's own read_only flag.
    readOnlyWifi_ = section_ == "Wi-Fi" && !Flag(status_, "network_manager");
    // Power counts as unknown until a list reply tells it, and the power button stays disabled
    // until then.
    powerKnown_ = false;

    const bool wifi = section_ == "Wi-Fi";
    const bool bluetooth = section_ == "Bluetooth";
    const bool services = section_ == "Services";
    const bool tools = section_ == "Tools";
    title_->SetLabel(shared::Tr(section_.c_str()));
    const wxFont small = shared::MakeUIFont(10, wxFONTWEIGHT_NORMAL, false);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const char* hint = wifi        ? "Choose a network to connect."
                       : bluetooth ? "Scan, choose a device, then connect."
                       : services  ? "Choose a service to start, stop or restart."
                                   : "Choose a tool to run on this device.";
    hint_ =
        new wxStaticText(page_, wxID_ANY, shared::Tr(hint), wxDefaultPosition, wxDefaultSize, 0, "device-control-hint");
    hint_->SetFont(small);
    hint_->SetForegroundColour(shared::currentTheme.dimText);
    hint_->Wrap(280);
    sizer->Add(hint_, 0, wxEXPAND | wxBOTTOM, 16);

    if (wifi || bluetooth) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        powerStatus_ = new wxStaticText(page_, wxID_ANY, shared::Tr("Checking status…"), wxDefaultPosition,
                                        wxDefaultSize, 0, "device-control-power-status");
        powerStatus_->SetFont(small);
        row->Add(powerStatus_, 1, wxALIGN_CENTER_VERTICAL);
        // The numbers match the order of the AddAction calls below: 1 and 2 are Wi-Fi on and off,
        // 6 and 7 Bluetooth on and off. powered_ is read at the click, so the choice follows the
        // latest reply.
        powerButton_ = Button(page_, row, shared::Tr("Turn on"),
                              [this, wifi] { ForwardClick(wifi ? (powered_ ? 2 : 1) : (powered_ ? 7 : 6)); });
        powerButton_->SetName("device-control-power");
        sizer->Add(row, 0, wxEXPAND | wxBOTTOM, 12);
    }

    auto* scanRow = new wxBoxSizer(wxHORIZONTAL);
    scanButton_ = Button(page_, scanRow,
                         shared::Tr(wifi        ? "Scan for networks"
                                    : bluetooth ? "Scan for devices"
                                                : "Refresh"),
                         [this] { ScanOrRefresh(); });
    scanButton_->SetMinSize(wxSize(-1, 44));
    scanRow->GetItem(scanButton_)->SetProportion(1);

    if (services) {
        search_ = new FormTextCtrl(page_, wxID_ANY, searchText_);
        search_->SetName("device-control-search");
        search_->SetHint(shared::Tr("Find a service…"));
        search_->SetMinSize(wxSize(-1, 30));
        // Typing filters the cached reply again and sends no request. With nothing cached yet, the
        // text simply waits in the box until the next list reply is applied.
        search_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
            if (auto cached = cache_.find(section_); cached != cache_.end()) ApplySnapshot(cached->second.reply);
            UpdateEnabled();
        });
    }

    if (wifi || bluetooth) {
        list_ = new FormListBox(page_, wxID_ANY, wxDefaultPosition, wxSize(-1, 128));
        list_->SetMinSize(wxSize(0, 128));
    } else {
        list_ = new FormChoice(page_, wxID_ANY);
    }
    list_->SetName("device-control-selection");
    list_->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));

    summary_ = new wxStaticText(page_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE,
                                "device-control-summary");
    summary_->SetMinSize(wxSize(-1, 44));
    summary_->SetFont(small);

    if (tools) {
        // Rows follow the order of Tools(), and the "not installed" suffix is fixed when the row
        // is made. That is why a new status reply rebuilds this page instead of just updating it.
        for (Tool const& tool : Tools())
            list_->Append(shared::Tr(tool.label) +
                          (Available(tool.executable) ? wxString() : shared::Tr(" · not installed")));
        // The saved index can be -1 when nothing was selected, so it is raised to 0, the first
        // tool.
        list_->SetSelection(std::max(toolSelection_, 0));
    }

    // The order of these calls is a contract with the fixed indices in this method and in
    // UpdateEnabled. Inserting an action in the middle shifts the ones after it.
    auto* group = new wxBoxSizer(wxVERTICAL);
    if (wifi) {
        AddAction(group, shared::Tr("Connect…"), [this] { ConnectWifi(); });
        AddAction(group, shared::Tr("Turn on"), [this] {
            Submit({{"action", "wifi_power"}, {"enabled", true}}, true);
        });
        AddAction(group, shared::Tr("Turn off…"), [this] {
            if (Confirm(shared::Tr("Turn off Wi-Fi"), shared::Tr("Turning off Wi-Fi may disconnect this SSH session."),
                        shared::Tr("Turn off")))
                Submit({{"action", "wifi_power"}, {"enabled", false}}, true);
        });
        AddAction(group, shared::Tr("Network details in terminal"),
                  [this] { OpenTerminal("Network", "ip -brief address; networkctl status --no-pager"); });
    } else if (bluetooth) {
        AddAction(group, shared::Tr("Find nearby devices"), [this] { Submit({{"action", "bluetooth_scan"}}, false); });
        AddAction(group, shared::Tr("Details"), [this] { BluetoothAction("info"); });
        AddAction(group, shared::Tr("Pair…"), [this] { BluetoothAction("pair"); });
        AddAction(group, shared::Tr("Allow future connections"), [this] { BluetoothAction("trust"); });
        // The device's state is looked up at the click, so one button serves both ways and agrees
        // with the label UpdateEnabled gives it.
        AddAction(group, shared::Tr("Connect"), [this] {
            const boost::json::object* device = Selected();
            BluetoothAction(device && Flag(*device, "connected") ? "disconnect" : "connect");
        });
        AddAction(group, shared::Tr("Disconnect"), [this] { BluetoothAction("disconnect"); });
        AddAction(group, shared::Tr("Turn on"), [this] {
            Submit({{"action", "bluetooth_action"}, {"operation", "power"}, {"enabled", true}}, true);
        });
        AddAction(group, shared::Tr("Turn off"), [this] {
            Submit({{"action", "bluetooth_action"}, {"operation", "power"}, {"enabled", false}}, true);
        });
    } else if (services) {
        for (const char* word : kServiceWords) {
            // The untranslated word is copied for the handler, since the request needs it as it
            // stands while the button shows a translation.
            const std::string operation = word;
            AddAction(group, Capitalised(shared::Tr(word)), [this, operation] { ServiceAction(operation); });
        }
        AddAction(group, shared::Tr("Logs"), [this] { ServiceAction("logs"); });
        AddAction(group, shared::Tr("New service…"), [this] { CreateService(); });
        AddAction(group, shared::Tr("Follow logs in terminal"), [this] {
            if (const boost::json::object* service = Selected())
                OpenTerminal("Service logs",
                             "journalctl -f -u " + terminal::application::DeviceControl::Quote(Text(*service, "name")));
        });
    } else {
        AddAction(group, shared::Tr("Open in terminal"), [this] { ToolPrimary(); });
        AddAction(group, shared::Tr("Install selected tool…"), [this] { InstallTool(); });
        // exec replaces the starting shell with the user's own as a login shell, and /bin/sh steps
        // in when SHELL is unset or empty.
        AddAction(group, shared::Tr("Open SSH shell"),
                  [this] { OpenTerminal("Device shell", "exec \"${SHELL:-/bin/sh}\" -l"); });
    }
    // Actions start hidden and the ones that get a visible place are shown again below. The hidden
    // ones still exist, so the power button can forward its click to them.
    for (ModernButton* action : actions_) action->Hide();

    wxBoxSizer* serviceRow = nullptr;
    if (services) {
        serviceRow = new wxBoxSizer(wxHORIZONTAL);
        // Start, stop and restart are indices 0 to 2. Each is detached first because a window may
        // belong to one sizer at a time; the 4 pixel gap follows the first two.
        for (std::size_t i = 0; i < 3; ++i) {
            group->Detach(actions_[i]);
            serviceRow->Add(actions_[i], 1, i < 2 ? wxRIGHT : 0, 4);
            actions_[i]->Show();
        }
        // Index 6 is "New service…": the five service words take 0 to 4 and Logs takes 5. It moves
        // to the left of Refresh with a shorter label.
        ModernButton* create = actions_[6];
        group->Detach(create);
        scanRow->Prepend(create, 1, wxRIGHT, 6);
        create->Show();
        create->SetLabel(shared::Tr("New…"));
        create->SetToolTip(shared::Tr("Create a background service"));
        create->SetLeadingGlyph(Glyph::Plus);
    }
    auto* primaryRow = new wxBoxSizer(wxHORIZONTAL);
    if (!services) {
        // The main button is Connect at index 4 for Bluetooth, and the first action for Wi-Fi and
        // Tools.
        ModernButton* primary = actions_[bluetooth ? 4 : 0];
        group->Detach(primary);
        primaryRow->Add(primary, 1);
        primary->Show();
    }
    more_ = Button(page_, primaryRow, shared::Tr("More"), [this] { MoreActions(); });
    more_->Hide();

    details_ = new FormTextCtrl(page_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxBORDER_NONE);
    details_->SetName("device-control-details");
    details_->SetMinSize(wxSize(-1, 100));
    details_->SetFont(small);

    sizer->Add(scanRow, 0, wxEXPAND | wxBOTTOM, 16);
    if (search_) sizer->Add(search_, 0, wxEXPAND | wxBOTTOM, 8);
    sizer->Add(list_, 0, wxEXPAND | wxBOTTOM, 6);
    sizer->Add(summary_, 0, wxEXPAND | wxTOP | wxBOTTOM, 8);
    if (serviceRow) sizer->Add(serviceRow, 0, wxEXPAND | wxBOTTOM, 8);
    sizer->Add(primaryRow, 0, wxEXPAND | wxBOTTOM, services ? 0 : 16);
    sizer->Add(group, 0, wxEXPAND);
    sizer->Add(details_, 0, wxEXPAND | wxBOTTOM, 8);
    details_->Hide();

    StyleInputs(page_);
    page_->SetSizer(sizer);

    // This relies on railButtons_ having no more entries than kSectionNames; both hold four.
    for (std::size_t i = 0; i < railButtons_.size(); ++i) {
        const bool current = section_ == kSectionNames[i];
        railButtons_[i]->SetActive(current);
        railButtons_[i]->SetStyle(current ? ModernButton::Style::Secondary : ModernButton::Style::Subtle);
        railButtons_[i]->Refresh();
    }

    // The two kinds of list control report a selection with different events, so the event type is
    // chosen from the control itself.
    list_->Bind(list_->IsListMode() ? wxEVT_LISTBOX : wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateEnabled(); });

    if (tools)
        details_->SetValue(
            shared::Tr("Opens in a separate terminal on this device. Select a utility, then Open or Install."));

    // A revisited section shows its last reply at once, before any new request. ApplySnapshot
    // falls back to the first row here because items_ was emptied above, so the remembered row is
    // then looked up by key. Keys are used because a row number could point to another item after
    // filtering.
    if (auto cached = cache_.find(section_); cached != cache_.end()) {
        ApplySnapshot(cached->second.reply);
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (ItemKey(items_[i], section_) == cached->second.selected_key) list_->SetSelection(static_cast<int>(i));
    }
    // This comes after the snapshot because both write to details_, and a standing error has to
    // win.
    if (auto error = errors_.find(section_); error != errors_.end()) ShowError(error->second);

    // The new controls have no theme colours yet, and their labels and enabling still reflect no
    // state, so these calls finish the page.
    RefreshTheme();
    Layout();
    UpdateEnabled();
}

// Replaces items_ and the rows from a reply, fresh or cached, while trying to keep the user's
// selection. It also takes the power and read-only state from the reply, so callers follow it with
// UpdateEnabled.
void DeviceControls::ApplySnapshot(boost::json::object const& reply) {
    std::string remembered;
    // The key is copied before items_ is cleared, because Selected returns a pointer into that
    // container.
    if (const boost::json::object* selected = Selected()) remembered = ItemKey(*selected, section_);
    const char* key = section_ == "Wi-Fi" ? "networks" : section_ == "Bluetooth" ? "devices" : "services";
    // A reply without the expected array leaves the present rows and items_ as they were and
    // changes just the connection line.
    const auto* array = reply.if_contains(key);
    if (!array || !array->is_array()) {
        connection_->SetLabel(shared::Tr("Could not read device status. Try Refresh."));
        return;
    }
    const wxString filter = search_ ? search_->GetValue().Lower() : wxString();
    items_.clear();
    for (auto const& element : array->get_array()) {
        if (!element.is_object()) continue;
        boost::json::object const& item = element.get_object();
        // Both sides are lower-cased, and an empty filter lets every object through. For example,
        // "Cron" becomes "cron" and matches the name "cron.service"; a word found just in the
        // description matches too.
        if (!filter.empty() && !Utf8(Text(item, "name") + " " + Text(item, "description")).Lower().Contains(filter))
            continue;
        items_.push_back(item);
    }

    // Freeze holds back repainting while the rows are replaced, and needs the matching Thaw below.
    // Appending in items_ order keeps row numbers equal to item indices, which Selected depends
    // on.
    list_->Freeze();
    list_->Clear();
    for (boost::json::object const& item : items_) {
        wxString label;
        if (section_ == "Wi-Fi") {
            label = Utf8(Text(item, "ssid"));
            if (Flag(item, "active")) label += Utf8("  · Connected");
        } else if (section_ == "Bluetooth") {
            label = Utf8(Text(item, "label"));
            if (Flag(item, "connected"))
                label += Utf8("  · Connected");
            else if (Flag(item, "paired"))
                label += Utf8("  · Paired");
        } else {
            label = Utf8(Text(item, "name"));
        }
        list_->Append(label);
        // GetCount minus one is the row just appended. For Wi-Fi the key joins the network name
        // and interface, so one network seen on two interfaces gives two distinct keys.
        if (!remembered.empty() && remembered == ItemKey(item, section_))
            list_->SetSelection(static_cast<int>(list_->GetCount()) - 1);
    }
    // If the remembered item has gone or been filtered out, the first row is taken, so a list with
    // rows never stays without a selection.
    if (list_->GetSelection() < 0 && list_->GetCount() > 0) list_->SetSelection(0);
    list_->Thaw();

    wxString text;
    if (section_ == "Wi-Fi") {
        readOnlyWifi_ = Flag(reply, "read_only");
        powerKnown_ = true;
        powered_ = Flag(reply, "enabled");
        text = powered_ ? shared::Tr("Wi-Fi is on. Select a network above to connect.")
                        : shared::Tr("Wi-Fi is off. Turn it on above.");
    } else if (section_ == "Bluetooth") {
        // Power is read from the controller text: "Powered: yes" gives known and on, "Powered: no"
        // gives known and off, and a text without "Powered:" leaves it unknown.
        const std::string controller = Text(reply, "controller");
        powerKnown_ = Contains(controller, "Powered:");
        powered_ = Contains(controller, "Powered: yes");
        text = powered_ ? shared::Tr(
                              "Put your accessory in pairing mode, then Scan for devices. Unnamed devices have "
                              "not shared a name.")
                        : shared::Tr("Turn on Bluetooth above to discover accessories.");
    } else {
        text = shared::Tr("Start, stop or restart this service above.");
    }
    // In read-only mode the reply's message replaces the usual advice and is made visible. Receive
    // hides details_ before calling this method, so the order there matters.
    if (section_ == "Wi-Fi" && readOnlyWifi_) {
        text = Utf8(Text(reply, "message"));
        details_->Show();
    }
    if (items_.empty()) text += "\n" + shared::Tr("No results. Refresh or check the device setup.");
    details_->SetValue(text);
    SelectionChanged();
}

// Builds the text from the selected tool or item first, and falls back to a reason for the empty
// list when that gives nothing. It returns early while the page has no summary control.
void DeviceControls::SelectionChanged() {
    if (!summary_) return;
    std::string text;
    const boost::json::object* selected = Selected();
    const Tool* tool = section_ == "Tools" ? SelectedTool() : nullptr;
    if (tool) {
        text = Available(tool->executable) ? std::string("Installed · ") + tool->executable
                                           : std::string("Not installed · ") + tool->package;
    } else if (selected) {
        if (section_ == "Bluetooth") {
            text = Text(*selected, "kind");
            if (text.empty()) text = "Bluetooth device";
            text += Flag(*selected, "connected") ? " · Connected"
                    : Flag(*selected, "paired")  ? " · Paired"
                                                 : " · Not paired";
            if (const std::string signal = Text(*selected, "signal"); !signal.empty()) text += "\n" + signal;
        } else if (section_ == "Wi-Fi") {
            text = Flag(*selected, "active") ? "Connected" : "Not connected";
            // Text yields strings only, so a signal sent as a JSON number would be left out. A
            // connected network with signal "72" reads "Connected · 72% signal".
            if (const std::string signal = Text(*selected, "signal"); !signal.empty())
                text += " · " + signal + "% signal";
            // An empty security value is shown as "Open network", so the line is skipped in
            // read-only mode rather than make that claim there.
            if (!readOnlyWifi_) {
                const std::string security = Text(*selected, "security");
                text += "\n" + (security.empty() ? std::string("Open network") : security);
            }
        } else {
            text = Text(*selected, "state");
        }
    }
    // The reasons run from the broadest to the narrowest, and the first that applies is shown: a
    // lost connection hides the power state, and power off hides an empty list. powerKnown_ is set
    // for Wi-Fi and Bluetooth alone, so the power line needs to tell apart just those two.
    if (text.empty()) {
        if (!connected_)
            text = "Reconnect SSH to use these controls.";
        else if (!statusReceived_)
            text = "Checking this device…";
        else if (!SectionAvailable())
            text = "Unavailable on this device.";
        else if (powerKnown_ && !powered_)
            text = section_ == "Wi-Fi" ? "Wi-Fi is off." : "Bluetooth is off.";
        else if (IsBusy() && pendingSection_ == section_)
            text = "Loading…";
        else if (section_ == "Bluetooth")
            text = "No devices found. Put your accessory in pairing mode, then scan.";
        else if (section_ == "Wi-Fi")
            text = "No networks found. Scan to try again.";
        else
            text = "No services found.";
    }
    const wxString label = Utf8(text);
    summary_->SetLabel(label);
    summary_->Wrap(280);
    // Device names can be missing or alike, so the Bluetooth tooltip gives the id instead of
    // repeating the summary.
    summary_->SetToolTip(section_ == "Bluetooth" && selected ? Utf8(Text(*selected, "id")) : label);
}

// Sets general rules first and lets the section blocks override them, so those blocks must stay
// below. It can be called at any time after the page is built and sends no request.
void DeviceControls::UpdateEnabled() {
    const bool busy = IsBusy();
    // An action is allowed during a running read because Submit cancels the read and queues the
    // action. Once one is queued, or while a change is running, further actions are blocked.
    const bool canAct = connected_ && !queued_ && (!busy || IsReadAction(pendingAction_));
    const bool available = SectionAvailable();
    const boost::json::object* selected = Selected();

    if (scanButton_) scanButton_->Enable(connected_ && !busy);
    // When idle, the line returns to user and host, but a stored error for this section keeps its
    // message in place.
    if (connected_ && !busy && !errors_.count(section_)) ShowConnection();
    if (powerButton_) {
        powerButton_->Show(!readOnlyWifi_);
        powerButton_->Enable(canAct && available && powerKnown_);
        powerButton_->SetLabel(shared::Tr(powered_ ? "Turn off" : "Turn on"));
        powerButton_->SetName("device-control-power");
    }
    if (powerStatus_)
        powerStatus_->SetLabel(powerKnown_ ? shared::Tr(powered_ ? "On" : "Off") : shared::Tr("Status unavailable"));
    if (more_) more_->Enable(canAct);
    cancel_->Show(busy && connected_);
    for (ModernButton* button : railButtons_) button->Enable(connected_);
    for (ModernButton* action : actions_) action->Enable(canAct && available);
    if (list_) list_->Enable(connected_ && available);

    // The size check makes sure the indices below refer to the Wi-Fi set of four actions.
    if (section_ == "Wi-Fi" && actions_.size() == 4) {
        const wxString hint = shared::Tr(readOnlyWifi_ ? "Current Wi-Fi connection." : "Choose a network to connect.");
        if (hint_ && hint_->GetLabel() != hint) {
            hint_->SetLabel(hint);
            hint_->Wrap(280);
        }
        actions_[0]->Show(!readOnlyWifi_);
        // Connecting needs a chosen network and power on, and is hidden altogether in read-only
        // mode.
        actions_[0]->Enable(canAct && available && selected && powered_ && !readOnlyWifi_);
        actions_[0]->SetLabel(shared::Tr(selected && Flag(*selected, "active") ? "Disconnect" : "Connect…"));
        scanButton_->SetLabel(shared::Tr(readOnlyWifi_ ? "Refresh" : "Scan for networks"));
        // Network details open in a terminal and need no selected network, so this rule is looser
        // than the general one.
        actions_[3]->Enable(canAct);
    }
    if (section_ == "Bluetooth" && actions_.size() == 8) {
        // Indices 1 to 5 act on a device and so need a selection and power. Finding devices and
        // switching power keep the general rule.
        for (std::size_t i = 1; i <= 5; ++i) actions_[i]->Enable(canAct && available && selected && powered_);
        const bool connectedDevice = selected && Flag(*selected, "connected");
        actions_[4]->SetLabel(shared::Tr(connectedDevice ? "Disconnect" : "Connect"));
        actions_[5]->Enable(canAct && connectedDevice);
        // Allowing future connections is open to a paired device that is not yet trusted. With a
        // paired, trusted device the button is disabled and its label states that it is already
        // allowed.
        const bool trusted = selected && Flag(*selected, "trusted");
        actions_[3]->SetLabel(shared::Tr(trusted ? "Future connections allowed" : "Allow future connections"));
        actions_[3]->Enable(canAct && available && selected && Flag(*selected, "paired") && !trusted);
        if (powerKnown_ && !powered_) scanButton_->Enable(false);
    }
    // Scanning needs the radio on. Read-only mode is exempt because the same button then just
    // refreshes the view.
    if (section_ == "Wi-Fi" && scanButton_ && powerKnown_ && !powered_ && !readOnlyWifi_) scanButton_->Enable(false);
    if (search_) search_->Enable(connected_);
    if (section_ == "Tools" && actions_.size() == 3) {
        // Tools open in a terminal of their own, so they don't wait for a running request; a
        // connection and a status reply are enough.
        for (ModernButton* action : actions_) action->Enable(connected_ && statusReceived_);
        if (const Tool* tool = SelectedTool()) {
            const bool installed = Available(tool->executable);
            const auto* install = status_.if_contains("package_install");
            // A status without package_install counts as permission to install, while one that has
            // it must say true. With false, a missing tool shows "Not installed" and its button is
            // disabled.
            const bool canInstall = !install || (install->is_bool() && install->get_bool());
            const wxString installLabel = shared::Tr(canInstall ? "Install…" : "Not installed");
            actions_[0]->SetLabel(installed ? shared::Tr("Open in terminal") : installLabel);
            actions_[0]->Enable(connected_ && statusReceived_ && (installed || canInstall));
        }
    }
    if (section_ == "Services" && actions_.size() == 8) {
        // Index 6 creates a service and so works with an empty list; the others need a selected
        // one.
        for (std::size_t i = 0; i < actions_.size(); ++i)
            if (i != 6) actions_[i]->Enable(canAct && available && selected);
        if (selected) {
            // The prefix test catches a state such as "active / running", while "inactive / dead"
            // fails it because the match must begin at position 0.
            const std::string activeText = Text(*selected, "active");
            const bool active = activeText == "active" || activeText == "activating" ||
                                Text(*selected, "state").rfind("active / ", 0) == 0;
            const std::string loaded = Text(*selected, "loaded");
            const bool startable = loaded != "masked" && loaded != "not-found" &&
                                   Text(*selected, "startup") != "masked" &&
                                   !Contains(Text(*selected, "name"), "@.service");
            // Start and Stop share one place, so one of them is shown at a time. Stop does not ask
            // for startable, so an active but masked service can still be stopped.
            actions_[0]->Show(!active);
            actions_[1]->Show(active);
            actions_[0]->Enable(startable && canAct && !active);
            actions_[1]->Enable(active && canAct);
            actions_[2]->Enable(startable && canAct && active);
        } else {
            actions_[0]->Show();
            actions_[1]->Hide();
        }
    }
    // The summary depends on the same state, and changed labels or hidden buttons alter the sizes,
    // so both are brought up to date last.
    SelectionChanged();
    Layout();
    Arrange();
}

}  // namespace ui
