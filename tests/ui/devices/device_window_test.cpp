// The main window's device flows over a real state.db: the Servers view,
// registering and editing through the device dialog, the one-time import of
// agents' SSH settings, forgetting (password first, then the entry) and
// identities from discovery and from a device terminal. The credential store
// lives in memory and discovery scans a made-up network.

#include <algorithm>
#include <cstdlib>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "device_fixture.h"

#include <wx/stattext.h>
#include "support/gui/looks.h"
#include "support/gui/window_fixture.h"
#include "ui/main_window/header_gradient.h"
#include "terminal/application/device_control.h"
#include "terminal/application/hardware_discovery.h"
#include "terminal/model/device_repository.h"
#include "ui/devices/devices_pane.h"
#include "ui/devices/hardware_dialog.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/welcome_pane.h"

namespace ui {
namespace {

using namespace testsupport::gui;
using devicetest::Named;
using terminal::model::DeviceRepository;
using terminal::model::RegisteredDevice;

// Tests seed the database with devices or agents, open the real MainFrame on it, and then compare
// views of the result: the rows read back from the database, the rows the pane lists, and the
// notifications collected in published_. Dialogs are modal, so a ModalAnswerer has to exist before
// the click that opens one. Credential work and discovery finish later, which is why tests pump
// events until a state is reached, or for a fixed time when the point is that nothing happens.
// Holding the in-memory store freezes a deletion midway so that its order against the database can
// be seen.
class DeviceWindowTest : public testsupport::WindowFixture {
protected:
    // The network source has to be in place before a test opens a window, because showing Servers
    // with saved devices starts a scan. The store is new for each test, so no secret, log entry or
    // forced status carries over.
    void SetUp() override {
        WindowFixture::SetUp();
        terminal::application::HardwareDiscovery::SetDefaultSource(devicetest::FakeNetwork());
        store_ = std::make_shared<devicetest::FakeCredentials>();
    }
    // Releases first: an operation waiting in the store blocks its thread until held_ is false,
    // and a test that stops at a failed ASSERT between Hold and Release would leave it there while
    // the base tears down. Releasing a store that is not held changes nothing.
    void TearDown() override {
        store_->Release();
        WindowFixture::TearDown();
    }

    // With the store in memory, or the platform's with `platformStore`.
    MainFrame* Open(bool platformStore = false) {
        // The frame is created with new and not deleted here; tests that need it gone before the
        // next one opens call Destroy and pump events.
        auto* frame = new MainFrame(std::make_unique<projects::model::ProjectRepository>(db_),
                                    agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                                     (testsupport::BinDir() / "resources").string()},
                                    platformStore ? nullptr : store_);
        frame->Show();
        frame->Notifications().Subscribe(
            [this](const notifications::model::Notification& n) { published_.push_back(n.title + ": " + n.message); });
        return frame;
    }

    // Save fills in the id of the device passed to it, so the returned copy can be given to
    // ForgetDevice or saved again to change the same row.
    RegisteredDevice SaveDevice(const std::string& name, const std::string& host, const std::string& user = "pi",
                                int port = 22) {
        RegisteredDevice device;
        device.name = name;
        device.connection.host = host;
        device.connection.username = user;
        device.connection.port = port;
        DeviceRepository repository(db_);
        // EXPECT and not ASSERT: the fatal form returns without a value, which a function with a
        // result cannot do.
        EXPECT_TRUE(repository.Save(device));
        return device;
    }
    // Reads through a new repository on each call, so it sees what is in the database and not what
    // the window holds. The list is ordered by name without regard to case: "builder" comes before
    // "Remote device", which the index checks below rely on.
    std::vector<RegisteredDevice> Saved() {
        std::vector<RegisteredDevice> devices;
        DeviceRepository(db_).List(devices);
        return devices;
    }
    // Every saved device row as the database holds it, each value quoted.
    std::string DeviceRows() {
        sqlite3* db = nullptr;
        std::string rows;
        if (sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT * FROM hardware_devices ORDER BY id", -1, &stmt, nullptr) == SQLITE_OK)
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                        // sqlite3_column_text gives null for an SQL NULL. Writing NULL bare and
                        // text in quotes keeps them apart: a row of ab, an empty text and NULL
                        // reads 'ab','',NULL, in the dump.
                        const auto* text = sqlite3_column_text(stmt, i);
                        rows += text ? "'" + std::string(reinterpret_cast<const char*>(text)) + "'," : "NULL,";
                    }
                    rows += "\n";
                }
            // The statement must be finalized before the close, which otherwise refuses with
            // SQLITE_BUSY. After a failed prepare stmt is null and finalizing it does nothing.
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return rows;
    }
    static std::vector<std::string> Names(const std::vector<RegisteredDevice>& devices) {
        std::vector<std::string> names;
        for (const auto& d : devices) names.push_back(d.name);
        return names;
    }

    // The sidebar's Servers action, clicked the way the keyboard does (the
    // sidebar keeps that button off screen).
    void ShowServers(MainFrame* frame) {
        frame->GetSidebar()->serversButton->Activate();
        PumpEvents();
    }

    // Shared with the window, so a test can put secrets in, choose a status, hold an operation or
    // read the log while the window is using it.
    std::shared_ptr<devicetest::FakeCredentials> store_;
};

