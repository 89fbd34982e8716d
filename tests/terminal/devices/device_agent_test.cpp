// The device agent run here with python3, stand-in tools first on PATH and
// its device paths (device-tree model, /sys/class/net, the unit folder)
// pointed at fixtures.

#include "terminal/application/device_control.h"

#include "device_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/utsname.h>
#include <unistd.h>

using terminal::application::DeviceControl;
namespace json = boost::json;

namespace {

// Appends each call to the "calls" log beside the script, then matches the whole argument string,
// so a different option order falls through to exit 2. The Wi-Fi rows cover an escaped colon and
// backslash, one name seen twice on wlan0 and once on wlan1, an empty name, a signal that is not a
// number and a row with too few fields.
const char kNmcli[] = R"(#!/bin/sh
echo "nmcli $*" >> "$(dirname "$0")/calls"
case "$*" in
  "-t general") echo "connected:full" ;;
  "-t -e yes -f IN-USE,SSID,SIGNAL,SECURITY,DEVICE device wifi list --rescan no"|"-t -e yes -f IN-USE,SSID,SIGNAL,SECURITY,DEVICE device wifi list --rescan yes")
    printf '%s\n' ' :Cafe\:Bar:70:WPA2:wlan0' '*:Home:40:WPA2 WPA3:wlan0' ' :Home:90:WPA2:wlan0' \
      ' :Home:55:WPA2:wlan1' ' :Open:x:--:wlan0' ' ::20:--:wlan0' ' :Bad:line' ' :back\\slash:30:WPA1:wlan0' ;;
  "radio wifi") echo enabled ;;
  "radio wifi off") ;;
  "device disconnect wlan0") echo "Device 'wlan0' successfully disconnected." ;;
  *) echo "nmcli: unexpected $*" >&2; exit 2 ;;
esac
)";

// The failure texts for scanning and pairing come with exit status 0, so the agent has to read the
// output to notice them. A file named "scan-fails" beside the script switches scanning to its
// failing answer. The info answers are fixed: a device's connection state does not change after a
// connect or disconnect.
const char kBluetoothctl[] = R"(#!/bin/sh
dir=$(dirname "$0")
echo "bluetoothctl $*" >> "$dir/calls"
case "$*" in
  show) printf 'Controller 00:1A:7D:DA:71:13 (public)\n\tName: board\n\tPowered: yes\n' ;;
  devices) printf '%s\n' 'Device AA:BB:CC:DD:EE:01 Speaker' 'Device AA:BB:CC:DD:EE:02 Speaker' \
             'Device AA:BB:CC:DD:EE:03 AA-BB-CC-DD-EE-03' 'Device 11:22:33:44:55:66 Keyboard K380' 'Garbage' ;;
  "info AA:BB:CC:DD:EE:01") printf '\tName: Speaker\n\tAlias: Speaker\n\tIcon: audio-card\n\tPaired: yes\n\tConnected: yes\n\tRSSI: 0xffffffc4 (-60)\n' ;;
  "info AA:BB:CC:DD:EE:02") printf '\tAlias: Speaker\n\tPaired: no\n\tConnected: no\n\tRSSI: -85\n' ;;
  "info AA:BB:CC:DD:EE:03") printf '\tAlias: AA-BB-CC-DD-EE-03\n\tIcon: phone\n\tRSSI: -70\n' ;;
  "info 11:22:33:44:55:66") printf '\tAlias: Keyboard K380\n\tIcon: input-keyboard\n\tPaired: yes\n\tTrusted: yes\n\tConnected: no\n' ;;
  "--timeout 6 scan on") if [ -f "$dir/scan-fails" ]; then echo "Failed to start discovery: org.bluez.Error.NotReady"; else echo "Discovery started"; fi ;;
  "--timeout 20 connect AA:BB:CC:DD:EE:01") echo "Connection successful" ;;
  "--timeout 20 disconnect AA:BB:CC:DD:EE:01") echo "Successful disconnected" ;;
  "--timeout 20 --agent NoInputNoOutput pair AA:BB:CC:DD:EE:02") echo "Failed to pair: org.bluez.Error.AuthenticationFailed" ;;
  *) echo "bluetoothctl: unexpected $*" >&2; exit 2 ;;
esac
)";

// The unit list mixes in a socket, a service row without a description and a line that is too
// short, none of which may upset the parsing. Creating "fail-enable" beside the script makes
// enabling the new unit fail with a message on standard error and status 1.
const char kSystemctl[] = R"(#!/bin/sh
dir=$(dirname "$0")
echo "systemctl $*" >> "$dir/calls"
case "$*" in
  "list-units --type=service --all --plain --no-legend --no-pager")
    printf '%s\n' 'ssh.service loaded active running OpenBSD Secure Shell server' \
      'cron.service   loaded active running Regular background program processing daemon' \
      'odd.service loaded failed failed' 'foo.socket loaded active listening Foo' 'short line' ;;
  "list-unit-files --type=service --no-legend --no-pager")
    printf '%s\n' 'ssh.service enabled enabled' 'bluetooth.service disabled enabled' 'foo.socket enabled enabled' ;;
  "restart ssh.service"|"daemon-reload"|"disable --now brisquel-web.service") ;;
  "stop ssh.service") echo "Stopped." ;;
  "enable --now brisquel-web.service")
    if [ -f "$dir/fail-enable" ]; then echo "Failed to enable unit: Access denied" >&2; exit 1; fi ;;
  *) echo "systemctl: unexpected $*" >&2; exit 2 ;;
