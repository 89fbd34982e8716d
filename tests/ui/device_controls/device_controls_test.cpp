// The device controls panel in a real window. Its transport is the real one;
// the ssh it runs is a stand-in that logs each request line and answers with
// the reply file written for that action (as the device agent would).

#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "terminal/application/device_control.h"
#include "ui/device_controls/device_controls.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

using namespace testsupport::gui;
using terminal::application::DeviceControl;
using ui::DeviceControls;
using ui::ModernButton;
namespace json = boost::json;

// Each run takes one request line from stdin, logs it, then answers. The log is written before the
// delay, so the "requests" file exists while the request is still running, and tests use that as
// the sign that it has started. A delay file is deleted before the sleep, so it slows one request
// and leaves the next of the same action at full speed, even if this run is killed. An action with
// no reply file gets a plain {"ok": true}, which is how the change actions succeed in tests that
// write no reply for them.
const char kStandInSsh[] = R"(#!/usr/bin/python3
import json, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
line = sys.stdin.readline()
with open(os.path.join(here, "requests"), "a") as log:
    log.write(line)
action = json.loads(line).get("action", "")
delay = os.path.join(here, "delay-" + action)
if os.path.exists(delay):
    seconds = float(open(delay).read())
    os.remove(delay)
    time.sleep(seconds)
reply = os.path.join(here, "reply-" + action)
print("BRISQUEL_DEVICE_V1:" + (open(reply).read().strip() if os.path.exists(reply) else '{"ok": true}'))
)";

// htop is present while ncdu and nmtui are not, which gives the Tools page one row to open and two
// that offer an install. bluetoothctl and systemctl have to be true for the Bluetooth and Services
// pages to work.
const char kStatus[] = R"({"ok": true, "host": "board", "network_manager": true, "package_install": true,
  "tools": {"bluetoothctl": true, "systemctl": true, "htop": true, "ncdu": false, "nmtui": false}})";
// Covers the shapes a row can take: active, open (empty security), and 802.1X with no "active"
// member. The trailing 7 is not an object and must be skipped, so tests expect three rows.
const char kNetworks[] = R"({"ok": true, "enabled": true, "read_only": false, "networks": [
  {"ssid": "Home", "interface": "wlan0", "active": true, "signal": "70", "security": "WPA2"},
  {"ssid": "Cafe", "interface": "wlan0", "active": false, "signal": "40", "security": ""},
  {"ssid": "Corp", "interface": "wlan1", "signal": "55", "security": "WPA2 802.1X"}, 7]})";
// Three states of pairing: connected and trusted, unknown, and paired but not trusted. They decide
// pair_first in the connect request and whether the trust button is enabled. The empty kind of
// AA:02 has to be shown as "Bluetooth device", and "Powered: yes" in the controller text is what
// makes the power button read "Turn off".
const char kDevices[] = R"({"ok": true, "controller": "Controller 00:1A (public)\n\tPowered: yes", "devices": [
  {"id": "AA:01", "label": "Speaker", "kind": "audio-card", "connected": true, "paired": true, "trusted": true,
   "signal": "-60"},
  {"id": "AA:02", "label": "Keyboard", "kind": "", "connected": false, "paired": false, "trusted": false},
  {"id": "AA:03", "label": "Mouse", "kind": "input-mouse", "connected": false, "paired": true, "trusted": false}]})";
// The quick first answer, with two units. The catalog that follows replaces it, so tests that pick
// a row by number count in kCatalog.
const char kServices[] = R"({"ok": true, "partial": true, "services": [
  {"name": "cron.service", "description": "Regular background program processing daemon", "active": "active",
   "loaded": "loaded", "state": "active / running"},
  {"name": "ssh.service", "description": "OpenBSD Secure Shell server", "active": "active", "loaded": "loaded",
   "state": "active / running"}]})";
// Row order matters, because tests select by index: 0 cron, 1 the getty template, 2 masked, 3 ssh
// (running), 4 web (stopped). Adding or moving a unit changes those numbers in several tests.
const char kCatalog[] = R"({"ok": true, "services": [
  {"name": "cron.service", "description": "Regular background program processing daemon", "active": "active",
   "loaded": "loaded", "state": "active / running · startup enabled", "startup": "enabled"},
  {"name": "getty@.service", "description": "", "active": "active", "loaded": "loaded",
   "state": "active / running", "startup": "static"},
  {"name": "masked.service", "description": "Hidden", "active": "inactive", "loaded": "masked",
   "state": "inactive / dead", "startup": "masked"},
  {"name": "ssh.service", "description": "OpenBSD Secure Shell server", "active": "active", "loaded": "loaded",
   "state": "active / running · startup enabled", "startup": "enabled"},
  {"name": "web.service", "description": "Web", "active": "inactive", "loaded": "loaded",
   "state": "inactive / dead · startup disabled", "startup": "disabled"}]})";

