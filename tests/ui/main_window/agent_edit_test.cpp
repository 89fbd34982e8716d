// Renaming and deleting agents from the window, over a real project database,
// the real session host and a stand-in agent tool.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "support/host_run.h"
#include "notifications/application/notification_service.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_frame.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "support/gui/window_fixture.h"

// The agent records below name only the fields a case needs; the rest keep
// their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace std::chrono_literals;
using agents::domain::Agent;
using agents::domain::Provider;
using projects::model::ProjectRepository;
using projects::model::TreeNode;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

// Every static text below `root`, joined by newlines.
std::string TextsBelow(wxWindow* root) {
    std::string out;
    std::function<void(wxWindow*)> visit = [&](wxWindow* w) {
        if (auto* text = dynamic_cast<wxStaticText*>(w)) out += text->GetLabel().utf8_string() + "\n";
        for (wxWindow* child : w->GetChildren()) visit(child);
    };
    visit(root);
    return out;
}

class AgentEdit : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        StandInTool("echo READY\nwhile read -r line; do echo \"GOT:$line\"; done\n");
        ProjectRepository repo(db_);
        for (const char* name : {"Builder", "Helper", "Loner"}) {
            ASSERT_TRUE(repo.SaveAgent(project_, name));
            ASSERT_TRUE(repo.SaveAgentConfig(project_, name, Agent{.name = name, .provider = Provider::anthropic},
                                             std::nullopt));
        }
        ASSERT_TRUE(repo.SavePipeline(
            agents::domain::Pipeline{.name = "Flow", .project_path = project_, .steps = {"Builder", "Helper", "Builder"}}));
    }

    ui::TerminalPane* Launch(ui::MainFrame* frame, TreeNode* agent) {
        ui::TerminalPane* pane = frame->LaunchAgent(agent);
        if (!pane) return nullptr;
        if (!PumpUntil([&] { return pane->TailLines(100).find("READY") != std::string::npos; }, 10s)) {
            ADD_FAILURE() << "the agent tool did not start: " << pane->TailLines(100);
            return nullptr;
        }
        pane->Write("ping\r");
        if (!PumpUntil([&] { return pane->TailLines(100).find("GOT:ping") != std::string::npos; }, 10s))
            return nullptr;
        return pane;
    }

    // Runs SQL on the database beside the window's own connection.
    void Sql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    std::vector<std::string> Names() const {
        auto names = ProjectRepository(db_).LoadAgentNamesForProject(project_);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Steps() const {
        const auto pipelines = ProjectRepository(db_).LoadPipelinesForProject(project_);
        return pipelines.empty() ? std::vector<std::string>{} : pipelines.front().steps;
    }

};

