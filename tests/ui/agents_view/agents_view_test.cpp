// The agents view in a shown window: card layout, keys and mouse on the
// cards, transitions and reduced motion, the summary, and the history window
// over real trace files.

#include <gtk/gtk.h>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>

#include <fstream>

#include <gtest/gtest.h>

#include "agents/model/subagent_trace.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/agents_view/orchestrator_pane.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/settings/window_refresh.h"

namespace {

using namespace std::chrono_literals;
using projects::model::ItemKind;
using projects::model::TreeNode;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;
using testsupport::gui::SendKey;
using testsupport::gui::SendMouse;
using ui::FlowAgent;
using ui::OrchestratorPane;

// The setting belongs to the whole process, so a test that turns animations off affects the ones
// after it; AgentsView::TearDown turns them on again.
void SetReducedMotion(bool reduced) {
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", reduced ? FALSE : TRUE, nullptr);
}

// Fixture with a project of three agents and, after Open, a shown pane over them. Tests build
// cards with Agent and Sub, hand them to SetAgents, then read the canvas; the pane's callbacks
// only write to log, so a click or key can be checked by the line it leaves there.
class AgentsView : public ::testing::Test {
protected:
    void SetUp() override {
        // Labels, tooltips and the summary are compared as English text below, so the language is
        // set before a window is built.
        shared::SetLanguage(shared::Language::English);
        SetReducedMotion(false);
        project = std::make_unique<TreeNode>("shop", ItemKind::Project, nullptr, "/tmp/shop");
        for (const char* name : {"alpha", "beta", "gamma"}) {
            // Each node sits behind a unique_ptr, so the raw pointer kept in agents stays valid
            // when a test later adds another child and the vector grows.
            project->children.push_back(std::make_unique<TreeNode>(name, ItemKind::Agent, project.get(), ""));
            agents.push_back(project->children.back().get());
        }
    }
    void TearDown() override {
        // Destroy defers the deletion of a top-level window to the event loop, so the pump that
        // follows lets it happen while the project nodes still exist. The frame is null in a test
        // that never calls Open.
        if (frame) frame->Destroy();
        PumpEvents();
        SetReducedMotion(false);
    }

    // Call it once per test: a second call would overwrite frame, and TearDown would destroy just
    // the later window. OpenHistory checks pane for this reason.
    OrchestratorPane* Open(bool hideScopeBar = true) {
        frame = new wxFrame(nullptr, wxID_ANY, "agents", wxPoint(20, 20), wxSize(1200, 800));
        pane = new OrchestratorPane(frame, 0, hideScopeBar);
        pane->onAgentFocused = [this](TreeNode* n) { log.push_back("focus:" + n->label); };
        pane->onToggleSubagents = [this](TreeNode* n) { log.push_back("toggle:" + n->label); };
        pane->onOpenSession = [this](TreeNode* n) { log.push_back("open:" + n->label); };
        frame->Show();
        PumpUntil([&] { return pane->IsShownOnScreen(); });
        PumpEvents(50ms);
        return pane;
    }

    // Builds the card of agents[i], with i from 0 to 2 and not checked. The id comes from the
    // node's address, so two calls for the same agent give the same id; that lets a test compare
    // Scope() with Agent(0).id and pass an equal list twice.
    FlowAgent Agent(int i, const char* status = "ready", std::size_t subagents = 0) const {
        FlowAgent a;
        a.node = agents[i];
        a.id = wxString::Format("%p/", agents[i]);
        a.name = agents[i]->label;
        a.description = "agent " + agents[i]->label;
        a.model = "model";
        a.status = status;
        a.provider = agents::domain::Provider::anthropic;
        a.subagents = subagents;
        return a;
    }
    // Starts from the agent's own card, so it shares the node and the beginning of the id; the
    // appended text keeps the ids apart. The parent is an index into the list given to SetAgents,
    // not an agent number: Sub(1, 3, "z") hangs below list entry 3.
    FlowAgent Sub(int agent, int parent, const std::string& id, const char* status = "active",
                  const std::string& trace = "") const {
        FlowAgent s = Agent(agent, status);
        s.id += id;
        s.parent = parent;
        s.name = "sub " + id;
        s.description = "detail " + id;
        s.trace = trace;
        s.subagentId = id;
        return s;
    }