TEST_F(DeviceWindowTest, ServersButtonShowsThePaneAndRegisteringADeviceAddsItsRow) {
    MainFrame* frame = Open();
    ShowServers(frame);
    DevicesPane* pane = frame->Devices();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->IsShown());
    EXPECT_FALSE(frame->Welcome()->IsShown());
    EXPECT_FALSE(frame->Tabs()->IsShown());
    EXPECT_FALSE(frame->Tutorial()->IsShown());
    EXPECT_EQ(pane->EmptyMessage()->GetLabel(),
              "No registered devices yet.\nRegister a Pi or SSH server to connect again later.");

    ModalAnswerer answer([&](wxDialog* dialog) {
        auto* hardware = dynamic_cast<HardwareDialog*>(dialog);
        EXPECT_NE(hardware, nullptr);
        if (!hardware) return wxID_CANCEL;
        EXPECT_TRUE(Named<wxTextCtrl>(dialog, "Device name")->IsEmpty());
        Named<wxTextCtrl>(dialog, "Host")->SetValue("192.168.7.20");
        Named<wxTextCtrl>(dialog, "Username")->SetValue("ada");
        Named<FormChoice>(dialog, "Sign in with")->Choose(0);
        Click(hardware->SubmitButton());
        return wxID_NONE;
    });
    Click(pane->RegisterButton());
    ASSERT_EQ(answer.Titles(), (std::vector<wxString>{"Register device"}));
    const std::vector<RegisteredDevice> saved = Saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "Remote device");
    EXPECT_EQ(saved[0].connection.username, "ada");
    EXPECT_FALSE(saved[0].connection.password_auth);
    ASSERT_EQ(pane->Visible().size(), 1u);
    EXPECT_EQ(pane->Visible()[0].id, saved[0].id);
    EXPECT_TRUE(published_.empty());

    // Editing through the row's button: the name the user types stays.
    ModalAnswerer edit([&](wxDialog* dialog) {
        EXPECT_EQ(Named<wxTextCtrl>(dialog, "Host")->GetValue(), "192.168.7.20");
        Named<wxTextCtrl>(dialog, "Device name")->SetValue("Lab board");
        Click(dynamic_cast<HardwareDialog*>(dialog)->SubmitButton());
        return wxID_NONE;
    });
    ASSERT_TRUE(PumpUntil([&] { return pane->Rows()->EditButton(0) != nullptr; }));
    Click(pane->Rows()->EditButton(0));
    EXPECT_EQ(edit.Titles(), (std::vector<wxString>{"Edit device"}));
    EXPECT_EQ(Names(Saved()), (std::vector<std::string>{"Lab board"}));
    EXPECT_EQ(pane->Visible()[0].name, "Lab board");

    // A cancelled dialog changes nothing.
    ModalAnswerer cancel([](wxDialog*) { return wxID_CANCEL; });
    Click(pane->Rows()->EditButton(0));
    EXPECT_EQ(Names(Saved()), (std::vector<std::string>{"Lab board"}));

    // Another view hides the pane.
    frame->ShowAgentContent();
    EXPECT_FALSE(pane->IsShown());
}

