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
#include <gtk/gtk.h>
#include <wx/sizer.h>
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
    // A std::function, because the lambda has to call itself by name. A window's own text comes
    // before its children's.
    std::function<void(wxWindow*)> visit = [&](wxWindow* w) {
        if (auto* text = dynamic_cast<wxStaticText*>(w)) out += text->GetLabel().utf8_string() + "\n";
        for (wxWindow* child : w->GetChildren()) visit(child);
    };
    visit(root);
    return out;
}

// Whether the toolkit shows a tooltip window anywhere.
bool TooltipShown() {
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        // The hint alone is not enough: a hidden tooltip window can stay in the toplevel list, so
        // it must be visible as well.
        if (gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
            gtk_widget_get_visible(GTK_WIDGET(window)))
            shown = true;
    }
    // The caller owns the list but not the windows in it, so only the list is freed.
    g_list_free(windows);
    return shown;
}

// Fills a project with three agents and one pipeline before a test opens its window. Builder takes
// two of the three steps and Loner none, so the tests cover repeated steps as well as an agent
// that no pipeline uses.
class AgentEdit : public testsupport::WindowFixture {
protected:
    // The base set-up has to run first, because the steps below use the inherited db_ and
    // project_.
    void SetUp() override {
        WindowFixture::SetUp();
        // The tool prints READY once and then answers each line with a GOT: prefix. Launch waits
        // for both, which shows first that the tool runs and then that typed input reaches it.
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

    // Starts the agent and returns its pane only after the tool has answered a line. Returns null
    // when no pane is made or when either wait runs past 30 seconds, so callers must check the
    // result before using it.
    ui::TerminalPane* Launch(ui::MainFrame* frame, TreeNode* agent) {
        ui::TerminalPane* pane = frame->LaunchAgent(agent);
        if (!pane) return nullptr;
        if (!PumpUntil([&] { return pane->TailLines(100).find("READY") != std::string::npos; }, 30s)) {
            ADD_FAILURE() << "the agent tool did not start: " << pane->TailLines(100);
            return nullptr;
        }
        // The carriage return is what the Enter key sends. The wait looks for "GOT:ping" and not
        // just "ping", since the terminal may echo the typed word before the tool has read it.
        pane->Write("ping\r");
        if (!PumpUntil([&] { return pane->TailLines(100).find("GOT:ping") != std::string::npos; }, 30s))
            return nullptr;
        return pane;
    }

    // Runs SQL on the database beside the window's own connection.
    void Sql(const std::string& sql) {
        // A trigger created here is stored in the database file, so it also acts on statements
        // from the window's connection. That is how the tests make storage refuse a change.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // SQLite allocates the error text and leaves the pointer null on success; sqlite3_free
        // accepts both.
        sqlite3_free(error);
        sqlite3_close(db);
    }

    // Reads the names through a new repository, so the result is what was stored and not what the
    // window remembers. Sorting is by byte value, which puts capitals first: "Maker" comes before
    // "maker".
    std::vector<std::string> Names() const {
        auto names = ProjectRepository(db_).LoadAgentNamesForProject(project_);
        std::sort(names.begin(), names.end());
        return names;
    }
    // The steps of the first stored pipeline, left in pipeline order because the order is part of
    // what is checked. Without a pipeline the result is an empty list.
    std::vector<std::string> Steps() const {
        const auto pipelines = ProjectRepository(db_).LoadPipelinesForProject(project_);
        return pipelines.empty() ? std::vector<std::string>{} : pipelines.front().steps;
    }

};

// Renames an agent while its terminal runs, then looks for the new name in the tree node, the
// stored agent and its config, the window's config map, the pipeline, the open session and the
// tab.
TEST_F(AgentEdit, RenameIsStoredAndShownEverywhere) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = Launch(frame, agent);
    ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
    // Tabs are looked up by window name, which is the agent's name. Finding it under the old name
    // first gives the lookups after the rename their meaning.
    ASSERT_NE(wxWindow::FindWindowByName("Builder", frame->Tabs()), nullptr);