    // Owns the nodes; agents and the cards merely point into it, so it has to outlive the pane.
    std::unique_ptr<TreeNode> project;
    std::vector<TreeNode*> agents;
    wxFrame* frame = nullptr;
    OrchestratorPane* pane = nullptr;
    // One entry per callback, as action and node label, for example "focus:alpha".
    std::vector<std::string> log;
};

// Label and colour are looked up separately and need not agree: "active", "inProgress" and
// "running" all read Working, but the latter two share role 17 with the idle states. An unknown or
// empty status gives Unknown and role 17.
TEST_F(AgentsView, StatusWordsLabelsAndColours) {
    const shared::Theme& t = shared::currentTheme;
    struct Case {
        const char* status;
        const char* label;
        int role;
    };
    const Case cases[] = {{"active", "Working", 13},       {"waiting", "Waiting", 28},   {"completed", "Completed", 27},
                          {"failed", "Failed", 29},        {"ready", "Ready", 17},       {"initialized", "Initialized", 17},
                          {"unverified", "Unverified", 17}, {"connected", "Connected", 17}, {"stopped", "Stopped", 17},
                          {"inProgress", "Working", 17},   {"running", "Working", 17},   {"interrupted", "Stopped", 17},
                          {"cancelled", "Stopped", 17},    {"declined", "Unknown", 17},  {"", "Unknown", 17}};
    for (const Case& c : cases) {
        EXPECT_EQ(ui::AgentStatusLabel(c.status), c.label) << c.status;
        EXPECT_EQ(ui::AgentStatusColour(c.status), t.Role(c.role)) << c.status;
    }
}

TEST_F(AgentsView, GridForAgentsTreeForSubagentsAndTheSummary) {
    Open();
    pane->SetAgents("shop", {Agent(0), Agent(1, "active"), Agent(2)});
    auto* canvas = pane->CardCanvas();
    // ShownRects gives the positions during a transition as well, so exact coordinates can be
    // compared only once it has ended.
    PumpUntil([&] { return !canvas->TransitionRunning(); });
    const auto& rects = canvas->ShownRects();
    ASSERT_EQ(rects.size(), 3u);
    const int w = canvas->CardWidth();
    // The first card starts 28 pixels in from both edges, and the next one follows after the card
    // width and a gap of 24.
    EXPECT_EQ(rects[0].GetPosition(), wxPoint(28, 28));
    EXPECT_EQ(rects[1].GetPosition(), wxPoint(28 + w + 24, 28)) << "a grid of cards";
    EXPECT_EQ(pane->Summary()->GetLabel(), "shop  \u00B7  3 sessions  \u00B7  0 subagents  \u00B7  1 working");

    // One agent working with three subagents, one of them working.
    pane->SetAgents("shop", {Agent(0), Agent(1, "active", 3), Sub(1, 1, "x"), Sub(1, 1, "y", "completed"),
                             Sub(1, 3, "z", "failed")});
    PumpUntil([&] { return !canvas->TransitionRunning(); });
    // Five cards: two agents and three subagents. Agent 1 and x are active and make up the two
    // working; y is completed and z failed, so neither counts.
    EXPECT_EQ(pane->Summary()->GetLabel(), "shop  \u00B7  2 sessions  \u00B7  3 subagents  \u00B7  2 working");
    const auto& tree = canvas->ShownRects();
    // Entry 2 is a child of entry 1, and entry 4 of entry 3, so each sits one card width plus 100
    // to the right of its parent. Siblings x and y are stacked with a gap of 24.
    EXPECT_EQ(tree[2].x, tree[1].x + canvas->CardWidth() + 100) << "subagents one column to the right";
    EXPECT_EQ(tree[4].x, tree[3].x + canvas->CardWidth() + 100);
    EXPECT_EQ(tree[3].y - tree[2].y, canvas->CardHeight() + 24);

    // Narrowed to one agent: its cards only, parents renumbered; a null or
    // unknown node returns to all agents.
    pane->FocusAgent(agents[1]);
    EXPECT_EQ(canvas->Cards().size(), 4u);
    // Dropping agent 0 moves each remaining card up one place, so z, whose parent was entry 3, now
    // has to point at entry 2.
    EXPECT_EQ(canvas->Cards()[3].parent, 2);
    EXPECT_FALSE(canvas->TransitionRunning()) << "a new scope shows without a transition";
    EXPECT_EQ(pane->Summary()->GetLabel(), "beta  \u00B7  1 session  \u00B7  3 subagents  \u00B7  2 working");
    EXPECT_EQ(pane->ScopeTabs().size(), 1u) << "no agent tabs with the scope bar hidden";
    pane->FocusAgent(nullptr);
    EXPECT_EQ(canvas->Cards().size(), 5u);
    // Narrowing to one card first makes the next check meaningful: the count has to go back from 1
    // to 5, not just stay at 5.
    pane->FocusAgent(agents[0]);
    EXPECT_EQ(canvas->Cards().size(), 1u);
    pane->FocusAgent(agents[2]);  // no card of its own
    EXPECT_EQ(canvas->Cards().size(), 5u);
    pane->FocusAgent(agents[0]);
    pane->FocusAgent(project.get());
    EXPECT_EQ(canvas->Cards().size(), 5u);
}

// The first tab stands for all agents and has an empty scope; one tab per agent follows. Right,
// Home and End move along the tabs and change the scope at once, without Enter.
TEST_F(AgentsView, ScopeTabsWhenTheBarIsShown) {
    Open(false);
    // A name of 80 characters would make a very wide tab, which shows that the width is held to
    // 320 pixels.
    project->children.push_back(std::make_unique<TreeNode>(std::string(80, 'n'), ItemKind::Agent, project.get(), ""));
    FlowAgent wide = Agent(0);
    wide.node = project->children.back().get();
    wide.id = "wide/";
    wide.name = wxString(std::string(80, 'n'));
    pane->SetAgents("shop", {Agent(0), wide});
    const auto& tabs = pane->ScopeTabs();
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[1]->GetLabel(), "alpha \u00B7 shop");
    EXPECT_LE(tabs[2]->GetSize().x, 320);
    // The pointer is kept to compare identity: a rebuilt tab could carry the same label and still
    // lose its focus and state.
    ui::ModernButton* first = tabs[1];
    SendKey(tabs[0], WXK_RIGHT);
    EXPECT_EQ(pane->Scope(), Agent(0).id);
    EXPECT_TRUE(tabs[1]->IsActive());
    pane->SetAgents("shop", {Agent(0), wide});
    EXPECT_EQ(pane->ScopeTabs()[1], first) << "an unchanged list keeps its tabs";
    SendKey(tabs[1], WXK_HOME);
    EXPECT_TRUE(pane->Scope().empty());
    SendKey(tabs[0], WXK_END);
    EXPECT_EQ(pane->Scope(), "wide/");
}