esac
)";

// Succeeds only for exactly these arguments, so a changed line count or unit name in the agent
// shows up as a failed request.
const char kJournalctl[] = R"(#!/bin/sh
echo "journalctl $*" >> "$(dirname "$0")/calls"
[ "$*" = "-u ssh.service -n 60 --no-pager" ] && printf 'line one\nline two\n' && exit 0
exit 1
)";

// Exits 3 even after printing the access point, so the read-only listing works only if the agent
// uses the output in spite of the status.
const char kNetworkctl[] = R"(#!/bin/sh
echo "networkctl $*" >> "$(dirname "$0")/calls"
[ "$2" = wlan0 ] && printf '  Wi-Fi access point: Home Net (aa:bb:cc:dd:ee:ff)\n'
exit 3
)";

// sudo: the first line of standard input is the password ("right-pass"); on
// a wrong one it complains and, carelessly, echoes what it got.
const char kSudo[] = R"(#!/bin/sh
echo "sudo $*" >> "$(dirname "$0")/calls"
[ "$1 $2 $3 $4 $5" = "-S -k -p  --" ] || { echo "sudo: bad options" >&2; exit 1; }
shift 5
IFS= read -r password
if [ "$password" != "right-pass" ]; then
  echo "Sorry, try again (got $password)." >&2; echo "sudo: 1 incorrect password attempt" >&2; exit 1
fi
exec "$@"
)";

// What one agent run produced. The object stays empty when no prefixed line holds a JSON object;
// with several such lines it holds the last one, and the count of prefixes reveals the surplus.
struct Reply {
    int status = -1;
    int prefixed = 0;
    std::string output;
    json::object object;
};

