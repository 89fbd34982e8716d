/*
 * Drives a whole main window as a user would, through menu commands, tree selections, file dialogs
 * and a click on terminal output, then checks which editor is in front and what it holds. Tests
 * that need files write them before opening the window. A modal dialog would block the test, so a
 * ModalAnswerer has to exist before the command that opens one. The theme is a shared global that
 * TearDown puts back.
 */
#include <cstdlib>
#include <string>

#include <wx/filedlg.h>
#include <wx/stc/stc.h>
#include <wx/webview.h>

#include "platform/web_view.h"
#include "shared/theme.h"
#include "terminal/application/ssh_password.h"
#include "ui/editor/code_viewer.h"
#include "support/gui/terminal_click.h"
#include "support/gui/window_fixture.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"

namespace {

using namespace std::chrono_literals;
using projects::model::ItemKind;
using projects::model::TreeNode;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class WindowEditorTest : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The last argument 0 means a value already set in the environment wins over this one.
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        shared::currentTheme = shared::Theme::Dark();
    }
    void TearDown() override {
        WindowFixture::TearDown();
        shared::currentTheme = shared::Theme::Dark();
    }

    // The event is processed at once, not queued, so a handler has already run when this returns
    // and the caller can check its effect on the next line.
    static void Command(ui::MainFrame* frame, int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
    }
    // Takes the first child of the tree's first top node. Calling front() needs at least one child
    // there, so it is only valid while the window has a project.
    static TreeNode* Project(ui::MainFrame* frame) {
        return frame->GetSidebar()->tree->FirstChildOfRoot()->children.front().get();
    }
    // Searches depth first, starting with the node itself, and returns the first file with that
    // label. Two files of the same name in different folders can't be told apart here. Returns
    // null when none matches.
    static TreeNode* FindFile(TreeNode* node, const std::string& label) {
        if (node->kind == ItemKind::File && node->label == label) return node;
        for (const auto& child : node->children)
            if (TreeNode* found = FindFile(child.get(), label)) return found;
        return nullptr;
    }
    // The X input focus for the window, so that keyboard focus inside it is real.
    static void FocusWindow() {
        // The result of the command is ignored, so a caller that depends on the focus has to wait
        // for it, as the edit command test does with OwnsEditorFocus.
        std::system("xdotool search --name '^Brisquel$' windowfocus --sync >/dev/null 2>&1");
        PumpEvents(200ms);
    }
    std::string SampleCpp() {
        std::string text = "#include <string>\n\n// Greets the caller.\nnamespace demo {\n";
        text += "constexpr int kAnswer = 42;\n\nstd::string Greet(const std::string& name) {\n";
        text += "    if (name.empty()) return \"hello, world\";\n    return \"hello, \" + name + '!';\n}\n\n";
        text += "int Twice(int x) { return x * 2; }  // line 12\n\n}  // namespace demo\n";
        return text;
    }
};

TEST_F(WindowEditorTest, QuittingWithUnsavedEditsAsksAndDecliningKeepsEverything) {
    ui::MainFrame* frame = OpenWindow();
    Command(frame, wxID_NEW);
    ui::CodeViewer* editor = frame->CurrentEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(frame->Tabs()->IsShown());
    editor->editor->AddText("draft");
    {
        // Cancel must stop the close: Close returns false, and the checks below show the tab, its
        // text and its modified state untouched.
        ModalAnswerer answer([](wxDialog*) { return wxID_CANCEL; });
        EXPECT_FALSE(frame->Close());
        EXPECT_EQ(answer.Titles(), std::vector<wxString>{"Unsaved changes"});
    }
    // Gives a wrongly queued deletion time to happen. The window is then looked up by address in
    // the list of top-level windows before anything is called on it.
    PumpEvents(100ms);
    // The window stays (the notification center's own windows may be there too).
    ASSERT_NE(wxTopLevelWindows.Find(frame), nullptr);
    EXPECT_FALSE(frame->IsBeingDeleted());
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
    EXPECT_EQ(editor->editor->GetText(), "draft");
    EXPECT_TRUE(editor->IsModified());
    {
        ModalAnswerer answer([](wxDialog*) { return wxID_NO; });  // Discard
        EXPECT_TRUE(frame->Close());
    }
}

