/*
 * Ties the registry of saved devices to the devices pane, the terminals and the agent rows.
 * Actions on a saved device read it afresh by id, and DeviceSession looks for an open terminal
 * before ConnectDevice makes a new one. A device's terminal gets a row owned by `serverSessions`
 * and is listed in the same session bookkeeping as project agents, so shared code can treat both
 * alike. Two timers poll background work: one applies discovered names, the other waits for
 * password deletions, whose outcome decides whether a device entry may go.
 */
#include "ui/main_window/device_flows.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <wx/sizer.h>

#include "agents/application/agent_service.h"
#include "notifications/application/notification_service.h"
#include "projects/model/project_repository.h"
#include "shared/language.h"
#include "terminal/application/device_control.h"
#include "terminal/application/device_identities.h"
#include "terminal/application/device_import.h"
#include "terminal/application/hardware_settings.h"
#include "terminal/application/ssh_password.h"
#include "ui/devices/devices_pane.h"
#include "ui/devices/hardware_dialog.h"
#include "ui/main_window/main_frame.h"
#include "ui/modal_dialog.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;
using terminal::model::RegisteredDevice;
using Notification = notifications::model::Notification;

namespace main_window {

// A store passed in takes the place of the system's own. The repository pointer stays null when
// there is no path or the database does not open, so the rest of the code has one test for "no
// registry".
DeviceState::DeviceState(wxEvtHandler* owner, const std::string& databasePath,
                         std::shared_ptr<terminal::application::HardwareCredentialStore> store)
    : credentials(store ? std::move(store) : terminal::application::NativeHardwareCredentials()),
      identityTimer(owner),
      forgetTimer(owner) {
    if (!databasePath.empty()) {
        repository = std::make_unique<terminal::model::DeviceRepository>(databasePath);
        if (!repository->IsOpen()) repository.reset();
    }
}

// The timers stop before the discovery that one of them polls.
DeviceState::~DeviceState() {
    identityTimer.Stop();
    forgetTimer.Stop();
    discovery.Stop();
}

}  // namespace main_window

namespace {

// The lambda takes an unsigned char because tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Host names are compared without regard to case, ports exactly: "PI.local" and "pi.local" match
// on port 22, but not when one of them uses 2222.
bool SameHostAndPort(const terminal::model::HardwareConnection& connection, const std::string& host, int port) {
    return connection.port == port && LowerCase(connection.host) == LowerCase(host);
}

std::string Utf8(const char* english) { return shared::Tr(english).utf8_string(); }

// Asks before `device` goes; `question` names it with "%s", `yes` labels the
// yes, "Keep device" the no (the default).
bool ConfirmLosing(wxWindow* parent, wxString question, const RegisteredDevice& device, const wxString& title,
                   const wxString& yes) {
    // The name goes in by text replacement, not as a format argument, so a percent sign in it
    // shows as typed.
    question.Replace("%s", wxString::FromUTF8(device.name), false);
    ModalMessageDialog dialog(parent, question, title, wxYES_NO | wxNO_DEFAULT);
    dialog.SetYesNoLabels(yes, shared::Tr("Keep device"));
    return dialog.ShowModal() == wxID_YES;
}

bool ConfirmForget(wxWindow* parent, const wxString& question, const RegisteredDevice& device, const wxString& forget) {
    return ConfirmLosing(parent, question, device, shared::Tr("Forget device"), forget);
}

// The saved device at the host and port of `connection` (as the registry
// compares them), if any.
std::optional<RegisteredDevice> SavedAt(const terminal::model::DeviceRepository& repository,
                                        const terminal::model::HardwareConnection& connection) {
    std::vector<RegisteredDevice> saved;
    // An unreadable registry gives the same answer as no match, so EditDevice then goes on without
    // asking about a replacement.
    if (!repository.List(saved)) return std::nullopt;
    const std::string host = terminal::model::NormalizeDeviceHost(connection.host);
    for (const RegisteredDevice& device : saved)
        if (device.connection.port == connection.port &&
            terminal::model::NormalizeDeviceHost(device.connection.host) == host)
            return device;
    return std::nullopt;
}

// A saved device as an agent record: every default of a new agent, the
// device's name, the local provider and the device's SSH settings.
agents::domain::Agent DeviceAgent(const RegisteredDevice& device) {
    // The id and the Raspberry Pi flag have no place in this record; callers that need them keep
    // the device at hand.
    agents::domain::Agent agent;
    agent.name = device.name;
    agent.provider = agents::domain::Provider::local;
    agent.ssh_host = device.connection.host;
    agent.ssh_user = device.connection.username;
    agent.ssh_port = device.connection.port;
    agent.ssh_identity = device.connection.identity_file;
    agent.ssh_password = device.connection.password_auth;
    agent.ssh_directory = device.connection.remote_directory;
    agent.ssh_command = device.connection.remote_command;
    return agent;
}

// Names a saved device may carry while it is still unnamed: the English ones
// and their translations.
std::vector<std::string> ReplaceableDeviceNames() {
    // ImportDevices and ReceiveDeviceIdentity use names from this list as fallbacks. A new
    // fallback name has to be added here too, or a device carrying it would count as named by the
    // user.
    return {"Remote device", "SSH server", "Raspberry Pi", shared::Tr("Remote device").utf8_string(),
            shared::Tr("SSH server").utf8_string()};
}

// The saved device with this id; false when the registry cannot be read or
// holds no such device.
bool FindSavedDevice(const terminal::model::DeviceRepository& repository, long long id, RegisteredDevice& device) {
    std::vector<RegisteredDevice> saved;
    if (!repository.List(saved)) return false;
    const auto found = std::find_if(saved.begin(), saved.end(), [id](const auto& d) { return d.id == id; });
    if (found == saved.end()) return false;
    // `device` is written only on success, so on false the caller's object is unchanged.
    device = *found;
    return true;
}

}  // namespace