    ASSERT_TRUE(frame->RenameAgent(agent, "Maker"));
    EXPECT_EQ(agent->label, "Maker");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Helper", "Loner", "Maker"}));
    EXPECT_EQ(ProjectRepository(db_).LoadAgentConfig(project_, "Maker").provider, Provider::anthropic);
    EXPECT_EQ(frame->AgentConfigs().at(agent).name, "Maker");
    // Builder held the first and third steps, so both must change while Helper stays between them.
    EXPECT_EQ(Steps(), (std::vector<std::string>{"Maker", "Helper", "Maker"}));
    // The open session record names its agent, so it has to follow the rename or it would point to
    // an agent that no longer exists.
    const auto sessions = ProjectRepository(db_).LoadOpenSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].agent_name, "Maker");
    EXPECT_NE(wxWindow::FindWindowByName("Maker", frame->Tabs()), nullptr) << "the tab follows";
    EXPECT_EQ(wxWindow::FindWindowByName("Builder", frame->Tabs()), nullptr);
    // The rename must not restart or stop the session behind the pane.
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_TRUE(published_.empty());

    // The current name again: nothing to do, and no failure.
    EXPECT_TRUE(frame->RenameAgent(agent, "Maker"));
    // Another agent's name in other letter case is a different name.
    TreeNode* helper = FindAgent(frame, "Helper");
    // Shown before the rename, so the panel already displays "Helper" and has to refresh itself
    // for the check below to pass.
    frame->ShowAgentStartState(helper);
    ASSERT_TRUE(frame->RenameAgent(helper, "maker"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Loner", "Maker", "maker"}));
    EXPECT_NE(TextsBelow(frame->StartPanel()).find("maker"), std::string::npos) << "the start panel shows the new name";
    EXPECT_TRUE(published_.empty());
}

// Goes through the ways a rename can be refused, first by its arguments and then by storage, and
// ends with the same rules seen through the tree's inline editor.
TEST_F(AgentEdit, RefusedRenamesChangeNothing) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    // Published entries are compared as one string: the title, a colon and the message.
    const std::string duplicate = "Agent name already used: Choose a different name for this agent.";
    const std::string unsaved = "Agent name not saved: Could not rename the agent. Check storage access and try again.";
    struct Case {
        const char* what;
        // The node may be null or a project row. Neither is an agent, so both are refused without
        // a notification.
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
        // Cleared for each case, so the comparison sees only what this rename published.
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
    // The label, the config map, the stored names and the steps must all keep the old name. A
    // label changed before the write failed would show up here.
    EXPECT_EQ(agent->label, "Builder");
    EXPECT_EQ(frame->AgentConfigs().at(agent).name, "Builder");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Builder", "Helper", "Loner"}));
    EXPECT_EQ(Steps(), (std::vector<std::string>{"Builder", "Helper", "Builder"}));
    // Dropped again because the editor part below ends with a rename that has to be stored.
    Sql("DROP TRIGGER refuse;");

    // The tree's name editor stays open on a refused name and closes on an
    // accepted one.
    ui::ModernTree* tree = frame->GetSidebar()->tree;
    const auto& rows = tree->Rows();
    // Header rows are skipped, so the row found is one that stands for the agent.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return !r.header && r.node == agent; });
    ASSERT_NE(row, rows.end());
    tree->BeginAgentRename(*row);
    wxTextCtrl* editor = tree->NameEditor();
    ASSERT_NE(editor, nullptr);
    // Puts the text in the editor and sends it the Enter event directly, so no keyboard focus is
    // needed. The editor must still be open when this is called.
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
    // The blanks around the name are dropped: "  Maker " is stored and shown as "Maker".
    enter("  Maker ");
    EXPECT_EQ(tree->NameEditor(), nullptr);
    EXPECT_EQ(agent->label, "Maker");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Helper", "Loner", "Maker"}));
    // Lets events queued by closing the editor run before the test ends.
    PumpEvents(50ms);
}

// Asks to delete a running agent twice, first answering cancel and then OK, and afterwards deletes
// an agent that has neither a terminal nor steps.
TEST_F(AgentEdit, DeleteAsksThenRemovesTheAgentItsTerminalAndItsSteps) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = Launch(frame, agent);
    ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
    // Socket and process id are taken now, because the pane goes away with the agent and the
    // process is checked after that.
    const std::string socket = pane->session_socket;
    const pid_t daemon = testsupport::DaemonPid(socket);
    ASSERT_GT(daemon, 0);

    std::string message;
    // Makes a dialog handler that records the question and presses the button with the given id.
    // The id is captured by value because the handler outlives this call; message is captured by
    // reference so the test can read it afterwards.
    auto answerWith = [&](int id) {
        return [&message, id](wxDialog* dialog) {
            auto* text = wxWindow::FindWindowByName("delete-agent-message", dialog);
            // Line breaks as spaces: the text is wrapped to the dialog's width.
            message = text ? text->GetLabel().utf8_string() : "";
            // A blank line is two line breaks and so becomes two spaces, which is why the expected
            // texts have double spaces between their paragraphs.
            std::replace(message.begin(), message.end(), '\n', ' ');
            auto* button = dynamic_cast<ui::ModernButton*>(dialog->FindWindow(id));
            if (!button) return wxID_CANCEL;
            // Pressing the real button runs the dialog's own handling, so the handler returns
            // wxID_NONE and gives no answer of its own.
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
    // After a cancel, the tree node, the pane, its process, the stored names and the steps must be
    // just as they were.
    EXPECT_EQ(FindAgent(frame, "Builder"), agent);
    EXPECT_EQ(frame->PaneForAgent(agent), pane);
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Builder", "Helper", "Loner"}));
    EXPECT_EQ(Steps(), (std::vector<std::string>{"Builder", "Helper", "Builder"}));

    {
        testsupport::gui::ModalAnswerer answer([&](wxDialog* dialog) {
            // Gives the dialog time to be laid out and drawn before its buttons are measured and
            // the picture is taken.
            PumpEvents(100ms);
            // Both buttons are shown whole inside the dialog.
            for (int id : {wxID_OK, wxID_CANCEL}) {
                const wxWindow* button = dialog->FindWindow(id);
                EXPECT_GT(button->GetSize().y, 0) << id;
                EXPECT_LE(button->GetRect().GetBottom(), dialog->GetClientSize().y) << id;
            }
            testsupport::gui::SaveScreenshot(dialog, testsupport::gui::ScreenshotDir() / "delete-agent.png");
            // Passes on to the shared handler, so OK is really pressed and message is recorded
            // again.
            return answerWith(wxID_OK)(dialog);
        });
        EXPECT_TRUE(frame->DeleteAgent(agent));
    }
    EXPECT_EQ(FindAgent(frame, "Builder"), nullptr);
    // Builder had the only open terminal, so no tab may remain.
    EXPECT_EQ(frame->Tabs()->TabCount(), 0u);
    EXPECT_EQ(frame->AgentConfigs().size(), 2u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Helper", "Loner"}));
    EXPECT_TRUE(ProjectRepository(db_).LoadAgentConfigsForProject(project_).size() == 2u);
    // Both Builder steps go and the pipeline itself stays: Builder, Helper, Builder becomes Helper
    // alone.
    EXPECT_EQ(Steps(), std::vector<std::string>{"Helper"});
    EXPECT_TRUE(ProjectRepository(db_).LoadOpenSessions().empty());
    // Removing the tab is not enough; the session's process has to end too, and gets five seconds
    // to do so.
    EXPECT_TRUE(testsupport::ReapWithin(daemon, 5s)) << "the agent's session ends with it";
    // The streamed value is evaluated only when the check fails, that is when there is a first
    // entry to show.
    EXPECT_TRUE(published_.empty()) << published_[0];

    // An agent without terminal or steps: only the first sentence.
    TreeNode* loner = FindAgent(frame, "Loner");
    testsupport::gui::ModalAnswerer answer(answerWith(wxID_OK));
    EXPECT_TRUE(frame->DeleteAgent(loner));
    // The terminal and pipeline sentences appear only when they apply, and Loner has neither.
    EXPECT_EQ(message, "Delete \"Loner\"?  Its saved settings will be removed. Project files will be kept.");
    EXPECT_EQ(Names(), std::vector<std::string>{"Helper"});
}

// Three deletions that must leave the agent in place: one where it changed during the question,
// one cancelled by key and one refused by the database.
TEST_F(AgentEdit, DeleteKeepsEverythingWhenTheAgentChangedOrStorageRefuses) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    {
        // Renamed while the confirmation is open: confirming deletes nothing.
        testsupport::gui::ModalAnswerer answer([&](wxDialog*) {
            // The question was asked about "Builder", but by the time OK arrives the agent is
            // called "Other". The answer no longer fits what was asked, so DeleteAgent must return
            // false.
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
            // The key goes to the dialog as a char hook event, the route by which wxWidgets
            // dialogs see Escape, and the dialog itself turns it into a cancel.
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = WXK_ESCAPE;
            key.SetEventObject(dialog);
            dialog->ProcessWindowEvent(key);
            return wxID_NONE;
        });
        EXPECT_FALSE(frame->DeleteAgent(agent));
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"Helper", "Loner", "Other"}));

    // The abort makes the removal from the agents table fail after the user has already confirmed.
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
    // The steps carry the name from the earlier rename, and all three are still there: a failed
    // deletion must not leave the pipeline already stripped.
    EXPECT_EQ(Steps(), (std::vector<std::string>{"Other", "Helper", "Other"}));
    EXPECT_EQ(ProjectRepository(db_).LoadAgentConfigsForProject(project_).size(), 3u);
}