TEST_F(WindowEditorTest, FileAndEditCommandsReachTheEditor) {
    const std::string path = project_ + "/notes.txt";
    testsupport::WriteFile(path, "first\n");
    ui::MainFrame* frame = OpenWindow();
    ui::TerminalTabs* tabs = frame->Tabs();

    // Find with no editor opens an empty one with its find bar.
    Command(frame, wxID_FIND);
    ui::CodeViewer* untitled = frame->CurrentEditor();
    ASSERT_NE(untitled, nullptr);
    EXPECT_TRUE(untitled->IsFindBarOpen());
    EXPECT_EQ(tabs->TabCount(), 1u);

    // A second tab is opened while the untitled one stays, so the commands below must pick the
    // editor in front and not just the first.
    ui::CodeViewer* notes = tabs->OpenFile(path);
    frame->ShowAgentContent();
    EXPECT_EQ(frame->CurrentEditor(), notes);
    FocusWindow();
    notes->FocusEditor();
    ASSERT_TRUE(PumpUntil([&] { return notes->OwnsEditorFocus(); }, 2s));
    // The caret has to be at the end first, because AddText inserts at the caret. Undo then takes
    // away just "second\n", and Redo brings it back for the selection and the save.
    notes->editor->DocumentEnd();
    notes->editor->AddText("second\n");
    Command(frame, wxID_UNDO);
    EXPECT_EQ(notes->editor->GetText(), "first\n");
    Command(frame, wxID_REDO);
    Command(frame, wxID_SELECTALL);
    EXPECT_EQ(notes->editor->GetSelectedText(), "first\nsecond\n");
    Command(frame, wxID_SAVE);
    EXPECT_EQ(testsupport::ReadFile(path), "first\nsecond\n");
    EXPECT_FALSE(notes->IsModified());

    // With a terminal in front, Save goes to the project's editor instead of a new one.
    frame->OnOpenTerminal();
    ASSERT_NE(tabs->GetCurrentTerminal(), nullptr);
    EXPECT_EQ(frame->CurrentEditor(), nullptr);
    // Counted after the terminal tab was added, so an equal count after Find proves that no new
    // editor was opened and the notes tab was brought back instead.
    const size_t count = tabs->TabCount();
    Command(frame, wxID_FIND);
    EXPECT_EQ(tabs->TabCount(), count);
    EXPECT_EQ(frame->CurrentEditor(), notes);
    EXPECT_TRUE(notes->IsFindBarOpen());
}

TEST_F(WindowEditorTest, OpenFileShowsTheChosenFile) {
    testsupport::WriteFile(project_ + "/one.txt", "1\n");
    ui::MainFrame* frame = OpenWindow();
    {
        ModalAnswerer answer([&](wxDialog* dialog) {
            auto* chooser = dynamic_cast<wxFileDialog*>(dialog);
            EXPECT_NE(chooser, nullptr);
            // Any other dialog is cancelled, so the test fails on the expectation above instead of
            // hanging in a dialog nobody answers.
            if (!chooser) return wxID_CANCEL;
            EXPECT_TRUE(chooser->HasFlag(wxFD_MULTIPLE));
            EXPECT_EQ(chooser->GetMessage(), "Open file");
            chooser->SetDirectory(wxString::FromUTF8(project_));
            chooser->SetFilename("one.txt");
            // Lets the dialog take in the folder and file name before it is closed with OK.
            PumpEvents(300ms);
            return wxID_OK;
        });
        Command(frame, wxID_OPEN);
        // The expectations inside the callback run only if a dialog appears, so its appearance is
        // checked separately.
        EXPECT_GE(answer.Count(), 1);
    }
    ui::CodeViewer* editor = frame->CurrentEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->path, project_ + "/one.txt");
    EXPECT_TRUE(frame->Tabs()->IsShown());
}

TEST_F(WindowEditorTest, SavingAnUntitledDocumentAsksWhereAndTakesItsLanguage) {
    ui::MainFrame* frame = OpenWindow();
    Command(frame, wxID_NEW);
    ui::CodeViewer* editor = frame->CurrentEditor();
    ASSERT_NE(editor, nullptr);
    editor->editor->AddText("#!/usr/bin/env python3\nprint('hi')\n");
    {
        ModalAnswerer answer([&](wxDialog* dialog) {
            auto* chooser = dynamic_cast<wxFileDialog*>(dialog);
            if (!chooser) return wxID_CANCEL;
            EXPECT_EQ(chooser->GetMessage(), "Save as");
            chooser->SetDirectory(wxString::FromUTF8(project_));
            // The name has no extension, so "python" below can't come from it and has to come from
            // the text, which starts with a python3 interpreter line.
            chooser->SetFilename("tool");
            PumpEvents(300ms);
            return wxID_OK;
        });
        Command(frame, wxID_SAVE);
    }
    EXPECT_EQ(testsupport::ReadFile(project_ + "/tool"), "#!/usr/bin/env python3\nprint('hi')\n");
    EXPECT_EQ(editor->path, project_ + "/tool");
    EXPECT_EQ(editor->LanguageId(), "python");
    EXPECT_FALSE(editor->IsModified());
    const auto& tab = frame->Tabs()->Sessions().front();
    // The tab shows only the file name, while the editor's path holds the full one.
    EXPECT_EQ(tab.tab_button->GetLabel(), "tool");
}

