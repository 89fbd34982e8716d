/*
 * Checks how UpdateDeviceIdentities merges discovered devices into saved ones. Each table row
 * saves one device in a new database, applies one discovered device and reads the record back to
 * compare its name, its board mark and the reported change. The same discovery is then applied
 * again, which must report no change.
 */
#include "terminal/application/device_identities.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

using terminal::application::UpdateDeviceIdentities;
using terminal::model::DeviceRepository;
using terminal::model::HardwareDevice;
using terminal::model::RegisteredDevice;

namespace {

// Names that discovery may overwrite, translated ones included. The list is passed in by the
// caller; a name outside it, such as "My board", is kept unless it equals the device's own host.
const std::vector<std::string> kReplaceable = {"Remote device", "SSH server", "Raspberry Pi", "Dispositivo remoto",
                                               "Servidor SSH"};

struct Saved { std::string name, host; bool pi; };
struct Expected { std::string name; bool pi; };

}  // namespace

TEST(DeviceIdentities, GenericNamesAndThePiMarkComeFromDiscovery) {
    struct Case {
        const char* title;
        Saved saved;
        HardwareDevice found;
        Expected expected;
        bool changed;
    };
    const Case cases[] = {
        {"address match names and marks", {"Remote device", "192.168.1.42", false},
         {"192.168.1.42", "Raspberry Pi", true, "pi4"}, {"pi4", true}, true},
        {"user's name is kept, mark is set", {"My board", "pi4.local.", false},
         {"192.168.1.42", "Raspberry Pi", true, "pi4"}, {"My board", true}, true},
        {"named after its own host", {"PI4.local", "pi4.local", false},
         {"192.168.1.42", "SSH server", true, "pi4"}, {"pi4", false}, true},
        {"no mDNS name takes the label", {"Remote device", "10.0.0.9", false},
         {"10.0.0.9", "SSH server", true, ""}, {"SSH server", false}, true},
        {"translated generic name", {"Servidor SSH", "10.0.0.9", false},
         {"10.0.0.9", "SSH server", true, "nas"}, {"nas", false}, true},
        {"matched by its mDNS name", {"Remote device", "nas", false},
         {"10.0.0.9", "SSH server", true, "NAS"}, {"NAS", false}, true},
        {"no match", {"Remote device", "10.0.0.8", false}, {"10.0.0.9", "SSH server", true, "x"},
         {"Remote device", false}, false},
        {"mark is never cleared", {"Board", "10.0.0.9", true}, {"10.0.0.9", "SSH server", true, ""},
         {"Board", true}, false},
    };
    for (const Case& c : cases) {
        // A new folder for each row keeps devices of earlier rows out of the database, which the
        // check for exactly one device relies on.
        testsupport::TempDir dir{"identities"};
        DeviceRepository repository((dir / "state.db").string());
        RegisteredDevice d;
        d.name = c.saved.name;
        d.connection.host = c.saved.host;
        d.connection.username = "pi";
        d.raspberry_pi = c.saved.pi;
        ASSERT_TRUE(repository.Save(d)) << c.title;
        // Starts as the opposite of the expected value, so a call that forgets to set it fails the
        // comparison.
        bool changed = !c.changed;
        ASSERT_TRUE(UpdateDeviceIdentities(repository, {c.found}, kReplaceable, changed)) << c.title;
        EXPECT_EQ(changed, c.changed) << c.title;
        std::vector<RegisteredDevice> devices;
        ASSERT_TRUE(repository.List(devices));
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].name, c.expected.name) << c.title;
        EXPECT_EQ(devices[0].raspberry_pi, c.expected.pi) << c.title;
        // The same snapshot again changes nothing.
        ASSERT_TRUE(UpdateDeviceIdentities(repository, {c.found}, kReplaceable, changed)) << c.title;
        EXPECT_FALSE(changed) << c.title;
    }
}

TEST(DeviceIdentities, ListFailureIsReported) {
    // An empty path gives a repository that is not open, so its List fails. The flag starts as
    // true to show that it is reset even when the update fails.
    DeviceRepository closed("");
    bool changed = true;
    EXPECT_FALSE(UpdateDeviceIdentities(closed, {}, kReplaceable, changed));
    EXPECT_FALSE(changed);
}