// The pointer rests on an agent's row until its tooltip shows; deleting the
// agent takes the tooltip away with the row.
TEST_F(AgentEdit, DeletedAgentsTooltipGoesWithIt) {
    ui::MainFrame* frame = OpenWindow();
    frame->SetSize(1400, 900);
    PumpEvents(300ms);
    // Activating the window is best effort and its exit status is not looked at, whereas the
    // pointer moves below have to succeed.
    std::system("xdotool search --name '^Brisquel$' windowactivate --sync >/dev/null 2>&1");
    ui::ModernTree* tree = frame->GetSidebar()->tree;
    TreeNode* loner = FindAgent(frame, "Loner");
    ASSERT_NE(loner, nullptr);
    // Points into the tree's own row list, so it is used only before the deletion changes that
    // list.
    const ui::ModernTree::FlatRow* row = nullptr;
    // Header and subagent rows are passed over so that the pointer rests on the agent's own row.
    for (const auto& r : tree->Rows())
        if (r.node == loner && !r.header && !r.subagent) row = &r;
    ASSERT_NE(row, nullptr);
    // A row scrolled or cut out of view could not be hovered, so the target point, ten pixels
    // below the row's top, must lie inside the tree.
    ASSERT_LT(row->top + 10, tree->GetClientSize().y);
    const wxPoint screen = tree->ClientToScreen(wxPoint(40, row->top + 10));
    // Two real pointer moves, the second two pixels to the right, give the tree a motion event
    // while the pointer is already over the row.
    for (int dx : {0, 2}) {
        const std::string move =
            "xdotool mousemove --sync " + std::to_string(screen.x + dx) + " " + std::to_string(screen.y);
        ASSERT_EQ(std::system(move.c_str()), 0);
        PumpEvents(50ms);
    }
    ASSERT_TRUE(PumpUntil(TooltipShown, 5s)) << "no tooltip over the row; tree tip: " << tree->GetToolTipText();
    // Makes sure the tooltip seen is the one for this agent, since TooltipShown accepts a tooltip
    // from any window.
    ASSERT_TRUE(tree->GetToolTipText().StartsWith("Loner"));
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "tree-tooltip-before-delete.png");

    {
        testsupport::gui::ModalAnswerer answer([](wxDialog* dialog) {
            auto* button = dynamic_cast<ui::ModernButton*>(dialog->FindWindow(wxID_OK));
            if (!button) return static_cast<int>(wxID_CANCEL);
            button->Activate();
            return static_cast<int>(wxID_NONE);
        });
        ASSERT_TRUE(frame->DeleteAgent(loner));
    }
    EXPECT_EQ(FindAgent(frame, "Loner"), nullptr);
    EXPECT_TRUE(PumpUntil([] { return !TooltipShown(); }, 2s)) << "the deleted agent's tooltip stays";
    // The tree's stored tip must change as well, or the old name could come back at the next
    // hover.
    EXPECT_FALSE(tree->GetToolTipText().Contains("Loner"));
    PumpEvents(300ms);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "tree-tooltip-after-delete.png");
    // Moves the real pointer to the screen corner, so it does not hover over a window in a later
    // test.
    std::system("xdotool mousemove --sync 0 0 >/dev/null 2>&1");
}

