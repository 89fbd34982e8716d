// The main road through the real window against a real sshd on 127.0.0.1:
// the Servers button, registering a device in the dialog, connecting its
// terminal and coming back to it. The sshd, the ssh client and the window run
// in a network and mount namespace of the test's own (loopback only, a fresh
// home for ssh's known-hosts file).

#include <gtest/gtest.h>

#include <cstdlib>

#include <wx/stattext.h>

#include "device_fixture.h"
#include "support/gui/looks.h"
#include "support/gui/window_fixture.h"
#include "support/loopback_sshd.h"
#include "terminal/application/hardware_discovery.h"
#include "terminal/model/device_repository.h"
#include "ui/devices/devices_pane.h"
#include "ui/devices/hardware_dialog.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"

namespace ui {
namespace {

using namespace testsupport::gui;
using devicetest::Named;

// Signs in to a live sshd through the window and checks that the pane, the tabs, the sidebar tree
// and the session records agree on which device a terminal belongs to. An ordinary test reruns the
// fixture's tests with this environment variable set, and the fixture skips itself when the
// variable is missing. Inside, a test starts the sshd first, because the device needs its port and
// key, then opens the window, answers dialogs through a ModalAnswerer and pumps events until the
// terminal has signed in.
constexpr char kIsolated[] = "BRISQUEL_DEVICE_SSH_ISOLATED";

class DeviceConnectTest : public testsupport::WindowFixture {
protected:
    // The skip returns before the base SetUp runs, so outside the namespaces no window state is
    // built. The made-up discovery network goes in before a test creates its MainFrame, so that
    // opening Servers probes no real address.
    void SetUp() override {
        if (!std::getenv(kIsolated))
            GTEST_SKIP() << "runs inside its own namespaces (see DeviceConnect.InItsOwnNamespaces)";
        WindowFixture::SetUp();
        terminal::application::HardwareDiscovery::SetDefaultSource(devicetest::FakeNetwork());
    }
    // GoogleTest calls TearDown even after SetUp has skipped. The same check as there keeps the
    // base from tearing down what it never set up.
    void TearDown() override {
        if (std::getenv(kIsolated)) WindowFixture::TearDown();
    }
};

}  // namespace

TEST(DeviceConnect, InItsOwnNamespaces) {
    if (std::getenv(kIsolated)) GTEST_SKIP() << "already inside";
    if (!testsupport::CanRerunInOwnNamespaces()) GTEST_SKIP() << "needs root, sshd, ssh, unshare and ip";
    // The filter matches the suite DeviceConnectTest and not this one, DeviceConnect, so the rerun
    // does not start itself again.
    EXPECT_EQ(testsupport::RerunInOwnNamespaces(kIsolated, "DeviceConnectTest.*"), 0);
}

TEST_F(DeviceConnectTest, ServersRegisterConnectAndComeBackToTheSameTerminal) {
    testsupport::LoopbackSshd sshd;
    ASSERT_TRUE(sshd.Ready());
    auto store = std::make_shared<devicetest::FakeCredentials>();
    auto* frame = new MainFrame(std::make_unique<projects::model::ProjectRepository>(db_),
                                agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                                 (testsupport::BinDir() / "resources").string()},
                                store);
    frame->Show();
    // Collects notifications as "title: message". The test later requires that none came, since an
    // error reported there would not by itself fail the steps below.
    frame->Notifications().Subscribe(
        [this](const notifications::model::Notification& n) { published_.push_back(n.title + ": " + n.message); });

    // The Servers button waits in the strip that opens over New agent.
    ui::Sidebar* sidebar = frame->GetSidebar();
    SendMouse(sidebar->newAgentButton, wxEVT_ENTER_WINDOW, wxPoint(10, 10));
    ASSERT_TRUE(PumpUntil([&] { return sidebar->serversButton->IsShownOnScreen(); }, 2s));
    Click(sidebar->serversButton);
    DevicesPane* pane = frame->Devices();
    ASSERT_TRUE(pane && pane->IsShown());