DevicesPane* MainFrame::Devices() const { return devices_ ? devices_->pane : nullptr; }

terminal::model::DeviceRepository* MainFrame::DeviceRegistry() const {
    return devices_ ? devices_->repository.get() : nullptr;
}

long long MainFrame::ServerSessionDevice(const TerminalPane* pane) const {
    // Zero means "no device"; EditDevice likewise takes id 0 for a device not saved yet.
    if (!devices_ || !pane) return 0;
    const auto found = devices_->serverSessions.find(pane);
    return found == devices_->serverSessions.end() ? 0 : found->second.id;
}

bool MainFrame::DevicesShown() const { return Devices() && Devices()->IsShown(); }

void MainFrame::HideDevicesPane() {
    if (DevicesPane* pane = Devices()) pane->Hide();
}

// ---------------------------------------------------------------- content

void MainFrame::BuildDevicesPane() {
    if (!devices_ || !contentPanel_) return;
    auto* pane = new DevicesPane(contentPanel_, 0);
    pane->Hide();
    // The callbacks carry only ids. Each action looks the device up again when it runs, so a list
    // that is out of date cannot bring back old settings.
    pane->onRegister = [this] { EditDevice(0); };
    pane->onConnect = [this](long long id) { ConnectDevice(id); };
    pane->onEdit = [this](long long id) { EditDevice(id); };
    pane->onForget = [this](long long id) { ForgetDevice(id); };
    devices_->pane = pane;
    if (tabs_)
        tabs_->device_arguments = [](const std::shared_ptr<terminal::application::DeviceControl>& control,
                                     const std::string& command) { return control->Arguments(command, true); };
}

void MainFrame::PlaceDevicesPane(wxSizer* column) {
    DevicesPane* pane = Devices();
    if (!pane) return;
    // The pane's title row lies below the header band: it keeps no room for
    // the header actions.
    auto* wrap = new wxBoxSizer(wxVERTICAL);
    wrap->Add(pane, 1, wxEXPAND | wxTOP | wxLEFT, 1);
    column->Add(wrap, 1, wxEXPAND);
}

// Used when the window's content goes: it drops what points into that content but keeps the
// registry. The forget timer is left running, so password deletions under way can still complete.
void MainFrame::ClearDeviceContent() {
    if (!devices_) return;
    devices_->identityTimer.Stop();
    devices_->discovery.Stop();
    // The bookkeeping must let go of the rows before the map is cleared, since the map owns the
    // nodes and would leave dangling keys behind.
    for (auto& [pane, session] : devices_->serverSessions) sessions_.ForgetAgent(session.node.get());
    devices_->serverSessions.clear();
    devices_->devicePanes.clear();
    if (devices_->pane) {
        // The pane itself is not destroyed here, so its callbacks are emptied to keep a late click
        // from reaching the window.
        devices_->pane->onRegister = nullptr;
        devices_->pane->onConnect = devices_->pane->onEdit = devices_->pane->onForget = nullptr;
    }
    devices_->pane = nullptr;
}

