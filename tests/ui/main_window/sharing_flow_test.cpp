// Sharing an agent's terminal the way a user does it: the agent row's menu,
// the remote session dialog, a WebSocket server on 127.0.0.1 that gets the
// terminal, the row marked shared, and the same menu turning it off again,
// promptly even when the server has gone silent.

#include <wx/menu.h>
#include <wx/textctrl.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "support/gui/looks.h"
#include "support/gui/window_fixture.h"
#include "support/gui/x_input.h"
#include "support/loopback.h"
#include "support/websocket_server.h"
#include "terminal/application/remote_session.h"
#include "terminal/model/remote_config.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"
#include "ui/terminal/terminal_tabs.h"

namespace {

using namespace std::chrono_literals;
using terminal::application::RemoteState;
using testsupport::gui::FindWindowByName;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;
using testsupport::gui::SendMouse;

class SharingFlow : public testsupport::WindowFixture {
protected:
    struct Window {
        ui::MainFrame* frame;
        ui::ModernTree* tree;
        projects::model::TreeNode* agent;
    };
    // The window over the project's configured agent "Builder", whose tool
    // echoes what it is given.
    Window OpenWithBuilder() {
        SaveConfiguredAgent("Builder");
        StandInTool("exec cat\n");
        ui::MainFrame* frame = OpenWindow();
        return {frame, frame->GetSidebar()->Tree(), FindAgent(frame, "Builder")};
    }

    // A point inside the agent's row, in the tree's window coordinates.
    static wxPoint RowPoint(ui::ModernTree* tree, projects::model::TreeNode* agent) {
        for (const auto& row : tree->Rows())
            if (!row.header && !row.subagent && row.node == agent)
                return tree->CalcScrolledPosition(wxPoint(120, row.top + 20));
        ADD_FAILURE() << "no row for " << agent->label;
        return wxPoint(-1, -1);
    }

    // Right-clicks the agent's row and chooses `item` from its menu; returns
    // the menu's items ("!" after a disabled one).
    static std::vector<std::string> ChooseFromRowMenu(ui::ModernTree* tree, projects::model::TreeNode* agent,
                                                      std::string const& item) {
        std::vector<std::string> labels;
        tree->popupMenuHook = [&](wxMenu& menu, const wxPoint&) {
            int chosen = wxID_NONE;
            for (wxMenuItem* entry : menu.GetMenuItems()) {
                if (entry->IsSeparator()) continue;
                const std::string label(entry->GetItemLabel().utf8_str());
                if (label == item) chosen = entry->GetId();
                labels.push_back(label + (entry->IsEnabled() ? "" : "!"));
            }
            if (chosen != wxID_NONE) menu.SendEvent(chosen);
        };
        SendMouse(tree, wxEVT_RIGHT_DOWN, RowPoint(tree, agent));
        tree->popupMenuHook = nullptr;
        return labels;
    }

    // The tooltip the row shows under the pointer.
    static wxString RowTooltip(ui::ModernTree* tree, projects::model::TreeNode* agent) {
        SendMouse(tree, wxEVT_MOTION, RowPoint(tree, agent));
        return tree->GetToolTipText();
    }

    // Answers the remote session dialog: types `url` and `token`, then Connect.
    static std::function<int(wxDialog*)> ConnectTo(std::string const& url, std::string const& token = std::string()) {
        return [url, token](wxDialog* dialog) -> int {
            auto* field = dynamic_cast<wxTextCtrl*>(FindWindowByName(shared::Tr("Server WebSocket URL"), dialog));
            auto* secret = dynamic_cast<wxTextCtrl*>(FindWindowByName(shared::Tr("Access token (optional)"), dialog));
            if (!field || !secret) return wxID_CANCEL;
            field->SetValue(url);
            secret->SetValue(token);
            testsupport::gui::Click(FindWindowByName(shared::Tr("Connect"), dialog));
            return wxID_NONE;
        };
    }

    static std::string Text(boost::json::object const& object, char const* key) {
        const auto* value = object.if_contains(key);
        return value && value->is_string() ? std::string(value->get_string()) : std::string();
    }

    static std::string EveryFileUnder(std::filesystem::path const& root) {
        std::string all;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file(error)) all += testsupport::ReadFile(it->path());
        return all;
    }
};

}  // namespace