    int hostKeys = 0;
    // Stays alive for the rest of the test, so it serves the register form and later the host key
    // question alike. The host key question is told apart by title, the form by type, and an
    // unexpected dialog is cancelled so that it cannot block the run.
    ModalAnswerer answer([&](wxDialog* dialog) {
        if (dialog->GetTitle() == shared::Tr("Verify server identity")) {
            ++hostKeys;
            return wxID_YES;
        }
        auto* hardware = dynamic_cast<HardwareDialog*>(dialog);
        if (!hardware) return wxID_CANCEL;
        Named<wxTextCtrl>(dialog, "Device name")->SetValue("Loopback box");
        Named<wxTextCtrl>(dialog, "Host")->SetValue("127.0.0.1");
        Named<wxTextCtrl>(dialog, "Username")->SetValue("root");
        // Entry 0 is sign-in with a key, which is why an identity file is filled in and no
        // password.
        Named<FormChoice>(dialog, "Sign in with")->Choose(0);
        Named<wxTextCtrl>(dialog, "SSH identity file")->SetValue(sshd.Key());
        Click(hardware->OptionsButton());
        Named<wxTextCtrl>(dialog, "Port")->SetValue(wxString::Format("%d", sshd.Port()));
        Click(hardware->SubmitButton());
        return wxID_NONE;
    });
    Click(pane->RegisterButton());
    ASSERT_EQ(pane->Visible().size(), 1u);
    EXPECT_EQ(pane->Visible()[0].name, "Loopback box");
    EXPECT_EQ(pane->Visible()[0].connection.port, sshd.Port());
    // Kept to prove below that the terminal is tied to this very device and not just to one with
    // the same label.
    const long long id = pane->Visible()[0].id;

    ASSERT_TRUE(PumpUntil([&] { return pane->Rows()->ConnectButton(0) != nullptr; }));
    Click(pane->Rows()->ConnectButton(0));
    TerminalTabs* tabs = frame->Tabs();
    ASSERT_EQ(tabs->TabCount(), 1u);
    TerminalPane* terminal = tabs->TerminalAt(0);
    EXPECT_TRUE(tabs->IsShown());
    EXPECT_FALSE(pane->IsShown());
    EXPECT_EQ(frame->ServerSessionDevice(terminal), id);
    ASSERT_NE(frame->Sessions().AgentOf(terminal), nullptr);
    EXPECT_EQ(frame->Sessions().AgentOf(terminal)->label, "Loopback box");
    EXPECT_EQ(frame->GetSidebar()->Tree()->Selected(), frame->Sessions().AgentOf(terminal));
    // The sidebar lists the server session.
    EXPECT_TRUE(frame->GetSidebar()->Tree()->HasServerSessions());
    EXPECT_TRUE(frame->GetSidebar()->Tree()->IsShown());

    // Signed in with the key: a shell on the device answers.
    ASSERT_TRUE(PumpUntil(
        [&] { return terminal->IsRunning() && !terminal->IsSshLoginVisible() && !terminal->IsLoading(); }, 30s));
    // The home is fresh, so ssh knows no host yet and must ask, and one yes must be enough.
    EXPECT_EQ(hostKeys, 1);
    // The streamed front() is evaluated only when the check fails, and then the list has an
    // element.
    EXPECT_TRUE(published_.empty()) << published_.front();

    // Back in Servers the device shows its open session; connecting again
    // brings the same terminal forward.
    frame->GetSidebar()->serversButton->Activate();
    ASSERT_TRUE(pane->IsShown());
    EXPECT_TRUE(pane->Visible()[0].session_open);
    // The button is fetched anew on each pass and tested for null, because the rows may be rebuilt
    // while events are pumped.
    ASSERT_TRUE(PumpUntil([&] {
        return pane->Rows()->ConnectButton(0) && pane->Rows()->ConnectButton(0)->GetLabel() == "View session";
    }));
    EXPECT_TRUE(frame->GetSidebar()->Tree()->IsShown());
    std::filesystem::create_directories(ScreenshotDir());
    SaveScreenshot(frame, ScreenshotDir() / "servers-pane-open-session.png");
    Click(pane->Rows()->ConnectButton(0));
    // A second connect that opened its own session would make this 2.
    EXPECT_EQ(tabs->TabCount(), 1u);
    EXPECT_EQ(tabs->GetCurrentTerminal(), terminal);
    EXPECT_TRUE(tabs->IsShown());

    // Closing the tab ends the server session.
    tabs->DeletePage(0);
    PumpEvents();
    // 0 means no device: the link that gave id for this terminal must be gone with the tab.
    EXPECT_EQ(frame->ServerSessionDevice(terminal), 0);
    frame->ShowDevices();
    EXPECT_FALSE(pane->Visible()[0].session_open);
}

}  // namespace ui