TEST_F(AgentEdit, RenameIsStoredAndShownEverywhere) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = Launch(frame, agent);
    ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
    ASSERT_NE(wxWindow::FindWindowByName("Builder", frame->Tabs()), nullptr);

    ASSERT_TRUE(frame->RenameAgent(agent, "Maker"));
    EXPECT_EQ(agent->label, "Maker");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Helper", "Loner", "Maker"}));
    EXPECT_EQ(ProjectRepository(db_).LoadAgentConfig(project_, "Maker").provider, Provider::anthropic);
    EXPECT_EQ(frame->AgentConfigs().at(agent).name, "Maker");
    EXPECT_EQ(Steps(), (std::vector<std::string>{"Maker", "Helper", "Maker"}));
    const auto sessions = ProjectRepository(db_).LoadOpenSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].agent_name, "Maker");
    EXPECT_NE(wxWindow::FindWindowByName("Maker", frame->Tabs()), nullptr) << "the tab follows";
    EXPECT_EQ(wxWindow::FindWindowByName("Builder", frame->Tabs()), nullptr);
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_TRUE(published_.empty());

    // The current name again: nothing to do, and no failure.
    EXPECT_TRUE(frame->RenameAgent(agent, "Maker"));
    // Another agent's name in other letter case is a different name.
    TreeNode* helper = FindAgent(frame, "Helper");
    frame->ShowAgentStartState(helper);
    ASSERT_TRUE(frame->RenameAgent(helper, "maker"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Loner", "Maker", "maker"}));
    EXPECT_NE(TextsBelow(frame->StartPanel()).find("maker"), std::string::npos) << "the start panel shows the new name";
    EXPECT_TRUE(published_.empty());
}

TEST_F(AgentEdit, RefusedRenamesChangeNothing) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    const std::string duplicate = "Agent name already used: Choose a different name for this agent.";
    const std::string unsaved = "Agent name not saved: Could not rename the agent. Check storage access and try again.";
    struct Case {
        const char* what;
        TreeNode* node;
        const char* name;
        std::string expected;  // empty: refused silently
    } cases[] = {
        {"no row", nullptr, "Maker", ""},
        {"project row", agent->parent, "Maker", ""},
        {"empty name", agent, "", ""},
        {"another agent's name", agent, "Helper", duplicate},
    };
    for (const Case& c : cases) {
        published_.clear();
        EXPECT_FALSE(frame->RenameAgent(c.node, wxString::FromUTF8(c.name))) << c.what;
        EXPECT_EQ(published_, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected})
            << c.what;
    }
    // Storage refuses the change.
    Sql("CREATE TRIGGER refuse BEFORE UPDATE ON agents BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    published_.clear();
    EXPECT_FALSE(frame->RenameAgent(agent, "Maker"));
    EXPECT_EQ(published_, std::vector<std::string>{unsaved});
    EXPECT_EQ(agent->label, "Builder");
    EXPECT_EQ(frame->AgentConfigs().at(agent).name, "Builder");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Builder", "Helper", "Loner"}));
    EXPECT_EQ(Steps(), (std::vector<std::string>{"Builder", "Helper", "Builder"}));
    Sql("DROP TRIGGER refuse;");

    // The tree's name editor stays open on a refused name and closes on an
    // accepted one.
    ui::ModernTree* tree = frame->GetSidebar()->tree;
    const auto& rows = tree->Rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return !r.header && r.node == agent; });
    ASSERT_NE(row, rows.end());
    tree->BeginAgentRename(*row);
    wxTextCtrl* editor = tree->NameEditor();
    ASSERT_NE(editor, nullptr);
    auto enter = [&](const wxString& text) {
        editor->SetValue(text);
        wxCommandEvent event(wxEVT_TEXT_ENTER, editor->GetId());
        event.SetEventObject(editor);
        editor->ProcessWindowEvent(event);
    };
    published_.clear();
    enter("Helper");
    EXPECT_EQ(tree->NameEditor(), editor) << "a refused name keeps the editor open";
    EXPECT_EQ(published_, std::vector<std::string>{duplicate});
    enter("  Maker ");
    EXPECT_EQ(tree->NameEditor(), nullptr);
    EXPECT_EQ(agent->label, "Maker");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Helper", "Loner", "Maker"}));
    PumpEvents(50ms);
}