// Runs the panel against a temporary directory that works as a mailbox: Reply and Delay write what
// the script will do next, and TakeRequests reads back what the panel sent. The panel starts
// disconnected, so a test can still replace replies before Open or SetConnected causes the first
// read. Results that leave the panel by callback are collected in terminals_ and identities_.
class DeviceControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests compare several texts as plain English literals, so the language must be fixed
        // before the panel builds its labels.
        shared::SetLanguage(shared::Language::English);
        // The script must be in place and executable before the first request, because the
        // transport starts it as a program.
        testsupport::WriteFile(dir_ / "ssh", kStandInSsh);
        ::chmod((dir_ / "ssh").c_str(), 0755);
        Reply("identity", R"({"ok": true, "host": "board", "raspberry_pi": true})");
        Reply("status", kStatus);
        Reply("wifi_list", kNetworks);
        Reply("bluetooth_list", kDevices);
        Reply("services", kServices);
        Reply("services_catalog", kCatalog);
        Reply("bluetooth_scan", kDevices);

        terminal::model::HardwareConnection connection;
        connection.host = "board.local";
        connection.username = "pi";
        control_ = std::make_shared<DeviceControl>(connection);
        // Set before the panel gets the transport, so no request can go to the system's own ssh.
        control_->SetSshProgram((dir_ / "ssh").string());
        frame_ = new wxFrame(nullptr, wxID_ANY, "Device controls", wxDefaultPosition, wxSize(900, 820));
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        // The filler takes all spare width (proportion 1), while the panel is added with
        // proportion 0 and keeps the width it asks for. That lets it grow from 40 to 360 inside
        // the fixed frame.
        sizer->Add(new wxPanel(frame_), 1, wxEXPAND);
        panel_ = new DeviceControls(
            frame_, control_,
            [this](DeviceControls::Transport transport, wxString const& title, std::string const& command) {
                // The callback must hand back the very transport the panel was built with, not
                // another one for the same host.
                EXPECT_EQ(transport, control_);
                terminals_.emplace_back(title, command);
            });
        panel_->on_identity = [this](std::string const& host, bool pi) { identities_.emplace_back(host, pi); };
        sizer->Add(panel_, 0, wxEXPAND);
        frame_->SetSizer(sizer);
        frame_->Show();
        PumpEvents(50ms);
    }

    void TearDown() override {
        // Destroy on a top-level window is carried out later by the event loop. Pumping here lets
        // it happen while the members that the panel's callbacks write to still exist.
        frame_->Destroy();
        PumpEvents(50ms);
    }

    void Reply(std::string const& action, std::string const& json) {
        testsupport::WriteFile(dir_ / ("reply-" + action), json);
    }
    // Applies to the next request of this action and is then used up; write it again for each
    // request that should be slow. Write it after Open if Open itself sends that action, or Open
    // will consume it.
    void Delay(std::string const& action, double seconds) {
        testsupport::WriteFile(dir_ / ("delay-" + action), std::to_string(seconds));
    }

    // Every request line the device received so far, and forgets them.
    std::vector<json::object> TakeRequests() {
        std::vector<json::object> requests;
        std::istringstream lines(testsupport::ReadFile(dir_ / "requests"));
        // One line is one request, in the order the script ran. Some callers expect an empty
        // result after nothing was sent, so a missing log has to read as no lines.
        for (std::string line; std::getline(lines, line);) requests.push_back(json::parse(line).as_object());
        // Deleting the log does more than reset it: tests wait for the file to appear again to
        // learn that a new request has started.
        std::filesystem::remove(dir_ / "requests");
        return requests;
    }
    std::vector<std::string> TakeActions() {
        std::vector<std::string> actions;
        for (auto const& request : TakeRequests()) actions.emplace_back(request.at("action").as_string());
        return actions;
    }

    // Waits up to 15 s for the panel to finish, then looks again 60 ms later. It returns false if
    // work has begun again by then and is still running, so a chain such as services followed by
    // services_catalog has to count as busy from its first request to its last.
    bool Idle() {
        if (!PumpUntil([&] { return !panel_->IsBusy(); }, 15s)) return false;
        PumpEvents(60ms);
        return !panel_->IsBusy();
    }

    // Connected, status read and expanded on `section`; the requests so far are dropped.
    void Open(const char* section = "Wi-Fi") {
        // Order matters: the section buttons stay disabled until the panel is connected, so the
        // click has to follow the first reads. 360 is the width of the fully open panel. A failed
        // ASSERT leaves this helper but not the test that called it.
        panel_->SetConnected(true);
        ASSERT_TRUE(Idle());
        Click(Find<ModernButton>(shared::Tr(section)));
        ASSERT_TRUE(PumpUntil([&] { return panel_->PanelWidth() == 360; }));
        ASSERT_TRUE(Idle());
        TakeRequests();
    }

    template <class T>
    T* Find(wxString const& name) {
        // Hidden windows are found as well, which tests use to check that a button exists but is
        // not shown. A missing name and a window of another type both record a failure and return
        // null.
        auto* window = dynamic_cast<T*>(FindWindowByName(name, panel_));
        EXPECT_NE(window, nullptr) << name;
        return window;
    }
    // Looked up anew on each call, as are the helpers below, so tests don't carry a pointer across
    // a change of section.
    ui::FormChoice* List() { return Find<ui::FormChoice>("device-control-selection"); }
    wxTextCtrl* Details() { return Find<wxTextCtrl>("device-control-details"); }
    wxString Connection() { return Find<wxStaticText>("device-controls-connection")->GetLabel(); }
    wxString Summary() { return Find<wxStaticText>("device-control-summary")->GetLabel(); }
    std::vector<wxString> Rows() {
        std::vector<wxString> rows;
        for (unsigned i = 0; i < List()->GetCount(); ++i) rows.push_back(List()->GetString(i));
        return rows;
    }
    ModernButton* Action(wxString const& label) { return Find<ModernButton>(label); }
    // Clicks a shown, enabled button (by label or window name) and waits
    // for what it sent.
    void Press(wxString const& label) {
        ModernButton* button = Action(label);
        ASSERT_NE(button, nullptr);
        // IsShownOnScreen also requires every parent to be shown, so a button on a collapsed panel
        // does not pass. Any dialog the click opens is modal, so its ModalAnswerer must exist
        // before this call. Tests that want to look at a running request use Click directly,
        // because Press returns after the panel is idle.
        ASSERT_TRUE(button->IsShownOnScreen()) << label;
        ASSERT_TRUE(button->IsEnabled()) << label;
        Click(button);
        ASSERT_TRUE(Idle());
    }

    // Declared first and so destroyed last: the script and its files outlive the fixture's own
    // reference to the transport.
    testsupport::TempDir dir_{"device-controls"};
    std::shared_ptr<DeviceControl> control_;
    wxFrame* frame_ = nullptr;
    DeviceControls* panel_ = nullptr;
    std::vector<std::pair<wxString, std::string>> terminals_;
    std::vector<std::pair<std::string, bool>> identities_;
};