// The registry keeps one device per host and port, so registering a new
// device where one is saved replaces it: the dialog asks first, naming the
// saved device. Declined, the form stays open and nothing changes, not the
// saved row, not its stored password; accepted, the new device takes its place.
TEST_F(DeviceWindowTest, RegisteringAtASavedAddressAsksBeforeReplacingIt) {
    RegisteredDevice localpw;
    localpw.name = "localpw";
    localpw.connection.host = "127.0.0.1";
    localpw.connection.port = 2476;
    localpw.connection.username = "ada";
    localpw.connection.password_auth = true;
    localpw.connection.remote_directory = "~/work";
    ASSERT_TRUE(DeviceRepository(db_).Save(localpw));
    store_->Put(localpw.connection, "first-password");
    // Taken before the window opens, so the comparison also covers anything that opening it writes
    // to the rows.
    const std::string before = DeviceRows();
    MainFrame* frame = Open();
    ShowServers(frame);
    DevicesPane* pane = frame->Devices();
    ASSERT_TRUE(PumpUntil([&] { return pane->Visible().size() == 1; }));

    // Fills the register dialog for a device at 127.0.0.1 and `port`.
    auto fill = [](wxDialog* dialog, const char* name, const char* port, bool password) {
        Named<wxTextCtrl>(dialog, "Device name")->SetValue(name);
        Named<wxTextCtrl>(dialog, "Host")->SetValue("127.0.0.1");
        Named<wxTextCtrl>(dialog, "Username")->SetValue("ada");
        Named<wxTextCtrl>(dialog, "Port")->SetValue(port);
        Named<FormChoice>(dialog, "Sign in with")->Choose(password ? 1 : 0);
    };
    struct Case {
        const char* what;
        bool password;  // sign in with a password (saved in the store), else with a key
        int answer;     // to the question
    };
    // The declined cases come first because they compare with the row and password saved above;
    // the accepted case replaces that row, so nothing after it could use them.
    for (const Case& c :
         {Case{"key sign-in, declined", false, wxID_NO}, Case{"password to save, declined", true, wxID_NO},
          Case{"key sign-in, replaced", false, wxID_YES}}) {
        SCOPED_TRACE(c.what);
        bool stayedOpen = false;
        wxString question;
        // Runs twice per case, nested: the Submit click in the form opens the question while the
        // form's handler is still on the stack, the inner call returns c.answer, and only then
        // does the outer call go on to set stayedOpen. The int return type is spelled out because
        // c.answer is an int and wxID_CANCEL an enumerator, which deduction would reject.
        ModalAnswerer answer([&](wxDialog* dialog) -> int {
            if (auto* message = dynamic_cast<ModalMessageDialog*>(dialog)) {
                for (wxStaticText* text : FindWindowsOfType<wxStaticText>(message)) question += text->GetLabel();
                PumpEvents(100ms);
                SaveScreenshot(message, ScreenshotDir() / "replace_device_question.png");
                return c.answer;
            }
            auto* hardware = dynamic_cast<HardwareDialog*>(dialog);
            if (!hardware) return wxID_CANCEL;
            fill(dialog, "localkey", "2476", c.password);
            if (c.password) {
                Named<wxTextCtrl>(dialog, "Password")->SetValue("second-password");
                // The box starts unchecked, so one click turns it on; declining must then keep
                // "second-password" out of the store.
                Click(hardware->SaveCheck());
                EXPECT_TRUE(hardware->SaveCheck()->IsChecked());
            }
            Click(hardware->SubmitButton());
            // A declined question leaves the form modal, an accepted one has already ended it. The
            // wxID_CANCEL that follows closes the form in the first case.
            stayedOpen = dialog->IsModal();
            return wxID_CANCEL;
        });
        Click(pane->RegisterButton());
        EXPECT_EQ(answer.Titles(), (std::vector<wxString>{"Register device", "Replace device"}));
        EXPECT_NE(question.Find("\"localpw\" is saved at this host and port."), wxNOT_FOUND) << question;
        if (c.answer == wxID_NO) {
            EXPECT_TRUE(stayedOpen);
            EXPECT_EQ(DeviceRows(), before);
            EXPECT_EQ(store_->Get(localpw.connection), "first-password");
            ASSERT_EQ(pane->Visible().size(), 1u);
            EXPECT_EQ(pane->Visible()[0].name, "localpw");
        } else {
            EXPECT_FALSE(stayedOpen);
            const std::vector<RegisteredDevice> saved = Saved();
            ASSERT_EQ(saved.size(), 1u);
            // The new device takes over the id of the old one, so the registry holds one row and
            // not two.
            EXPECT_EQ(saved[0].id, localpw.id);
            EXPECT_EQ(saved[0].name, "localkey");
            EXPECT_FALSE(saved[0].connection.password_auth);
            ASSERT_TRUE(
                PumpUntil([&] { return pane->Visible().size() == 1 && pane->Visible()[0].name == "localkey"; }));
        }
    }
    EXPECT_TRUE(published_.empty()) << published_.front();

    // A device at a new address is saved without a question.
    ModalAnswerer other([&](wxDialog* dialog) -> int {
        auto* hardware = dynamic_cast<HardwareDialog*>(dialog);
        if (!hardware) return wxID_CANCEL;
        fill(dialog, "other", "2477", false);
        Click(hardware->SubmitButton());
        return wxID_CANCEL;
    });
    Click(pane->RegisterButton());
    EXPECT_EQ(other.Titles(), (std::vector<wxString>{"Register device"}));
    EXPECT_EQ(Names(Saved()), (std::vector<std::string>{"localkey", "other"}));
}

TEST_F(DeviceWindowTest, ImportTakesAgentsSshSettingsOnceAndSkipsTheSameHostAndPort) {
    const std::string other = root_ + "/other";
    std::filesystem::create_directories(other);
    ASSERT_TRUE(projects::model::ProjectRepository(db_).AddProject("other", other));
    agents::domain::Agent remote = AnthropicAgent();
    // Host in mixed case; the twin agent in the second project uses pi.lan with the same port, and
    // the two must count as one server.
    remote.ssh_host = "Pi.LAN";
    remote.ssh_user = "pi";
    SaveConfiguredAgent("builder", remote);
    // An agent named after its own host is imported under the generic name instead, so three
    // agents give two devices: builder and Remote device.
    agents::domain::Agent named = remote;
    named.ssh_host = "10.9.9.9";
    SaveConfiguredAgent("10.9.9.9", named);
    {
        projects::model::ProjectRepository repository(db_);
        agents::domain::Agent same = remote;
        same.ssh_host = "pi.lan";
        ASSERT_TRUE(repository.SaveAgent(other, "twin"));
        ASSERT_TRUE(repository.SaveAgentConfig(other, "twin", same, std::nullopt));
    }
    MainFrame* frame = Open();
    std::vector<RegisteredDevice> saved = Saved();
    EXPECT_EQ(Names(saved), (std::vector<std::string>{"builder", "Remote device"}));
    EXPECT_FALSE(DeviceRepository(db_).NeedsImport());
    // Destroy on a top-level window only schedules the deletion; the pump after it lets that
    // happen before a second window opens on the same database.
    frame->Destroy();
    PumpEvents();

    // Once done, a device forgotten since does not come back.
    DeviceRepository(db_).Remove(saved[0].id);
    // saved[0] was builder, whose agent still has its SSH settings, so a second import would bring
    // it back.
    Open();
    EXPECT_EQ(Names(Saved()), (std::vector<std::string>{"Remote device"}));
}

