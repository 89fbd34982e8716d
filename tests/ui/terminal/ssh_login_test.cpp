// SSH panes against a real sshd on 127.0.0.1. The sshd, the ssh client and
// the pane run in a network and mount namespace of the test's own: host
// names resolve nowhere but here, and ssh's known-hosts file lands in a
// fresh home for root, so the machine's own is never touched.

#include "terminal_fixture.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "shared/language.h"
#include "support/cpu_load.h"
#include "support/loopback.h"
#include "support/loopback_sshd.h"
#include "support/gui/tree_rows.h"
#include "ui/device_controls/device_controls.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/terminal/ssh_login.h"
#include "ui/terminal/terminal_tabs.h"
#include "agents/application/agent_launch.h"
#include "projects/model/project_repository.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_frame.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace ui::testing {
namespace {

using testsupport::gui::FindWindowByName;
using testsupport::gui::ModalAnswerer;

constexpr char kPassword[] = "Brq-ssh-9d1";
constexpr char kIsolated[] = "BRISQUEL_SSH_ISOLATED";

terminal::model::HardwareConnection Connection(int port) {
    terminal::model::HardwareConnection connection;
    connection.host = "127.0.0.1";
    connection.username = "root";
    connection.port = port;
    connection.password_auth = true;
    return connection;
}

std::unique_ptr<terminal::application::SshPassword> Password(std::string const& text) {
    return std::make_unique<terminal::application::SshPassword>(
        "root@127.0.0.1's password:", reinterpret_cast<unsigned char const*>(text.data()), text.size());
}

wxString StatusText(TerminalPane* pane) {
    auto* status = dynamic_cast<wxStaticText*>(FindWindowByName("ssh-login-status", pane));
    return status && status->IsShown() ? status->GetToolTipText() : wxString();
}

class SshPaneTest : public TerminalTest {
protected:
    void SetUp() override {
        if (!std::getenv(kIsolated)) GTEST_SKIP() << "runs inside its own namespaces (see SshPane.InItsOwnNamespaces)";
        TerminalTest::SetUp();
    }
    void TearDown() override {
        if (frame_) TerminalTest::TearDown();
    }

    // Accepts the host key the first time each sshd is met.
    ModalAnswerer hostKey_{[this](wxDialog* dialog) {
        if (dialog->GetTitle() != shared::Tr("Verify server identity")) return wxID_NONE;
        ++hostKeyQuestions_;
        return wxID_YES;
    }};
    int hostKeyQuestions_ = 0;

    // Types the password into the overlay and presses Enter.
    static void SignIn(TerminalPane* pane, wxString const& password) {
        auto* field = dynamic_cast<wxTextCtrl*>(FindWindowByName("ssh-login-password", pane));
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->IsShown());
        field->SetValue(password);
        wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
        enter.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(enter);
    }

    static bool Connected(TerminalPane* pane, std::chrono::milliseconds limit = 30s) {
        return PumpUntil([&] { return !pane->IsSshLoginVisible() && !pane->IsLoading() && pane->WebView()->IsShown(); },
                         limit);
    }

    static bool FailedWith(TerminalPane* pane, wxString const& text) {
        return PumpUntil([&] { return !pane->IsRunning() && StatusText(pane) == text; }, 30s);
    }
};

}  // namespace

// Runs the SSH pane tests below in a network and mount namespace of their
// own, as root with loopback only.
TEST(SshPane, InItsOwnNamespaces) {
    if (std::getenv(kIsolated)) GTEST_SKIP() << "already inside";
    if (!testsupport::CanRerunInOwnNamespaces()) GTEST_SKIP() << "needs root, sshd, ssh, unshare and ip";
    EXPECT_EQ(testsupport::RerunInOwnNamespaces(kIsolated, "SshPaneTest.*"), 0);
}

