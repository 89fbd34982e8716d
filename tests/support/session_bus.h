#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testsupport {

// A D-Bus session bus of the test's own: a dbus-daemon listening in a private
// folder. Only the services described in `serviceDir` can be started on it
// (none when it is empty), never one of the machine's, so nothing a test
// does reaches the user's notifications or keyring. The daemon is ended by
// its process id when the object goes, and with its creator if that dies;
// it is never a child of the creator.
class SessionBus {
public:
    explicit SessionBus(const std::filesystem::path& serviceDir = {});
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool Started() const { return !address_.empty(); }
    // The address for DBUS_SESSION_BUS_ADDRESS; empty when it did not start.
    const std::string& Address() const { return address_; }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    pid_t owner_ = -1;
    int lifeline_ = -1;
    std::string address_;
};

// Describes in `serviceDir` the service `name` that the bus starts by running
// `command` (split into words as a shell would) when it is first asked for.
void WriteBusService(const std::filesystem::path& serviceDir, const std::string& name, const std::string& command);

// The set-up every test process shares: unless BRISQUEL_TEST_DESKTOP=1 asks
// for the user's own desktop, the process gets a session bus of its own with
// no services (a bus a parent test made for it, named by
// BRISQUEL_TEST_SESSION_BUS, is kept), keeps toolkit settings in memory and
// never draws on a Wayland screen. Call before any thread starts and before
// the toolkit connects anywhere.
void IsolateFromTheDesktop();

}  // namespace testsupport