TEST_F(DeviceWindowTest, ForgettingDeletesThePasswordBeforeTheEntry) {
    const RegisteredDevice device = SaveDevice("Kitchen", "10.1.1.7");
    store_->Put(device.connection, "pw");
    MainFrame* frame = Open();
    ShowServers(frame);
    DevicesPane* pane = frame->Devices();
    ASSERT_TRUE(PumpUntil([&] { return pane->Rows()->ForgetButton(0) != nullptr; }));

    // "Keep device" changes nothing.
    {
        ModalAnswerer keep([](wxDialog*) { return wxID_NO; });
        Click(pane->Rows()->ForgetButton(0));
        EXPECT_EQ(keep.Titles(), (std::vector<wxString>{"Forget device"}));
    }
    EXPECT_EQ(store_->Calls(), 0u);

    // The store logs an operation before it waits, so Calls() reaches 1 while the deletion is
    // still stuck. That leaves a stretch of time in which the entry must not have been removed
    // yet.
    store_->Hold();
    {
        ModalAnswerer yes([](wxDialog* dialog) {
            auto* message = dynamic_cast<ModalMessageDialog*>(dialog);
            EXPECT_EQ(message->YesButton()->GetLabel(), "Forget");
            EXPECT_EQ(message->NoButton()->GetLabel(), "Keep device");
            return wxID_YES;
        });
        Click(pane->Rows()->ForgetButton(0));
        // A second confirmation while the first deletion runs starts none.
        frame->ForgetDevice(device.id);
        ASSERT_TRUE(PumpUntil([&] { return store_->Calls() == 1; }));
    }
    PumpEvents(300ms);
    // The password deletion has not finished: the device is still saved and listed.
    EXPECT_EQ(Saved().size(), 1u);
    EXPECT_EQ(pane->Visible().size(), 1u);
    store_->Release();
    ASSERT_TRUE(PumpUntil([&] { return pane->Visible().empty(); }));
    EXPECT_TRUE(Saved().empty());
    // One entry for two confirmations, written as operation, user, host and port. A second
    // deletion would add the same line again.
    EXPECT_EQ(store_->Log(), (std::vector<std::string>{"delete pi@10.1.1.7:22"}));
    EXPECT_TRUE(store_->Get(device.connection).empty());
    EXPECT_TRUE(published_.empty());
}

// An unavailable store leaves the choice to the user, so the entry goes or stays by the second
// answer. A store that failed is reported instead, and the entry stays without a second question.
TEST_F(DeviceWindowTest, AStoreThatCannotRemoveThePasswordLetsTheUserDecideOrSaysSo) {
    struct Case {
        const char* what;
        int status;  // of the password removal
        int answer;  // to "Forget anyway"
        std::vector<std::string> published;
        bool kept;
    } cases[] = {
        {"no password store, forgotten anyway", terminal::application::kCredentialUnavailable, wxID_YES, {}, false},
        {"no password store, kept", terminal::application::kCredentialUnavailable, wxID_NO, {}, true},
        {"a store that refused",
         terminal::application::kCredentialFailed,
         wxID_YES,
         {"Device not removed: The stored password could not be removed. Unlock your system credential store and "
          "try again."},
         true},
    };
    for (const Case& c : cases) {
        const RegisteredDevice device = SaveDevice("Kitchen", "10.1.1.7");
        store_->deleteStatus = c.status;
        MainFrame* frame = Open();
        std::vector<wxString> questions;
        // The questions seen so far select the answer: the first dialog gets yes, the second is
        // taken to be the follow-up and gets c.answer. Both returns are int so that the lambda has
        // one return type.
        ModalAnswerer answer([&](wxDialog* dialog) {
            auto* message = dynamic_cast<ModalMessageDialog*>(dialog);
            if (!message || questions.empty()) {
                questions.push_back(dialog->GetTitle());
                return static_cast<int>(wxID_YES);  // the first question: forget
            }
            auto* text = dynamic_cast<wxStaticText*>(FindWindowByName("message-text", dialog));
            questions.push_back(text ? text->GetLabel() : wxString());
            EXPECT_EQ(message->YesButton()->GetLabel(), "Forget anyway");
            EXPECT_EQ(message->NoButton()->GetLabel(), "Keep device");
            return c.answer;
        });
        frame->ForgetDevice(device.id);
        // An unavailable store asks twice, a failed one once. For the failed case the wait below
        // also needs a published message, as the question count is already reached before the
        // removal has answered.
        const std::size_t asked = c.status == terminal::application::kCredentialUnavailable ? 2 : 1;
        ASSERT_TRUE(PumpUntil([&] {
            return questions.size() == asked && (c.published.empty() || !published_.empty());
        })) << c.what;
        PumpEvents(300ms);
        if (asked == 2) {
            wxString shown = questions[1];
            shown.Replace("\n", " ");  // the dialog wraps the text
            EXPECT_EQ(shown,
                      "The password store is not available, so a password saved for \"Kitchen\" cannot be "
                      "removed.  Forget the device anyway? A saved password, if there is one, stays in the keyring.");
        }
        EXPECT_EQ(published_, c.published) << c.what;
        EXPECT_EQ(Saved().size(), c.kept ? 1u : 0u) << c.what;
        frame->Destroy();
        PumpEvents();
        // Saved() returns a copy, so rows can be removed while looping over it. The next case
        // saves the same host and port and counts from an empty table.
        for (const RegisteredDevice& left : Saved()) DeviceRepository(db_).Remove(left.id);
        published_.clear();
    }
}