class DeviceAgent : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(tools.str().c_str(), 0755);
        ::chmod(fixtures.str().c_str(), 0755);
        // Only the first entry spells out std::pair. It fixes the element type as a pair of const
        // char pointers, so script arrays of different lengths fit in the same list.
        for (auto [name, text] : {std::pair{"nmcli", kNmcli}, {"bluetoothctl", kBluetoothctl}, {"systemctl", kSystemctl},
                                  {"journalctl", kJournalctl}, {"networkctl", kNetworkctl}, {"sudo", kSudo}})
            devicetest::WriteScript((tools / name).string(), text);
        // The "wireless" subfolder is what sets wlan0 apart from eth0; the status test expects
        // wlan0 alone among the Wi-Fi interfaces.
        std::filesystem::create_directories(fixtures / "net/wlan0/wireless");
        std::filesystem::create_directories(fixtures / "net/eth0");
        testsupport::WriteFile(fixtures / "net/wlan0/flags", "0x1003\n");
        testsupport::WriteFile(fixtures / "net/wlan0/carrier", "1\n");
        std::filesystem::create_directories(fixtures / "units");
        // Device-tree strings end in a NUL byte. The explicit length of 31 keeps it: 30 characters
        // of text plus the terminator, which a plain C string conversion would drop.
        testsupport::WriteFile(fixtures / "model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
    }

    // Runs the agent as the transport launches it, with its device paths
    // pointed at the fixtures.
    Reply Run(const std::string& input, std::vector<std::string> prefix = {}) {
        // The script must end in exactly "main()", with no newline after it, because the last six
        // characters are cut off unchecked. The new paths are then assigned after the agent's own
        // definitions and before main() is called again; assigned any earlier, they would be
        // overwritten.
        std::string script = DeviceControl::Script();
        script.resize(script.size() - std::string("main()").size());
        // The first model path does not exist, so recognising the board also proves that the agent
        // goes on to the next candidate.
        script += "MODEL_PATHS=(" + Py((fixtures / "nothing").string()) + "," + Py((fixtures / "model").string()) +
                  ");NET_ROOT=" + Py((fixtures / "net").string()) + ";UNIT_DIR=" + Py((fixtures / "units").string()) +
                  ";main()";
        // A prefix such as setpriv goes in front of the interpreter, so the same script can run
        // under another user.
        std::vector<std::string> argv = std::move(prefix);
        argv.insert(argv.end(), {"/usr/bin/python3", "-c", script});
        auto run = devicetest::RunProgram(argv, input,
                                          {{"PATH", tools.str() + ":/usr/bin:/bin"},
                                           {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus"}});
        Reply reply;
        reply.status = run.status;
        reply.output = run.output;
        std::size_t at = 0;
        // Counts every occurrence of the prefix, wherever it stands in the output, so a second
        // reply or a prefix in the middle of a line makes the count differ from one.
        while ((at = run.output.find("BRISQUEL_DEVICE_V1:", at)) != std::string::npos) {
            ++reply.prefixed;
            const auto end = run.output.find('\n', at);
            boost::system::error_code error;
            // The prefix is 19 characters long. If no newline follows, end is npos and the
            // computed length is huge, which substr cuts down to the rest of the output.
            auto value = json::parse(run.output.substr(at + 19, end - at - 19), error);
            if (!error && value.is_object()) reply.object = value.as_object();
            at += 19;
        }
        return reply;
    }

    // Sends the request as a single line; serialized JSON escapes line breaks inside values, so
    // the newline added here is the only one.
    Reply Ask(const json::object& request) { return Run(json::serialize(request) + "\n"); }

    // Quotes a path as a JSON string, which Python also reads as a string literal, so quotes and
    // backslashes in a path cannot break the appended assignments.
    static std::string Py(const std::string& text) { return json::serialize(json::string(text)); }

    // The log grows over all runs within a test, so a match may come from an earlier request
    // unless the test empties the file first.
    std::string Calls() const { return testsupport::ReadFile(tools / "calls"); }

    testsupport::TempDir tools{"agent-tools"};
    testsupport::TempDir fixtures{"agent-fixtures"};
};

// Every reply is one prefixed line and the agent exits 0.
#define EXPECT_ONE_REPLY(r)                          \
    do {                                             \
        EXPECT_EQ((r).status, 0) << (r).output;      \
        EXPECT_EQ((r).prefixed, 1) << (r).output;    \
    } while (0)

// Gives the message only when the reply consists of exactly ok=false and a text error. Otherwise
// it returns a marker with the raw output, so a comparison fails and shows what the agent really
// said.
std::string Error(const Reply& r) {
    if (r.object.contains("ok") && r.object.at("ok") == false && r.object.size() == 2 && r.object.at("error").is_string())
        return std::string(r.object.at("error").as_string());
    return "<no error reply> " + r.output;
}

// Asks the kernel for the host name the agent is expected to report, so the tests do not depend on
// the machine they run on.
std::string NodeName() {
    utsname name{};
    ::uname(&name);
    return name.nodename;
}

}  // namespace

TEST_F(DeviceAgent, IdentityAndStatus) {
    Reply r = Ask({{"action", "identity"}});
    EXPECT_ONE_REPLY(r);
    EXPECT_EQ(r.object, (json::object{{"ok", true}, {"host", NodeName()}, {"raspberry_pi", true}}));

    // Each request starts a new agent process, so the changed model file takes effect on the next
    // run. This text also lacks the trailing NUL.
    testsupport::WriteFile(fixtures / "model", "Generic x86 board");
    EXPECT_EQ(Ask({{"action", "identity"}}).object["raspberry_pi"], false);

    r = Ask({{"action", "status"}});
    EXPECT_ONE_REPLY(r);
    EXPECT_EQ(r.object["ok"], true) << r.output;
    // This local name hides the fixture's tools folder for the rest of the test.
    const json::object& tools = r.object["tools"].as_object();
    EXPECT_EQ(tools.size(), 22u);
    EXPECT_EQ(tools.at("nmcli"), true);
    EXPECT_EQ(tools.at("bluetoothctl"), true);
    EXPECT_EQ(tools.at("python3"), true);
    // Only the type is checked, because whether the Python D-Bus module is installed depends on
    // the test machine. The package_install check below likewise compares with the machine's own
    // apt-get.
    EXPECT_TRUE(tools.at("python3-dbus").is_bool());
    EXPECT_EQ(r.object["network_manager"], true);
    EXPECT_EQ(r.object["wifi_interfaces"], (json::array{"wlan0"}));
    EXPECT_EQ(r.object["package_install"], ::access("/usr/bin/apt-get", X_OK) == 0);
    EXPECT_EQ(r.object["host"], json::value(NodeName()));
}

TEST_F(DeviceAgent, WifiThroughNetworkManagerAndTheKernelView) {
    Reply r = Ask({{"action", "wifi_list"}});
    EXPECT_ONE_REPLY(r);
    auto row = [](bool active, const char* ssid, const char* signal, const char* security, const char* interface) {
        return json::object{{"active", active}, {"ssid", ssid}, {"signal", signal}, {"security", security},
                            {"interface", interface}};
    };
    // The connected network comes first, then the rest by falling signal, with the unreadable "x"
    // last. For Home on wlan0 the connected row with signal 40 is kept and the stronger 90 is
    // dropped, while Home on wlan1 stays as a row of its own. Rows with an empty name or missing
    // fields disappear, and security "--" becomes empty.
    EXPECT_EQ(r.object["networks"],
              (json::array{row(true, "Home", "40", "WPA2 WPA3", "wlan0"), row(false, "Cafe:Bar", "70", "WPA2", "wlan0"),
                           row(false, "Home", "55", "WPA2", "wlan1"), row(false, "back\\slash", "30", "WPA1", "wlan0"),
                           row(false, "Open", "x", "", "wlan0")}))
        << r.output;
    EXPECT_EQ(r.object["enabled"], true);
    r = Ask({{"action", "wifi_list"}, {"scan", true}});
    // Both rescan forms return the same rows, so only the call log can show that the scan flag
    // reached nmcli.
    EXPECT_NE(Calls().find("--rescan yes"), std::string::npos);

    r = Ask({{"action", "wifi_list"}, {"read_only", true}});
    EXPECT_ONE_REPLY(r);
    EXPECT_EQ(r.object, (json::object{{"ok", true},
                                      {"networks", json::array{row(true, "Home Net", "", "", "wlan0")}},
                                      {"enabled", true},
                                      {"read_only", true},
                                      {"message", "Managed by the system network service. Wi-Fi changes are not "
                                                  "available in this panel."}}));
    // Leaves only eth0, which has no "wireless" folder, so the agent must report that there is no
    // adapter and not an empty list of networks.
    std::filesystem::remove_all(fixtures / "net/wlan0");
    r = Ask({{"action", "wifi_list"}, {"read_only", true}});
    EXPECT_EQ(r.object["message"], "No Wi-Fi adapter found on this device.");
    EXPECT_EQ(r.object["enabled"], false);

    // Text printed by nmcli is passed on as the message. The power request below succeeds without
    // output and gets the agent's fallback text.
    EXPECT_EQ(Ask({{"action", "wifi_disconnect"}, {"interface", "wlan0"}}).object["message"],
              "Device 'wlan0' successfully disconnected.");
    EXPECT_EQ(Ask({{"action", "wifi_power"}, {"enabled", false}}).object["message"], "Wi-Fi updated.");
}

TEST_F(DeviceAgent, WifiRequestsAreCheckedAndPasswordsHidden) {
    const std::string select = "Select a Wi-Fi network first.";
    struct Case { json::object request; std::string error; };
    // An interface name may not start with a dash, which a tool could take for an option, nor hold
    // a semicolon or a space. A missing interface and an empty network name end in the same
    // message.
    const Case cases[] = {
        {{{"action", "wifi_disconnect"}, {"interface", "-wlan0"}}, select},
        {{{"action", "wifi_disconnect"}, {"interface", "wlan0;reboot"}}, select},
        {{{"action", "wifi_disconnect"}}, select},
        {{{"action", "wifi_connect"}, {"ssid", ""}, {"interface", "wlan0"}}, select},
        {{{"action", "wifi_connect"}, {"ssid", "Home"}, {"interface", "wlan 0"}}, select},
        {{{"action", "wifi_connect"}, {"ssid", "Home"}, {"interface", "wlan0"}, {"password", "a\nb"}},
         "Wi-Fi passwords cannot contain line breaks."},
    };
    for (const Case& c : cases) {
        Reply r = Ask(c.request);
        EXPECT_ONE_REPLY(r);
        EXPECT_EQ(Error(r), c.error) << c.request;
    }
    // Without a system bus the D-Bus error comes back, never the password.
    Reply r = Ask({{"action", "wifi_connect"}, {"ssid", "Home"}, {"interface", "wlan0"}, {"password", "nonexistent"}});
    EXPECT_ONE_REPLY(r);
    EXPECT_EQ(r.object["ok"], false);
    EXPECT_EQ(r.output.find("nonexistent"), std::string::npos) << r.output;
    // The password "nonexistent" is also part of the bus path that Run sets, so a D-Bus error
    // quoting that path contains it. Finding "[hidden]" shows that the text was masked and did not
    // merely happen to be absent.
    EXPECT_NE(r.output.find("[hidden]"), std::string::npos) << r.output;
}

TEST_F(DeviceAgent, BluetoothListsAndActions) {
    Reply r = Ask({{"action", "bluetooth_list"}});
    EXPECT_ONE_REPLY(r);
    auto device = [](const char* id, const char* label, bool named, const char* kind, bool connected, bool paired,
                     bool trusted, const char* signal) {
        json::object o{{"id", id},         {"label", label},   {"named", named},    {"kind", kind},
                       {"connected", connected}, {"paired", paired}, {"trusted", trusted}};
        // Without a signal the key is left out altogether. The keyboard has no RSSI line, so its
        // expected object has no "signal" entry, not even a null one.
        if (signal) o["signal"] = signal;
        return o;
    };
    // The connected device leads, followed by the paired one. The unnamed phone comes last
    // although its -70 is stronger than the second speaker's -85. Two devices called Speaker get
    // the last two address parts to tell them apart, and an alias that only repeats the address
    // counts as no name. The -60 is read from "0xffffffc4 (-60)", and the "Garbage" line is
    // dropped.
    EXPECT_EQ(r.object["devices"],
              (json::array{device("AA:BB:CC:DD:EE:01", "Speaker \xc2\xb7 EE:01", true, "Audio device", true, true, false,
                                  "Strong signal"),
                           device("11:22:33:44:55:66", "Keyboard K380", true, "Keyboard", false, true, true, nullptr),
                           device("AA:BB:CC:DD:EE:02", "Speaker \xc2\xb7 EE:02", true, "Bluetooth device", false, false,
                                  false, "Weak signal"),
                           device("AA:BB:CC:DD:EE:03", "Unnamed phone", false, "Phone", false, false, false,
                                  "Fair signal")}))
        << r.output;
    EXPECT_NE(r.object["controller"].as_string().find("Powered: yes"), std::string::npos);

    EXPECT_EQ(Ask({{"action", "bluetooth_scan"}}).object["ok"], true);
    testsupport::WriteFile(tools / "scan-fails", "");
    EXPECT_EQ(Error(Ask({{"action", "bluetooth_scan"}})),
              "Cannot scan. Turn Bluetooth on and check that the adapter is available. Failed to start discovery: "
              "org.bluez.Error.NotReady");

    struct Case { json::object request; std::string error; };
    // Disconnecting prints success, but the device's info still says "Connected: yes", so the
    // agent must not believe the printed text. With pair_first, a failed pairing is reported with
    // advice in front; the plain pair operation passes on the tool's text alone.
    const Case cases[] = {
        {{{"action", "bluetooth_info"}, {"device", "AA:BB"}}, "Select a Bluetooth device first."},
        {{{"action", "bluetooth_action"}, {"operation", "connect"}, {"device", "-x"}}, "Select a Bluetooth device first."},
        {{{"action", "bluetooth_action"}, {"operation", "block"}, {"device", "AA:BB:CC:DD:EE:01"}},
         "Unsupported Bluetooth action."},
        {{{"action", "bluetooth_action"}, {"operation", "disconnect"}, {"device", "AA:BB:CC:DD:EE:01"}},
         "Bluetooth did not confirm the requested state. Refresh and try again."},
        {{{"action", "bluetooth_action"}, {"operation", "pair"}, {"device", "AA:BB:CC:DD:EE:02"}},
         "Failed to pair: org.bluez.Error.AuthenticationFailed"},
        {{{"action", "bluetooth_action"}, {"operation", "connect"}, {"device", "AA:BB:CC:DD:EE:02"}, {"pair_first", true}},
         "Could not pair. Put the accessory in pairing mode and try again. Devices requiring a PIN or passkey need "
         "interactive pairing in the Bluetooth console. Failed to pair: org.bluez.Error.AuthenticationFailed"},
    };
    for (const Case& c : cases) EXPECT_EQ(Error(Ask(c.request)), c.error) << c.request;
    // Succeeds because the info for this device already says "Connected: yes", which confirms the
    // requested state.
    r = Ask({{"action", "bluetooth_action"}, {"operation", "connect"}, {"device", "AA:BB:CC:DD:EE:01"}});
    EXPECT_EQ(r.object, (json::object{{"ok", true}, {"message", "Connection successful"}})) << r.output;
}

TEST_F(DeviceAgent, ServicesLogsAndActions) {
    Reply r = Ask({{"action", "services"}});
    EXPECT_ONE_REPLY(r);
    auto unit = [](const char* name, const char* active, const char* loaded, const char* state, const char* description) {
        return json::object{{"name", name}, {"active", active}, {"loaded", loaded}, {"state", state},
                            {"description", description}};
    };
    // Rows are sorted by name, although systemctl lists ssh first. The socket and the short line
    // are left out, and odd.service, with only four columns, gets an empty description. The reply
    // is marked partial, which the catalog reply further down is not.
    EXPECT_EQ(r.object, (json::object{{"ok", true},
                                      {"services",
                                       json::array{unit("cron.service", "active", "loaded", "active / running",
                                                        "Regular background program processing daemon"),
                                                   unit("odd.service", "failed", "loaded", "failed / failed", ""),
                                                   unit("ssh.service", "active", "loaded", "active / running",
                                                        "OpenBSD Secure Shell server")}},
                                      {"partial", true}}))
        << r.output;

    // The catalog joins loaded units with installed unit files: three loaded services plus
    // bluetooth.service, known only from its file, make four rows. A startup state is added where
    // a unit file row exists, so cron.service has none.
    r = Ask({{"action", "services_catalog"}});
    EXPECT_ONE_REPLY(r);
    json::object bluetooth = unit("bluetooth.service", "inactive", "not-loaded", "not loaded \xc2\xb7 startup disabled", "");
    bluetooth["startup"] = "disabled";
    json::object ssh = unit("ssh.service", "active", "loaded", "active / running \xc2\xb7 startup enabled",
                            "OpenBSD Secure Shell server");
    ssh["startup"] = "enabled";
    const json::array& rows = r.object["services"].as_array();
    // An assertion that stops the test, because the rows are indexed right after it.
    ASSERT_EQ(rows.size(), 4u) << r.output;
    EXPECT_EQ(rows[0], bluetooth);
    EXPECT_EQ(rows[1].as_object().at("name"), "cron.service");
    EXPECT_FALSE(rows[1].as_object().contains("startup"));
    EXPECT_EQ(rows[3], ssh);
    EXPECT_FALSE(r.object.contains("partial"));

    EXPECT_EQ(Ask({{"action", "service_logs"}, {"unit", "ssh.service"}}).object["message"], "line one\nline two");
    EXPECT_EQ(Ask({{"action", "service_action"}, {"unit", "ssh.service"}, {"operation", "restart"}}).object["message"],
              "Service updated.");
    EXPECT_EQ(Ask({{"action", "service_action"}, {"unit", "ssh.service"}, {"operation", "stop"}}).object["message"],
              "Stopped.");
    for (const char* bad : {"-ssh.service", "ssh", "ssh.service;reboot", "ssh.socket", ""})
        EXPECT_EQ(Error(Ask({{"action", "service_action"}, {"unit", bad}, {"operation", "restart"}})),
                  "Select a service first.")
            << bad;
    EXPECT_EQ(Error(Ask({{"action", "service_logs"}, {"unit", "-x.service"}})), "Select a service first.");
    EXPECT_EQ(Error(Ask({{"action", "service_action"}, {"unit", "ssh.service"}, {"operation", "mask"}})),
              "Unsupported service action.");
}

TEST_F(DeviceAgent, ServiceCreateWritesTheUnitOrNothing) {
    const std::string units = (fixtures / "units").string();
    const std::string directory = fixtures.str();
    // A request that succeeds as it stands. Each case below changes one field, so the refusal can
    // only come from that field.
    json::object base{{"action", "service_create"}, {"name", "web"}, {"user", "root"},
                      {"command", "/bin/echo \"hello world\" 100%"}, {"directory", directory}};
    struct Case { const char* field; json::value value; std::string error; };
    // The unknown user yields Python's own lookup message. The model file exists but is not a
    // program, so mere existence is not enough for a command. The tab sits inside quotes, so it
    // would otherwise survive as part of an argument.
    const Case cases[] = {
        {"name", "-web", "Use letters, numbers, dashes or underscores for the service name."},
        {"name", "web.x", "Use letters, numbers, dashes or underscores for the service name."},
        {"user", "nosuchuser-xyz", "getpwnam(): name not found: 'nosuchuser-xyz'"},
        {"command", "echo hi", "Use an absolute path to an executable on this device."},
        {"command", "/nonexistent/tool", "Use an absolute path to an executable on this device."},
        {"command", json::value((fixtures / "model").string()), "Use an absolute path to an executable on this device."},
        {"directory", "relative/dir", "Use an existing absolute working directory."},
        {"directory", "/nonexistent/dir", "Use an existing absolute working directory."},
        {"command", "/bin/echo 'a\tb'", "Service fields cannot contain control characters."},
        {"directory", json::value((fixtures / "line\nbreak").string()), "Service fields cannot contain control characters."},
    };
    // This folder has to exist; otherwise its case could be refused for a missing directory and
    // not for the line break in its name.
    std::filesystem::create_directories(fixtures / "line\nbreak");
    for (const Case& c : cases) {
        json::object request = base;
        request[c.field] = c.value;
        EXPECT_EQ(Error(Ask(request)), c.error) << c.field << " " << c.value;
    }
    // None of the refused requests may leave a file behind, not even a partly written one.
    EXPECT_TRUE(std::filesystem::is_empty(units));

    // A failing enable takes the new file away again.
    testsupport::WriteFile(tools / "fail-enable", "");
    EXPECT_EQ(Error(Ask(base)), "Failed to enable unit: Access denied");
    EXPECT_TRUE(std::filesystem::is_empty(units));
    // Removing the file is not enough: the unit must also be disabled and stopped, in case
    // enabling got part of the way.
    EXPECT_NE(Calls().find("systemctl disable --now brisquel-web.service"), std::string::npos);
    // Clears the switch so that the same request can now succeed.
    std::filesystem::remove(tools / "fail-enable");

    Reply r = Ask(base);
    EXPECT_ONE_REPLY(r);
    EXPECT_EQ(r.object["message"], "brisquel-web.service installed, started, and enabled at boot.") << r.output;
    const auto file = std::filesystem::path(units) / "brisquel-web.service";
    // Every argument is quoted on its own, so "hello world" stays one argument. The percent sign
    // is doubled because systemd treats a single one as the start of a specifier, and the leading
    // colon turns off environment variable substitution in the command line.
    EXPECT_EQ(testsupport::ReadFile(file),
              "[Unit]\nDescription=Brisquel managed service\n\n[Service]\nType=simple\nUser=root\nWorkingDirectory=" +
                  directory + "\nExecStart=:\"/bin/echo\" \"hello world\" \"100%%\"\nRestart=on-failure\nRestartSec=5\n\n"
                  "[Install]\nWantedBy=multi-user.target\n");
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The mask drops the file type bits and leaves the permissions: writable by the owner,
    // readable by everyone.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // An existing unit file is never touched.
    testsupport::WriteFile(file, "user's own unit\n");
    // Unlike after a failing enable, the clean-up must not remove the file here, because this
    // request did not create it.
    EXPECT_EQ(Ask(base).object["ok"], false);
    EXPECT_EQ(testsupport::ReadFile(file), "user's own unit\n");
}

// The written unit is one systemd itself accepts, with a working folder and
// arguments that hold spaces, quotes, backslashes and specifier characters.
TEST_F(DeviceAgent, ServiceCreateWritesAUnitSystemdAccepts) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "needs systemd-analyze";
    const auto directory = fixtures / "my app %z 100%";
    std::filesystem::create_directories(directory);
    // After C++ unescaping the command holds one backslash within single quotes. The "%z" and the
    // trailing percent sign, in both command and folder, reach systemd unharmed only if they are
    // doubled.
    const json::object request{{"action", "service_create"}, {"name", "web"}, {"user", "root"},
                               {"command", "/bin/echo \"hello world\" 'back\\slash' 50%z"},
                               {"directory", directory.string()}};
    Reply r = Ask(request);
    EXPECT_ONE_REPLY(r);
    ASSERT_EQ(r.object["ok"], true) << r.output;
    const auto unit = fixtures / "units/brisquel-web.service";
    auto verify = devicetest::RunProgram({"/usr/bin/systemd-analyze", "verify", "--man=no", unit.string()}, "");
    EXPECT_EQ(verify.status, 0) << verify.output;
    // Warnings can come with status 0, so the output must not mention this unit at all. Messages
    // about other units on the machine are tolerated.
    EXPECT_EQ(verify.output.find(unit.filename().string()), std::string::npos) << verify.output;
}