// The stop, restart and delete questions share one look: the title and the
// text at the same inset, the text in the same colour, and each dialog as
// tall as its content.
TEST_F(AgentEdit, StopRestartAndDeleteQuestionsLookAlike) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = Launch(frame, agent);
    ASSERT_NE(pane, nullptr);

    // What is measured in one dialog, kept by value because the dialog is gone by the time the
    // three are compared.
    struct Look {
        std::string what;
        wxPoint title, text;
        wxColour colour;
        int height = 0, needed = 0, buttonsGap = 0;
        bool wholeText = false;
    };
    std::vector<Look> looks;
    // Makes a handler that measures a dialog, stores its Look and answers no. With a null text
    // window the message is looked up by name, first under the name "message-text" and then under
    // the delete dialog's own.
    auto measure = [&](const std::string& what, wxWindow* text) {
        return [&looks, what, text](wxDialog* dialog) {
            PumpEvents(100ms);
            Look look;
            look.what = what;
            wxWindow* title = wxWindow::FindWindowByName("modal-title", dialog);
            wxWindow* message = text ? text : wxWindow::FindWindowByName("message-text", dialog);
            if (!message) message = wxWindow::FindWindowByName("delete-agent-message", dialog);
            // Going through screen coordinates makes positions comparable even when the title or
            // text sits inside nested panels.
            if (title) look.title = dialog->ScreenToClient(title->GetScreenPosition());
            if (message) {
                look.text = dialog->ScreenToClient(message->GetScreenPosition());
                look.colour = message->GetForegroundColour();
                // Every line of the text is inside the window that shows it.
                message->InvalidateBestSize();
                // The cached best size is dropped just above, so this is the height the text needs
                // now. Both the text window and its parent must offer that much, since a smaller
                // parent would clip it.
                const int needed = message->GetBestSize().y;
                look.wholeText = message->GetSize().y >= needed && message->GetParent()->GetClientSize().y >= needed;
            }
            look.height = dialog->GetClientSize().y;
            look.needed = dialog->GetSizer()->GetMinSize().y;
            int lowest = 0;
            for (wxWindow* child : dialog->GetChildren())
                if (dynamic_cast<ui::ModernButton*>(child)) lowest = std::max(lowest, child->GetRect().GetBottom());
            // GetBottom() is the last row inside a button, hence the extra 1. With a client height
            // of 200 and a lowest row of 179, 20 free rows remain below the buttons.
            look.buttonsGap = dialog->GetClientSize().y - 1 - lowest;
            looks.push_back(look);
            testsupport::gui::SaveScreenshot(dialog, testsupport::gui::ScreenshotDir() / (what + "-question.png"));
            // Answers with the dialog's escape id, or with wxID_CANCEL when the dialog has left
            // that at wxID_ANY.
            return static_cast<int>(dialog->GetEscapeId() == wxID_ANY ? wxID_CANCEL : dialog->GetEscapeId());
        };
    };
    {
        testsupport::gui::ModalAnswerer answer(measure("stop", nullptr));
        EXPECT_FALSE(frame->ConfirmStopAgent(agent, pane));
    }
    {
        testsupport::gui::ModalAnswerer answer(measure("restart", nullptr));
        // Gives no result to check; that the restart was declined shows in the pane still running
        // below.
        pane->RequestRestart();
    }
    {
        testsupport::gui::ModalAnswerer answer(measure("delete", nullptr));
        EXPECT_FALSE(frame->DeleteAgent(agent));
    }
    // Must hold before the loop, which compares every dialog with looks[0].
    ASSERT_EQ(looks.size(), 3u);
    EXPECT_TRUE(pane->IsRunning()) << "every question was answered no";
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        EXPECT_EQ(look.title, looks[0].title);
        // Only the horizontal position is compared, as that is the shared inset.
        EXPECT_EQ(look.text.x, looks[0].text.x);
        EXPECT_EQ(look.colour, looks[0].colour);
        EXPECT_EQ(look.height, look.needed) << "sized to its content";
        EXPECT_TRUE(look.wholeText) << "the text is cut";
        EXPECT_EQ(look.buttonsGap, looks[0].buttonsGap);
    }
}

}  // namespace