// The desktop has no keyring service at all: the real password store answers
// that it is unavailable, and a key-only device can still be forgotten.
TEST_F(DeviceWindowTest, WithoutAKeyringServiceADeviceIsForgottenAfterAsking) {
    // The test has two roles. Without the variable it runs itself again as a child with a session
    // bus address that leads nowhere; the child has the variable, skips this block and does the
    // real checks.
    if (!std::getenv("BRISQUEL_TEST_NO_KEYRING")) {
        testsupport::TempDir dir;
        const std::string output = (dir / "child.txt").string();
        // The path names this process by its id: /proc/self/exe would be resolved by the shell
        // that std::system starts and name the shell instead.
        const std::string command =
            "BRISQUEL_TEST_NO_KEYRING=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "
            "/proc/" +
            std::to_string(::getpid()) +
            "/exe --gtest_filter=" + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + " > '" + output + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::ReadFile(output);
        // An exit status of 0 alone is not enough, since a filter that matches no test can also
        // end with 0.
        EXPECT_NE(testsupport::ReadFile(output).find("[  PASSED  ] 1 test"), std::string::npos)
            << testsupport::ReadFile(output);
        return;
    }
    SaveDevice("Key only", "10.1.1.8");
    MainFrame* frame = Open(true);
    ShowServers(frame);
    DevicesPane* pane = frame->Devices();
    ASSERT_TRUE(PumpUntil([&] { return pane->Rows()->ForgetButton(0) != nullptr; }));
    std::vector<wxString> titles;
    ModalAnswerer answer([&](wxDialog* dialog) {
        titles.push_back(dialog->GetTitle());
        return static_cast<int>(wxID_YES);
    });
    Click(pane->Rows()->ForgetButton(0));
    ASSERT_TRUE(PumpUntil([&] { return pane->Visible().empty(); }, 20s));
    // Both questions carry the same title: first whether to forget, then whether to forget without
    // removing a password.
    EXPECT_EQ(titles, (std::vector<wxString>{"Forget device", "Forget device"}));
    EXPECT_TRUE(Saved().empty());
    EXPECT_TRUE(published_.empty()) << published_.front();
}

TEST_F(DeviceWindowTest, AnEditedUserNameBeforeTheDeletionFinishesKeepsTheDevice) {
    RegisteredDevice device = SaveDevice("Kitchen", "10.1.1.7");
    MainFrame* frame = Open();
    store_->Hold();
    {
        ModalAnswerer yes([](wxDialog*) { return wxID_YES; });
        frame->ForgetDevice(device.id);
    }
    // The removal for pi has entered the store and waits there, so the edit below is certain to
    // land between the confirmation and the end of the removal.
    ASSERT_TRUE(PumpUntil([&] { return store_->Calls() == 1; }));
    device.connection.username = "root";
    ASSERT_TRUE(DeviceRepository(db_).Save(device));
    store_->Release();
    // The right outcome is that nothing changes, so there is no state to wait for.
    PumpEvents(400ms);
    ASSERT_EQ(Saved().size(), 1u);
    EXPECT_EQ(Saved()[0].connection.username, "root");
}

TEST_F(DeviceWindowTest, DiscoveryNamesGenericDevicesAndMarksBoards) {
    SaveDevice("Remote device", "10.5.5.30");
    SaveDevice("My server", "10.5.5.40");
    SaveDevice("Other", "10.0.0.1");
    MainFrame* frame = Open();
    ShowServers(frame);
    // Index 2 is the right row before and after the change, by name order: My server, Other,
    // Remote device turns into My server, Other, pi4.
    ASSERT_TRUE(PumpUntil([&] { return Saved()[2].name == "pi4"; }, 10s)) << Names(Saved())[2];
    for (const RegisteredDevice& d : Saved()) {
        if (d.connection.host == "10.5.5.30") {
            EXPECT_TRUE(d.raspberry_pi);
        } else if (d.connection.host == "10.5.5.40") {
            EXPECT_EQ(d.name, "My server");  // chosen by the user: kept, but marked
            EXPECT_TRUE(d.raspberry_pi);
        } else {
            EXPECT_FALSE(d.raspberry_pi);
        }
    }
    // The pane shows the new name.
    ASSERT_TRUE(PumpUntil([&] {
        // The row list is read again on each pass, since the save seen above can come before the
        // pane's refresh.
        const auto& rows = frame->Devices()->Visible();
        return std::any_of(rows.begin(), rows.end(),
                           [](const DeviceRow& r) { return r.name == "pi4" && r.raspberry_pi; });
    }));
}

TEST_F(DeviceWindowTest, OpeningServersWithoutDevicesScansNothing) {
    std::atomic<int> scans{0};
    auto source = devicetest::FakeNetwork();
    source.interfaces = [&scans] {
        ++scans;
        return std::vector<terminal::application::network::Interface>{};
    };
    // Replaces the source from SetUp, and must do so before the window is opened.
    terminal::application::HardwareDiscovery::SetDefaultSource(source);
    MainFrame* frame = Open();
    ShowServers(frame);
    PumpEvents(300ms);
    EXPECT_EQ(scans.load(), 0);
    SaveDevice("Kitchen", "10.1.1.7");
    // Showing the view is what starts a scan, so Servers is left and opened again now that a
    // device is saved. Exactly one scan must follow.
    frame->ShowAgentContent();
    ShowServers(frame);
    EXPECT_TRUE(PumpUntil([&] { return scans.load() == 1; }));
}