TEST_F(DeviceAgent, RequestParsingAndGeneralErrors) {
    Reply r = Run("{\"action\":\"services\"}\nnot json\n{\"action\":\"identity\"}\n");
    EXPECT_ONE_REPLY(r);
    EXPECT_EQ(r.object["host"], json::value(NodeName()));  // only the last line counts

    // Even with no input the agent owes one reply. Only a non-empty error is required, so its
    // wording may change freely.
    r = Run("");
    EXPECT_ONE_REPLY(r);
    EXPECT_EQ(r.object["ok"], false);
    EXPECT_FALSE(r.object["error"].as_string().empty());

    // An unknown action, a missing one, a request that is not an object and an action that is not
    // text all end in the same message.
    for (const char* input : {"{\"action\":\"reboot\"}\n", "{}\n", "[1]\n", "{\"action\":5}\n"}) {
        r = Run(input);
        EXPECT_ONE_REPLY(r);
        EXPECT_EQ(Error(r), "Unsupported device action.") << input;
    }

    // A tool that is not installed.
    std::filesystem::remove(tools / "bluetoothctl");
    if (::access("/usr/bin/bluetoothctl", X_OK) != 0 && ::access("/bin/bluetoothctl", X_OK) != 0) {
        EXPECT_EQ(Error(Ask({{"action", "bluetooth_info"}, {"device", "AA:BB:CC:DD:EE:01"}})),
                  "A required tool or file is missing on this device. Refresh Tools to check available packages.");
    }
}