// For expected texts with characters such as "·". Building a wxString straight from a char pointer
// would decode it by the current locale instead of as UTF-8.
wxString U(const char* text) { return wxString::FromUTF8(text); }

// Answers the administrator-password prompt (and any confirmation before it)
// with OK, typing `password`.
ModalAnswerer Authorize(std::string const& password, std::vector<wxString>* titles = nullptr) {
    // The answer works while the returned object lives, so keep it in scope around the click. A
    // dialog without a "Password" field is simply accepted, which lets one answerer pass through a
    // confirmation and the prompt after it. `titles`, if given, must outlive it and receives the
    // titles in the order shown.
    return ModalAnswerer([password, titles](wxDialog* dialog) {
        if (titles) titles->push_back(dialog->GetTitle());
        if (auto* field = dynamic_cast<wxTextCtrl*>(FindWindowByName("Password", dialog)))
            field->SetValue(wxString::FromUTF8(password));
        return wxID_OK;
    });
}

}  // namespace

TEST_F(DeviceControlsTest, ConnectingAsksForIdentityThenStatusOnceAndAgainAfterAReconnect) {
    EXPECT_EQ(Connection(), shared::Tr("Waiting for SSH…"));
    EXPECT_EQ(Summary(), "Reconnect SSH to use these controls.");
    EXPECT_FALSE(Find<ModernButton>(shared::Tr("Bluetooth"))->IsEnabled());

    panel_->SetConnected(true);
    // The repeated call must not start a second round of reads; the exact list of two actions
    // below would show it.
    panel_->SetConnected(true);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(TakeActions(), (std::vector<std::string>{"identity", "status"}));
    // The host comes from the identity reply ("board"), not from the address used to connect
    // ("board.local").
    EXPECT_EQ(identities_, (std::vector<std::pair<std::string, bool>>{{"board", true}}));
    EXPECT_EQ(Connection(), "pi@board.local");
    EXPECT_TRUE(Find<ModernButton>(shared::Tr("Bluetooth"))->IsEnabled());
    // Collapsed: no list is fetched.
    PumpEvents(200ms);
    // The 200 ms before this gives a late request time to arrive; checking at once could pass too
    // early.
    EXPECT_TRUE(TakeRequests().empty());

    panel_->SetConnected(false);
    EXPECT_EQ(Connection(), shared::Tr("SSH disconnected · reconnect to use controls"));
    EXPECT_FALSE(Find<ModernButton>(shared::Tr("Bluetooth"))->IsEnabled());
    // A new connection may lead to a changed device, so both reads have to be made again rather
    // than kept from the first time.
    panel_->SetConnected(true);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(TakeActions(), (std::vector<std::string>{"identity", "status"}));
}

TEST_F(DeviceControlsTest, RailOpensSectionsAndListsAreCachedPerSection) {
    panel_->SetConnected(true);
    ASSERT_TRUE(Idle());
    TakeRequests();
    // The toggle opens the current section and fetches its list.
    Click(Find<ModernButton>("Toggle device controls"));
    ASSERT_TRUE(PumpUntil([&] { return panel_->PanelWidth() == 360; }));
    EXPECT_TRUE(panel_->IsExpanded());
    EXPECT_EQ(Find<ModernButton>("Toggle device controls")->GetToolTipText(), shared::Tr("Collapse device controls"));
    ASSERT_TRUE(Idle());
    // Opening a section asks without a "scan" member, while the scan button further down sends
    // scan as true. The whole object is compared, so an extra member would fail; the order of
    // members does not matter.
    EXPECT_EQ(TakeRequests(), (std::vector<json::object>{{{"action", "wifi_list"}, {"read_only", false}}}));
    // The active network is marked in its row, and the list entry that is not an object leaves no
    // row behind.
    EXPECT_EQ(Rows(), (std::vector<wxString>{U("Home  · Connected"), "Cafe", "Corp"}));
    EXPECT_EQ(Summary(), U("Connected · 70% signal\nWPA2"));
    List()->Choose(1);
    // An empty security value reads as "Open network", and a missing or false active as "Not
    // connected".
    EXPECT_EQ(Summary(), U("Not connected · 40% signal\nOpen network"));

    // Services: the loaded units first, then the whole catalog at once.
    Click(Find<ModernButton>(shared::Tr("Services")));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(TakeActions(), (std::vector<std::string>{"services", "services_catalog"}));
    EXPECT_EQ(Rows().size(), 5u);
    auto* search = Find<wxTextCtrl>("device-control-search");
    // The match ignores case: "SSH" finds ssh.service and filters out the other four. The
    // selection moves to the row that is left, as the summary shows.
    search->SetValue("SSH");
    EXPECT_EQ(Rows(), (std::vector<wxString>{"ssh.service"}));
    EXPECT_EQ(Summary(), U("active / running · startup enabled"));

    // Back and forth within 15 s: drawn from the cache with the selection
    // and the search text kept, nothing sent.
    Click(Find<ModernButton>(shared::Tr("Wi-Fi")));
    ASSERT_TRUE(Idle());
    // Cafe was chosen before the switch to Services, so row 1 must still be selected in the cached
    // list.
    EXPECT_EQ(List()->GetSelection(), 1);
    Click(Find<ModernButton>(shared::Tr("Services")));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(Find<wxTextCtrl>("device-control-search")->GetValue(), "SSH");
    EXPECT_EQ(Rows(), (std::vector<wxString>{"ssh.service"}));
    Find<wxTextCtrl>("device-control-search")->SetValue("");
    EXPECT_EQ(Rows().size(), 5u);
    // The selection is held by unit and not by position: ssh.service was row 0 of the filtered
    // list and is row 3 of the full one.
    EXPECT_EQ(List()->GetStringSelection(), "ssh.service");
    EXPECT_TRUE(TakeRequests().empty());

    // A refresh of Services goes straight to the catalog; the rescan of
    // Wi-Fi keeps the selected network when it is still there.
    Press(shared::Tr("Refresh"));
    // The quick "services" read is skipped here, since a full list is already on screen.
    EXPECT_EQ(TakeActions(), (std::vector<std::string>{"services_catalog"}));
    Click(Find<ModernButton>(shared::Tr("Wi-Fi")));
    ASSERT_TRUE(Idle());
    Press(shared::Tr("Scan for networks"));
    EXPECT_EQ(TakeRequests(),
              (std::vector<json::object>{{{"action", "wifi_list"}, {"scan", true}, {"read_only", false}}}));
    EXPECT_EQ(List()->GetStringSelection(), "Cafe");
    // Cafe is still offered but on wlan1, while the selected one was on wlan0. Name and interface
    // together identify a network, so this is a different entry and the selection falls back to
    // row 0. Matching by name alone would give row 1.
    Reply("wifi_list", R"({"ok": true, "enabled": true, "networks": [{"ssid": "Other", "interface": "wlan0"},
                           {"ssid": "Cafe", "interface": "wlan1"}]})");
    Press(shared::Tr("Scan for networks"));
    EXPECT_EQ(List()->GetSelection(), 0);
    TakeRequests();

    // A click on the open section's button does nothing; collapsing hides the column.
    Click(Find<ModernButton>(shared::Tr("Wi-Fi")));
    PumpEvents(100ms);
    EXPECT_TRUE(TakeRequests().empty());
    Click(Find<ModernButton>("Toggle device controls"));
    // 40 is the width of the button rail that stays visible when the panel is collapsed.
    ASSERT_TRUE(PumpUntil([&] { return panel_->PanelWidth() == 40; }));
    EXPECT_FALSE(FindWindowByName("device-controls-content", panel_)->IsShown());
}