// The list is alpha at 0, its subagent x at 1 and beta at 2. The keys are tried first, because a
// later click narrows the view to alpha and leaves two cards.
TEST_F(AgentsView, KeysAndMouseOnTheCards) {
    Open();
    pane->SetAgents("shop", {Agent(0, "ready", 1), Sub(0, 0, "x"), Agent(1)});
    auto* canvas = pane->CardCanvas();
    PumpUntil([&] { return !canvas->TransitionRunning(); });
    canvas->SetFocus();
    SendKey(canvas, WXK_LEFT);
    EXPECT_EQ(canvas->Focused(), 0) << "from no card, the first";
    EXPECT_EQ(canvas->GetName(),
              "Agents view: alpha. Ready. Press Enter or Space to view this agent\u2019s activity.");
    // Two cards lie after card 0, so at least one of these three presses has nowhere to go and
    // must leave the focus where it is.
    SendKey(canvas, WXK_DOWN);
    SendKey(canvas, WXK_RIGHT);
    SendKey(canvas, WXK_RIGHT);
    EXPECT_EQ(canvas->Focused(), 2) << "the last card keeps the focus";
    EXPECT_FALSE(SendKey(canvas, 'A')) << "other keys travel on";

    // A right click on a card without subagents shows no menu; on one with
    // subagents its one item toggles them.
    std::vector<wxString> menus;
    // Stands in for the real popup, which would wait for the user. It records the item labels and
    // then sends the first item's menu event, as a choice by hand would.
    canvas->showMenu = [&](wxMenu& menu) {
        for (wxMenuItem* item : menu.GetMenuItems()) menus.push_back(item->GetItemLabelText());
        if (!menu.GetMenuItems().empty()) {
            wxCommandEvent pick(wxEVT_MENU, menu.GetMenuItems().front()->GetId());
            menu.ProcessEvent(pick);
        }
    };
    auto contextAt = [&](const wxRect& r) {
        // A context menu event carries screen coordinates, while the card rectangles are in
        // scrolled canvas coordinates, so the point is converted twice. The offset of 40 pixels
        // lands inside the card.
        wxContextMenuEvent event(wxEVT_CONTEXT_MENU, canvas->GetId(),
                                 canvas->ClientToScreen(canvas->CalcScrolledPosition(r.GetPosition() + wxPoint(40, 40))));
        event.SetEventObject(canvas);
        canvas->ProcessWindowEvent(event);
    };
    contextAt(canvas->ShownRects()[2]);
    EXPECT_TRUE(menus.empty());
    contextAt(canvas->ShownRects()[0]);
    EXPECT_EQ(menus, std::vector<wxString>{"Collapse subagents"});
    EXPECT_EQ(log, std::vector<std::string>{"toggle:alpha"});

    // The footer of a card with subagents toggles them; elsewhere a click
    // on an agent card scopes the view to it.
    const wxRect card = canvas->ShownRects()[0];
    const wxPoint footer = canvas->CalcScrolledPosition(wxPoint(card.x + 30, card.GetBottom() - 10));
    // The tooltip is set while the pointer moves, so the motion has to come before the text is
    // read. Ten pixels above the lower edge is inside the footer.
    SendMouse(canvas, wxEVT_MOTION, footer);
    EXPECT_EQ(canvas->GetToolTipText(), "Collapse subagents");
    SendMouse(canvas, wxEVT_LEFT_UP, footer);
    EXPECT_EQ(log.back(), "toggle:alpha");
    const wxPoint body = canvas->CalcScrolledPosition(card.GetPosition() + wxPoint(40, 40));
    SendMouse(canvas, wxEVT_MOTION, body);
    EXPECT_EQ(canvas->GetToolTipText(), "alpha\nReady\nagent alpha\nView agent activity");
    EXPECT_EQ(canvas->Hovered(), 0);
    SendMouse(canvas, wxEVT_LEFT_UP, body);
    EXPECT_EQ(log.back(), "focus:alpha");
    EXPECT_EQ(pane->Scope(), Agent(0).id);
    // Alpha and its subagent x stay; beta is outside the new scope.
    EXPECT_EQ(canvas->Cards().size(), 2u);
    // Space on the same agent with no card left of it keeps it.
    SendKey(canvas, WXK_SPACE);
    EXPECT_EQ(pane->Scope(), Agent(0).id);
}