TEST_F(DeviceAgent, ElevationGoesThroughSudoWithThePasswordHidden) {
    // A root login runs the request itself.
    Reply r = Ask({{"action", "identity"}, {"elevate", true}, {"admin_password", "whatever"}});
    // Only root can switch to another user through setpriv. The skip also leaves out the check of
    // the request just sent, since its outcome depends on being root.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    EXPECT_EQ(r.object["ok"], true) << r.output;
    EXPECT_EQ(Calls().find("sudo"), std::string::npos);

    // Everyone else re-runs the agent under sudo, the password on its input.
    testsupport::WriteFile(tools / "calls", "");
    ::chmod((tools / "calls").c_str(), 0666);
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    r = Run(json::serialize(json::object{{"action", "services"}, {"elevate", true}, {"admin_password", "right-pass"}}) + "\n",
            asNobody);
    EXPECT_ONE_REPLY(r);
    EXPECT_EQ(r.object["ok"], true) << r.output;
    // The same three services as without elevation, so the request survived being handed to the
    // second agent.
    EXPECT_EQ(r.object["services"].as_array().size(), 3u);
    EXPECT_NE(Calls().find("sudo -S -k -p  -- python3 -c SOURCE="), std::string::npos) << Calls();
    EXPECT_EQ(r.output.find("right-pass"), std::string::npos);

    r = Run(json::serialize(json::object{{"action", "services"}, {"elevate", true}, {"admin_password", "wrong-pass"}}) + "\n",
            asNobody);
    EXPECT_ONE_REPLY(r);
    EXPECT_EQ(Error(r), "Sorry, try again (got [hidden]).\nsudo: 1 incorrect password attempt");
    EXPECT_EQ(r.output.find("wrong-pass"), std::string::npos);

    r = Run(json::serialize(json::object{{"action", "services"}, {"elevate", true}, {"admin_password", "two\nlines"}}) + "\n",
            asNobody);
    EXPECT_ONE_REPLY(r);
    // The password travels as one line of sudo's input, so a line break would push its remainder
    // into what follows.
    EXPECT_EQ(Error(r), "Administrator password cannot contain line breaks.");
}