TEST_F(SharingFlow, RowMenuSharesTheTerminalAndTurnsItOffPromptly) {
    const auto [frame, tree, agent] = OpenWithBuilder();
    ASSERT_NE(agent, nullptr);
    testsupport::TestWebSocketServer server({});
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/agent";

    // Cancelling the dialog changes nothing and launches nothing.
    {
        ModalAnswerer cancel([](wxDialog*) { return static_cast<int>(wxID_CANCEL); });
        EXPECT_EQ(
            ChooseFromRowMenu(tree, agent, "Go remote\u2026"),
            (std::vector<std::string>{"Launch agent", "Stop agent!", "Go remote\u2026", "Configure agent\u2026\tF2",
                                      "Local environment \u00B7 Beta\u2026", "Delete agent\u2026"}));
        EXPECT_EQ(cancel.Count(), 1);
        EXPECT_EQ(frame->PaneForAgent(agent), nullptr);
    }

    ModalAnswerer answer(ConnectTo(url, "loopback-token-77"));
    ChooseFromRowMenu(tree, agent, "Go remote\u2026");
    EXPECT_EQ(answer.Count(), 1);
    // The agent was not running: it was launched, then its terminal shared.
    ui::TerminalPane* pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_EQ(frame->Tabs()->GetCurrentTerminal(), pane);
    std::optional<boost::json::object> registration = server.NextOfType("register");
    ASSERT_TRUE(registration);
    EXPECT_EQ(Text(*registration, "agent"), "Builder");
    EXPECT_EQ(Text(*registration, "project"), project_);
    EXPECT_EQ(Text(*registration, "provider"), "anthropic");
    EXPECT_EQ(server.Authorization(), "Bearer loopback-token-77");
    const std::string id = Text(*registration, "sessionId");
    server.SendText(R"({"type":"registered","sessionId":")" + id + "\"}");
    ASSERT_TRUE(PumpUntil([&] { return pane->RemoteSharingStatus().state == RemoteState::Connected; }, 5s));
    EXPECT_TRUE(published_.empty()) << published_.front();

    // The row says it is shared, in its look and in its tooltip.
    EXPECT_TRUE(tree->IsShared(agent));
    EXPECT_NE(RowTooltip(tree, agent).Find(shared::Tr("Shared with a remote server")), wxNOT_FOUND);
    PumpEvents(200ms);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "shared_agent_row.png");

    // What the terminal shows reaches the server, once its agent runs (its
    // session starts at the size its view measures; the server is read
    // below without the window's events).
    ASSERT_TRUE(PumpUntil([&] { return pane->WebView()->IsReady(); }, 20s));
    ASSERT_TRUE(pane->Write("seen-remotely\n"));
    std::string seen;
    while (seen.find("seen-remotely") == std::string::npos) {
        std::optional<boost::json::object> output = server.NextOfType("output");
        ASSERT_TRUE(output) << seen;
        std::string bytes;
        ASSERT_TRUE(terminal::model::DecodeTerminalBytes(Text(*output, "data"), bytes));
        seen += bytes;
    }
    // The address is remembered, the token is not.
    const std::filesystem::path home = std::getenv("HOME");
    EXPECT_NE(testsupport::ReadFile(home / ".tamberlode" / "settings.ini").find("serverUrl=" + url), std::string::npos);
    EXPECT_EQ(EveryFileUnder(home).find("loopback-token-77"), std::string::npos);
    EXPECT_EQ(EveryFileUnder(root_).find("loopback-token-77"), std::string::npos);

    // The server goes silent; turning the sharing off still answers at once.
    server.Freeze();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ChooseFromRowMenu(tree, agent, "Disconnect remote"),
              (std::vector<std::string>{"Open terminal", "Stop agent", "Disconnect remote", "Configure agent\u2026\tF2",
                                        "Local environment \u00B7 Beta\u2026", "Delete agent\u2026"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    server.Thaw();
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(pane->RemoteSharingStatus().state, RemoteState::Idle);
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_FALSE(tree->IsShared(agent));
    EXPECT_EQ(RowTooltip(tree, agent).Find(shared::Tr("Shared with a remote server")), wxNOT_FOUND);
    // A sharing the user turned off is not reported.
    PumpEvents(300ms);
    EXPECT_TRUE(published_.empty()) << published_.front();
}

// A sharing that cannot start, and one the server ends, each tell the user
// why in a notification, once; the row's shared mark goes.
TEST_F(SharingFlow, SharingThatFailsOrThatTheServerEndsSaysWhy) {
    const auto [frame, tree, agent] = OpenWithBuilder();
    ASSERT_NE(agent, nullptr);
    auto notified = [&] { return PumpUntil([&] { return !published_.empty(); }, 15s); };

    // Nothing listens at the address: the agent is launched, the sharing fails.
    const int closed = testsupport::FreeLoopbackPort();
    {
        ModalAnswerer answer(ConnectTo("ws://127.0.0.1:" + std::to_string(closed) + "/agent"));
        ChooseFromRowMenu(tree, agent, "Go remote\u2026");
        EXPECT_EQ(answer.Count(), 1);
    }
    ui::TerminalPane* pane = frame->PaneForAgent(agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(notified());
    EXPECT_EQ(published_, std::vector<std::string>{"Remote connection failed: \"Builder\" could not be shared: "
                                                   "Connection failed: Connection refused"});
    EXPECT_FALSE(tree->IsShared(agent));
    EXPECT_TRUE(pane->IsRunning());

    testsupport::TestWebSocketServer server({});
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/agent";
    struct Ending {
        const char* name;
        std::function<void(std::string const& id)> end;
        std::string reason;
    };
    for (const Ending& c : {
             Ending{"error message",
                    [&](std::string const& id) {
                        server.SendText(
                            R"({"type":"error","message":"Server says: session limit reached","sessionId":")" + id +
                            "\"}");
                    },
                    "Server says: session limit reached"},
             Ending{"error without a message",
                    [&](std::string const& id) { server.SendText(R"({"type":"error","sessionId":")" + id + "\"}"); },
                    "The server reported an error"},
             Ending{"close frame", [&](std::string const&) { server.SendClose(); }, "Server disconnected"},
         }) {
        SCOPED_TRACE(c.name);
        published_.clear();
        ModalAnswerer answer(ConnectTo(url));
        ChooseFromRowMenu(tree, agent, "Go remote\u2026");
        EXPECT_EQ(answer.Count(), 1);
        std::optional<boost::json::object> registration = server.NextOfType("register");
        ASSERT_TRUE(registration);
        const std::string id = Text(*registration, "sessionId");
        server.SendText(R"({"type":"registered","sessionId":")" + id + "\"}");
        ASSERT_TRUE(PumpUntil([&] { return pane->RemoteSharingStatus().state == RemoteState::Connected; }, 5s));
        EXPECT_TRUE(tree->IsShared(agent));

        c.end(id);
        ASSERT_TRUE(notified());
        EXPECT_EQ(published_,
                  std::vector<std::string>{"Remote sharing ended: Sharing of \"Builder\" ended: " + c.reason});
        EXPECT_FALSE(tree->IsShared(agent));
        EXPECT_TRUE(server.WaitClientGone(5s));
        PumpEvents(300ms);
        EXPECT_EQ(published_.size(), 1u);
    }
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "sharing_ended_notification.png");
}