TEST_F(AgentsView, NewCardsSlideInUnlessMotionIsReduced) {
    Open();
    auto* canvas = pane->CardCanvas();
    pane->SetAgents("shop", {Agent(0)});
    // The first card's own transition must end first, or the one seen after the next SetAgents
    // could not be put down to the new card.
    PumpUntil([&] { return !canvas->TransitionRunning(); });
    pane->SetAgents("shop", {Agent(0), Agent(1, "active")});
    ASSERT_TRUE(canvas->TransitionRunning());
    EXPECT_LT(canvas->Opacity()[1], 1.0f);
    EXPECT_LT(canvas->ShownRects()[1].x, canvas->TargetRects()[1].x) << "it starts to the left";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !canvas->TransitionRunning(); }, 2s));
    // The clock starts just after SetAgents, so this is a lower bound: a transition that jumped to
    // its end would fail here, although the target position would be right.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(canvas->ShownRects()[1], canvas->TargetRects()[1]);
    EXPECT_TRUE(canvas->PulseRunning()) << "a working card pulses";

    // An equal list changes nothing; a removed card fades out.
    pane->SetAgents("shop", {Agent(0), Agent(1, "active")});
    EXPECT_FALSE(canvas->TransitionRunning());
    pane->SetAgents("shop", {Agent(1, "active")});
    EXPECT_TRUE(canvas->TransitionRunning());
    // A removed card leaves the normal list at once and is kept apart until the transition ends,
    // so the indices of the other cards already match the new list.
    EXPECT_EQ(canvas->FadingCards().size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return !canvas->TransitionRunning(); }, 2s));
    EXPECT_TRUE(canvas->FadingCards().empty());

    // The pane was built with animations on, so this also shows that the setting is followed while
    // the window is open.
    SetReducedMotion(true);
    pane->SetAgents("shop", {Agent(1, "active"), Agent(2)});
    EXPECT_FALSE(canvas->TransitionRunning()) << "with reduced motion a new card is just there";
    EXPECT_EQ(canvas->Opacity()[1], 1.0f);
    EXPECT_EQ(canvas->ShownRects()[1], canvas->TargetRects()[1]);
    EXPECT_FALSE(canvas->PulseRunning()) << "and nothing pulses";
    EXPECT_TRUE(testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "agents-view-grid.png"));
}