void MainFrame::ForgetDevicePane(TerminalPane* pane) {
    if (!devices_) return;
    // Entries whose pane is already destroyed are dropped along with the one asked for. erase
    // returns the next iterator, which keeps the loop valid.
    for (auto it = devices_->devicePanes.begin(); it != devices_->devicePanes.end();)
        it = (!it->second || it->second.get() == pane) ? devices_->devicePanes.erase(it) : std::next(it);
    const auto found = devices_->serverSessions.find(pane);
    if (found == devices_->serverSessions.end()) return;
    // The node goes when this body ends, after the sidebar let go of it.
    std::unique_ptr<TreeNode> node = std::move(found->second.node);
    sessions_.ForgetAgent(node.get());
    // The entry has to be gone before the refresh: its node was moved out above, and the refresh
    // would otherwise put a null row into the list it sorts.
    devices_->serverSessions.erase(found);
    RefreshServerSessions();
    if (startStateAgent_ == node.get()) startStateAgent_ = nullptr;
}

// ---------------------------------------------------------------- rows

void MainFrame::RefreshDevices() {
    DevicesPane* pane = Devices();
    if (!pane) return;
    std::vector<RegisteredDevice> saved;
    const bool readOk = devices_->repository && devices_->repository->List(saved);
    // A failed read may have filled part of the list, so nothing of it is used. The pane gets
    // `readOk` as well and can tell a failure from an empty registry.
    if (!readOk) saved.clear();

    if (tabs_) {
        // Discovery or an edit can set the Raspberry Pi flag after a terminal was opened, so open
        // SSH terminals are given the saved value again.
        for (std::size_t i = 0; i < tabs_->TabCount(); ++i) {
            TerminalPane* terminal = tabs_->TerminalAt(i);
            if (!terminal || !terminal->IsSshPane()) continue;
            for (const RegisteredDevice& device : saved)
                if (device.connection.host == terminal->ssh_connection->host &&
                    device.connection.port == terminal->ssh_connection->port)
                    terminal->SetRaspberryPi(device.raspberry_pi);
        }
    }
    bool renamed = false;
    for (auto& [terminal, session] : devices_->serverSessions) {
        // The name is held in three places, the row, its configuration and the tab, which change
        // together here. Sessions are matched by id, so a device that moved to another host still
        // renames its terminal.
        for (const RegisteredDevice& device : saved) {
            if (device.id != session.id || session.node->label == device.name) continue;
            session.node->label = device.name;
            sessions_.Config(session.node.get()).name = device.name;
            if (tabs_) tabs_->RenameTab(const_cast<TerminalPane*>(terminal), wxString::FromUTF8(device.name));
            renamed = true;
        }
    }
    // One refresh after the loop is enough; it is needed because the sidebar's order depends on
    // the names.
    if (renamed) RefreshServerSessions();

    std::vector<DeviceRow> rows;
    for (const RegisteredDevice& device : saved)
        rows.push_back(
            {device.id, device.name, device.connection, device.raspberry_pi, DeviceSession(device) != nullptr});
    pane->SetDevices(std::move(rows), readOk);
}

void MainFrame::ShowDevices() {
    // This comes before the tabs are hidden, so that they have their normal pages back when they
    // are next shown.
    HideAgentsView();
    if (welcome_) welcome_->Hide();
    DevicesPane* pane = Devices();
    if (!pane) return;
    codeEditorShown_ = false;
    if (tutorial_) tutorial_->Hide();
    if (startPanel_) startPanel_->Hide();
    if (tabs_) tabs_->Hide();
    startStateAgent_ = nullptr;
    pane->Show();
    RefreshDevices();
    UpdateConnectedAgent();
    if (contentPanel_) contentPanel_->Layout();
    // Started last: the list is already up with the saved names, and discovered ones follow
    // through the identity timer.
    DiscoverDeviceIdentities();
}

// ---------------------------------------------------------------- import and edit

void MainFrame::ImportDevices() {
    // NeedsImport is asked before the loops, which load the stored agents of each project. Agents
    // without an SSH host are left out, as they name no device.
    if (!devices_ || !devices_->repository || !repository_ || !devices_->repository->NeedsImport()) return;
    std::vector<terminal::application::LegacySshTarget> targets;
    for (const auto& [name, path] : repository_->ListProjects())
        for (const auto& [agentName, agent] : repository_->LoadAgentConfigsForProject(path))
            if (!agent.ssh_host.empty()) targets.push_back({agentName, terminal::application::HardwareSettings(agent)});
    terminal::application::ImportLegacyDevices(*devices_->repository, targets, Utf8("Remote device"));
}

