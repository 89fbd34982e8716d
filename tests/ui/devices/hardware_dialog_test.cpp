// The device dialog: titles and sizes, validation, the automatic name, the
// nearby list over a made-up network, and the stored password through a
// credential store held in memory.

#include <gtest/gtest.h>

#include <utility>

#include <wx/stattext.h>

#include "device_fixture.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "terminal/application/hardware_discovery.h"
#include "terminal/application/hardware_settings.h"
#include "terminal/application/ssh_password.h"
#include "ui/devices/hardware_dialog.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"

namespace ui {
namespace {

using namespace testsupport::gui;
using devicetest::FakeCredentials;
using devicetest::Named;

// Builds the agent each dialog starts from. An empty host also leaves the name empty, which stands
// for a device not yet set up; with a host the name is "Kitchen", which the connect-mode check on
// Result() relies on. By default it signs in as pi with a password.
agents::domain::Agent Remote(const std::string& host, const std::string& user = "pi", bool password = true) {
    agents::domain::Agent agent;
    agent.name = host.empty() ? "" : "Kitchen";
    agent.ssh_host = host;
    agent.ssh_user = user;
    agent.ssh_password = password;
    return agent;
}

// Finds the field by its translated label, so the same English key works after a switch to
// Spanish. The failure message tells a missing window from one of another class. The assertion
// returns from this helper only, so the calling test runs on after a failure.
void Type(wxWindow* dialog, const char* field, const wxString& text) {
    auto* control = Named<wxTextCtrl>(dialog, field);
    ASSERT_NE(control, nullptr) << field << " is "
                                << (FindWindowByName(shared::Tr(field), dialog)
                                        ? FindWindowByName(shared::Tr(field), dialog)->GetClassInfo()->GetClassName()
                                        : L"missing");
    // SetValue sends a text event, so the dialog reacts as it does to typing. Tests that must not
    // set off that reaction call ChangeValue instead, which changes the text silently.
    control->SetValue(text);
}

// The status text without the line breaks of its wrapping.
wxString StatusText(const HardwareDialog& dialog) {
    wxString text = dialog.Status()->GetLabel();
    text.Replace("\n", " ");
    return text;
}

// The index follows the order of the choices: 0 signs in with a key file, 1 with a password.
void Choose(wxWindow* dialog, int signIn) { Named<FormChoice>(dialog, "Sign in with")->Choose(signIn); }

// Gives each test English labels, a made-up network and a fresh credential store, so neither the
// real network nor the user's saved passwords take part. The store is shared with the dialogs
// under test, and a test can hold its answers back with Hold() to look at the dialog while a call
// is still pending.
class HardwareDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared::SetLanguage(shared::Language::English);
        // The source is a setting of the whole process and one test installs a blocked network, so
        // it has to be set again before each test.
        terminal::application::HardwareDiscovery::SetDefaultSource(devicetest::FakeNetwork());
        store_ = std::make_shared<FakeCredentials>();
    }
    // Dialogs are locals of the test bodies and are gone by now. Releasing first lets a call that
    // is still held finish, for instance after an assertion ended the test early; pumping then
    // delivers what such calls left in the event queue before the next test starts.
    void TearDown() override {
        store_->Release();
        PumpEvents();
    }
    std::shared_ptr<FakeCredentials> store_;
};