namespace {

// A NetworkManager stand-in (python3-dbusmock) on a private bus that the
// agent takes for the system bus.
class MockNetworkManager {
public:
    MockNetworkManager() {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0 ||
            devicetest::RunProgram({"/usr/bin/python3", "-c", "import dbusmock"}, "").status != 0)
            return;
        // The daemon prints its address on the first line and its process id on the second. The id
        // is needed because --fork detaches the daemon, so it is not a child of this process.
        auto bus = devicetest::RunProgram({"/usr/bin/dbus-daemon", "--session", "--fork", "--print-address=1",
                                           "--print-pid=1"},
                                          "");
        const auto newline = bus.output.find('\n');
        if (bus.status != 0 || newline == std::string::npos) return;
        address_ = bus.output.substr(0, newline);
        busPid_ = std::atoi(bus.output.c_str() + newline + 1);
        mockPid_ = ::fork();
        if (mockPid_ == 0) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
            // Sends the mock's input and output to /dev/null so that its messages stay out of the
            // test output. If execl fails, _exit ends the child without running the test program's
            // exit handlers.
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            ::execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--system", "--template", "networkmanager",
                    (char*)nullptr);
            ::_exit(127);
        }
        // wlan0 with three access points: WPA2 personal, enterprise and open.
        const char* setup = R"(