void MainFrame::EditDevice(long long id) {
    if (!devices_ || !devices_->repository) return;
    RegisteredDevice device;
    // Id 0 skips the lookup and edits a device with default values. An id that is no longer saved
    // ends here without a dialog.
    if (id != 0 && !FindSavedDevice(*devices_->repository, id, device)) return;
    HardwareDialog dialog(this, DeviceAgent(device), id == 0, true, devices_->credentials);
    // The registry keeps one device per host and port: a new device there
    // replaces the saved one, so the user is asked first, in the dialog.
    if (id == 0)
        dialog.confirmSubmit = [this, &dialog](const agents::domain::Agent& result) {
            const auto saved = SavedAt(*devices_->repository, terminal::application::HardwareSettings(result));
            return !saved ||
                   ConfirmLosing(&dialog,
                                 shared::Tr("\"%s\" is saved at this host and port.\n\nReplace it? Its name and "
                                            "connection settings are overwritten."),
                                 *saved, shared::Tr("Replace device"), shared::Tr("Replace"));
        };
    if (dialog.ShowModal() != wxID_OK) return;
    const agents::domain::Agent result = dialog.Result();
    // The old address is kept because the next lines overwrite it, and it is needed once the save
    // has succeeded.
    const std::string oldHost = device.connection.host;
    const int oldPort = device.connection.port;
    device.name = result.name;
    device.connection = terminal::application::HardwareSettings(result);
    // The dialog can set this flag but not clear it: a device saved as a Raspberry Pi stays one
    // even when the dialog reports false.
    device.raspberry_pi = device.raspberry_pi || dialog.IsRaspberryPi();
    if (devices_->repository->Save(device)) {
        // A terminal opened earlier is still connected to the old address, so its link to the
        // device is cut and the next connect does not take it for the new host's session. The
        // terminal itself stays open.
        if (id != 0 && (device.connection.host != oldHost || device.connection.port != oldPort))
            devices_->devicePanes.erase(device.id);
    } else if (notifications_) {
        notifications_->Publish(Notification::Error(
            Utf8("Device not saved"),
            Utf8("Check database access and whether another device already uses this host and port.")));
    }
    RefreshDevices();
    DiscoverDeviceIdentities();
}

// Adds a remote agent to a project, or edits `agent` when one is given, and then launches it. The
// order is rename, save, register, create the row, launch, so that a failure in the first two ends
// the flow before a row or a terminal exists.
void MainFrame::ConnectHardware(bool discover, TreeNode* agent) {
    TreeNode* project = agent ? projects::model::ProjectOf(agent) : (sidebar_ ? sidebar_->CurrentProject() : nullptr);
    // The sidebar's current node may lie inside a project, so the code climbs to the project
    // itself.
    if (project && project->kind != ItemKind::Project) project = projects::model::ProjectOf(project);
    if (!project || !repository_ || !agents_) return;
    agents::domain::Agent record;
    if (const agents::domain::Agent* held = agent ? sessions_.ConfigOf(agent) : nullptr) record = *held;
    if (agent) record.name = agent->label;

    HardwareDialog dialog(this, record, discover, false, devices_ ? devices_->credentials : nullptr);
    if (dialog.ShowModal() != wxID_OK) return;
    agents::domain::Agent result = dialog.Result();
    result.configured = true;
    // Only a new or changed name is made unique among the project's direct agent children. With
    // "pi" and "pi (2)" taken, the loop tries both and settles on "pi (3)"; starting each time
    // from `base` keeps suffixes from piling up.
    if (!agent || result.name != agent->label) {
        const std::string base = result.name;
        auto taken = [&](const std::string& name) {
            return std::any_of(project->children.begin(), project->children.end(), [&](const auto& child) {
                return child.get() != agent && child->kind == ItemKind::Agent && child->label == name;
            });
        };
        for (int n = 2; taken(result.name); ++n) result.name = base + wxString::Format(" (%d)", n).utf8_string();
    }
    // The configuration is stored under the agent's name, so the row is renamed before the save.
    // If the rename fails, nothing is written.
    if (agent && result.name != agent->label && !RenameAgent(agent, wxString::FromUTF8(result.name))) return;
    result.updated_at = std::chrono::system_clock::now();
    if (!repository_->SaveAgentConfig(project->path, result.name, result, std::nullopt)) {
        if (notifications_)
            notifications_->Publish(Notification::Error(
                Utf8("Server not saved"), Utf8("Could not save connection settings. Check storage and try again.")));
        return;
    }
    // The registry comes second: the project already holds the connection, so a failure here only
    // warns and the launch goes on.
    if (devices_ && devices_->repository) {
        RegisteredDevice device;
        device.name = result.name;
        device.connection = terminal::application::HardwareSettings(result);
        device.raspberry_pi = dialog.IsRaspberryPi();
        if (!devices_->repository->Save(device) && notifications_)
            notifications_->Publish(Notification::Warning(
                Utf8("Device not registered"),
                Utf8("The project connection was saved, but the device registry could not be updated.")));
    }
    // A new row is made only after its settings are stored, so a failed save leaves no row without
    // a configuration.
    TreeNode* node = agent ? agent : agents_->CreateAgent(project, result.name);
    if (!node) return;
    sessions_.Config(node) = result;
    UpdateAgentPresentation(node, result);
    if (sidebar_) {
        sidebar_->Navigate(NavKind::ProjectAgents, project);
        sidebar_->Tree()->Select(node);
        sidebar_->Tree()->RevealSelection();
    }
    // A running session keeps the connection it was started with. The new settings wait for the
    // next launch, and the user is taken to the terminal instead of being cut off.
    if (agent && IsAgentBusy(agent)) {
        if (notifications_)
            notifications_->Publish(Notification::Info(
                Utf8("Server settings saved"), Utf8("Stop and relaunch the session to use the updated connection.")));
        FocusAgentPane(agent);
        return;
    }
    // The password is taken out of the dialog only on this path, where a launch needs it.
    OnLaunchAgent(node, dialog.TakePassword(), wxString(), nullptr);
}

