#pragma once

#include "terminal/model/hardware_connection.h"

#include <string>
#include <vector>

struct sqlite3;

namespace terminal::model {

// A saved SSH server or Raspberry Pi board.
struct RegisteredDevice {
    long long id = 0;  // 0: not saved yet
    std::string name;
    HardwareConnection connection;
    bool raspberry_pi = false;
};

// The saved devices, in the tables hardware_devices and
// hardware_registry_meta of the per-user project database. Opens its own
// connection to that file; the project tables there are not touched.
// Passwords are never stored here. GUI thread only; nothing throws.
class DeviceRepository {
public:
    // An empty path, a file that cannot be opened or a failing schema leaves
    // the repository closed: every operation then returns false.
    explicit DeviceRepository(std::string const& path);
    ~DeviceRepository();
    DeviceRepository(const DeviceRepository&) = delete;
    DeviceRepository& operator=(const DeviceRepository&) = delete;

    bool IsOpen() const { return db_ != nullptr; }

    // Every device by name (case-insensitive), then id. The output is replaced
    // only when the whole read succeeded.
    bool List(std::vector<RegisteredDevice>& devices) const;
    // Inserts (id 0), updates (id set) or merges with the saved device of the
    // same host and port. On success the record gets its id and normalised host.
    bool Save(RegisteredDevice& device);
    // True also when no row had that id.
    bool Remove(long long id);
    // The one-time import of agents' SSH settings has not finished yet.
    bool NeedsImport() const;
    bool FinishImport();

private:
    sqlite3* db_ = nullptr;
};

// Lower-cased (C library mapping, byte by byte) with one trailing "." removed
// from hosts longer than one character.
std::string NormalizeDeviceHost(std::string const& host);

}  // namespace terminal::model