TEST_F(SshPaneTest, PasswordSignInShowsTheTerminalOnlyAfterTheReadyMarker) {
    testsupport::LoopbackSshd sshd(kPassword);
    ASSERT_TRUE(sshd.Ready());
    TerminalPane* pane = MakePane();
    int ready = 0;
    pane->on_agent_ready = [&] { ++ready; };

    ASSERT_TRUE(pane->StartSsh(Connection(sshd.Port()), nullptr));
    EXPECT_TRUE(pane->IsSshPane());
    EXPECT_TRUE(pane->IsSshLoginVisible());
    EXPECT_FALSE(pane->IsRunning());
    EXPECT_FALSE(pane->WebView()->IsShown());
    auto* title = dynamic_cast<wxStaticText*>(FindWindowByName(shared::Tr("Sign in to your server"), pane));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(dynamic_cast<wxStaticText*>(FindWindowByName("ssh-login-status", pane))->IsShown(), false);
    // Escape while waiting for the password changes nothing.
    testsupport::gui::SendCharHook(FindWindowByName("ssh-login", pane), WXK_ESCAPE);
    EXPECT_EQ(StatusText(pane), "");
    auto* field = dynamic_cast<wxTextCtrl*>(FindWindowByName("ssh-login-password", pane));
    field->SetValue("typed");
    PumpEvents(100ms);
    testsupport::gui::SaveScreenshot(frame_, testsupport::gui::ScreenshotDir() / "ssh_login_overlay.png");

    // Too long for ssh's password prompt: refused before anything starts.
    SignIn(pane, wxString('x', 1024));
    EXPECT_FALSE(pane->IsRunning());
    EXPECT_EQ(StatusText(pane), shared::Tr("Enter a password of 1–1023 UTF-8 bytes without line breaks."));

    SignIn(pane, kPassword);
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_FALSE(pane->Write("early\n"));  // refused while connecting
    ASSERT_TRUE(Connected(pane)) << StatusText(pane).utf8_string();
    EXPECT_EQ(hostKeyQuestions_, 1);
    EXPECT_EQ(ready, 1);
    // Nothing of the login (banner, the typed marker command) is on screen.
    EXPECT_EQ(pane->TailLines(200).find("brisquel-ssh-ready"), std::string::npos) << pane->TailLines(200);
    EXPECT_EQ(pane->TailLines(200).find("early"), std::string::npos);
    EXPECT_TRUE(pane->Write("echo remote-$((6*7))\n"));
    EXPECT_TRUE(WaitForText(pane, "remote-42")) << pane->TailLines(40);
    pane->Stop();
}

// The pane's hidden device controls talk to the device agent through the
// session's own connection: the identity reaches the pane's owner and the
// tools the device reports reach the Tools page.
TEST_F(SshPaneTest, DeviceControlsAskTheDeviceAgentThroughTheSession) {
    testsupport::LoopbackSshd sshd(kPassword);
    ASSERT_TRUE(sshd.Ready());
    TerminalPane* pane = MakePane();
    std::vector<std::pair<std::string, bool>> identities;
    pane->on_device_identity = [&](std::string const& host, bool pi) { identities.emplace_back(host, pi); };
    ASSERT_TRUE(pane->StartSsh(Connection(sshd.Port()), Password(kPassword)));
    DeviceControls* panel = pane->DeviceControlsPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->IsConnected());
    ASSERT_TRUE(Connected(pane)) << StatusText(pane).utf8_string();
    ASSERT_TRUE(PumpUntil([&] { return !identities.empty() && !panel->IsBusy(); }, 30s));
    EXPECT_TRUE(panel->IsConnected());
    EXPECT_FALSE(panel->IsShown());
    utsname name{};
    ::uname(&name);
    EXPECT_EQ(identities, (std::vector<std::pair<std::string, bool>>{{name.nodename, false}}));

    // The status that followed is what the Tools page shows (the panel is
    // hidden, so its rail button gets the click as a button event).
    wxWindow* tools = FindWindowByName(shared::Tr("Tools"), panel);
    wxCommandEvent click(wxEVT_BUTTON, tools->GetId());
    click.SetEventObject(tools);
    tools->GetEventHandler()->ProcessEvent(click);
    auto* list = dynamic_cast<FormChoice*>(FindWindowByName("device-control-selection", panel));
    ASSERT_NE(list, nullptr);
    list->Choose(14);
    EXPECT_EQ(dynamic_cast<wxStaticText*>(FindWindowByName("device-control-summary", panel))->GetLabel(),
              wxString::FromUTF8("Installed · python3"));

    // The session ends: the panel takes it as a disconnect.
    pane->Stop();
    ASSERT_TRUE(PumpUntil([&] { return !panel->IsConnected(); }, 10s));
}

