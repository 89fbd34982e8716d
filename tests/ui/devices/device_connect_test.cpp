// The main road through the real window against a real sshd on 127.0.0.1:
// the Servers button, registering a device in the dialog, connecting its
// terminal and coming back to it. The sshd, the ssh client and the window run
// in a network and mount namespace of the test's own (loopback only, a fresh
// home for ssh's known-hosts file).

#include <gtest/gtest.h>

#include <cstdlib>

#include "device_fixture.h"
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

constexpr char kIsolated[] = "BRISQUEL_DEVICE_SSH_ISOLATED";

class DeviceConnectTest : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        if (!std::getenv(kIsolated))
            GTEST_SKIP() << "runs inside its own namespaces (see DeviceConnect.InItsOwnNamespaces)";
        WindowFixture::SetUp();
        terminal::application::HardwareDiscovery::SetDefaultSource(devicetest::FakeNetwork());
    }
    void TearDown() override {
        if (std::getenv(kIsolated)) WindowFixture::TearDown();
    }
};

}  // namespace

TEST(DeviceConnect, InItsOwnNamespaces) {
    if (std::getenv(kIsolated)) GTEST_SKIP() << "already inside";
    if (!testsupport::CanRerunInOwnNamespaces()) GTEST_SKIP() << "needs root, sshd, ssh, unshare and ip";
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
    EXPECT_EQ(hostKeys, 1);
    EXPECT_TRUE(published_.empty()) << published_.front();

    // Back in Servers the device shows its open session; connecting again
    // brings the same terminal forward.
    frame->GetSidebar()->serversButton->Activate();
    ASSERT_TRUE(pane->IsShown());
    EXPECT_TRUE(pane->Visible()[0].session_open);
    ASSERT_TRUE(PumpUntil([&] {
        return pane->Rows()->ConnectButton(0) && pane->Rows()->ConnectButton(0)->GetLabel() == "View session";
    }));
    EXPECT_TRUE(frame->GetSidebar()->Tree()->IsShown());
    std::filesystem::create_directories(ScreenshotDir());
    SaveScreenshot(frame, ScreenshotDir() / "servers-pane-open-session.png");
    Click(pane->Rows()->ConnectButton(0));
    EXPECT_EQ(tabs->TabCount(), 1u);
    EXPECT_EQ(tabs->GetCurrentTerminal(), terminal);
    EXPECT_TRUE(tabs->IsShown());

    // Closing the tab ends the server session.
    tabs->DeletePage(0);
    PumpEvents();
    EXPECT_EQ(frame->ServerSessionDevice(terminal), 0);
    frame->ShowDevices();
    EXPECT_FALSE(pane->Visible()[0].session_open);
}

}  // namespace ui