// The mode decides the title, the button and whether there is a name field, while an empty host
// decides whether the nearby list shows. The height depends on both: the list adds 170 pixels in
// either mode (640 against 470, 600 against 430).
TEST_F(HardwareDialogTest, TitleSizeAndNearbyListFollowTheModeAndTheHost) {
    const wxRect area = DisplayAreaFor(nullptr);
    struct Case {
        bool registry;
        std::string host;
        const char* title;
        int base;
        bool nearby;
    } cases[] = {
        {true, "", "Register device", 640, true},
        {true, "10.0.0.5", "Edit device", 470, false},
        {false, "", "Connect server", 600, true},
        {false, "10.0.0.5", "Connect server", 430, false},
    };
    for (const Case& c : cases) {
        // The third argument asks for a scan on opening and the fourth picks registry mode over
        // connect mode. With no scan asked for, the discovery timer must be idle even where the
        // list is visible.
        HardwareDialog dialog(nullptr, Remote(c.host), false, c.registry, store_);
        EXPECT_EQ(dialog.GetTitle(), c.title);
        // Both sizes are capped by the display less a margin of 32 by 48. A new device wants 580
        // by 640 + 64 = 704, which fits a display area 768 high (limit 720); in an area 720 high
        // the limit is 672, and the height is cut to that.
        EXPECT_EQ(dialog.GetSize(), wxSize(std::min(area.width - 32, 580), std::min(area.height - 48, c.base + 64)))
            << c.title;
        // The minimum goes through the same caps, so it cannot exceed the display either: in an
        // area 720 high the wanted 640 + 34 = 674 also becomes 672, equal to the full height.
        EXPECT_EQ(dialog.GetMinSize(), wxSize(std::min(area.width - 32, 500), std::min(area.height - 48, c.base + 34)));
        EXPECT_EQ(dialog.Nearby()->IsShown(), c.nearby);
        EXPECT_EQ(dialog.DiscoverButton()->IsShown(), c.nearby);
        EXPECT_EQ(FindWindowByName(shared::Tr("Device name"), &dialog) != nullptr, c.registry);
        EXPECT_EQ(dialog.SubmitButton()->GetLabel(), c.registry ? "Save device" : "Connect");
        EXPECT_FALSE(dialog.DiscoveryTimer().IsRunning());
    }
}

// Runs one row per rule and expects the exact message, with an empty string for a valid form. The
// password rows sit on both sides of the byte limit: 1021 letters plus a two-byte character make
// 1023 bytes and pass.
TEST_F(HardwareDialogTest, ValidationShowsTheFirstProblem) {
    testsupport::TempDir dir;
    const std::string key = dir.str() + "/id_test";
    // The file stays empty because the row only needs the path to exist; the last row adds
    // ".missing" to the same path to get one that does not.
    std::FILE* f = std::fopen(key.c_str(), "w");
    std::fclose(f);
    struct Case {
        const char* port;
        int signIn;
        std::string password;
        std::string identity;
        const char* error;
    } cases[] = {
        {"22", 1, "secret", "", ""},
        {"0", 1, "", "", "Port must be between 1 and 65535."},
        {"65536", 1, "", "", "Port must be between 1 and 65535."},
        {"", 1, "", "", "Port must be between 1 and 65535."},
        {"22", 1, "two\nlines", "", "Password cannot contain line breaks or null characters."},
        {"22", 1, std::string(1023, 'x'), "", ""},
        {"22", 1, std::string(1021, 'x') + "\xC3\xA9", "", ""},
        {"22", 0, "", key, ""},
        {"22", 0, "", key + ".missing", "The selected identity file does not exist."},
    };
    // A new dialog for each row keeps an earlier message or field value from deciding a later
    // result.
    for (const Case& c : cases) {
        HardwareDialog dialog(nullptr, Remote("10.0.0.5"), false, true, store_);
        Choose(&dialog, c.signIn);
        Type(&dialog, "Port", c.port);
        // Only the field that belongs to the chosen sign-in is filled. The password goes in
        // without a text event, so the row tests Validate() itself and not a reaction to typing.
        if (c.signIn == 1)
            Named<wxTextCtrl>(&dialog, "Password")->ChangeValue(wxString::FromUTF8(c.password));
        else
            Type(&dialog, "SSH identity file", wxString::FromUTF8(c.identity));
        // The expected message drives three checks: Validate() succeeds exactly when it is empty,
        // the status holds that text, and the status is visible only when there is something to
        // say.
        EXPECT_EQ(dialog.Validate(), std::string(c.error).empty()) << c.port << " " << c.error;
        EXPECT_EQ(StatusText(dialog), c.error);
        EXPECT_EQ(dialog.Status()->IsShown(), !std::string(c.error).empty());
    }
    // The field takes at most 1023 characters; 1024 bytes come from a
    // character of two bytes.
    HardwareDialog dialog(nullptr, Remote("10.0.0.5"), false, true, store_);
    // 1022 letters and one two-byte character are 1023 characters, which the field accepts, but
    // 1024 bytes, one over the limit. Counting characters in place of bytes would let this
    // through.
    Named<wxTextCtrl>(&dialog, "Password")->ChangeValue(wxString::FromUTF8(std::string(1022, 'x') + "\xC3\xA9"));
    EXPECT_FALSE(dialog.Validate());
    EXPECT_EQ(StatusText(dialog), "Password must be no more than 1023 UTF-8 bytes.");
    // In Spanish the message is shown in Spanish.
    shared::SetLanguage(shared::Language::Spanish);
    // The dialog above was built in English, so a second one is built after the language switch.
    HardwareDialog spanish(nullptr, Remote("10.0.0.5"), false, true, store_);
    Type(&spanish, "Port", "0");
    EXPECT_FALSE(spanish.Validate());
    EXPECT_EQ(StatusText(spanish), shared::Tr("Port must be between 1 and 65535."));
    // Without this check a missing translation would go unnoticed, because Tr() handing back the
    // English text would satisfy the line before.
    EXPECT_NE(StatusText(spanish), "Port must be between 1 and 65535.");
}