TEST_F(SshPaneTest, FailedAttemptsExplainThemselves) {
    testsupport::LoopbackSshd sshd(kPassword);
    ASSERT_TRUE(sshd.Ready());
    const int closed = testsupport::FreeLoopbackPort();
    struct Case {
        std::string name;
        terminal::model::HardwareConnection connection;
        std::string password;
        wxString text;
    };
    terminal::model::HardwareConnection unknown = Connection(22);
    unknown.host = "nowhere.invalid";
    const Case cases[] = {
        // The askpass bridge answers once; ssh then asks again on the terminal.
        {"wrong password", Connection(sshd.Port()), "not-the-password",
         "Authentication failed or requires another method. Check your password and SSH settings."},
        {"refused port", Connection(closed), kPassword,
         "The server refused the connection. Check that SSH is enabled and the port is correct."},
        {"unknown host", unknown, kPassword, "Server not found. Check its address and your network connection."},
    };
    for (const Case& c : cases) {
        TerminalPane* pane = MakePane();
        ASSERT_TRUE(pane->StartSsh(c.connection, Password(c.password))) << c.name;
        EXPECT_TRUE(FailedWith(pane, shared::Tr(c.text))) << c.name << ": " << StatusText(pane).utf8_string();
        EXPECT_TRUE(pane->IsSshLoginVisible()) << c.name;
        // The form is back for another try.
        EXPECT_TRUE(FindWindowByName("ssh-login-password", pane)->IsShown()) << c.name;
        frame_->GetSizer()->Detach(pane);
        pane->Destroy();
        PumpEvents(50ms);
    }
}

TEST_F(SshPaneTest, EscapeWhileConnectingCancels) {
    // A server that takes the connection (the kernel's backlog does) and never says a word.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    TerminalPane* pane = MakePane();
    ASSERT_TRUE(pane->StartSsh(Connection(port), Password(kPassword)));
    PumpEvents(300ms);
    EXPECT_TRUE(pane->IsRunning());
    testsupport::gui::SendCharHook(FindWindowByName("ssh-login", pane), WXK_ESCAPE);
    EXPECT_TRUE(FailedWith(pane, shared::Tr("Connection cancelled. You can try again."))) << StatusText(pane).utf8_string();
    ::close(listener);
}

// The user's road under load: a few CPU-bound processes run while an SSH tab
// is restarted and signed in again and again, each time with a host key to
// confirm. Every sign-in with the right password gets in, and the first
// command typed into each restarted terminal shows its output.
TEST_F(SshPaneTest, RestartsAndSignInsUnderLoadLoseNothing) {
    testsupport::LoopbackSshd sshd(kPassword);
    ASSERT_TRUE(sshd.Ready());
    // Busy processes beside the test: three, but on a small machine one core
    // fewer than it may use, so that the load is the user's, not a standstill.
    const int cores = testsupport::CpuLoad::UsableProcessors(2);
    testsupport::CpuLoad load(std::clamp(cores - 1, 1, 3));
    // Each remote login shell notes the terminal size it started with: the
    // size ssh asked for, before the view's own size can follow.
    testsupport::TempDir notes;
    const std::filesystem::path sizes = notes.path() / "sizes";
    testsupport::WriteFile("/root/.profile", "stty size >> '" + sizes.string() + "'\n");
    struct RemoveProfile {
        ~RemoveProfile() { std::filesystem::remove("/root/.profile"); }
    } removeProfile;
    auto* tabs = new TerminalTabs(frame_);
    frame_->GetSizer()->Add(tabs, 1, wxEXPAND);
    frame_->Layout();
    // No window manager runs under the test display: give the shown frame the X input focus.
    PumpEvents(200ms);
    ASSERT_EQ(std::system("xdotool search --name '^terminal test$' windowfocus --sync >/dev/null 2>&1"), 0);
    TerminalPane* pane = tabs->NewTab("server", false, nullptr, std::nullopt);
    tabs->SetSelection(0);
    ASSERT_TRUE(pane->StartSsh(Connection(sshd.Port()), nullptr));
    ModalAnswerer confirm(
        [](wxDialog* dialog) { return dialog->GetTitle() == shared::Tr("Restart terminal") ? wxID_YES : wxID_NONE; });

    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        if (round > 0) {
            // The server's key is new to ssh again: the sign-in asks about it.
            std::filesystem::remove("/root/.ssh/known_hosts");
            TerminalPane* old = pane;
            testsupport::gui::Click(tabs->RestartButton());
            ASSERT_TRUE(PumpUntil(
                [&] {
                    pane = tabs->TabCount() == 1 ? tabs->TerminalAt(0) : nullptr;
                    return pane && pane != old;
                },
                20s))
                << "round " << round;
        }
        ASSERT_TRUE(PumpUntil([&] { return pane->IsSshLoginVisible() && pane->WebView()->IsReady(); }, 20s));
        SignIn(pane, kPassword);
        // As long as the pane itself waits for the server before it gives up.
        ASSERT_TRUE(Connected(pane, 45s))
            << "round " << round << ": " << StatusText(pane).utf8_string() << " (sign-in shown "
            << pane->IsSshLoginVisible() << ", loading " << pane->IsLoading() << ", running " << pane->IsRunning()
            << ", host key questions " << hostKeyQuestions_ << ")\nssh said: " << pane->SshHeldOutput() << "\n"
            << pane->TailLines(40) << "sshd's log ends:\n"
            << sshd.LogTail(30);
        // Typed as soon as the terminal shows.
        const std::string word = "first-" + std::to_string(round);
        ASSERT_EQ(std::system(("xdotool type --delay 2 'echo " + word + "-$((6*7))' && xdotool key Return").c_str()),
                  0);
        EXPECT_TRUE(WaitForText(pane, word + "-42", 15s)) << "round " << round << ":\n"
                                                          << pane->TailLines(40) << "sshd's log ends:\n"
                                                          << sshd.LogTail(30);
    }
    EXPECT_EQ(hostKeyQuestions_, kRounds);
    // No shell started narrower than a terminal's usual 80 by 24, restarted ones included.
    std::istringstream started(testsupport::ReadFile(sizes));
    int rows = 0, cols = 0, shells = 0;
    while (started >> rows >> cols) {
        ++shells;
        EXPECT_GE(rows, 24) << "shell " << shells;
        EXPECT_GE(cols, 80) << "shell " << shells;
    }
    EXPECT_EQ(shells, kRounds);
    pane->Stop();
}