// ---------------------------------------------------------------- terminals

TerminalPane* MainFrame::DeviceSession(const RegisteredDevice& device) const {
    if (!devices_) return nullptr;
    // The device's own terminal comes first, and it also counts while its login form is visible,
    // though nothing runs yet. Otherwise a second connect during login would open another tab.
    if (const auto found = devices_->devicePanes.find(device.id); found != devices_->devicePanes.end()) {
        TerminalPane* pane = found->second.get();
        if (pane && (pane->IsRunning() || pane->IsSshLoginVisible())) return pane;
    }
    // Next, a running pane of any agent at the same host and port will do, project agents
    // included. The comparison uses the row's configuration, so a pane without one is passed over.
    for (const auto& [agent, pane] : sessions_.AllPanes()) {
        const agents::domain::Agent* config = sessions_.ConfigOf(agent);
        if (config && pane && pane->IsRunning() &&
            SameHostAndPort(device.connection, config->ssh_host, config->ssh_port))
            return pane;
    }
    return nullptr;
}

// Gives a device's terminal a row in the sidebar and wires its callbacks. It does nothing without
// a sidebar, so callers cannot count on a row afterwards.
void MainFrame::RegisterServerSession(const RegisteredDevice& device, TerminalPane* pane) {
    // A pane already registered is left alone: assigning its entry again would free a node that
    // the sidebar and the bookkeeping still point to.
    if (!devices_ || !pane || !sidebar_ || devices_->serverSessions.count(pane)) return;
    auto node = std::make_unique<TreeNode>();
    node->label = device.name;
    node->kind = ItemKind::Agent;
    TreeNode* row = node.get();
    // `row` was taken before the move and stays valid, because moving a unique_ptr does not move
    // the node. This map is the node's only owner, as it hangs under no project.
    devices_->serverSessions[pane] = {device.id, std::move(node)};
    sessions_.Add(row, pane);
    // DeviceSession and the focus code find the terminal through these two entries, just as they
    // find a project agent's.
    sessions_.Config(row) = DeviceAgent(device);
    RefreshServerSessions();
    UpdateAgentPresentation(row, sessions_.Config(row));
    sidebar_->Tree()->MarkAgentRunning(row, pane->IsRunning());

    const long long id = device.id;
    // Each callback below tests this guard before it touches `this`, so one that arrives after the
    // guard has expired does nothing.
    std::weak_ptr<int> alive = callbackGuard_;
    // Only the id is captured, so a restart uses the settings saved at that time, not those of the
    // first connection.
    pane->SetOnRestartRequest([this, alive, id] {
        if (!alive.expired()) ConnectDevice(id);
    });
    pane->on_agent_ready = [this, alive, row, pane] {
        if (alive.expired()) return;
        sessions_.MarkRunning(pane);
        if (sidebar_ && sidebar_->Tree()) sidebar_->Tree()->MarkAgentRunning(row, true);
        UpdateConnectedAgent();
        if (DevicesShown()) RefreshDevices();
    };
    pane->on_exit = [this, alive, row, pane](int code) {
        if (!alive.expired()) OnAgentExited(row, pane, code);
    };
    pane->on_activity = [this, alive, row, pane](bool active) {
        // Activity of a pane that no longer belongs to the row is ignored, or it could light up
        // the row wrongly.
        if (alive.expired() || PaneForAgent(row) != pane || !sidebar_ || !sidebar_->Tree()) return;
        sidebar_->Tree()->MarkAgentActive(row, active);
    };
    WatchSharing(row, pane);
}