// A name counts as generic when it is empty, "SSH server", "Remote device", or the stored host
// with or without a number such as " (2)". Such a name is replaced from the new host:
// "Garage.LOCAL" gives "Garage" whatever the case of the suffix, and a bare IPv4 or IPv6 address
// gives "Remote device". "old.example.backup" merely begins with the stored host, so it counts as
// the user's own and stays.
TEST_F(HardwareDialogTest, ResultCarriesTheFormAndANameOnlyWhenTheTypedOneIsGeneric) {
    struct Case {
        std::string stored;  // the saved host
        const char* name;
        const char* host;
        const char* expected;
    } cases[] = {
        {"", "", "192.168.1.20", "Remote device"},
        {"", "", "fe80::1", "Remote device"},
        {"", "", "Garage.LOCAL", "Garage"},
        {"", "", "build.example", "build.example"},
        {"", "SSH server", "build.example", "build.example"},
        {"", "Remote device", "10.1.1.1", "Remote device"},
        {"", "My box", "10.1.1.1", "My box"},
        {"old.example", "old.example", "new.example", "new.example"},
        {"old.example", "old.example (2)", "new.example", "new.example"},
        {"old.example", "old.example.backup", "new.example", "old.example.backup"},
    };
    for (const Case& c : cases) {
        agents::domain::Agent agent = Remote(c.stored);
        // Remote() has filled in its own name, so the row's name must replace it before the dialog
        // reads the agent.
        agent.name = c.name;
        HardwareDialog dialog(nullptr, agent, false, true, store_);
        Type(&dialog, "Host", wxString("  ") + c.host + " ");
        Type(&dialog, "Username", " ada ");
        const agents::domain::Agent result = dialog.Result();
        EXPECT_EQ(result.name, c.expected) << c.name << " / " << c.host;
        EXPECT_EQ(result.ssh_host, c.host);
        EXPECT_EQ(result.subtitle, std::string("ada@") + c.host);
        EXPECT_EQ(result.provider, agents::domain::Provider::local);
    }
    // Ports that do not parse to 1..65535 give 0; other fields go as typed.
    HardwareDialog dialog(nullptr, Remote("10.0.0.5"), false, false, store_);
    // Result() can be called on a form that would not validate, so a bad port has to come back as
    // a value that no real port has, not as a number cut to fit.
    for (const char* port : {"0", "65536", "", "99999"}) {
        Type(&dialog, "Port", port);
        EXPECT_EQ(dialog.Result().ssh_port, 0) << port;
    }
    Type(&dialog, "Port", "2222");
    // The folder keeps its surrounding spaces, unlike the host and the user name.
    Type(&dialog, "Remote folder", " ~/work ");
    EXPECT_EQ(dialog.Result().ssh_port, 2222);
    EXPECT_EQ(dialog.Result().ssh_directory, " ~/work ");
    EXPECT_EQ(dialog.Result().name, "Kitchen");  // connect mode keeps the agent's own name
}