// The whole road of a remote agent in the real window: launched from its tree
// row, it signs in through the overlay, shows its terminal after the ready
// marker and takes input.
TEST_F(SshPaneTest, RemoteAgentLaunchedFromTheTreeSignsInAndTakesInput) {
    testsupport::LoopbackSshd sshd(kPassword);
    ASSERT_TRUE(sshd.Ready());
    testsupport::TempDir dir;
    const std::string project = std::filesystem::canonical(dir.path()).string() + "/project";
    std::filesystem::create_directories(project);
    const std::string db = std::filesystem::canonical(dir.path()).string() + "/state.db";
    {
        projects::model::ProjectRepository repository(db);
        ASSERT_TRUE(repository.AddProject("project", project));
        agents::domain::Agent remote;
        remote.ssh_host = "127.0.0.1";
        remote.ssh_user = "root";
        remote.ssh_port = sshd.Port();
        remote.ssh_password = true;
        ASSERT_TRUE(repository.SaveAgent(project, "Remote"));
        ASSERT_TRUE(repository.SaveAgentConfig(project, "Remote", remote, std::nullopt));
    }
    auto* window = new MainFrame(std::make_unique<projects::model::ProjectRepository>(db),
                                 agents::application::LaunchPaths{testsupport::BinDir().string(),
                                                                  (testsupport::BinDir() / "resources").string()});
    window->Show();
    projects::model::TreeNode* agent = nullptr;
    for (const auto& row : window->GetSidebar()->Tree()->FirstChildOfRoot()->children)
        if (row->path == project) {
            window->GetSidebar()->Navigate(NavKind::ProjectAgents, row.get());
            for (const auto& child : row->children)
                if (child->label == "Remote") agent = child.get();
        }
    ASSERT_NE(agent, nullptr);
    PumpEvents(100ms);
    ASSERT_TRUE(testsupport::gui::PressLaunchButton(window->GetSidebar()->Tree(), "Remote"));
    TerminalPane* pane = window->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->IsSshLoginVisible());
    EXPECT_FALSE(pane->WebView()->IsShown());
    SignIn(pane, kPassword);
    ASSERT_TRUE(Connected(pane)) << StatusText(pane).utf8_string();
    EXPECT_EQ(pane->TailLines(200).find("brisquel-ssh-ready"), std::string::npos) << pane->TailLines(200);
    EXPECT_TRUE(pane->Write("echo remote-agent-$((6*7))\n"));
    EXPECT_TRUE(WaitForText(pane, "remote-agent-42")) << pane->TailLines(40);
    // A remote agent saves no session to restore.
    EXPECT_TRUE(projects::model::ProjectRepository(db).LoadOpenSessions().empty());
    pane->Stop();
    window->Destroy();
    PumpEvents(100ms);
}

}  // namespace ui::testing
