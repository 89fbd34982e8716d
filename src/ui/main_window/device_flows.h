#pragma once

// What the main window keeps for saved devices: the registry on the project
// database, the credential store every device dialog gets, the discovery that
// names saved devices, their two timers, the pending forgets and the device
// terminals it opened.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/timer.h>
#include <wx/weakref.h>

#include "projects/model/tree_node.h"
#include "terminal/application/hardware_credential_store.h"
#include "terminal/application/hardware_discovery.h"
#include "terminal/model/device_repository.h"

namespace ui {

class DevicesPane;
class TerminalPane;

namespace main_window {

struct DeviceState {
    // A null store means the system keyring; a database path that cannot be
    // opened leaves the registry absent.
    DeviceState(wxEvtHandler* owner, const std::string& databasePath,
                std::shared_ptr<terminal::application::HardwareCredentialStore> store);
    ~DeviceState();

    struct PendingForget {
        long long id = 0;
        terminal::model::HardwareConnection connection;
        std::shared_ptr<terminal::application::CredentialTask> task;
    };
    struct ServerSession {
        long long id = 0;
        std::unique_ptr<projects::model::TreeNode> node;
    };

    std::unique_ptr<terminal::model::DeviceRepository> repository;
    std::shared_ptr<terminal::application::HardwareCredentialStore> credentials;
    terminal::application::HardwareDiscovery discovery;
    wxTimer identityTimer;
    wxTimer forgetTimer;
    std::vector<terminal::model::HardwareDevice> found;
    std::vector<PendingForget> pending;
    std::map<long long, wxWeakRef<TerminalPane>> devicePanes;
    std::map<const TerminalPane*, ServerSession> serverSessions;
    DevicesPane* pane = nullptr;
};

}  // namespace main_window
}  // namespace ui