// Follows a scan from opening the dialog to picking a row, then checks that the found devices
// still give the name and the board flag when their addresses are typed by hand.
TEST_F(HardwareDialogTest, DiscoveryListsNearbyDevicesAndPickingOneFillsTheHost) {
    HardwareDialog dialog(nullptr, Remote(""), true, true, store_);
    dialog.Show();
    // No events have been pumped by the test yet, so this is the state the dialog shows while the
    // scan is still under way.
    EXPECT_EQ(dialog.NearbyTitle()->GetLabel(), "Finding nearby devices…");
    EXPECT_FALSE(dialog.DiscoverButton()->IsEnabled());
    // Typed while the scan is running, so the host is there before the list has a row for it.
    Type(&dialog, "Host", "10.5.5.40");
    // The discover button is disabled during a scan, so its return to enabled marks the end of the
    // scan and the final list.
    ASSERT_TRUE(PumpUntil([&] { return dialog.DiscoverButton()->IsEnabled(); }, 10s));
    EXPECT_EQ(dialog.NearbyTitle()->GetLabel(), "Select a device");
    std::vector<wxString> texts;
    // Folding the board flag into the text lets a single comparison check order, wording and flag
    // together.
    for (const auto& row : dialog.Nearby()->Rows()) texts.push_back(row.text + (row.raspberry_pi ? " [pi]" : ""));
    // Boards the neighbour table names come first.
    EXPECT_EQ(texts,
              (std::vector<wxString>{"pi4  ·  10.5.5.30 [pi]", "Raspberry Pi  ·  10.5.5.40  ·  SSH not detected [pi]",
                                     "SSH server  ·  10.5.5.9"}));
    // The row of the typed host stays selected across the refill.
    EXPECT_EQ(dialog.Nearby()->GetSelection(), 1);

    // Setting the selection from code sends no event in wxWidgets, so the list event a click would
    // cause is built and sent by hand after it.
    dialog.Nearby()->SetSelection(0);
    wxCommandEvent pick(wxEVT_LISTBOX, dialog.Nearby()->GetId());
    pick.SetEventObject(dialog.Nearby());
    pick.SetInt(0);
    dialog.Nearby()->GetEventHandler()->ProcessEvent(pick);
    EXPECT_EQ(Named<wxTextCtrl>(&dialog, "Host")->GetValue(), "10.5.5.30");
    // Picking a device fills the host and moves the focus to the user name, the next field to
    // complete.
    EXPECT_EQ(wxWindow::FindFocus(), FindWindowByName(shared::Tr("Username"), &dialog));
    EXPECT_TRUE(dialog.IsRaspberryPi());
    EXPECT_EQ(dialog.Result().name, "pi4");  // a discovered host name wins
    // The host field is matched against the scan results again on each change, so the board flag
    // and the name must drop what the earlier pick had set.
    Type(&dialog, "Host", "10.5.5.9");
    EXPECT_FALSE(dialog.IsRaspberryPi());
    EXPECT_EQ(dialog.Result().name, "10.5.5.9");  // a plain SSH server is named by its address
    // This board was found without SSH, yet its address still gives the name the list showed for
    // it.
    Type(&dialog, "Host", "10.5.5.40");
    EXPECT_EQ(dialog.Result().name, "Raspberry Pi");
    dialog.Hide();
}