TEST_F(DeviceControlsTest, FailuresShowTheirTextAndStayWithTheirSection) {
    Open();
    struct Case {
        const char* reply;
        wxString details;
    };
    // Success needs "ok" to be the boolean true: a missing member and the string "yes" both count
    // as failures. With no error text the details box is still shown, only empty. The last reply
    // claims success but has networks of the wrong type, so the panel's own message appears.
    const Case cases[] = {
        {R"({"ok": false, "error": "nmcli failed: radio is blocked"})", "nmcli failed: radio is blocked"},
        {R"({"error": "no ok member"})", "no ok member"},
        {R"({"ok": "yes"})", ""},
        {R"({"ok": true, "networks": {"not": "an array"}})", shared::Tr("Invalid device response. Try again.")},
    };
    for (Case const& c : cases) {
        Reply("wifi_list", c.reply);
        Press(shared::Tr("Scan for networks"));
        EXPECT_EQ(Connection(), shared::Tr("Could not complete action · try again")) << c.reply;
        EXPECT_TRUE(Details()->IsShown()) << c.reply;
        EXPECT_EQ(Details()->GetValue(), c.details) << c.reply;
        // The list shown before stays.
        EXPECT_EQ(Rows().size(), 3u) << c.reply;
    }
    // The transport's own failure: a device that answers nothing readable.
    Reply("wifi_list", "garbage");
    Press(shared::Tr("Scan for networks"));
    EXPECT_EQ(Details()->GetValue(), "The device returned an invalid response.");

    // The failure is remembered for Wi-Fi until a Wi-Fi request starts.
    Click(Find<ModernButton>(shared::Tr("Bluetooth")));
    ASSERT_TRUE(Idle());
    // Details and status line belong to a section, so Bluetooth starts without the Wi-Fi failure.
    EXPECT_FALSE(Details()->IsShown());
    EXPECT_EQ(Connection(), "pi@board.local");
    Click(Find<ModernButton>(shared::Tr("Wi-Fi")));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Details()->IsShown());
    EXPECT_EQ(Connection(), shared::Tr("Could not complete action · try again"));
    Reply("wifi_list", kNetworks);
    Press(shared::Tr("Scan for networks"));
    EXPECT_FALSE(Details()->IsShown());
    EXPECT_EQ(Connection(), "pi@board.local");
}