// "Go remote…" in the real window, in both themes and both languages: its
// footer buttons show whole inside the dialog, and Enter in the address
// field connects as the Connect button does.
TEST_F(SharingFlow, GoRemoteShowsItsButtonsWholeAndConnectsOnEnter) {
    SaveConfiguredAgent("Builder");
    StandInTool("exec cat\n");
    testsupport::TestWebSocketServer server({});
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/agent";
    for (const testsupport::gui::Look& look : testsupport::gui::kLooks) {
        SCOPED_TRACE(look.name);
        testsupport::gui::LookScope scope(look);
        ui::MainFrame* frame = OpenWindow();
        ui::ModernTree* tree = frame->GetSidebar()->Tree();
        projects::model::TreeNode* agent = FindAgent(frame, "Builder");
        ASSERT_NE(agent, nullptr);
        bool entered = false;
        ModalAnswerer answer([&](wxDialog* dialog) -> int {
            auto* field = dynamic_cast<wxTextCtrl*>(FindWindowByName(shared::Tr("Server WebSocket URL"), dialog));
            if (!field) return wxID_CANCEL;
            // No window manager keeps it above the window, which its restored
            // terminal brings to the front.
            PumpEvents(300ms);
            dialog->Raise();
            PumpEvents(200ms);
            for (const char* label : {"Cancel", "Connect"}) {
                wxWindow* button = FindWindowByName(shared::Tr(label), dialog);
                if (!button) return wxID_CANCEL;
                const wxRect shown(dialog->ScreenToClient(button->GetScreenPosition()), button->GetSize());
                EXPECT_GE(shown.height, 36) << label;
                EXPECT_GE(shown.width, button->GetBestSize().x) << label;
                EXPECT_LE(shown.GetBottom(), dialog->GetClientSize().y - 8) << label;
            }
            EXPECT_TRUE(testsupport::gui::SaveScreenshot(
                dialog, testsupport::gui::ScreenshotDir() / (std::string("go-remote-dialog-") + look.name + ".png")));
            field->SetValue(url);
            field->SetFocus();
            PumpEvents(50ms);
            entered = testsupport::gui::XdotoolInto(field, "key Return");
            // Enter ends the dialog; a dialog still open is ended by the runner.
            return wxID_NONE;
        });
        ChooseFromRowMenu(tree, agent, shared::Tr("Go remote\u2026").utf8_string());
        EXPECT_TRUE(entered);
        EXPECT_EQ(answer.Count(), 1);
        ui::TerminalPane* pane = frame->PaneForAgent(agent);
        ASSERT_NE(pane, nullptr) << "Enter did not connect";
        std::optional<boost::json::object> registration = server.NextOfType("register");
        ASSERT_TRUE(registration);
        EXPECT_EQ(Text(*registration, "agent"), "Builder");
        frame->Destroy();
        PumpEvents(200ms);
    }
}