import dbus, time
bus = dbus.SystemBus()
for _ in range(200):
    try:
        mock = dbus.Interface(bus.get_object("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager"),
                              "org.freedesktop.DBus.Mock")
        dev = mock.AddWiFiDevice("mock_WiFi", "wlan0", 100)
        break
    except dbus.exceptions.DBusException:
        time.sleep(0.05)
mock.AddAccessPoint(dev, "AP_Cafe", "Cafe", "11:22:33:44:55:66", 2, 2425, 5400, 82, 0x100)
mock.AddAccessPoint(dev, "AP_Office", "Office", "11:22:33:44:55:67", 2, 2425, 5400, 60, 0x200)
mock.AddAccessPoint(dev, "AP_Park", "Park", "11:22:33:44:55:68", 2, 2425, 5400, 40, 0)
mock.AddAccessPoint(dev, "AP_Cafe2", "Caf\u00e9 \u2615", "11:22:33:44:55:69", 2, 2425, 5400, 30, 0x400)
print("ready")
)";
        // The setup script tries up to 200 times with 0.05 second pauses, about 10 seconds, until
        // the mock is on the bus. "ready" is printed only after the last access point was added;
        // an earlier failure ends the script before that.
        ready_ = devicetest::RunProgram({"/usr/bin/python3", "-c", setup}, "", {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}, 30)
                     .output.find("ready") != std::string::npos;
    }
    ~MockNetworkManager() {
        // The mock goes before the bus it depends on, and is reaped so that no zombie remains. The
        // check matters because kill with -1, the value after a failed fork, would signal every
        // process it may reach.
        if (mockPid_ > 0) {
            ::kill(mockPid_, SIGTERM);
            ::waitpid(mockPid_, nullptr, 0);
        }
        // An unreadable id gives 0, which would signal this process's own group, and 1 is init.
        // The daemon is not a child, so there is nothing to wait for.
        if (busPid_ > 1) ::kill(busPid_, SIGTERM);
    }
    bool Ready() const { return ready_; }
    const std::string& Address() const { return address_; }

