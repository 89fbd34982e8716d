// The pane's poll timer rests while nothing it watches can change, and what
// it drives still follows: the sharing button after the process ends, the
// subagent list of an agent that has been quiet for a while.

#include "terminal_fixture.h"

#include <fstream>

#include "agents/model/subagent_state.h"
#include "shared/language.h"
#include "ui/modern_button.h"

namespace ui::testing {
namespace {

TEST_F(TerminalTest, PlainShellPaneStopsPollingOnceItsStateIsShown) {
    TerminalPane* pane = MakePane();
    ModernButton* share = nullptr;
    for (ModernButton* button : testsupport::gui::FindWindowsOfType<ModernButton>(pane))
        if (button->GetLabel().StartsWith(shared::Tr("Go remote"))) share = button;
    ASSERT_NE(share, nullptr);
    ASSERT_TRUE(RunShell(pane, "echo started; read line; echo done"));
    ASSERT_TRUE(WaitForText(pane, "started"));
    // One pass shows the running process, then the timer rests.
    ASSERT_TRUE(PumpUntil([&] { return !pane->Polling(); }, 3s));
    EXPECT_TRUE(share->IsEnabled());
    PumpEvents(300ms);
    EXPECT_FALSE(pane->Polling());

    // The end wakes it for the pass that turns sharing off.
    ASSERT_TRUE(pane->Write("x\n"));
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsRunning() && !share->IsEnabled(); }, 5s));
    EXPECT_TRUE(PumpUntil([&] { return !pane->Polling(); }, 3s));
}

TEST_F(TerminalTest, AgentPaneKeepsReadingItsSubagentsWhileQuiet) {
    testsupport::TempDir dir("poll");
    TerminalPane* pane = MakePane();
    pane->session_socket = (dir.path() / "agent.sock").string();
    pane->keep_session = true;  // no session host behind this socket
    int lists = 0;
    pane->on_subagents = [&](std::vector<agents::model::Subagent> const&) { ++lists; };
    ASSERT_TRUE(RunShell(pane, "echo started; exec sleep 30"));
    ASSERT_TRUE(WaitForText(pane, "started"));
    PumpEvents(500ms);
    EXPECT_TRUE(pane->Polling());
    EXPECT_EQ(lists, 0);

    // Written after the pane went quiet, the state file still arrives.
    std::ofstream(pane->session_socket + ".agents") << "{}";
    EXPECT_TRUE(PumpUntil([&] { return lists == 1; }, 3s));
    pane->on_subagents = nullptr;
}

}  // namespace
}  // namespace ui::testing