TEST_F(DeviceControlsTest, ElevatedActionsAskForTheAdministratorPasswordFirst) {
    Open("Bluetooth");
    ASSERT_EQ(Find<ModernButton>("device-control-power")->GetLabel(), shared::Tr("Turn off"));
    {
        std::vector<wxString> titles;
        ModalAnswerer answer = Authorize("s3cret ü", &titles);
        Press("device-control-power");
        // Exactly one dialog: switching Bluetooth off goes straight to the password, whereas
        // switching Wi-Fi off asks for confirmation first.
        EXPECT_EQ(titles, (std::vector<wxString>{shared::Tr("Authorize device action")}));
    }
    // The non-ASCII letter checks that the password reaches the device as UTF-8. After the change
    // the panel reads the list again by itself, which is the second request.
    EXPECT_EQ(TakeRequests(), (std::vector<json::object>{{{"action", "bluetooth_action"},
                                                          {"operation", "power"},
                                                          {"enabled", false},
                                                          {"elevate", true},
                                                          {"admin_password", "s3cret ü"}},
                                                         {{"action", "bluetooth_list"}}}));
    EXPECT_EQ(Connection(), "pi@board.local");

    // Return in the password field accepts the prompt.
    {
        ModalAnswerer answer([](wxDialog* dialog) {
            auto* field = dynamic_cast<wxTextCtrl*>(FindWindowByName("Password", dialog));
            field->SetValue("by-enter");
            field->SetFocus();
            SendCharHook(dialog, WXK_RETURN);
            // Returning wxID_NONE instead of a result leaves it to the key press to close the
            // dialog, so the test would not pass if Return were ignored.
            return wxID_NONE;
        });
        Press("device-control-power");
    }
    const std::vector<json::object> byEnter = TakeRequests();
    ASSERT_FALSE(byEnter.empty());
    EXPECT_EQ(byEnter.front().at("admin_password"), "by-enter");

    // Cancel or Escape: nothing is sent.
    for (int way : {0, 1}) {
        ModalAnswerer answer([&](wxDialog* dialog) {
            dynamic_cast<wxTextCtrl*>(FindWindowByName("Password", dialog))->SetValue("typed");
            if (way == 0)
                Click(wxWindow::FindWindowById(wxID_CANCEL, dialog));
            else
                SendCharHook(dialog, WXK_ESCAPE);
            return wxID_NONE;
        });
        Press("device-control-power");
        // Proves the prompt really appeared; otherwise the empty request log below would also fit
        // a button that did nothing.
        EXPECT_EQ(answer.Count(), 1);
    }
    EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(DeviceControlsTest, EachActionSendsItsRequest) {
    struct Case {
        const char* section;
        int row;             // list row selected first
        const char* button;  // English label
        // English titles of the dialogs expected, in order; empty means the action must run
        // without asking.
        std::vector<wxString> dialogs;
        json::object request;  // without the elevation members
        bool elevated;
    };
    // The cases share one panel and one set of replies. Since the lists in the replies never
    // change, each case finds the same rows again. pair_first is true for AA:02 alone, the one
    // device not yet paired. In the last case the test types just the name and command; the
    // directory and user are what the dialog filled in on its own.
    const Case cases[] = {
        {"Bluetooth",
         0,
         "Disconnect",
         {"Authorize device action"},
         {{"action", "bluetooth_action"}, {"operation", "disconnect"}, {"device", "AA:01"}, {"pair_first", false}},
         true},
        {"Bluetooth",
         1,
         "Connect",
         {"Authorize device action"},
         {{"action", "bluetooth_action"}, {"operation", "connect"}, {"device", "AA:02"}, {"pair_first", true}},
         true},
        {"Bluetooth",
         2,
         "Connect",
         {"Authorize device action"},
         {{"action", "bluetooth_action"}, {"operation", "connect"}, {"device", "AA:03"}, {"pair_first", false}},
         true},
        {"Bluetooth", 0, "Scan for devices", {}, {{"action", "bluetooth_scan"}}, false},
        {"Wi-Fi",
         0,
         "device-control-power",
         {"Turn off Wi-Fi", "Authorize device action"},
         {{"action", "wifi_power"}, {"enabled", false}},
         true},
        {"Wi-Fi",
         1,
         "Connect…",
         {"Cafe", "Authorize device action"},
         {{"action", "wifi_connect"}, {"ssid", "Cafe"}, {"interface", "wlan0"}, {"password", ""}},
         true},
        {"Wi-Fi",
         0,
         "Disconnect",
         {"Disconnect Wi-Fi", "Authorize device action"},
         {{"action", "wifi_disconnect"}, {"interface", "wlan0"}},
         true},
        {"Services",
         3,
         "Stop",
         {"ssh.service", "Authorize device action"},
         {{"action", "service_action"}, {"unit", "ssh.service"}, {"operation", "stop"}},
         true},
        {"Services",
         3,
         "Restart",
         {"ssh.service", "Authorize device action"},
         {{"action", "service_action"}, {"unit", "ssh.service"}, {"operation", "restart"}},
         true},
        {"Services",
         4,
         "Start",
         {"web.service", "Authorize device action"},
         {{"action", "service_action"}, {"unit", "web.service"}, {"operation", "start"}},
         true},
        {"Services",
         4,
         "New…",
         {"New service", "Authorize device action"},
         {{"action", "service_create"},
          {"name", "my-worker"},
          {"command", "/usr/bin/python3 /opt/app.py"},
          {"directory", "/home/pi"},
          {"user", "pi"}},
         true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.button);
        if (panel_->IsExpanded()) {
            // Clicking the section that is already open does nothing, so the click is needed only
            // on a change of section. The first case finds the panel collapsed and goes through
            // Open.
            if (panel_->Section() != c.section) Click(Find<ModernButton>(shared::Tr(c.section)));
        } else {
            Open(c.section);
        }
        ASSERT_TRUE(Idle());
        // Drops the list reads caused by switching section, so the first request logged afterwards
        // is the action under test.
        TakeRequests();
        List()->Choose(c.row);
        std::vector<wxString> titles;
        ModalAnswerer answer([&](wxDialog* dialog) {
            titles.push_back(dialog->GetTitle());
            // Used to recognise the new-service dialog, which is the one here with a "Name" field.
            if (auto* name = dynamic_cast<wxTextCtrl*>(FindWindowByName(shared::Tr("Name"), dialog))) {
                name->SetValue("my-worker");
                dynamic_cast<wxTextCtrl*>(FindWindowByName(shared::Tr("Command"), dialog))
                    ->SetValue("/usr/bin/python3 /opt/app.py");
            }
            // The dialog for joining a network has a "Password" field too. Giving the two
            // different values shows that they don't get mixed up: wifi_connect must carry an
            // empty password next to the admin_password "root-pw".
            if (auto* field = dynamic_cast<wxTextCtrl*>(FindWindowByName("Password", dialog)))
                field->SetValue(dialog->GetTitle() == shared::Tr("Authorize device action") ? "root-pw" : "");
            return wxID_OK;
        });
        Press(shared::Tr(c.button));
        std::vector<wxString> expectedTitles;
        // Unit and network names, and the window name of the power button, go through Tr as well,
        // so it has to return a text it doesn't know unchanged.
        for (wxString const& title : c.dialogs) expectedTitles.push_back(shared::Tr(title));
        EXPECT_EQ(titles, expectedTitles);
        json::object expected = c.request;
        if (c.elevated) {
            expected["elevate"] = true;
            expected["admin_password"] = "root-pw";
        }
        std::vector<json::object> sent = TakeRequests();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), expected);
        // A change is followed by a fresh list of its section (the shown
        // one is dropped, so Services starts over with the loaded units).
        std::vector<std::string> after;
        for (std::size_t i = 1; i < sent.size(); ++i) after.emplace_back(sent[i].at("action").as_string());
        const std::map<std::string, std::vector<std::string>> lists = {{"Wi-Fi", {"wifi_list"}},
                                                                       {"Bluetooth", {"bluetooth_list"}},
                                                                       {"Services", {"services", "services_catalog"}}};
        // Services needs both reads after a change, the other sections one. The Bluetooth scan is
        // the case without elevation: its reply already holds the devices, so nothing follows it.
        EXPECT_EQ(after, c.elevated ? lists.at(c.section) : std::vector<std::string>{});
    }
}