private:
    std::string address_;
    pid_t busPid_ = -1;
    pid_t mockPid_ = -1;
    bool ready_ = false;
};

}  // namespace

TEST_F(DeviceAgent, WifiConnectTalksToNetworkManager) {
    MockNetworkManager manager;
    if (!manager.Ready()) GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    // Runs the script unchanged instead of through Run, which always points the bus address at a
    // path that does not exist.
    auto connect = [&](const char* ssid, const char* password) {
        std::string script = DeviceControl::Script();
        auto run = devicetest::RunProgram(
            {"/usr/bin/python3", "-c", script},
            json::serialize(json::object{{"action", "wifi_connect"}, {"ssid", ssid}, {"interface", "wlan0"},
                                         {"password", password}}) + "\n",
            {{"DBUS_SYSTEM_BUS_ADDRESS", manager.Address()}});
        const auto at = run.output.rfind("BRISQUEL_DEVICE_V1:");
        // Returns the raw output under a key of its own, so a missing reply appears in the failed
        // comparison instead of ending in a parse error.
        if (at == std::string::npos) return json::object{{"raw", run.output}};
        return json::parse(run.output.substr(at + 19)).as_object();
    };
    EXPECT_EQ(connect("Cafe", "pass phrase"),
              (json::object{{"ok", true},
                            {"message", "Connected to Cafe. Saved by NetworkManager for future connections."}}));
    // An open network connects with an empty password, whereas the SAE network at the end is
    // refused for lack of one.
    EXPECT_EQ(connect("Park", ""),
              (json::object{{"ok", true},
                            {"message", "Connected to Park. Saved by NetworkManager for future connections."}}));
    EXPECT_EQ(connect("Office", "x")["error"],
              "Enterprise Wi-Fi requires identity/certificate settings. Use the Network menu in Tools.");
    EXPECT_EQ(connect("Gone", "x")["error"], "Network is no longer visible. Refresh the network list.");
    // The name travels as UTF-8 and matches the access point's bytes (an
    // SAE network: a password is needed).
    EXPECT_EQ(connect("Caf\xc3\xa9 \xe2\x98\x95", "")["error"], "Enter the password for this network.");
}