// A source that is blocked must not look like an empty network: the list title reports that
// nothing was found, and the status line adds the reason.
TEST_F(HardwareDialogTest, BlockedDiscoverySaysSo) {
    // Replaces the network from SetUp, and has to come before the dialog is built because the scan
    // starts with it.
    terminal::application::HardwareDiscovery::SetDefaultSource(devicetest::FakeNetwork(true));
    HardwareDialog dialog(nullptr, Remote(""), true, false, store_);
    ASSERT_TRUE(PumpUntil([&] { return dialog.DiscoverButton()->IsEnabled(); }, 10s));
    EXPECT_EQ(dialog.NearbyTitle()->GetLabel(), "No devices found · enter a host below");
    EXPECT_EQ(StatusText(dialog), "Discovery could not reach local devices. Check local network permissions.");
    EXPECT_TRUE(dialog.Status()->IsShown());
}

// A stored password belongs to one user, host and port. Changing the host must clear it, so that
// the secret of one machine is not offered to another.
TEST_F(HardwareDialogTest, AStoredPasswordFillsTheFieldUntilTheTargetChanges) {
    agents::domain::Agent agent = Remote("10.0.0.5");
    store_->Put(terminal::application::HardwareSettings(agent), "hunter2");
    HardwareDialog dialog(nullptr, agent, false, false, store_);
    auto* password = Named<wxTextCtrl>(&dialog, "Password");
    // The lookup answers asynchronously; right after construction the field is still empty.
    ASSERT_TRUE(PumpUntil([&] { return !password->IsEmpty(); }, 2s));
    EXPECT_EQ(password->GetValue(), "hunter2");
    EXPECT_TRUE(dialog.PasswordFromStore());
    // Comparing the whole log also proves that opening the dialog made one lookup and no other
    // call.
    EXPECT_EQ(store_->Log(), (std::vector<std::string>{"load pi@10.0.0.5:22"}));

    Type(&dialog, "Host", "10.0.0.6");
    // Leaves time for the lookup of the new target to run, which the log check below depends on.
    PumpEvents(400ms);
    EXPECT_TRUE(password->IsEmpty());
    EXPECT_FALSE(dialog.PasswordFromStore());
    // A lookup for the new target ran (and found nothing).
    EXPECT_EQ(store_->Log().back(), "load pi@10.0.0.6:22");

    // Switching to a key hides the save box and drops a typed password.
    password->SetValue("typed");
    // Choice 0 is the key file. A typed password is of no use there and must not stay behind in a
    // hidden field.
    Choose(&dialog, 0);
    EXPECT_TRUE(password->IsEmpty());
    EXPECT_FALSE(dialog.SaveCheck()->IsShown());
    EXPECT_EQ(FindWindowsOfType<wxStaticText>(&dialog).size() > 0, true);
}