TEST_F(DeviceControlsTest, ActionsThatSendNothingAndTerminalsOpenedOnTheDevice) {
    Open();
    // An enterprise network only gets a notice.
    List()->Choose(2);
    {
        ModalAnswerer answer([](wxDialog*) { return wxID_OK; });
        Press(shared::Tr("Connect…"));
        // One title means the notice ended the matter: accepting it leads to neither a password
        // prompt nor a request.
        EXPECT_EQ(answer.Titles(), (std::vector<wxString>{shared::Tr("Enterprise Wi-Fi")}));
    }
    // A declined confirmation sends nothing.
    List()->Choose(0);
    {
        ModalAnswerer answer([](wxDialog*) { return wxID_CANCEL; });
        Press(shared::Tr("Disconnect"));
        EXPECT_EQ(answer.Count(), 1);
    }
    EXPECT_TRUE(TakeRequests().empty());

    Click(Find<ModernButton>(shared::Tr("Tools")));
    ASSERT_TRUE(Idle());
    // The Tools page is drawn from the status reply already at hand, so opening it costs no
    // request.
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(List()->GetString(0), shared::Tr("Process monitor"));
    EXPECT_EQ(List()->GetString(1), shared::Tr("Disk usage") + shared::Tr(" · not installed"));
    EXPECT_EQ(Summary(), U("Installed · htop"));
    // No answerer is active here, since an installed tool opens without a question.
    Press(shared::Tr("Open in terminal"));
    // Not installed: the primary action installs after a confirmation.
    List()->Choose(1);
    EXPECT_EQ(Summary(), U("Not installed · ncdu"));
    {
        ModalAnswerer answer([](wxDialog*) { return wxID_OK; });
        Press(shared::Tr("Install…"));
        EXPECT_EQ(answer.Titles(), (std::vector<wxString>{"ncdu"}));
    }
    // The network menu is never installed from here.
    List()->Choose(4);
    {
        ModalAnswerer answer([](wxDialog*) { return wxID_OK; });
        Press(shared::Tr("Install…"));
        // Accepting this dialog must not open a terminal. The check of terminals_ below proves it,
        // with two entries although three buttons were pressed.
        EXPECT_EQ(answer.Titles(), (std::vector<wxString>{shared::Tr("Network setup")}));
    }
    EXPECT_TRUE(TakeRequests().empty());
    // The command handed to the terminal uses sudo itself, so the install goes without the panel's
    // administrator prompt and without a device request.
    EXPECT_EQ(terminals_, (std::vector<std::pair<wxString, std::string>>{
                              {shared::Tr("Process monitor"), "htop"},
                              {shared::Tr("Install tool"), "sudo apt-get update && sudo apt-get install -- ncdu"}}));

    // Without a package manager the missing tool cannot be installed.
    Reply("status", R"({"ok": true, "network_manager": true, "package_install": false, "tools": {}})");
    Press(shared::Tr("Refresh"));
    EXPECT_EQ(TakeActions(), (std::vector<std::string>{"status"}));
    List()->Choose(1);
    EXPECT_EQ(Action(shared::Tr("Not installed"))->IsEnabled(), false);
}