TEST_F(WindowEditorTest, AFileRowOfTheTreeOpensInAnEditor) {
    testsupport::WriteFile(project_ + "/src/a.cpp", SampleCpp());
    ui::MainFrame* frame = OpenWindow();
    TreeNode* project = Project(frame);
    frame->GetSidebar()->Navigate(ui::NavKind::ProjectFiles, project);
    TreeNode* file = FindFile(project, "a.cpp");
    ASSERT_NE(file, nullptr);
    // Selecting the row is enough to open the file. No events are pumped before the editor is
    // read, so the opening has to happen within this call.
    frame->GetSidebar()->tree->Select(file);
    ui::CodeViewer* editor = frame->CurrentEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->path, project_ + "/src/a.cpp");
    EXPECT_EQ(editor->LanguageId(), "cpp");
    EXPECT_TRUE(frame->Tabs()->IsShown());
    EXPECT_FALSE(frame->Tutorial()->IsShown());
}

TEST_F(WindowEditorTest, ScreenshotsOfCodeAndMarkdownInDarkAndLatte) {
    testsupport::WriteFile(project_ + "/src/a.cpp", SampleCpp());
    testsupport::WriteFile(project_ + "/README.md",
                           "# Demo project\n\nA *small* sample with **bold** text and `inline code`.\n\n"
                           "## Building\n\n- Configure with `cmake -S . -B build`\n- Build with `ninja`\n\n"
                           "> Quoted note.\n\n```\nninja -C build\n```\n\n[Link](https://example.invalid)\n");
    for (const auto& [theme, name] :
         {std::pair{shared::Theme::Dark(), "dark"}, std::pair{shared::Theme::Latte(), "latte"}}) {
        // Set before the window is opened, so that everything in it is built with this theme.
        // After the last round the theme is still Latte, which TearDown resets.
        shared::currentTheme = theme;
        ui::MainFrame* frame = OpenWindow();
        ui::TerminalTabs* tabs = frame->Tabs();
        ui::CodeViewer* code = tabs->OpenFile(wxString::FromUTF8(project_ + "/src/a.cpp"));
        code->ShowLine(8, 5);
        code->editor->SetSelection(code->editor->GetCurrentPos(), code->editor->GetCurrentPos() + 2);
        tabs->OpenFile(wxString::FromUTF8(project_ + "/README.md"));
        // Each round has a new window, so the tabs follow the opening order: 0 is the C++ file and
        // 1 is the Markdown file.
        tabs->SetSelection(0);
        frame->ShowAgentContent();
        PumpEvents(400ms);
        EXPECT_TRUE(testsupport::gui::SaveScreenshot(
            frame, testsupport::gui::ScreenshotDir() / (std::string("editor_cpp_") + name + ".png")));
        tabs->SetSelection(1);
        PumpEvents(400ms);
        EXPECT_TRUE(testsupport::gui::SaveScreenshot(
            frame, testsupport::gui::ScreenshotDir() / (std::string("editor_markdown_") + name + ".png")));
        // Closes this round's window before the next one opens, so the two themes never share a
        // window.
        frame->Destroy();
        PumpEvents(100ms);
    }
}

TEST_F(WindowEditorTest, ClickingAFileLinkPrintedByAShellOpensTheEditorAtItsLine) {
    testsupport::WriteFile(project_ + "/src/a.cpp", SampleCpp());
    ui::MainFrame* frame = OpenWindow();
    ui::TerminalTabs* tabs = frame->Tabs();
    ui::TerminalPane* pane = tabs->NewTab("build", false, nullptr, std::nullopt);
    frame->ShowAgentContent();
    // The terminal is drawn by a web page that loads in its own time. The process starts only once
    // that page is ready, hence the generous limit.
    ASSERT_TRUE(PumpUntil([&] { return pane->WebView()->IsReady(); }, 20s)) << "renderer page never got ready";
    std::unique_ptr<terminal::application::SshPassword> none;
    // The printed path is relative and the shell runs in the project folder, so the link has to be
    // resolved to the full path checked below. The sleep keeps the shell alive while the text is
    // found and clicked.
    ASSERT_TRUE(pane->StartProcess("/bin/sh", {"-c", "printf 'build failed at src/a.cpp:12\\n'; sleep 60"}, project_,
                                   none, std::string(), nullptr));
    testsupport::gui::ClickDrawnText(pane, "src/a.cpp:12");

    // The click takes effect later, through the event loop, so the editor is waited for instead of
    // read at once.
    ASSERT_TRUE(PumpUntil([&] { return frame->CurrentEditor() != nullptr; }, 5s));
    ui::CodeViewer* editor = frame->CurrentEditor();
    EXPECT_EQ(editor->path, project_ + "/src/a.cpp");
    EXPECT_EQ(editor->editor->GetCurrentLine(), 11);
    EXPECT_TRUE(editor->editor->GetCurLine().Contains("Twice"));
    PumpEvents(300ms);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "editor_from_terminal_link.png");
}

}  // namespace
