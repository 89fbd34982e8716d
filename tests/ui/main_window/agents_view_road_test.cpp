// Subagents of a running agent, end to end: a stand-in `claude` run by the
// real session host through the real subagent host fires its hooks; the
// window's own timers carry the subagents into the tree and the agents view,
// their status changes, and their history opens and closes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>

#include "projects/model/project_repository.h"
#include "support/gui/gui_test.h"
#include "ui/agents_view/orchestrator_pane.h"
#include "ui/form_controls.h"
#include "support/gui/window_fixture.h"
#include "ui/modal_dialog.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"

namespace {

using namespace std::chrono_literals;
using projects::model::TreeNode;
using testsupport::gui::Click;
using testsupport::gui::FindWindowByName;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;
using testsupport::gui::SendKey;
using testsupport::gui::SendMouse;

// Hook events as the real agent tool sends them to its hook command.
const char* const kTool = R"SH(
hook() { printf '%s' "$1" | "$BRISQUEL_SUBAGENT_HELPER" claude-event "$BRISQUEL_SUBAGENT_STATE"; }
hook '{"hook_event_name":"SubagentStart","session_id":"s1","agent_id":"a1","agent_type":"Explorer","model":"haiku","prompt":"Find the parser"}'
hook '{"hook_event_name":"PreToolUse","session_id":"s1","agent_id":"a1","tool_name":"Read","tool_use_id":"t1","tool_input":{"file_path":"src/parser.cpp","limit":40}}'
echo HOOKS-SENT
while read -r line; do
  case "$line" in
    finish)
      hook '{"hook_event_name":"PostToolUse","session_id":"s1","agent_id":"a1","tool_name":"Read","tool_use_id":"t1","tool_response":{"lines":40}}'
      hook '{"hook_event_name":"SubagentStop","session_id":"s1","agent_id":"a1","last_assistant_message":"The parser is in src/parser.cpp"}'
      echo FINISHED ;;
    *) echo "GOT:$line" ;;
  esac
done
)SH";