TEST_F(AgentEdit, DeleteAsksThenRemovesTheAgentItsTerminalAndItsSteps) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = Launch(frame, agent);
    ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
    const std::string socket = pane->session_socket;
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);

    std::string message;
    auto answerWith = [&](int id) {
        return [&message, id](wxDialog* dialog) {
            auto* text = wxWindow::FindWindowByName("delete-agent-message", dialog);
            // Line breaks as spaces: the text is wrapped to the dialog's width.
            message = text ? text->GetLabel().utf8_string() : "";
            std::replace(message.begin(), message.end(), '\n', ' ');
            auto* button = dynamic_cast<ui::ModernButton*>(dialog->FindWindow(id));
            if (!button) return wxID_CANCEL;
            button->Activate();
            return wxID_NONE;
        };
    };
    {
        testsupport::gui::ModalAnswerer answer(answerWith(wxID_CANCEL));
        EXPECT_FALSE(frame->DeleteAgent(agent));
        EXPECT_EQ(answer.Titles(), std::vector<wxString>{"Delete agent"});
    }
    EXPECT_EQ(message,
              "Delete \"Builder\"?  Its saved settings will be removed. Project files will be kept.  "
              "Its running terminal will also be stopped.  "
              "Its pipeline steps will be removed and affected pipeline runs will be cancelled.");
    EXPECT_EQ(FindAgent(frame, "Builder"), agent);
    EXPECT_EQ(frame->PaneForAgent(agent), pane);
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Builder", "Helper", "Loner"}));
    EXPECT_EQ(Steps(), (std::vector<std::string>{"Builder", "Helper", "Builder"}));

    {
        testsupport::gui::ModalAnswerer answer([&](wxDialog* dialog) {
            PumpEvents(100ms);
            // Both buttons are shown whole inside the dialog.
            for (int id : {wxID_OK, wxID_CANCEL}) {
                const wxWindow* button = dialog->FindWindow(id);
                EXPECT_GT(button->GetSize().y, 0) << id;
                EXPECT_LE(button->GetRect().GetBottom(), dialog->GetClientSize().y) << id;
            }
            testsupport::gui::SaveScreenshot(dialog, testsupport::gui::ScreenshotDir() / "delete-agent.png");
            return answerWith(wxID_OK)(dialog);
        });
        EXPECT_TRUE(frame->DeleteAgent(agent));
    }
    EXPECT_EQ(FindAgent(frame, "Builder"), nullptr);
    EXPECT_EQ(frame->Tabs()->TabCount(), 0u);
    EXPECT_EQ(frame->AgentConfigs().size(), 2u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Helper", "Loner"}));
    EXPECT_TRUE(ProjectRepository(db_).LoadAgentConfigsForProject(project_).size() == 2u);
    EXPECT_EQ(Steps(), std::vector<std::string>{"Helper"});
    EXPECT_TRUE(ProjectRepository(db_).LoadOpenSessions().empty());
    EXPECT_TRUE(testsupport::ReapWithin(daemon, 5s)) << "the agent's session ends with it";
    EXPECT_TRUE(published_.empty()) << published_[0];

    // An agent without terminal or steps: only the first sentence.
    TreeNode* loner = FindAgent(frame, "Loner");
    testsupport::gui::ModalAnswerer answer(answerWith(wxID_OK));
    EXPECT_TRUE(frame->DeleteAgent(loner));
    EXPECT_EQ(message, "Delete \"Loner\"?  Its saved settings will be removed. Project files will be kept.");
    EXPECT_EQ(Names(), std::vector<std::string>{"Helper"});
}

TEST_F(AgentEdit, DeleteKeepsEverythingWhenTheAgentChangedOrStorageRefuses) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    {
        // Renamed while the confirmation is open: confirming deletes nothing.
        testsupport::gui::ModalAnswerer answer([&](wxDialog*) {
            EXPECT_TRUE(frame->RenameAgent(agent, "Other"));
            return wxID_OK;
        });
        EXPECT_FALSE(frame->DeleteAgent(agent));
    }
    EXPECT_EQ(FindAgent(frame, "Other"), agent);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Helper", "Loner", "Other"}));

    // Escape cancels.
    {
        testsupport::gui::ModalAnswerer answer([](wxDialog* dialog) {
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = WXK_ESCAPE;
            key.SetEventObject(dialog);
            dialog->ProcessWindowEvent(key);
            return wxID_NONE;
        });
        EXPECT_FALSE(frame->DeleteAgent(agent));
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"Helper", "Loner", "Other"}));

    Sql("CREATE TRIGGER refuse BEFORE DELETE ON agents BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    {
        testsupport::gui::ModalAnswerer answer([](wxDialog*) { return wxID_OK; });
        EXPECT_FALSE(frame->DeleteAgent(agent));
    }
    EXPECT_EQ(published_, std::vector<std::string>{"Agent not deleted: Could not save the deletion. The agent was kept. "
                                                   "Check storage access and try again."});
    EXPECT_EQ(FindAgent(frame, "Other"), agent);
    EXPECT_EQ(frame->AgentConfigs().count(agent), 1u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Helper", "Loner", "Other"}));
    EXPECT_EQ(Steps(), (std::vector<std::string>{"Other", "Helper", "Other"}));
    EXPECT_EQ(ProjectRepository(db_).LoadAgentConfigsForProject(project_).size(), 3u);
}

}  // namespace