// Holds the lookup open, submits, and then releases it. The dialog must stay open with its button
// disabled until the answer arrives, and then close with the stored password although nobody typed
// one.
TEST_F(HardwareDialogTest, SubmittingDuringALookupWaitsForItAndTakesTheStoredPassword) {
    agents::domain::Agent agent = Remote("10.0.0.5");
    store_->Put(terminal::application::HardwareSettings(agent), "hunter2");
    // Must come before the dialog is built, since the lookup starts on its own and could otherwise
    // finish before the click.
    store_->Hold();
    HardwareDialog dialog(nullptr, agent, false, false, store_);
    int steps = 0;
    ModalAnswerer answer([&](wxDialog*) {
        // Waits until the lookup has reached the store, so that the click falls inside the call
        // and not ahead of it.
        EXPECT_TRUE(PumpUntil([&] { return store_->Calls() == 1; }, 2s));
        Click(dialog.SubmitButton());
        EXPECT_FALSE(dialog.SubmitButton()->IsEnabled());
        EXPECT_TRUE(dialog.HasTaskInFlight());
        ++steps;
        // Released only after the waiting state has been checked; from here on the dialog can
        // finish.
        store_->Release();
        return wxID_NONE;  // the dialog ends itself
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    // Shows that the checks inside the callback did run, and ran once; otherwise they could be
    // skipped unnoticed.
    EXPECT_EQ(steps, 1);
    // Ownership passes to the caller, which is why a second call gives null.
    std::unique_ptr<terminal::application::SshPassword> taken = dialog.TakePassword();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->expectedPrompt, "pi@10.0.0.5's password:");
    // The text is built from the pointer and the length, so a stray terminator or an extra byte
    // would make the comparison fail.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(taken->bytes.data()), taken->bytes.size()), "hunter2");
    EXPECT_EQ(dialog.TakePassword(), nullptr);  // one shot
}

// Submits twice. The first save is refused by the store, so the dialog must stay open, offer its
// button again and explain; the second succeeds with the password still in the field.
TEST_F(HardwareDialogTest, SavingThePasswordWaitsForTheStoreAndAFailureKeepsTheDialogOpen) {
    store_->saveStatus = terminal::application::kCredentialUnavailable;
    HardwareDialog dialog(nullptr, Remote("10.0.0.5"), false, true, store_);
    ModalAnswerer answer([&](wxDialog*) {
        PumpEvents(300ms);  // the lookup for an empty field has run
        Named<wxTextCtrl>(&dialog, "Password")->SetValue("s3cret");
        dialog.SaveCheck()->Toggle();
        // Held only now, after the lookup, so that the save is the call left waiting and the
        // "Saving…" state can be seen.
        store_->Hold();
        Click(dialog.SubmitButton());
        EXPECT_EQ(dialog.SubmitButton()->GetLabel(), "Saving…");
        EXPECT_FALSE(dialog.SubmitButton()->IsEnabled());
        store_->Release();
        // The enabled button marks the end of the failed save; the checks after it describe the
        // form given back to the user.
        EXPECT_TRUE(PumpUntil([&] { return dialog.SubmitButton()->IsEnabled(); }, 2s));
        EXPECT_TRUE(dialog.IsModal());
        EXPECT_EQ(dialog.SubmitButton()->GetLabel(), "Save device");
        EXPECT_EQ(StatusText(dialog),
                  "The password could not be saved securely. Unlock your system credential store or uncheck Save "
                  "password to continue without saving.");
        // The store recovers and nothing is retyped, so the retry must use the password that the
        // failure left in place.
        store_->saveStatus = 0;
        Click(dialog.SubmitButton());
        return wxID_NONE;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    // Looks the secret up under the settings of the submitted form, which proves it was saved for
    // that target.
    EXPECT_EQ(store_->Get(terminal::application::HardwareSettings(dialog.Result())), "s3cret");
}

// The agent signs in without a password, so submitting has nothing to save and need not wait for
// the store.
TEST_F(HardwareDialogTest, WithoutSavingTheDialogClosesAtOnceAndStoresNothing) {
    HardwareDialog dialog(nullptr, Remote("10.0.0.5", "pi", false), false, true, store_);
    ModalAnswerer answer([&](wxDialog*) {
        Click(dialog.SubmitButton());
        return wxID_NONE;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(store_->secrets.empty());
    // Searching backwards from position 0 can match only at the start, so this asks whether an
    // entry begins with "save". Lookups may appear in the log.
    for (const std::string& call : store_->Log()) EXPECT_EQ(call.rfind("save", 0), std::string::npos);
}

TEST_F(HardwareDialogTest, MoreOptionsOpensAndClosesThePortRow) {
    HardwareDialog dialog(nullptr, Remote("10.0.0.5"), false, true, store_);
    dialog.Show();
    auto* port = FindWindowByName(shared::Tr("Port"), &dialog);
    // A top-level window's size comes back from the X server, on a loaded
    // machine a while after it was asked for: a height is the dialog's once
    // it holds still. The user clicks again once the row has opened.
    auto settledHeight = [&] {
        // Takes a first reading, then one about every 100 ms, and stops when two in a row agree:
        // 500, 560, 560 ends at the second comparison. After 5 seconds it gives up and returns the
        // latest reading.
        int height = dialog.GetSize().y;
        PumpUntil(
            [&] {
                PumpEvents(100ms);
                // Stores the new height and returns the previous one in a single step, which sets
                // up the next comparison.
                const int before = std::exchange(height, dialog.GetSize().y);
                return before == height;
            },
            5s);
        return height;
    };
    const int closed = settledHeight();
    EXPECT_FALSE(port->IsShownOnScreen());
    Click(dialog.OptionsButton());
    EXPECT_EQ(dialog.OptionsButton()->GetLabel(), "Fewer options");
    // Waits for growth before measuring. Otherwise the old height could hold still for 100 ms and
    // be taken as settled before the window has begun to resize.
    ASSERT_TRUE(PumpUntil([&] { return port->IsShownOnScreen() && dialog.GetSize().y > closed; }, 10s));
    EXPECT_GT(settledHeight(), closed);
    Click(dialog.OptionsButton());
    EXPECT_EQ(dialog.OptionsButton()->GetLabel(), "More options");
    // Closing must give back exactly the height from before, so that opening and closing the row
    // does not make the dialog creep.
    EXPECT_TRUE(PumpUntil([&] { return !port->IsShownOnScreen() && dialog.GetSize().y == closed; }, 10s))
        << "height " << dialog.GetSize().y << " against " << closed << " closed, the port row "
        << (port->IsShownOnScreen() ? "shown" : "hidden");
    dialog.Hide();
}

// In Spanish with the options open: the port field holds its five digits,
// "Fewer options" its whole label, and an error shows whole, even in the
// narrowest dialog.
TEST_F(HardwareDialogTest, ThePortTheOptionsButtonAndAnErrorShowWhole) {
    shared::SetLanguage(shared::Language::Spanish);
    HardwareDialog dialog(nullptr, Remote("10.0.0.5"), false, true, store_);
    // The narrowest allowed width is the hardest case for labels and for the wrapping of the
    // error.
    dialog.SetSize(dialog.GetMinSize());
    dialog.Show();
    Click(dialog.OptionsButton());
    auto* port = Named<wxTextCtrl>(&dialog, "Port");
    ASSERT_TRUE(PumpUntil([&] { return port->IsShownOnScreen(); }, 2s));
    PumpEvents(400ms);
    port->SetValue("65535");
    // Compares with the client width, which leaves out the border, since only that part can show
    // digits.
    EXPECT_GE(port->GetClientSize().x, port->GetTextExtent("65535").x);
    // Drops the cached best size, so the next line measures the label as it is now and not the one
    // before the click.
    dialog.OptionsButton()->InvalidateBestSize();
    EXPECT_GE(dialog.OptionsButton()->GetSize().x, dialog.OptionsButton()->GetBestSize().x)
        << dialog.OptionsButton()->GetLabel();

    Named<wxTextCtrl>(&dialog, "Password")->ChangeValue("two\nlines");
    EXPECT_FALSE(dialog.Validate());
    PumpEvents(200ms);
    wxWindow* status = dialog.Status();
    wxWindow* scroll = status->GetParent();
    const wxRect shown(wxPoint(0, 0), scroll->GetClientSize());
    // Both rectangles are in the scrolled area's client coordinates. Using the best size in place
    // of the actual one matters: a label squeezed too small would still fit inside, but the space
    // its text needs would not.
    const wxRect text(scroll->ScreenToClient(status->GetScreenPosition()), status->GetBestSize());
    EXPECT_TRUE(shown.Contains(text)) << "the error at " << text.x << "," << text.y << " " << text.width << "x"
                                      << text.height << " in " << shown.width << "x" << shown.height;
    SaveScreenshot(&dialog, ScreenshotDir() / "device-dialog-options-error-es.png");
    dialog.Hide();
    // The language is shared by the whole process, so it is put back for whatever runs next.
    shared::SetLanguage(shared::Language::English);
}

}  // namespace
}  // namespace ui
