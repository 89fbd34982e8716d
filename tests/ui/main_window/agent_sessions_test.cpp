// The window's agent-session bookkeeping over real terminal tabs.

#include "ui/main_window/agent_sessions.h"

#include <memory>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "support/gui/gui_test.h"
#include "terminal/application/ssh_password.h"
#include "ui/main_window/terminal_session_rows.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"

namespace {

using namespace std::chrono_literals;
using projects::model::ItemKind;
using projects::model::TreeNode;
using testsupport::gui::PumpUntil;
using ui::TerminalPane;
using ui::main_window::AgentSessions;

// Real tabs in a real frame, but tree nodes made by hand that belong to no tree: the bookkeeping
// is asked about agents by the address of their node, so it needs no sidebar.
class AgentSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "sessions", wxDefaultPosition, wxSize(800, 500));
        tabs_ = new ui::TerminalTabs(frame_);
        frame_->Show();
        sessions_.Attach(tabs_, &rows_);
    }
    void TearDown() override {
        // A shell may still be running when a test ends. Its exit must not call back into a window
        // that is being taken down, so the callbacks go first. Pages that hold no terminal give
        // null.
        for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
            if (TerminalPane* pane = tabs_->TerminalAt(i)) pane->on_exit = nullptr;
        frame_->Destroy();
        testsupport::gui::PumpEvents(50ms);
    }
    // Only opens the tab. The title does not tie it to an agent; that takes a call to Add.
    TerminalPane* Tab(const char* title) { return tabs_->NewTab(title, false, &project_, std::nullopt); }

    wxFrame* frame_ = nullptr;
    ui::TerminalTabs* tabs_ = nullptr;
    ui::TerminalSessionRows rows_;
    AgentSessions sessions_;
    TreeNode project_{"p", ItemKind::Project, nullptr, "/srv/p"};
    TreeNode builder_{"Builder", ItemKind::Agent, &project_, ""};
    TreeNode reviewer_{"Reviewer", ItemKind::Agent, &project_, ""};
};

TEST_F(AgentSessionsTest, APaneIsBusyWhileItRunsAndHasNotEnded) {
    TerminalPane* pane = Tab("Builder");
    sessions_.Add(&builder_, pane);
    EXPECT_EQ(sessions_.PaneFor(&builder_), pane);
    EXPECT_EQ(sessions_.AgentOf(pane), &builder_);
    EXPECT_EQ(sessions_.PaneFor(&reviewer_), nullptr);
    EXPECT_FALSE(sessions_.IsBusy(&builder_)) << "not started";

    std::unique_ptr<terminal::application::SshPassword> none;
    // With exec, cat takes the shell's place and waits for input, so the process stays alive until
    // it is stopped.
    ASSERT_TRUE(pane->StartProcess("/bin/sh", {"-c", "exec cat"}, "/", none, std::string(), nullptr));
    ASSERT_TRUE(PumpUntil([&] { return pane->IsRunning(); }, 30s));
    EXPECT_TRUE(sessions_.IsBusy(&builder_));
    EXPECT_EQ(sessions_.LivePane(&builder_), pane);

    // An exit is marked once; the pane stays the agent's, but not live.
    EXPECT_TRUE(sessions_.MarkExited(pane));
    EXPECT_FALSE(sessions_.MarkExited(pane));
    // The process is in fact still running here: the exit mark alone is enough to make the agent
    // free again.
    EXPECT_FALSE(sessions_.IsBusy(&builder_));
    EXPECT_EQ(sessions_.LivePane(&builder_), nullptr);
    EXPECT_EQ(sessions_.PaneFor(&builder_), pane);
    // Lifts the mark without starting anything, and the agent counts as busy again because its
    // process never ended.
    sessions_.MarkRunning(pane);
    EXPECT_TRUE(sessions_.IsBusy(&builder_));
    pane->Stop();
}

TEST_F(AgentSessionsTest, AClosedTabForgetsItsPaneAndADeletedRowItsConfiguration) {
    TerminalPane* first = Tab("Builder");
    TerminalPane* second = Tab("Reviewer");
    sessions_.Add(&builder_, first);
    sessions_.Add(&reviewer_, second);
    sessions_.Config(&builder_).model = "m1";
    sessions_.Config(&reviewer_).model = "m2";
    // The first pane gets a stop mark and an exit mark, so that forgetting it has both to clear.
    EXPECT_TRUE(sessions_.BeginStop(first));
    EXPECT_FALSE(sessions_.BeginStop(first)) << "a stop is asked for once";
    sessions_.MarkExited(first);

    // Names the agents that lost their pane, here the one it was added for.
    EXPECT_EQ(sessions_.Forget(first), std::vector<TreeNode*>{&builder_});
    EXPECT_EQ(sessions_.PaneFor(&builder_), nullptr);
    // Panes are told apart by address, so marks left behind could be taken for those of a later
    // pane at the same address.
    EXPECT_FALSE(sessions_.IsStopping(first));
    EXPECT_FALSE(sessions_.HasExited(first));
    EXPECT_FALSE(sessions_.EndStop(first));
    ASSERT_NE(sessions_.ConfigOf(&builder_), nullptr) << "the row keeps its configuration";
    EXPECT_EQ(sessions_.ConfigOf(&builder_)->model, "m1");

    // Unlike Forget, which drops the pane and keeps the configuration, this drops both. Of the two
    // configurations made above, one is left.
    sessions_.ForgetAgent(&reviewer_);
    EXPECT_EQ(sessions_.PaneFor(&reviewer_), nullptr);
    EXPECT_EQ(sessions_.ConfigOf(&reviewer_), nullptr);
    EXPECT_EQ(sessions_.AllConfigs().size(), 1u);
    sessions_.Clear();
    EXPECT_TRUE(sessions_.AllConfigs().empty());
}

TEST_F(AgentSessionsTest, TabsAndRowsOfPlainTerminalsAndAgents) {
    TerminalPane* agent = Tab("Builder");
    TerminalPane* plain = Tab("Terminal 1");
    sessions_.Add(&builder_, agent);
    // The returned node is the row of the plain terminal; the agent's tab is not passed in and
    // gets no such row.
    const std::vector<TreeNode*> listed = rows_.Refresh({{plain, "Terminal 1", &project_, ""}});
    ASSERT_EQ(listed.size(), 1u);

    EXPECT_EQ(sessions_.TerminalForNode(listed[0]), plain);
    EXPECT_EQ(sessions_.TerminalForNode(&builder_), nullptr) << "an agent row is no plain terminal";
    EXPECT_EQ(sessions_.RowOf(agent), &builder_);
    EXPECT_EQ(sessions_.RowOf(plain), listed[0]);
    EXPECT_EQ(sessions_.RowOf(nullptr), nullptr);
    EXPECT_EQ(tabs_->TabOf(agent), 0);
    EXPECT_EQ(tabs_->TabOf(plain), 1);

    // Deletes the page and the pane in it. From here on the agent's pane pointer is only compared
    // as an address, never followed, and the plain terminal moves from index 1 to 0.
    ASSERT_TRUE(tabs_->DeletePage(0));
    EXPECT_EQ(tabs_->TabOf(agent), -1);
    EXPECT_EQ(tabs_->TabOf(plain), 0);
    EXPECT_EQ(tabs_->TabOf(nullptr), -1);

    // Without tabs nothing is found.
    sessions_.Attach(nullptr, nullptr);
    // The node still exists in the rows; only the link to the tabs and rows has been cut.
    EXPECT_EQ(sessions_.TerminalForNode(listed[0]), nullptr);
}

}  // namespace