// History windows over real trace files.
class History : public AgentsView {
protected:
    // Writes steps numbered from 0, one second apart: step 249 gets minute 249 / 60 = 4 and second
    // 249 % 60 = 9. The lines in extra follow unchanged, so a test can add an unreadable one. Each
    // call replaces the same file, and the stream is closed on return, before the window reads it.
    std::string WriteTrace(std::size_t steps, const std::string& extra = std::string()) {
        const std::string path = (dir / "s.agents.trace").string();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < steps; ++i) {
            char ts[40];
            std::snprintf(ts, sizeof ts, "2025-01-01T00:%02zu:%02zuZ", i / 60, i % 60);
            out << agents::model::TraceEventLine({"s/x", "step" + std::to_string(i), ts, "tool", "commandExecution",
                                                  R"({"cmd":"ls","n":)" + std::to_string(i) + "}", "", "completed"})
                << "\n";
        }
        out << extra;
        return path;
    }

    // Opens the history of subagent x with Enter on its card and runs
    // `look` inside the window.
    void OpenHistory(const std::string& trace, const std::function<void(OrchestratorPane::TracePanel*)>& look) {
        // A test may open the history twice, or open the pane itself first under another theme;
        // the existing window is used then.
        if (!pane) Open();
        pane->SetAgents("shop", {Agent(0, "ready", 1), Sub(0, 0, "s/x", "completed", trace)});
        auto* canvas = pane->CardCanvas();
        PumpUntil([&] { return !canvas->TransitionRunning(); });
        canvas->SetFocus();
        // The answerer has to exist before Enter is sent, as the modal dialog keeps SendKey from
        // returning until it closes. An ASSERT that fails in look leaves look alone, so the dialog
        // is still answered.
        ModalAnswerer answer([&](wxDialog* dialog) {
            EXPECT_EQ(dialog->GetName(), "subagent-history-modal");
            EXPECT_GE(dialog->GetClientSize().x, 900);
            look(pane->History());
            return wxID_CANCEL;
        });
        // From no card, the first press goes to alpha and the second to the subagent. On a second
        // opening the focus may already be on the last card, which keeps it, so two presses work
        // there too.
        SendKey(canvas, WXK_RIGHT);
        SendKey(canvas, WXK_RIGHT);
        SendKey(canvas, WXK_RETURN);
        EXPECT_EQ(answer.Count(), 1);
    }

    // Returns a copy of the rows, so a test has to fetch them again after it changes the page.
    static std::vector<wxString> Rows(OrchestratorPane::TracePanel* h) {
        std::vector<wxString> rows;
        for (unsigned i = 0; i < h->StepList()->GetCount(); ++i) rows.push_back(h->StepList()->GetString(i));
        return rows;
    }

    testsupport::TempDir dir;
};