void MainFrame::RefreshServerSessions() {
    if (!sidebar_ || !devices_) return;
    std::vector<TreeNode*> nodes;
    for (const auto& [pane, session] : devices_->serverSessions) nodes.push_back(session.node.get());
    // The map is ordered by pane address, which means nothing to the user, hence the sort by name
    // without regard to case.
    std::sort(nodes.begin(), nodes.end(),
              [](const TreeNode* a, const TreeNode* b) { return LowerCase(a->label) < LowerCase(b->label); });
    sidebar_->SetServerSessions(nodes);
}

// Brings the device's open terminal forward or starts a new one. An open session is taken over
// where possible, so repeated clicks lead to the same tab.
void MainFrame::ConnectDevice(long long id) {
    if (!devices_ || !devices_->repository || !tabs_) return;
    RegisteredDevice device;
    if (!FindSavedDevice(*devices_->repository, id, device)) return;

    if (TerminalPane* pane = DeviceSession(device)) {
        const bool serverSession = devices_->serverSessions.count(pane) > 0;
        // A terminal that runs but has no row gets one first, so that the focus path below works
        // for it.
        if (!serverSession && !sessions_.AgentOf(pane)) RegisterServerSession(device, pane);
        if (TreeNode* owner = sessions_.AgentOf(pane)) {
            // A project agent on the same host and port takes the device's name.
            if (!devices_->serverSessions.count(pane)) RenameAgent(owner, wxString::FromUTF8(device.name));
            FocusAgentPane(owner);
            return;
        }
        // Reached when the pane still has no row, for instance because there is no sidebar. The
        // tab is then selected directly; if that fails too, a new terminal is opened.
        tabs_->SetProject(nullptr);
        if (SelectTabOf(pane)) {
            pane->SetFocus();
            return;
        }
    }
    // The device's earlier terminal could not be brought forward, typically because its session
    // ended, so its tab is closed and the device does not gather dead tabs.
    if (const auto old = devices_->devicePanes.find(id); old != devices_->devicePanes.end() && old->second) {
        const int index = tabs_->TabOf(old->second.get());
        if (index >= 0) tabs_->DeletePage(static_cast<std::size_t>(index));
    }
    tabs_->SetProject(nullptr);
    TerminalPane* pane =
        tabs_->NewTab(wxString::FromUTF8(device.name), false, nullptr, agents::domain::Provider::local);
    if (!pane) return;
    devices_->devicePanes[id] = pane;
    // The row and the callbacks are in place before StartSsh, so a session that gets ready or ends
    // at once is already tracked.
    RegisterServerSession(device, pane);
    // The host is copied for the callback: an identity belongs to the address this terminal
    // connected to, even if the device is edited later.
    const std::string host = device.connection.host;
    std::weak_ptr<int> alive = callbackGuard_;
    pane->on_device_identity = [this, alive, host](const std::string& name, bool raspberryPi) {
        if (!alive.expired()) ReceiveDeviceIdentity(host, name, raspberryPi);
    };
    ShowAgentContent();
    terminal::model::HardwareConnection connection = device.connection;
    // The flag is stored beside the saved connection, not taken from inside it, so it is carried
    // over by hand.
    connection.raspberry_pi = device.raspberry_pi;
    if (!pane->StartSsh(connection, nullptr) && notifications_)
        notifications_->Publish(Notification::Error(
            Utf8("Connection failed"), Utf8("Could not start SSH. Check the connection settings and try again.")));
    // Registration may have made no row, so the entry is looked up. The mark follows the pane's
    // actual state, which also covers a start that failed; the tab stays open either way.
    if (const auto session = devices_->serverSessions.find(pane);
        session != devices_->serverSessions.end() && sidebar_) {
        sidebar_->Tree()->MarkAgentRunning(session->second.node.get(), pane->IsRunning());
        sidebar_->Tree()->Select(session->second.node.get());
        sidebar_->Tree()->RevealSelection();
    }
    RefreshDevices();
    pane->SetFocus();
}

// ---------------------------------------------------------------- launch of SSH agents

void MainFrame::ApplyDeviceName(TreeNode* node, agents::domain::Agent& agent) {
    if (agent.ssh_host.empty() || !DeviceRegistry()) return;
    std::vector<RegisteredDevice> saved;
    if (!DeviceRegistry()->List(saved)) return;
    for (const RegisteredDevice& device : saved) {
        if (!SameHostAndPort(device.connection, agent.ssh_host, agent.ssh_port)) continue;
        if (device.name != node->label && RenameAgent(node, wxString::FromUTF8(device.name))) agent.name = device.name;
        return;
    }
}