TEST_F(DeviceWindowTest, AReportedIdentityNamesTheDeviceUnlessItIsMalformed) {
    SaveDevice("Remote device", "10.2.2.2");
    SaveDevice("Kept", "10.3.3.3");
    MainFrame* frame = Open();
    struct Case {
        std::string host, name;
        bool pi;
    } ignored[] = {
        {"10.2.2.2", std::string(254, 'a'), false},
        {"10.2.2.2", "tab\there", false},
        {"10.2.2.2", "del\x7f", false},
        {"10.2.2.2", "", true},
    };
    // Refused names: 254 characters is one over the 253 accepted below; tab and 0x7F are control
    // characters; the last is empty. That one also reports a Raspberry Pi, and the mark must be
    // dropped along with the name.
    for (const Case& c : ignored) frame->ReceiveDeviceIdentity(c.host, c.name, c.pi);
    EXPECT_EQ(Names(Saved()), (std::vector<std::string>{"Kept", "Remote device"}));
    EXPECT_FALSE(Saved()[1].raspberry_pi);

    frame->ReceiveDeviceIdentity("10.2.2.2", std::string(253, 'b'), false);
    // The name Kept was not generic, so the reported one is ignored while the mark is stored.
    frame->ReceiveDeviceIdentity("10.3.3.3", "kept-host", true);
    const std::vector<RegisteredDevice> saved = Saved();  // by name: the new one sorts first
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].name, std::string(253, 'b'));
    EXPECT_EQ(saved[0].connection.host, "10.2.2.2");
    EXPECT_EQ(saved[1].name, "Kept");
    EXPECT_TRUE(saved[1].raspberry_pi);
    EXPECT_TRUE(published_.empty());
}

TEST_F(DeviceWindowTest, RemoteDeviceInSpanishIsStillReplaceable) {
    // The language is set before Tr is called, so the saved name is the Spanish generic one;
    // recognising it must not depend on the English text.
    shared::SetLanguage(shared::Language::Spanish);
    SaveDevice(shared::Tr("Remote device").utf8_string(), "10.2.2.2");
    MainFrame* frame = Open();
    frame->ReceiveDeviceIdentity("10.2.2.2", "cocina", false);
    EXPECT_EQ(Names(Saved()), (std::vector<std::string>{"cocina"}));
}

// SSH agents below go to a closed port on 127.0.0.1: their ssh fails at once
// and nothing leaves the machine.
agents::domain::Agent LoopbackAgent() {
    agents::domain::Agent agent;
    agent.provider = agents::domain::Provider::local;
    agent.ssh_host = "127.0.0.1";
    agent.ssh_user = "pi";
    agent.ssh_port = 1;
    return agent;
}

TEST_F(DeviceWindowTest, ConnectingAnAgentGivesItAUniqueNameAndRegistersItsServer) {
    SaveConfiguredAgent("127.0.0.1", LoopbackAgent());
    // This agent has no SSH host, so it takes the name but adds no device: the import saves one
    // entry, not two.
    SaveConfiguredAgent("Remote device", AnthropicAgent());
    MainFrame* frame = Open();
    for (const auto& project : frame->GetSidebar()->tree->Root()->children)
        if (project->path == project_) frame->GetSidebar()->Navigate(NavKind::ProjectAgents, project.get());
    projects::model::TreeNode* agent = FindAgent(frame, "127.0.0.1");
    ASSERT_NE(agent, nullptr);
    ModalAnswerer answer([](wxDialog* dialog) {
        EXPECT_EQ(FindWindowByName(shared::Tr("Device name"), dialog), nullptr);
        Click(dynamic_cast<HardwareDialog*>(dialog)->SubmitButton());
        return wxID_NONE;
    });
    frame->ConfigureAgent(agent);
    ASSERT_EQ(answer.Titles(), (std::vector<wxString>{"Connect server"}));
    // The automatic name is taken by a sibling: the next free number.
    EXPECT_EQ(agent->label, "Remote device (2)");
    const std::vector<RegisteredDevice> saved = Saved();
    ASSERT_EQ(saved.size(), 1u);  // the import saved it first; the dialog updated it
    EXPECT_EQ(saved[0].name, "Remote device (2)");
    EXPECT_EQ(saved[0].connection.port, 1);
    const auto configs = projects::model::ProjectRepository(db_).LoadAgentConfigsForProject(project_);
    // The new label must also reach the agent's stored configuration, or the agent would come back
    // under its old name when the project is loaded again.
    EXPECT_TRUE(std::any_of(configs.begin(), configs.end(), [](const auto& row) {
        return row.first == "Remote device (2)" && row.second.ssh_port == 1;
    }));
}

TEST_F(DeviceWindowTest, LaunchingAnSshAgentTakesItsSavedDevicesName) {
    SaveConfiguredAgent("worker", LoopbackAgent());
    MainFrame* frame = Open();
    RegisteredDevice device = Saved().at(0);  // imported as "worker"
    device.name = "Lab Pi";
    // Renamed in the database while the window is open: LaunchAgent has to read the registry at
    // launch to find the name Lab Pi.
    ASSERT_TRUE(DeviceRepository(db_).Save(device));
    for (const auto& project : frame->GetSidebar()->tree->Root()->children)
        if (project->path == project_) frame->GetSidebar()->Navigate(NavKind::ProjectAgents, project.get());
    projects::model::TreeNode* agent = FindAgent(frame, "worker");
    ASSERT_NE(agent, nullptr);
    frame->LaunchAgent(agent);
    EXPECT_EQ(agent->label, "Lab Pi");
    TerminalPane* pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    // Its terminal reports the device's identity to the registry.
    ASSERT_TRUE(pane->on_device_identity);
    // Calls the terminal's callback directly, as no real device answers. The host name lab-pi-4
    // must not replace Lab Pi, which is not generic, but the mark is stored.
    pane->on_device_identity("lab-pi-4", true);
    EXPECT_TRUE(Saved().at(0).raspberry_pi);
    EXPECT_EQ(Saved().at(0).name, "Lab Pi");
}