// Pages hold 100 steps and start at multiples of 100, so 250 steps leave 50 on the last page, from
// index 200. Row labels count from 1, hence "201." at the top.
TEST_F(History, ALongTraceOpensOnItsLastPageAndPages) {
    const std::string trace = WriteTrace(250);
    OpenHistory(trace, [&](OrchestratorPane::TracePanel* h) {
        auto rows = Rows(h);
        ASSERT_EQ(rows.size(), 50u);
        EXPECT_EQ(rows.front(), "201. Run command \u00B7 Completed");
        EXPECT_EQ(h->StepList()->GetSelection(), 49);
        EXPECT_TRUE(h->FollowLatest());
        EXPECT_TRUE(h->Earlier()->IsShown());
        EXPECT_FALSE(h->Later()->IsEnabled());
        EXPECT_EQ(h->StatusLine()->GetLabel(), "250 recorded steps \u00B7 Stored locally");
        auto* input = dynamic_cast<wxStyledTextCtrl*>(h->InputView());
        ASSERT_NE(input, nullptr);
        // The trace stores the input as compact JSON; the view shows it indented, with one key per
        // line.
        EXPECT_EQ(input->GetText(), "{\n  \"cmd\": \"ls\",\n  \"n\": 249\n}");
        EXPECT_EQ(h->StepHeader()->GetLabel(), "Run command \u00B7 2025-01-01T00:04:09Z \u00B7 Completed");
        EXPECT_EQ(h->Pages()->Book()->GetSelection(), 0) << "no output: the Input page";

        testsupport::gui::Click(h->Earlier());
        rows = Rows(h);
        ASSERT_EQ(rows.size(), 100u);
        EXPECT_EQ(rows.front(), "101. Run command \u00B7 Completed");
        // Going back to an older page ends the following of new steps; otherwise the next refresh
        // would jump to the end again.
        EXPECT_FALSE(h->FollowLatest());
        EXPECT_TRUE(h->Later()->IsEnabled());
        // A refresh keeps the page the user chose.
        h->RefreshTrace(false);
        EXPECT_EQ(h->WindowStart(), 100u);
        testsupport::gui::Click(h->Later());
        rows = Rows(h);
        EXPECT_EQ(rows.front(), "201. Run command \u00B7 Completed");
        // Paging selects the top row, unlike opening, which selects the last. The list counts
        // within the page and Selected over the whole trace: 200 + 0 = 200.
        EXPECT_EQ(h->StepList()->GetSelection(), 0);
        EXPECT_EQ(h->Selected(), 200u);
        EXPECT_TRUE(testsupport::gui::SaveScreenshot(h->GetParent(), testsupport::gui::ScreenshotDir() /
                                                                         "subagent-history-250.png"));
    });
    EXPECT_FALSE(pane->HistoryDialog()->IsShown());
    EXPECT_EQ(pane->History()->StepList()->GetCount(), 0u) << "closing forgets the shown trace";
}

// The boundary case: 100 steps fill exactly one page and need no buttons, while with 101 the last
// page starts at index 100 and holds a single row.
TEST_F(History, PagingButtonsOnlyAboveOneHundredSteps) {
    OpenHistory(WriteTrace(100), [&](OrchestratorPane::TracePanel* h) {
        EXPECT_EQ(Rows(h).size(), 100u);
        EXPECT_FALSE(h->Earlier()->IsShown());
        EXPECT_FALSE(h->Later()->IsShown());
    });
    OpenHistory(WriteTrace(101), [&](OrchestratorPane::TracePanel* h) {
        EXPECT_EQ(Rows(h).size(), 1u);
        EXPECT_TRUE(h->Earlier()->IsShown());
        EXPECT_TRUE(h->Later()->IsShown());
        EXPECT_FALSE(h->Later()->IsEnabled());
    });
}

