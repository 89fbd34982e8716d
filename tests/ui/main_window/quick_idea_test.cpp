// A quick idea typed into the real window: the prompt's keys, the agent it
// names and creates, and its launch with the login shell's captured
// environment through the real session host.
#include "support/gui/window_fixture.h"

#include "projects/model/project_repository.h"
#include "ui/agent_config/quick_model_picker.h"
#include "ui/form_controls.h"
#include "ui/main_window/main_frame.h"
#include "ui/quick_idea/quick_thought_dialog.h"

#include <wx/textctrl.h>

namespace {

using namespace std::chrono_literals;
using testsupport::gui::FindWindowByName;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class QuickIdeaTest : public testsupport::WindowFixture {
protected:
    // Opens the prompt with Ctrl+I as the window's key hook gets it and lets
    // `drive` work in it; returns what the prompt ended with.
    int WithPrompt(ui::MainFrame* frame, const std::function<void(ui::QuickThoughtDialog*)>& drive) {
        int result = wxID_NONE;
        ModalAnswerer answer([&](wxDialog* d) {
            auto* dialog = dynamic_cast<ui::QuickThoughtDialog*>(d);
            if (!dialog) return static_cast<int>(wxID_CANCEL);
            drive(dialog);
            PumpUntil([&] { return !dialog->IsModal(); }, 2s);
            result = dialog->GetReturnCode();
            return dialog->IsModal() ? static_cast<int>(wxID_CANCEL) : static_cast<int>(wxID_NONE);
        });
        testsupport::gui::SendCharHook(frame, 'I', wxMOD_CONTROL);
        return result;
    }

    static wxTextCtrl* Message(ui::QuickThoughtDialog* dialog) {
        return dynamic_cast<wxTextCtrl*>(FindWindowByName("quick-thought-message", dialog));
    }
};

TEST_F(QuickIdeaTest, KeysOfThePrompt) {
    ui::MainFrame* frame = OpenWindow();
    // Only white space cannot be sent: Enter does nothing, the button is off.
    EXPECT_EQ(WithPrompt(frame,
                         [](ui::QuickThoughtDialog* dialog) {
                             Message(dialog)->SetValue("   \n  ");
                             testsupport::gui::SendKey(Message(dialog), WXK_RETURN);
                             PumpEvents(100ms);
                             EXPECT_TRUE(dialog->IsModal());
                             EXPECT_FALSE(FindWindowByName("quick-thought-send", dialog)->IsEnabled());
                             // Shift+Enter is a line break, not a send.
                             Message(dialog)->SetValue("Fix it");
                             testsupport::gui::SendKey(Message(dialog), WXK_RETURN, wxMOD_SHIFT);
                             PumpEvents(100ms);
                             EXPECT_TRUE(dialog->IsModal());
                             EXPECT_TRUE(FindWindowByName("quick-thought-send", dialog)->IsEnabled());
                             // Escape from anywhere closes it.
                             testsupport::gui::SendCharHook(dialog, WXK_ESCAPE);
                         }),
              wxID_CANCEL);
    EXPECT_EQ(FindAgent(frame, "Fix it"), nullptr);
}

TEST_F(QuickIdeaTest, TheIdeaBecomesANamedAgentLaunchedWithTheCapturedEnvironment) {
    // Only the login shell sets QUICK_ENV, and its start-up files count their
    // runs: the capture while the prompt is open is the only one, since the
    // launch then starts the agent without a login shell of its own.
    const std::filesystem::path home = std::getenv("HOME");
    testsupport::WriteFile(home / ".zshrc", "export QUICK_ENV=captured\nprint -n x >> \"$HOME/zshrc-runs\"\n");
    const std::string seen = root_ + "/seen";
    StandInTool("printf '%s|' \"$QUICK_ENV\" \"$@\" > '" + seen + "'\nexec sleep 30\n");
    SaveConfiguredAgent("Refactor the parser");
    projects::model::ProjectRepository repository(db_);
    ui::MainFrame* frame = OpenWindow();

    const wxString text = "\n  Refactor the parser  \nand keep the tests green";
    EXPECT_EQ(WithPrompt(frame,
                         [&](ui::QuickThoughtDialog* dialog) {
                             dialog->Picker()->SelectProvider(1);  // anthropic
                             Message(dialog)->SetValue(text);
                             // The capture's start-up files ran; then time
                             // for its shell to print the environment.
                             EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(home / "zshrc-runs"); }, 10s));
                             PumpEvents(500ms);
                             testsupport::gui::SendKey(Message(dialog), WXK_RETURN);
                         }),
              wxID_OK);

    // A blank first line is skipped; the name is made unique.
    projects::model::TreeNode* agent = FindAgent(frame, "Refactor the parser (2)");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(frame->GetSidebar()->Tree()->Selected(), agent);
    EXPECT_EQ(repository.LoadAgentConfig(project_, "Refactor the parser (2)").provider,
              agents::domain::Provider::anthropic);
    ASSERT_TRUE(PumpUntil([&] { return !testsupport::ReadFile(seen).empty(); }, 20s));
    const std::string args = testsupport::ReadFile(seen);
    EXPECT_EQ(args.rfind("captured|", 0), 0u) << args;
    EXPECT_NE(args.find("\n  Refactor the parser  \nand keep the tests green|"), std::string::npos) << args;
    EXPECT_EQ(testsupport::ReadFile(home / "zshrc-runs"), "x");
}

}  // namespace