void MainFrame::PrepareDeviceTerminal(TerminalPane* pane, terminal::model::HardwareConnection& connection) {
    const std::string host = connection.host;
    std::weak_ptr<int> alive = callbackGuard_;
    pane->on_device_identity = [this, alive, host](const std::string& name, bool raspberryPi) {
        if (!alive.expired()) ReceiveDeviceIdentity(host, name, raspberryPi);
    };
    std::vector<RegisteredDevice> saved;
    // If the registry cannot be read or has no match, `connection` keeps the flag it came with.
    if (!DeviceRegistry() || !DeviceRegistry()->List(saved)) return;
    for (const RegisteredDevice& device : saved)
        if (device.connection.host == connection.host && device.connection.port == connection.port)
            connection.raspberry_pi = device.raspberry_pi;
}

// ---------------------------------------------------------------- identities

void MainFrame::DiscoverDeviceIdentities() {
    // A running timer means a discovery is still being polled, so a second call changes nothing.
    // Without saved devices there would be no name to update.
    if (!devices_ || devices_->identityTimer.IsRunning() || !devices_->repository) return;
    std::vector<RegisteredDevice> saved;
    if (!devices_->repository->List(saved) || saved.empty()) return;
    // Emptied so that the first snapshot holding devices differs from it and is applied.
    devices_->found.clear();
    try {
        devices_->discovery.Start();
    } catch (const std::system_error&) {
        return;
    }
    devices_->identityTimer.Start(150);
}

// Runs on each tick of the identity timer and writes to the registry only when the snapshot
// differs from the last one applied.
void MainFrame::UpdateDeviceIdentities() {
    if (!devices_) return;
    const terminal::application::DiscoverySnapshot snapshot = devices_->discovery.Snapshot();
    auto same = [](const std::vector<terminal::model::HardwareDevice>& a,
                   const std::vector<terminal::model::HardwareDevice>& b) {
        if (a.size() != b.size()) return false;
        // Compared position by position, so the same devices in another order count as a change;
        // that costs one more update.
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].address != b[i].address || a[i].label != b[i].label || a[i].host_name != b[i].host_name)
                return false;
        return true;
    };
    if (!same(snapshot.devices, devices_->found) && devices_->repository) {
        bool changed = false;
        if (terminal::application::UpdateDeviceIdentities(*devices_->repository, snapshot.devices,
                                                          ReplaceableDeviceNames(), changed)) {
            // Remembered only once the registry took it, so `found` stands for what was applied.
            devices_->found = snapshot.devices;
            if (changed) RefreshDevices();
        } else {
            // Polling ends on a failed write; otherwise the same warning would come back with
            // every tick, 150 ms apart.
            devices_->identityTimer.Stop();
            devices_->discovery.Stop();
            if (notifications_)
                notifications_->Publish(Notification::Warning(
                    Utf8("Device details not saved"),
                    Utf8(
                        "Discovered device names and icons could not be saved. Check access to your local database.")));
            return;
        }
    }
    // Tested after the update, so the final snapshot is applied before the polling ends.
    if (snapshot.finished) devices_->identityTimer.Stop();
}

void MainFrame::ReceiveDeviceIdentity(const std::string& host, const std::string& hostName, bool raspberryPi) {
    if (!DeviceRegistry()) return;
    if (hostName.empty() || hostName.size() > 253) return;
    // Names with control characters are dropped: a tab (9) fails the test, while 0xC3, the first
    // byte of a UTF-8 "é", is 195 and passes. Without the cast it could be negative and count as
    // below 32.
    if (std::any_of(hostName.begin(), hostName.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127; }))
        return;
    // The identity is dressed up as a discovery result with one device, so both sources follow the
    // same rules for replacing names.
    terminal::model::HardwareDevice found;
    found.address = host;
    found.label = raspberryPi ? "Raspberry Pi" : "SSH server";
    found.ssh = true;
    found.host_name = hostName;
    bool changed = false;
    if (terminal::application::UpdateDeviceIdentities(*DeviceRegistry(), {found}, ReplaceableDeviceNames(), changed)) {
        if (changed) RefreshDevices();
    } else if (notifications_) {
        notifications_->Publish(
            Notification::Warning(Utf8("Device details not saved"),
                                  Utf8("The server name could not be saved. Check access to your local database.")));
    }
}

// ---------------------------------------------------------------- forgetting