// Of the three lines, two are valid steps and the third is not JSON. The bad line is left out of
// the count and adds a note to the status line, and the steps before it are still shown.
TEST_F(History, FollowsPastFinishedLifecycleStepsAndPicksPages) {
    const std::string lines =
        agents::model::TraceEventLine({"s/x", "a", "2025-01-01T00:00:01Z", "tool", "Read", "in", "out text", "completed"}) +
        "\n" +
        agents::model::TraceEventLine({"s/x", "b", "2025-01-01T00:00:02Z", "lifecycle", "Finished", "", "", "completed"}) +
        "\nnot json\n";
    OpenHistory(WriteTrace(0, lines), [&](OrchestratorPane::TracePanel* h) {
        EXPECT_EQ(h->Selected(), 0u) << "the finished lifecycle step is passed over";
        EXPECT_EQ(h->Pages()->Book()->GetSelection(), 1) << "a step with output shows the Output page";
        EXPECT_EQ(dynamic_cast<wxStyledTextCtrl*>(h->OutputView())->GetText(), "out text");
        EXPECT_EQ(h->StatusLine()->GetLabel(),
                  "2 recorded steps \u00B7 Stored locally \u00B7 Some trace records could not be read.");
        // Choosing a row by hand does select the lifecycle step. It has no output, so the Input
        // page comes up, with a placeholder because the input is empty too.
        h->StepList()->Choose(1);
        EXPECT_EQ(h->Pages()->Book()->GetSelection(), 0);
        EXPECT_EQ(dynamic_cast<wxStyledTextCtrl*>(h->InputView())->GetText(), "No input recorded for this step.");
        EXPECT_TRUE(h->FollowLatest()) << "the last row follows again";
    });
    // No file exists at this path; the window still opens and says so in its status line, with no
    // step selected.
    OpenHistory((dir / "missing.trace").string(), [&](OrchestratorPane::TracePanel* h) {
        EXPECT_EQ(h->StatusLine()->GetLabel(), "No trace recorded yet. Start a new agent session to enable tracing.");
        EXPECT_EQ(h->StepHeader()->GetLabel(), "Select an execution step");
    });
}

}  // namespace

namespace {

TEST_F(History, OpenParentSessionAsksTheOwnerAndCloseDoesNot) {
    const std::string trace = WriteTrace(3);
    OpenHistory(trace, [&](OrchestratorPane::TracePanel* h) {
        testsupport::gui::Click(testsupport::gui::FindWindowByName("Open parent session", h->GetParent()));
    });
    EXPECT_EQ(log.back(), "open:alpha");
    // Without this the entry from the first opening would still be found, and the check after
    // Close would fail for the wrong reason.
    log.clear();
    OpenHistory(trace, [&](OrchestratorPane::TracePanel* h) {
        testsupport::gui::Click(testsupport::gui::FindWindowByName("Close", h->GetParent()));
    });
    EXPECT_TRUE(std::find(log.begin(), log.end(), "open:alpha") == log.end());
    EXPECT_FALSE(pane->HistoryDialog()->IsShown());
    // The focus may return some events after the dialog has closed, so the test waits for it.
    EXPECT_TRUE(PumpUntil([&] { return pane->CardCanvas()->HasFocus(); })) << "the cards get the focus back";
}

}  // namespace

namespace {

// A theme chosen after the window was built reaches the step views too: in
// Dark, after Catppuccin Latte, the output is not left on Latte's white.
TEST_F(History, AThemeChangeRecoloursTheStepViews) {
    // The theme is a global, so it is put back at the end. The ASSERT below is inside the lambda,
    // so its failure does not skip that line.
    const shared::Theme saved = shared::currentTheme;
    shared::currentTheme = shared::Theme::Latte();
    Open();
    const shared::Theme previous = shared::currentTheme;
    shared::currentTheme = shared::Theme::Dark();
    ui::RefreshWindowTheme(frame, previous);
    const wxColour background = shared::EditorTheme::Current().background;
    const std::string lines = agents::model::TraceEventLine(
                                  {"s/x", "a", "2025-01-01T00:00:01Z", "tool", "Read", "in", "out text", "completed"}) +
                              "\n";
    OpenHistory(WriteTrace(0, lines), [&](OrchestratorPane::TracePanel* h) {
        // Gives the views time to paint, since a pixel is read from the screen below.
        PumpEvents(300ms);
        for (wxWindow* view : {h->InputView(), h->OutputView()})
            EXPECT_EQ(dynamic_cast<wxStyledTextCtrl*>(view)->StyleGetBackground(wxSTC_STYLE_DEFAULT), background);
        wxWindow* output = h->OutputView();
        ASSERT_TRUE(output->IsShownOnScreen());
        // The style can be right while the window still shows old colours, so a real pixel is
        // compared too. The point near the lower right corner is clear of the short text at the
        // top.
        EXPECT_EQ(testsupport::gui::ScreenPixel(output, wxPoint(output->GetSize().x - 30, output->GetSize().y - 30)),
                  background);
        testsupport::gui::SaveScreenshot(h->GetParent(),
                                         testsupport::gui::ScreenshotDir() / "subagent-history-dark-after-latte.png");
    });
    shared::currentTheme = saved;
}

}  // namespace