TEST_F(DeviceWindowTest, ADevicePanelOpensItsCommandInANewTabOverTheSharedConnection) {
    MainFrame* frame = Open();
    TerminalPane* pane = frame->Tabs()->NewTab("device", false, nullptr, agents::domain::Provider::local);
    ASSERT_NE(pane, nullptr);
    terminal::model::HardwareConnection connection;
    connection.host = "127.0.0.1";
    connection.username = "pi";
    connection.port = 1;
    auto control = std::make_shared<terminal::application::DeviceControl>(connection);
    ASSERT_TRUE(pane->on_device_controls);
    pane->on_device_controls(control, "Logs", "journalctl -f");
    ASSERT_EQ(frame->Tabs()->TabCount(), 2u);
    TerminalPane* opened = frame->Tabs()->TerminalAt(1);
    // Compares the pointers: the new tab must hold the same control object, not another one for
    // the same host.
    EXPECT_EQ(opened->shared_control, control);
    EXPECT_EQ(frame->Tabs()->Sessions()[1].tab_button->GetLabel(), "Logs");
}

// Servers -> Connect puts a device terminal in front, outside every project;
// a click on an agent row then brings that agent's terminal back, and the
// device terminal keeps a row of its own to return to.
TEST_F(DeviceWindowTest, AfterConnectingAServerAnAgentRowBringsItsTerminalBack) {
    SaveConfiguredAgent("Builder");
    StandInTool("exec cat\n");
    RegisteredDevice device = SaveDevice("Garden box", "127.0.0.1", "root");
    // Password sign-in with nothing in the store leaves the terminal at its sign-in form, so no
    // sshd is needed for this test.
    device.connection.password_auth = true;
    ASSERT_TRUE(DeviceRepository(db_).Save(device));
    MainFrame* frame = Open();
    ModernTree* tree = frame->GetSidebar()->Tree();
    projects::model::TreeNode* project = tree->FirstChildOfRoot()->children.front().get();
    frame->GetSidebar()->Navigate(NavKind::ProjectAgents, project);
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    // A point of the node's row: its name, or its launch button.
    auto rowPoint = [&](projects::model::TreeNode* node, bool launch = false) {
        // Headers and subagent rows are passed over so that the node's own row is hit. Row
        // positions are in scrolled content, and CalcScrolledPosition turns them into the window
        // coordinates a click needs. With no match the point (-1, -1) is returned along with a
        // recorded failure.
        for (const auto& row : tree->Rows())
            if (!row.header && !row.subagent && row.node == node)
                return tree->CalcScrolledPosition(launch ? tree->LaunchRect(row).GetPosition() + wxPoint(11, 11)
                                                         : wxPoint(120, row.top + 20));
        ADD_FAILURE() << "no row for " << node->label;
        return wxPoint(-1, -1);
    };
    Click(tree, rowPoint(agent, true));
    TerminalPane* agentPane = frame->PaneForAgent(agent);
    ASSERT_NE(agentPane, nullptr);
    // The agent has to be running before the view changes, so that coming back finds a live
    // terminal and not a new launch.
    ASSERT_TRUE(PumpUntil([&] { return agentPane->IsRunning() && frame->IsAgentBusy(agent); }, 10s));

    ShowServers(frame);
    DevicesPane* servers = frame->Devices();
    ASSERT_TRUE(servers->IsShown());
    ASSERT_TRUE(PumpUntil([&] { return servers->Rows()->ConnectButton(0) != nullptr; }));
    Click(servers->Rows()->ConnectButton(0));
    TerminalTabs* tabs = frame->Tabs();
    TerminalPane* devicePane = tabs->GetCurrentTerminal();
    ASSERT_NE(devicePane, nullptr);
    ASSERT_NE(devicePane, agentPane);
    EXPECT_TRUE(devicePane->IsSshLoginVisible());
    projects::model::TreeNode* session = frame->Sessions().AgentOf(devicePane);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(tree->Selected(), session);

    // The agent's row: its terminal in front, the tree's selection on it.
    Click(tree, rowPoint(agent));
    EXPECT_TRUE(tabs->IsShown());
    EXPECT_FALSE(servers->IsShown());
    EXPECT_EQ(tabs->GetCurrentTerminal(), agentPane);
    EXPECT_EQ(tree->Selected(), agent);

    // The device terminal's own row brings it back.
    Click(tree, rowPoint(session));
    EXPECT_EQ(tabs->GetCurrentTerminal(), devicePane);
    EXPECT_EQ(tree->Selected(), session);
    Click(tree, rowPoint(agent));
    EXPECT_EQ(tabs->GetCurrentTerminal(), agentPane);
    PumpEvents(200ms);
    SaveScreenshot(frame, ScreenshotDir() / "agent_row_after_server_session.png");
}

