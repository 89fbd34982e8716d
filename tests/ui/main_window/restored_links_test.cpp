// A restored agent's terminal follows the file links its agent prints to the
// folder the agent runs in (its worktree), as its terminal did before the
// window quit, whatever folder the window itself was started from.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/stc/stc.h>

#include "shared/core/text_utils.h"
#include "support/gui/gui_test.h"
#include "support/gui/terminal_click.h"
#include "support/gui/window_fixture.h"
#include "support/temp_dir.h"
#include "ui/editor/code_viewer.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

// The test process works in `folder` while it lives.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

class RestoredLinks : public testsupport::WindowFixture {
protected:
    static int Git(const std::string& folder, const std::string& arguments) {
        return std::system(("git -C " + shared::core::ShellQuote(folder) +
                            " -c user.name=t -c user.email=t@t.invalid " + arguments + " >/dev/null 2>&1")
                               .c_str());
    }

    // Clicks `text` where `pane` draws it and returns the editor that opened.
    static ui::CodeViewer* ClickOpens(ui::MainFrame* frame, ui::TerminalPane* pane, const std::string& text) {
        ui::CodeViewer* before = frame->CurrentEditor();
        ui::CodeViewer* opened = nullptr;
        testsupport::gui::ClickDrawnTextUntil(
            pane, text, [&] { return (opened = frame->CurrentEditor()) != nullptr && opened != before; });
        return opened != before ? opened : nullptr;
    }
};

TEST_F(RestoredLinks, AWorktreeAgentsLinkOpensTheWorktreesFileAfterARestart) {
    // The project is a repository; the agent works in a worktree of it. The
    // project, the worktree and the folder the window was started from each
    // hold a src/main.c of their own.
    const std::string worktree = root_ + "/feature-tree";
    const std::string started = root_ + "/started-here";
    testsupport::WriteFile(project_ + "/src/main.c", "int a;\nint b;\nproject copy\n");
    ASSERT_EQ(Git(project_, "init -q"), 0);
    ASSERT_EQ(Git(project_, "add -A"), 0);
    ASSERT_EQ(Git(project_, "commit -q -m first"), 0);
    ASSERT_EQ(Git(project_, "worktree add -q -b feature " + shared::core::ShellQuote(worktree)), 0);
    testsupport::WriteFile(worktree + "/src/main.c", "int a;\nint b;\nworktree copy\n");
    testsupport::WriteFile(started + "/src/main.c", "int a;\nint b;\nstarted-here copy\n");
    WorkingFolder cwd(started);

    agents::domain::Agent config = AnthropicAgent();
    config.checkout_path = worktree;
    SaveConfiguredAgent("Builder", config);
    StandInTool("echo agent-up; while read -r line; do echo \"at $line\"; done\n");

    ui::MainFrame* frame = OpenWindow();
    frame->SetSize(1400, 900);
    ui::TerminalPane* pane = frame->LaunchAgent(FindAgent(frame, "Builder"));
    ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(50).find("agent-up") != std::string::npos; }, 20s));
    ASSERT_TRUE(pane->Write("src/main.c:3\r"));
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(50).find("at src/main.c:3") != std::string::npos; }, 30s));
    ui::CodeViewer* editor = ClickOpens(frame, pane, "at src/main.c:3");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->path.utf8_string(), worktree + "/src/main.c");

    // File > Quit, and a new start: the agent's session is attached again.
    frame->GetMenuBar()->GetMenu(0)->SendEvent(wxID_EXIT);
    ASSERT_TRUE(PumpUntil([&] { return wxTopLevelWindows.Find(frame) == nullptr; }, 10s));
    frame = OpenWindow();
    frame->SetSize(1400, 900);
    pane = frame->PaneForAgent(FindAgent(frame, "Builder"));
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->restored);
    ASSERT_TRUE(PumpUntil([&] { return pane->IsRunning() && !pane->replaying && !pane->IsLoading(); }, 20s));

    // A reference printed now, in the restored tab, clicked.
    ASSERT_TRUE(pane->Write("src/main.c:3:2\r"));
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(50).find("at src/main.c:3:2") != std::string::npos; }, 30s));
    editor = ClickOpens(frame, pane, "at src/main.c:3:2");
    ASSERT_NE(editor, nullptr) << "nothing opened";
    EXPECT_EQ(editor->path.utf8_string(), worktree + "/src/main.c");
    EXPECT_EQ(editor->editor->GetCurrentLine(), 2);
    EXPECT_TRUE(editor->editor->GetCurLine().Contains("worktree copy"));
    PumpEvents(300ms);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "restored_agent_link.png");
}

}  // namespace