void MainFrame::ForgetDevice(long long id) {
    if (!devices_ || !devices_->repository) return;
    RegisteredDevice device;
    if (!FindSavedDevice(*devices_->repository, id, device)) return;

    if (!ConfirmForget(this,
                       shared::Tr("Forget \"%s\"?\n\nIts saved device entry and stored password will be removed. "
                                  "Open terminals and project agents will be kept."),
                       device, shared::Tr("Forget")))
        return;
    // A second request for a device whose deletion is still under way is dropped, so each pending
    // id has one task.
    if (std::any_of(devices_->pending.begin(), devices_->pending.end(), [id](const auto& p) { return p.id == id; }))
        return;
    std::shared_ptr<terminal::application::CredentialTask> task;
    try {
        task = terminal::application::CredentialTask::Start(
            devices_->credentials, terminal::application::CredentialTask::Delete, device.connection, {});
    } catch (const std::system_error&) {
        return;
    }
    // The connection is stored with the id, so that the end of the task can tell whether the entry
    // still means the same login.
    devices_->pending.push_back({id, device.connection, std::move(task)});
    // One timer polls all pending tasks; it is started only when idle, so a new request does not
    // delay the next tick for the others.
    if (!devices_->forgetTimer.IsRunning()) devices_->forgetTimer.Start(100);
}

// Collects the finished password deletions without waiting for the others, then completes each
// one. The local shared pointer keeps the list alive for as long as this body works on it.
void MainFrame::CompleteDeviceForgetting() {
    if (!devices_) return;
    // The finished ones leave the list first: a question below runs a modal
    // loop, in which this timer ticks again.
    const std::shared_ptr<main_window::DeviceState> devices = devices_;
    std::vector<std::pair<main_window::DeviceState::PendingForget, int>> finished;
    for (auto it = devices->pending.begin(); it != devices->pending.end();) {
        terminal::application::CredentialResult result;
        if (!it->task->Poll(result)) {
            ++it;
            continue;
        }
        finished.emplace_back(std::move(*it), result.status);
        it = devices->pending.erase(it);
    }
    // Stopped before any question is asked; a request made meanwhile starts it again.
    if (devices->pending.empty()) devices->forgetTimer.Stop();
    for (const auto& [forget, status] : finished) {
        FinishForgettingDevice(forget.id, forget.connection, status);
        RefreshDevices();
    }
}

// Decides by the deletion's status: done removes the entry, a missing store asks the user, and any
// other result keeps the device and reports. Keeping it lets the user try again while the password
// still has an entry to go with it.
void MainFrame::FinishForgettingDevice(long long id, const terminal::model::HardwareConnection& connection,
                                       int status) {
    const char* title = "Device not removed";
    auto report = [this, title](const char* message) {
        if (notifications_) notifications_->Publish(Notification::Error(Utf8(title), Utf8(message)));
    };
    // Without a password store (no keyring service on many desktops) the
    // password cannot be removed, nor known to exist: the user decides.
    const bool storeMissing = status == terminal::application::kCredentialUnavailable;
    if (storeMissing) {
        RegisteredDevice device;
        // Read again so that the question shows the current name; a device already gone needs no
        // question.
        if (!devices_->repository || !FindSavedDevice(*devices_->repository, id, device)) return;
        if (!ConfirmForget(this,
                           shared::Tr("The password store is not available, so a password saved for \"%s\" cannot "
                                      "be removed.\n\nForget the device anyway? A saved password, if there is one, "
                                      "stays in the keyring."),
                           device, shared::Tr("Forget anyway")))
            return;
    } else if (status != terminal::application::kCredentialDone) {
        report("The stored password could not be removed. Unlock your system credential store and try again.");
        return;
    }
    if (!devices_->repository) return;
    // Read once more, since the question may have stayed open for a while and the entry may have
    // changed under it.
    std::vector<RegisteredDevice> saved;
    if (!devices_->repository->List(saved)) {
        report(storeMissing ? "Saved devices could not be read. Check database access and try again."
                            : "The stored password was removed, but saved devices could not be read. Check database "
                              "access and try again.");
        return;
    }
    const auto device = std::find_if(saved.begin(), saved.end(), [id](const auto& d) { return d.id == id; });
    // Gone meanwhile, or moved to another host, port or user: another entry.
    if (device == saved.end() || terminal::application::HardwareCredentialKey(device->connection) !=
                                     terminal::application::HardwareCredentialKey(connection))
        return;
    if (devices_->repository->Remove(id)) {
        // Only the link from the device to its terminal goes. The terminal and its row stay, as
        // the question in ForgetDevice promised.
        devices_->devicePanes.erase(id);
        return;
    }
    // The two texts differ because the password was deleted in one case only, and the user should
    // know what is left.
    report(storeMissing ? "Its device entry could not be removed. Check database access and try again."
                        : "The stored password was removed, but its device entry could not be removed. Check "
                          "database access and try again.");
}

}  // namespace ui