class AgentsViewRoad : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        StandInTool(kTool);
        projects::model::ProjectRepository repo(db_);
        ASSERT_TRUE(repo.SaveAgent(project_, "Builder"));
        agents::domain::Agent config;
        config.name = "Builder";
        config.subtitle = "Builds things";
        config.provider = agents::domain::Provider::anthropic;
        ASSERT_TRUE(repo.SaveAgentConfig(project_, "Builder", config, std::nullopt));
    }

    // Launches Builder and waits until its tool sent the first hooks.
    ui::TerminalPane* Launch(ui::MainFrame* frame, TreeNode* agent) {
        frame->GetSidebar()->tree->on_launch(agent);
        ui::TerminalPane* pane = frame->PaneForAgent(agent);
        if (!pane) return nullptr;
        EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("HOOKS-SENT") != std::string::npos; }, 15s))
            << pane->TailLines(200) << (published_.empty() ? "" : published_[0]);
        return pane;
    }

    static std::vector<agents::model::Subagent> Rows(ui::MainFrame* frame, TreeNode* agent) {
        return frame->GetSidebar()->tree->GetSubagents(agent);
    }

    // The index of the card with this subagent id, or -1.
    static int CardOf(ui::OrchestratorPane* pane, const std::string& id) {
        const auto& cards = pane->CardCanvas()->Cards();
        for (std::size_t i = 0; i < cards.size(); ++i)
            if (cards[i].subagentId == id) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(AgentsViewRoad, SubagentsReachTheTreeAndTheCardsAndOpenTheirHistory) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = Launch(frame, agent);
    ASSERT_NE(pane, nullptr);

    // The pane's own 100 ms poll hands the subagent to the tree within a
    // second: as the hooks left it (a poll between the two hooks saw it
    // started, before its first tool).
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto rows = Rows(frame, agent);
            return rows.size() == 1 && rows[0].status == "active" && rows[0].detail == "Read";
        },
        5s))
        << ::testing::PrintToString(Rows(frame, agent).size());
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    const agents::model::Subagent sub = Rows(frame, agent)[0];
    EXPECT_EQ(sub.id, "s1/a1");
    EXPECT_EQ(sub.label, "Explorer");
    EXPECT_EQ(sub.detail, "Read");
    EXPECT_EQ(sub.trace, pane->session_socket + ".agents.trace");
    const auto& treeRows = frame->GetSidebar()->tree->Rows();
    EXPECT_TRUE(std::any_of(treeRows.begin(), treeRows.end(),
                            [](const auto& row) { return row.subagent && row.subagent->id == "s1/a1"; }))
        << "a subagent row under the agent";

    // The header's check box brings the agents view in front of the tabs.
    auto* toggle = dynamic_cast<ui::FormCheckBox*>(FindWindowByName("orchestrator-view-toggle", frame));
    ASSERT_NE(toggle, nullptr);
    Click(toggle);
    ui::OrchestratorPane* view = frame->Orchestrator();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return view->IsShownOnScreen(); }));
    EXPECT_TRUE(toggle->IsChecked());
    EXPECT_FALSE(pane->IsShownOnScreen()) << "the agents view takes the place of the pages";
    ASSERT_TRUE(PumpUntil([&] { return CardOf(view, "s1/a1") >= 0; }, 2s));
    const auto& cards = view->CardCanvas()->Cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].name, "Builder");
    EXPECT_EQ(cards[0].description, "Builds things");
    EXPECT_EQ(cards[0].subagents, 1u);
    EXPECT_EQ(cards[1].name, "Explorer");
    EXPECT_EQ(cards[1].status, "active");
    EXPECT_EQ(cards[1].parent, 0);
    EXPECT_TRUE(PumpUntil([&] { return view->CardCanvas()->PulseRunning(); }, 2s)) << "a working subagent pulses";
    EXPECT_NE(view->Summary()->GetLabel().Find("1 session  \u00B7  1 subagent  \u00B7"), wxNOT_FOUND)
        << view->Summary()->GetLabel();
    PumpEvents(400ms);
    EXPECT_TRUE(testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "agents-view.png"));

    // The subagent finishes: the tree and its card follow on their own.
    ASSERT_TRUE(pane->Write("finish\r"));
    ASSERT_TRUE(PumpUntil([&] { return view->CardCanvas()->Cards().size() == 2 &&
                                       view->CardCanvas()->Cards()[1].status == "completed"; },
                          5s));
    EXPECT_EQ(Rows(frame, agent).at(0).status, "completed");
    EXPECT_EQ(Rows(frame, agent).at(0).detail, "The parser is in src/parser.cpp");

    // Enter on the subagent card opens its history, which reads the trace.
    ui::OrchestratorPane::Canvas* canvas = view->CardCanvas();
    canvas->SetFocus();
    std::vector<wxString> steps;
    wxString input, title;
    {
        testsupport::gui::ModalAnswerer answer([&](wxDialog* dialog) {
            EXPECT_EQ(dialog->GetName(), "subagent-history-modal");
            ui::OrchestratorPane::TracePanel* history = view->History();
            for (unsigned i = 0; i < history->StepList()->GetCount(); ++i) steps.push_back(history->StepList()->GetString(i));
            title = history->Title()->GetLabel();
            history->StepList()->Choose(1);
            if (auto* stc = dynamic_cast<wxStyledTextCtrl*>(history->InputView())) input = stc->GetText();
            EXPECT_TRUE(testsupport::gui::SaveScreenshot(dialog, testsupport::gui::ScreenshotDir() / "subagent-history.png"));
            return wxID_CANCEL;
        });
        SendKey(canvas, WXK_RIGHT);
        SendKey(canvas, WXK_RIGHT);
        EXPECT_EQ(canvas->Focused(), 1);
        EXPECT_NE(canvas->GetName().Find("Explorer"), wxNOT_FOUND) << canvas->GetName();
        SendKey(canvas, WXK_RETURN);
        EXPECT_EQ(answer.Count(), 1);
    }
    EXPECT_EQ(title, "Explorer \u00B7 Completed");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], "1. Started \u00B7 Working");
    EXPECT_EQ(steps[1], "2. Read \u00B7 Completed");
    EXPECT_EQ(steps[2], "3. Response \u00B7 Completed");
    EXPECT_EQ(input, "{\n  \"file_path\": \"src/parser.cpp\",\n  \"limit\": 40\n}");
    EXPECT_FALSE(view->HistoryDialog()->IsShown());

    // A click on the subagent's row in the tree opens the same history in
    // the agents view; the subagent vanishing from the state file closes it.
    ui::ModernTree* tree = frame->GetSidebar()->tree;
    int row = -1;
    for (std::size_t i = 0; i < tree->Rows().size(); ++i)
        if (tree->Rows()[i].subagent && tree->Rows()[i].subagent->id == "s1/a1") row = static_cast<int>(i);
    ASSERT_GE(row, 0);
    const wxPoint at = tree->CalcScrolledPosition(wxPoint(150, tree->Rows()[row].top + 20));
    bool opened = false, closedByRefresh = false;
    {
        testsupport::gui::ModalAnswerer answer([&](wxDialog*) {
            opened = view->HistoryDialog()->IsModal();
            // The host rewrites its state file without the subagent.
            const std::string state = pane->session_socket + ".agents";
            testsupport::WriteFile(state + ".tmp", R"({"version":1,"agents":[],"transcripts":{}})");
            std::filesystem::rename(state + ".tmp", state);
            closedByRefresh = PumpUntil([&] { return !view->HistoryDialog()->IsModal(); }, 3s);
            return wxID_NONE;
        });
        SendMouse(tree, wxEVT_LEFT_DOWN, at);
        SendMouse(tree, wxEVT_LEFT_UP, at);
        PumpUntil([&] { return answer.Count() == 1 && !view->HistoryDialog()->IsShown(); }, 5s);
    }
    EXPECT_TRUE(opened);
    EXPECT_TRUE(closedByRefresh) << "the next refresh closes the history of a vanished subagent";
    EXPECT_EQ(frame->GetSidebar()->currentKind, ui::NavKind::AgentsView) << "no parent session was opened";
    EXPECT_TRUE(PumpUntil([&] { return canvas->HasFocus(); }, 2s)) << "the cards get the focus back";
    EXPECT_TRUE(Rows(frame, agent).empty());
    EXPECT_EQ(view->CardCanvas()->Cards().size(), 1u);

    // Unticking the check box brings the terminal back.
    Click(toggle);
    ASSERT_TRUE(PumpUntil([&] { return pane->IsShownOnScreen(); }));
    EXPECT_FALSE(view->IsShown());
    EXPECT_FALSE(view->RefreshTimerRunning());
}

