// The window's "Go remote" toggle: the dialog, the launch when needed, the
// connection of the agent's terminal, the remembered address, and turning
// the sharing off again.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <wx/textctrl.h>

#include "terminal/application/remote_session.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "support/gui/window_fixture.h"

namespace {

using namespace std::chrono_literals;
using agents::domain::Agent;
using agents::domain::Provider;
using terminal::application::RemoteState;
using testsupport::gui::FindWindowByName;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpUntil;

class SharingFlow : public testsupport::WindowFixture {};

// A loopback listener that takes connections and never answers them.
struct SilentServer {
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

std::string EveryFileUnder(std::filesystem::path const& root) {
    std::string all;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error)) all += testsupport::ReadFile(it->path());
    return all;
}

}  // namespace

TEST_F(SharingFlow, LaunchesConnectsRemembersAndTogglesOff) {
    {
        projects::model::ProjectRepository repo(db_);
        ASSERT_TRUE(repo.SaveAgent(project_, "Builder"));
        Agent config;
        config.provider = Provider::anthropic;
        config.name = "Builder";
        ASSERT_TRUE(repo.SaveAgentConfig(project_, "Builder", config, std::nullopt));
    }
    StandInTool("exec cat\n");
    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    SilentServer server;
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port) + "/agent";

    // Cancel changes nothing and launches nothing.
    {
        ModalAnswerer cancel([](wxDialog*) { return static_cast<int>(wxID_CANCEL); });
        frame->GoRemote(agent);
        EXPECT_EQ(cancel.Count(), 1);
        EXPECT_EQ(frame->PaneForAgent(agent), nullptr);
    }

    ModalAnswerer answer([&](wxDialog* dialog) -> int {
        auto* field = dynamic_cast<wxTextCtrl*>(FindWindowByName(shared::Tr("Server WebSocket URL"), dialog));
        auto* token = dynamic_cast<wxTextCtrl*>(FindWindowByName(shared::Tr("Access token (optional)"), dialog));
        if (!field || !token) return wxID_CANCEL;
        field->SetValue(url);
        token->SetValue("loopback-token-77");
        testsupport::gui::Click(FindWindowByName(shared::Tr("Connect"), dialog));
        return wxID_NONE;
    });
    frame->GoRemote(agent);
    EXPECT_EQ(answer.Count(), 1);
    ui::TerminalPane* pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_EQ(pane->RemoteSharingStatus().state, RemoteState::Connecting);
    EXPECT_TRUE(published_.empty()) << published_.front();

    const std::filesystem::path home = std::getenv("HOME");
    const std::string settings = testsupport::ReadFile(home / ".tamberlode" / "settings.ini");
    EXPECT_NE(settings.find("serverUrl=" + url), std::string::npos) << settings;
    EXPECT_NE(settings.find("readOnly=1"), std::string::npos) << settings;
    EXPECT_EQ(EveryFileUnder(home).find("loopback-token-77"), std::string::npos);
    EXPECT_EQ(EveryFileUnder(root_).find("loopback-token-77"), std::string::npos);

    // The same action turns the sharing off, without asking.
    frame->GoRemote(agent);
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(pane->RemoteSharingStatus().state, RemoteState::Idle);
    EXPECT_TRUE(pane->IsRunning());
}