namespace ui {
namespace {

using namespace testsupport::gui;

// Closing the terminal of a connected server asks about that server: the
// question names no agent, in both themes and languages. Staying connected
// keeps the session; disconnecting ends it.
TEST_F(DeviceConnectTest, ClosingAServersTerminalAsksToDisconnectFromIt) {
    testsupport::LoopbackSshd sshd;
    ASSERT_TRUE(sshd.Ready());
    terminal::model::RegisteredDevice device;
    device.name = "Loopback box";
    device.connection.host = "127.0.0.1";
    device.connection.username = "root";
    device.connection.port = sshd.Port();
    device.connection.identity_file = sshd.Key();
    ASSERT_TRUE(terminal::model::DeviceRepository(db_).Save(device));
    auto* frame = new MainFrame(std::make_unique<projects::model::ProjectRepository>(db_),
                                agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                                 (testsupport::BinDir() / "resources").string()},
                                std::make_shared<devicetest::FakeCredentials>());
    frame->Show();
    frame->SetSize(1400, 900);
    frame->GetSidebar()->serversButton->Activate();
    DevicesPane* servers = frame->Devices();
    ASSERT_TRUE(servers && servers->IsShown());
    ASSERT_TRUE(PumpUntil([&] { return servers->Rows()->ConnectButton(0) != nullptr; }));
    TerminalPane* terminal = nullptr;
    {
        // Says yes to whatever dialog comes, meant for the host key. Its block ends before the
        // close question is asked, because a yes there would disconnect the server.
        ModalAnswerer hostKey([](wxDialog*) { return wxID_YES; });
        Click(servers->Rows()->ConnectButton(0));
        terminal = frame->Tabs()->GetCurrentTerminal();
        ASSERT_NE(terminal, nullptr);
        ASSERT_TRUE(PumpUntil(
            [&] { return terminal->IsRunning() && !terminal->IsSshLoginVisible() && !terminal->IsLoading(); }, 30s));
    }
    // The tab's own close button.
    auto closeTab = [&] {
        // Picks the close button by the end of its name, which holds the tab's label in either
        // language, and returns after the first match. With no match a failure is recorded.
        for (ModernButton* button : FindWindowsOfType<ModernButton>(frame->Tabs()->TabBar()))
            if (button->GetName().EndsWith(": Loopback box")) return Click(button);
        ADD_FAILURE() << "no close button on the tab";
    };
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        LookScope scope(look);
        std::vector<std::string> asked;
        // Records title and text as one string, so a look that asks twice or with the wrong
        // wording fails the same comparison. A missing text control yields an empty half instead
        // of a crash.
        ModalAnswerer stay([&](wxDialog* dialog) {
            auto* text = dynamic_cast<wxStaticText*>(FindWindowByName("message-text", dialog));
            asked.push_back(dialog->GetTitle().utf8_string() + "|" + (text ? text->GetLabel().utf8_string() : ""));
            for (const char* label : {"Disconnect", "Stay connected"})
                EXPECT_NE(FindWindowByName(shared::Tr(label), dialog), nullptr) << label;
            PumpEvents(200ms);
            EXPECT_TRUE(
                SaveScreenshot(dialog, ScreenshotDir() / (std::string("disconnect-server-") + look.name + ".png")));
            return wxID_NO;
        });
        closeTab();  // asks once the click's handler has returned
        ASSERT_TRUE(PumpUntil([&] { return !asked.empty(); }, 5s));
        // Gives the window time to act on the answer, so a tab closed in spite of wxID_NO would
        // show up in the checks below.
        PumpEvents(100ms);
        wxString message =
            shared::Tr("Disconnect from \"%s\"?\n\nIts SSH session and the programs running in it will end.");
        message.Replace("%s", "Loopback box");
        EXPECT_EQ(asked, std::vector<std::string>{shared::Tr("Disconnect server").utf8_string() + "|" +
                                                  message.utf8_string()});
        EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
        EXPECT_TRUE(terminal->IsRunning());
    }
    // Created after the loop, where the answerers that said no have gone out of scope. Its count
    // shows that one yes is enough and no further question follows.
    ModalAnswerer disconnect([](wxDialog*) { return wxID_YES; });
    closeTab();
    EXPECT_TRUE(PumpUntil([&] { return frame->Tabs()->TabCount() == 0; }, 10s));
    EXPECT_EQ(disconnect.Count(), 1);
}

}  // namespace
}  // namespace ui