TEST_F(AgentsViewRoad, FifoInPlaceOfTheStateFileDoesNotBlockTheWindow) {
    ui::MainFrame* frame = OpenWindow();
    TreeNode* agent = FindAgent(frame, "Builder");
    ASSERT_NE(agent, nullptr);
    ui::TerminalPane* pane = Launch(frame, agent);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Rows(frame, agent).size() == 1; }, 5s));
    const std::string state = pane->session_socket + ".agents";
    std::filesystem::remove(state);
    ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);

    // Should the window block on the FIFO, after ten seconds a writer frees
    // it at each poll until the test is done, and the test fails instead of
    // hanging.
    std::atomic<bool> done{false}, freed{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(100ms);
        while (!done) {
            int fd = ::open(state.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                freed = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    // The window goes on turning: a timer of its own keeps ticking over
    // several of the pane's polls (ten ticks take half a second on a free
    // machine, longer when the machine is short of processors; a poll that
    // blocked would stop them until the watchdog freed it).
    int ticks = 0;
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
    probe.Start(50);
    PumpEvents(1s);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 10; }, 8s)) << ticks << " ticks";
    probe.Stop();
    done = true;
    watchdog.join();
    EXPECT_FALSE(freed) << "the state file poll blocked the window";
    EXPECT_EQ(Rows(frame, agent).size(), 1u) << "an unreadable state file leaves the rows";
    // No FIFO left for the polls until the window closes.
    std::filesystem::remove(state);
}

}  // namespace