TEST_F(DeviceWindowTest, ScreenshotsOfThePaneAndTheDialog) {
    RegisteredDevice pi = SaveDevice("Kitchen Pi", "192.168.1.20");
    pi.raspberry_pi = true;
    DeviceRepository(db_).Save(pi);
    SaveDevice("Build box", "build.example", "dev", 2222);
    MainFrame* frame = Open();
    frame->SetSize(1400, 900);
    ShowServers(frame);
    ASSERT_TRUE(PumpUntil([&] { return frame->Devices()->Rows()->ForgetButton(1) != nullptr; }));
    PumpEvents(400ms);
    std::filesystem::create_directories(ScreenshotDir());
    EXPECT_TRUE(SaveScreenshot(frame, ScreenshotDir() / "servers-pane.png"));

    ModalAnswerer answer([&](wxDialog* dialog) {
        auto* hardware = dynamic_cast<HardwareDialog*>(dialog);
        EXPECT_TRUE(PumpUntil([&] { return hardware->DiscoverButton()->IsEnabled(); }, 10s));
        Named<wxTextCtrl>(dialog, "Host")->SetValue("10.5.5.30");
        PumpEvents(300ms);
        EXPECT_TRUE(SaveScreenshot(dialog, ScreenshotDir() / "device-dialog-register.png"));
        return wxID_CANCEL;
    });
    Click(frame->Devices()->RegisterButton());
    EXPECT_EQ(answer.Count(), 1);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

using namespace testsupport::gui;

// In both themes and languages: the Servers pane's title and Register button
// lie below the header band and clear of the window's header actions, and a
// server's SSH sign-in shows its password field framed before anything is
// typed in it.
TEST_F(DeviceWindowTest, ServersHeaderClearsTheBandAndTheSignInFieldShowsBeforeTyping) {
    RegisteredDevice device = SaveDevice("Garden box", "127.0.0.1", "root");
    device.connection.password_auth = true;
    ASSERT_TRUE(DeviceRepository(db_).Save(device));
    std::filesystem::create_directories(ScreenshotDir());
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        LookScope scope(look);
        // One window per look, opened while the look is in force, so that its controls are built
        // with that theme and language. It is destroyed at the end of the pass, before the scope
        // ends.
        MainFrame* frame = Open();
        frame->SetSize(1400, 900);
        ShowServers(frame);
        DevicesPane* servers = frame->Devices();
        ASSERT_TRUE(servers && servers->IsShown());
        ASSERT_TRUE(PumpUntil([&] { return servers->Rows()->ConnectButton(0) != nullptr; }));
        PumpEvents(300ms);
        wxWindow* title = nullptr;
        for (wxStaticText* text : FindWindowsOfType<wxStaticText>(servers))
            if (text->GetLabel() == shared::Tr("Servers")) title = text;
        ASSERT_NE(title, nullptr);
        wxWindow* actions = FindWindowByName("workspace-header-actions", frame);
        ASSERT_NE(actions, nullptr);
        // The band is a strip of kHeaderBandHeight along the top of the pane. Screen coordinates
        // are used throughout because the title, the button and the header actions need not share
        // a parent.
        const wxRect band(servers->GetScreenPosition(), wxSize(servers->GetSize().x, kHeaderBandHeight));
        // The cast gives both list elements the type wxWindow*, without which the list's type
        // cannot be deduced.
        for (wxWindow* window : {title, static_cast<wxWindow*>(servers->RegisterButton())}) {
            const wxRect shown(window->GetScreenPosition(), window->GetSize());
            EXPECT_FALSE(shown.Intersects(band)) << window->GetLabel().utf8_string() << " overlaps the header band";
            EXPECT_FALSE(shown.Intersects(wxRect(actions->GetScreenPosition(), actions->GetSize())))
                << window->GetLabel().utf8_string() << " overlaps the header actions";
        }
        EXPECT_TRUE(SaveScreenshot(frame, ScreenshotDir() / (std::string("servers-pane-") + look.name + ".png")));

        Click(servers->Rows()->ConnectButton(0));
        TerminalPane* terminal = frame->Tabs()->GetCurrentTerminal();
        ASSERT_NE(terminal, nullptr);
        ASSERT_TRUE(terminal->IsSshLoginVisible());
        auto* password = dynamic_cast<wxTextCtrl*>(FindWindowByName("ssh-login-password", terminal));
        ASSERT_NE(password, nullptr);
        EXPECT_TRUE(password->IsEmpty());
        PumpEvents(300ms);
        // It is named while it is empty and focused, when its hint is hidden.
        bool labelled = false;
        for (wxStaticText* text : FindWindowsOfType<wxStaticText>(terminal))
            labelled = labelled || (text->GetLabel() == shared::Tr("SSH password") && text->IsShownOnScreen());
        EXPECT_TRUE(labelled);
        // The field's outline, at its left edge, stands out from the overlay.
        wxWindow* frameOfField = password->GetParent();
        ASSERT_TRUE(frameOfField->IsShownOnScreen());
        // The pixel is taken at x 0, halfway down the field's parent, away from its corners.
        const wxColour outline = ScreenPixel(frameOfField, wxPoint(0, frameOfField->GetSize().y / 2));
        const wxColour overlay = shared::currentTheme.windowBackground;
        // Takes the largest difference over the three colour channels. An outline of (60, 62, 65)
        // on (30, 32, 35) differs by 30 and passes; (45, 48, 50) differs by 16 at most and fails.
        EXPECT_GE(std::max({std::abs(outline.Red() - overlay.Red()), std::abs(outline.Green() - overlay.Green()),
                            std::abs(outline.Blue() - overlay.Blue())}),
                  24)
            << "no outline around the empty password field";
        EXPECT_TRUE(SaveScreenshot(terminal, ScreenshotDir() / (std::string("ssh-sign-in-") + look.name + ".png")));
        frame->Destroy();
        PumpEvents(200ms);
    }
}

}  // namespace
}  // namespace ui