TEST_F(DeviceControlsTest, PagesEnableOnlyWhatTheDeviceAndSelectionAllow) {
    // Wi-Fi without NetworkManager: read-only, with the agent's text.
    Reply("status", R"({"ok": true, "network_manager": false, "tools": {"systemctl": true}})");
    Reply("wifi_list", R"({"ok": true, "enabled": true, "read_only": true, "message": "wlan0: connected to Home",
                           "networks": [{"ssid": "Home", "interface": "wlan0", "active": true}]})");
    Open();
    EXPECT_EQ(Find<wxStaticText>("device-control-hint")->GetLabel(), shared::Tr("Current Wi-Fi connection."));
    EXPECT_FALSE(Find<ModernButton>("device-control-power")->IsShown());
    EXPECT_FALSE(Action(shared::Tr("Disconnect"))->IsShown());
    EXPECT_TRUE(Action(shared::Tr("Refresh"))->IsShown());
    EXPECT_TRUE(Details()->IsShown());
    EXPECT_EQ(Details()->GetValue(), "wlan0: connected to Home");
    // The reply has no signal and no security, so the summary is the bare state with no empty
    // separators or second line.
    EXPECT_EQ(Summary(), "Connected");
    Press(shared::Tr("Refresh"));
    // read_only follows from network_manager being false in the status. The refresh states scan as
    // false, since this mode shows the current connection and does not look for others.
    EXPECT_EQ(TakeRequests(),
              (std::vector<json::object>{{{"action", "wifi_list"}, {"scan", false}, {"read_only", true}}}));

    // Bluetooth missing: the list and actions stay off, the tools hint shows.
    Click(Find<ModernButton>(shared::Tr("Bluetooth")));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_FALSE(List()->IsEnabled());
    EXPECT_EQ(Summary(), "Unavailable on this device.");
    EXPECT_EQ(Details()->GetValue(), shared::Tr("This device does not have the required tool. Open Tools to install "
                                                "the Ubuntu package, then Refresh."));
    EXPECT_FALSE(Action(shared::Tr("Connect"))->IsEnabled());

    // Bluetooth switched off.
    Reply("status", kStatus);
    Reply("bluetooth_list", R"({"ok": true, "controller": "Controller X\n\tPowered: no", "devices": []})");
    // While the tool is missing the scan button stays usable and works as a retry: it reads the
    // status again and, now that bluetoothctl is there, the list. No scan is sent.
    Press(shared::Tr("Scan for devices"));
    EXPECT_EQ(TakeActions(), (std::vector<std::string>{"status", "bluetooth_list"}));
    EXPECT_EQ(Summary(), "Bluetooth is off.");
    EXPECT_FALSE(Action(shared::Tr("Scan for devices"))->IsEnabled());
    EXPECT_FALSE(Action(shared::Tr("Connect"))->IsEnabled());
    EXPECT_EQ(Find<wxStaticText>("device-control-power-status")->GetLabel(), shared::Tr("Off"));
    EXPECT_EQ(Find<ModernButton>("device-control-power")->GetLabel(), shared::Tr("Turn on"));
    // Power is the one way forward here, so it has to stay enabled while scan and connect are off.
    EXPECT_TRUE(Find<ModernButton>("device-control-power")->IsEnabled());
    // Two messages can apply at once; they are joined by a line break in this order.
    EXPECT_EQ(Details()->GetValue(), shared::Tr("Turn on Bluetooth above to discover accessories.") + "\n" +
                                         shared::Tr("No results. Refresh or check the device setup."));

    // Bluetooth on: what each device allows.
    Reply("bluetooth_list", kDevices);
    {
        // An empty password is accepted by the prompt and the action still goes out.
        ModalAnswerer answer = Authorize("");
        Press("device-control-power");
    }
    EXPECT_EQ(TakeActions(), (std::vector<std::string>{"bluetooth_action", "bluetooth_list"}));
    struct BluetoothCase {
        int row;
        wxString connect, trust, summary;
        bool trustEnabled, disconnectEnabled;
    };
    // Trust can be granted to a device that is paired and not yet trusted. Row 0 is trusted
    // already and row 1 is not paired, so row 2 is the only one with the button enabled.
    const BluetoothCase devices[] = {
        {0, "Disconnect", "Future connections allowed", U("audio-card · Connected\n-60"), false, true},
        {1, "Connect", "Allow future connections", U("Bluetooth device · Not paired"), false, false},
        {2, "Connect", "Allow future connections", U("input-mouse · Paired"), true, false},
    };
    for (BluetoothCase const& d : devices) {
        List()->Choose(d.row);
        EXPECT_EQ(Summary(), d.summary);
        EXPECT_TRUE(FindWindowByName(shared::Tr(d.connect), panel_)->IsShownOnScreen()) << d.row;
        EXPECT_EQ(Action(shared::Tr(d.trust))->IsEnabled(), d.trustEnabled) << d.row;
        // The hidden Disconnect action follows the device's connection.
        std::vector<ModernButton*> hidden;
        // With row 0 two buttons read "Disconnect": the main one, which changes its label, and the
        // separate hidden one. Searching by name could return either, so the test collects by
        // label and keeps those not shown.
        for (ModernButton* b : FindWindowsOfType<ModernButton>(FindWindowByName("device-controls-page", panel_)))
            if (b->GetLabel() == shared::Tr("Disconnect") && !b->IsShown()) hidden.push_back(b);
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_EQ(hidden[0]->IsEnabled(), d.disconnectEnabled) << d.row;
    }

    // Services: masked, template, inactive, active units.
    Click(Find<ModernButton>(shared::Tr("Services")));
    ASSERT_TRUE(Idle());
    struct ServiceCase {
        int row;
        bool startShown, startEnabled, stopEnabled, restartEnabled;
    };
    // Start is shown for units that are not active and Stop for active ones. A masked unit can't
    // be started, so its Start is shown but disabled. The running template can be stopped but not
    // restarted.
    const ServiceCase units[] = {
        {1, false, false, true, false},  // getty@.service: a template, running
        {2, true, false, false, false},  // masked.service
        {3, false, false, true, true},   // ssh.service: running
        {4, true, true, false, false},   // web.service: stopped
    };
    for (ServiceCase const& u : units) {
        List()->Choose(u.row);
        ModernButton* start = Action(shared::Tr("Start"));
        ModernButton* stop = Action(shared::Tr("Stop"));
        EXPECT_EQ(start->IsShown(), u.startShown) << u.row;
        // Start and Stop take turns: exactly one of them is visible for any selected unit.
        EXPECT_EQ(stop->IsShown(), !u.startShown) << u.row;
        EXPECT_EQ(start->IsEnabled(), u.startEnabled) << u.row;
        EXPECT_EQ(stop->IsEnabled(), u.stopEnabled) << u.row;
        EXPECT_EQ(Action(shared::Tr("Restart"))->IsEnabled(), u.restartEnabled) << u.row;
    }
}

TEST_F(DeviceControlsTest, AChangeWaitsForTheRunningReadWhichIsCancelledAndDropped) {
    Open("Services");
    List()->Choose(4);  // web.service, stopped
    // Set after Open, which has read the catalog itself and would have used up the delay.
    Delay("services_catalog", 8);
    Click(Action(shared::Tr("Refresh")));
    // Waits until the read has reached the script. Acting sooner could cancel it before it was
    // logged, and the count of four below would not hold.
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(dir_ / "requests"); }));
    EXPECT_EQ(Connection(), shared::Tr("Loading more services…"));
    EXPECT_TRUE(FindWindowByName(shared::Tr("Cancel"), panel_)->IsShown());
    {
        ModalAnswerer answer = Authorize("pw");
        const auto started = std::chrono::steady_clock::now();
        Click(Action(shared::Tr("Start")));
        ASSERT_TRUE(Idle());
        // The read would sleep for 8 s, so finishing within 6 s shows that it was cancelled and
        // not waited out. The catalog read after the change is quick, because the delay file was
        // used up by the first.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    }
    const std::vector<json::object> sent = TakeRequests();
    // The cancelled catalog read, the change, and the two reads that reload the section. The
    // cancelled reply is dropped and not asked for again on its own.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].at("action"), "services_catalog");
    EXPECT_EQ(sent[1], (json::object{{"action", "service_action"},
                                     {"unit", "web.service"},
                                     {"operation", "start"},
                                     {"elevate", true},
                                     {"admin_password", "pw"}}));
    EXPECT_EQ(sent[2].at("action"), "services");
    EXPECT_EQ(sent[3].at("action"), "services_catalog");

    // The Cancel button stops a running request; its stop text shows.
    Delay("services_catalog", 8);
    Click(Action(shared::Tr("Refresh")));
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(dir_ / "requests"); }));
    Click(FindWindowByName(shared::Tr("Cancel"), panel_));
    ASSERT_TRUE(Idle());
    // rfind with position 0 tests for a prefix, so the text after the first sentence is left free.
    EXPECT_EQ(Details()->GetValue().rfind("Stopped waiting.", 0), 0u) << Details()->GetValue();
}

TEST_F(DeviceControlsTest, ChangeStillRunningWhenLeavingItsSection) {
    Open();
    List()->Choose(0);
    // Long enough to leave the section while the change is running, yet well within the 15 s that
    // Idle allows.
    Delay("wifi_disconnect", 1.5);
    {
        ModalAnswerer answer = Authorize("pw");
        // Both the confirmation and the password prompt are answered during this click. Press
        // would wait for the change to end, which is what this test must avoid.
        Click(Action(shared::Tr("Disconnect")));
    }
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(dir_ / "requests"); }));
    Click(Find<ModernButton>(shared::Tr("Bluetooth")));
    ASSERT_TRUE(Idle());
    // Unlike a read, a change is not cancelled by moving on: the Bluetooth list waits for it. The
    // Wi-Fi list is not read now, as its section is no longer shown.
    EXPECT_EQ(TakeActions(), (std::vector<std::string>{"wifi_disconnect", "bluetooth_list"}));
    // Success: the Wi-Fi list is fetched again on return.
    Click(Find<ModernButton>(shared::Tr("Wi-Fi")));
    ASSERT_TRUE(Idle());
    // The cached list is less than 15 s old, so this read happens because the change made the
    // cache invalid.
    EXPECT_EQ(TakeActions(), (std::vector<std::string>{"wifi_list"}));

    // Failure: shown when the user comes back.
    Reply("wifi_disconnect", R"({"ok": false, "error": "device busy"})");
    // The first delay has been used up, so it is written again for the second round.
    Delay("wifi_disconnect", 1.5);
    List()->Choose(0);
    {
        ModalAnswerer answer = Authorize("pw");
        Click(Action(shared::Tr("Disconnect")));
    }
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(dir_ / "requests"); }));
    Click(Find<ModernButton>(shared::Tr("Bluetooth")));
    ASSERT_TRUE(Idle());
    Click(Find<ModernButton>(shared::Tr("Wi-Fi")));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Details()->IsShown());
    // The error arrived while Bluetooth was open; it has to be kept for Wi-Fi and not shown on, or
    // lost with, the other page.
    EXPECT_EQ(Details()->GetValue(), "device busy");
}

TEST_F(DeviceControlsTest, Screenshot) {
    Open("Services");
    List()->Choose(3);
    PumpEvents(200ms);
    EXPECT_TRUE(SaveScreenshot(frame_, ScreenshotDir() / "device_controls_services.png"));
    {
        // Stays false if the dialog never opens, so the check after the click covers that as well.
        bool saved = false;
        ModalAnswerer answer([&](wxDialog* dialog) {
            PumpEvents(200ms);
            saved = SaveScreenshot(dialog, ScreenshotDir() / "device_controls_new_service.png");
            // The button row fits whole under the fields.
            wxWindow* ok = wxWindow::FindWindowById(wxID_OK, dialog);
            // A dialog that is too small would squeeze the button below its minimum height or push
            // its lower edge outside the client area; the two checks catch one each.
            EXPECT_GE(ok->GetSize().y, ok->GetMinSize().y);
            EXPECT_LE(ok->GetRect().GetBottom(), dialog->GetClientSize().y);
            return wxID_CANCEL;
        });
        Click(Action(shared::Tr("New…")));
        EXPECT_TRUE(saved);
    }
    Click(Find<ModernButton>(shared::Tr("Bluetooth")));
    ASSERT_TRUE(Idle());
    PumpEvents(200ms);
    EXPECT_TRUE(SaveScreenshot(frame_, ScreenshotDir() / "device_controls_bluetooth.png"));
}

TEST_F(DeviceControlsTest, WifiSwitchedOffOffersOnlyTurningItOn) {
    // Written before Open so that the first list already reports Wi-Fi as off.
    Reply("wifi_list", R"({"ok": true, "enabled": false, "networks": []})");
    Open();
    EXPECT_EQ(Summary(), "Wi-Fi is off.");
    EXPECT_EQ(Find<wxStaticText>("device-control-power-status")->GetLabel(), shared::Tr("Off"));
    EXPECT_FALSE(Action(shared::Tr("Scan for networks"))->IsEnabled());
    EXPECT_FALSE(Action(shared::Tr("Connect…"))->IsEnabled());
    EXPECT_EQ(Find<ModernButton>("device-control-power")->GetLabel(), shared::Tr("Turn on"));
    {
        ModalAnswerer answer = Authorize("pw");
        Press("device-control-power");
        // Turning Wi-Fi on asks for the password alone; the extra confirmation belongs to turning
        // it off.
        EXPECT_EQ(answer.Titles(), (std::vector<wxString>{shared::Tr("Authorize device action")}));
    }
    const std::vector<json::object> sent = TakeRequests();
    ASSERT_FALSE(sent.empty());
    // "enabled" is the state wanted, not the current one, so it is true here and false when the
    // button reads "Turn off".
    EXPECT_EQ(sent.front(),
              (json::object{{"action", "wifi_power"}, {"enabled", true}, {"elevate", true}, {"admin_password", "pw"}}));
}
