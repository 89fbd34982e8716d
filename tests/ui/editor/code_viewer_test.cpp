/*
 * Drives one code viewer over real files in a temporary folder, comparing the text in the editor
 * with the bytes on disk. A typical test loads a file, types or changes the file from outside,
 * pumps events so that the reload timer can fire, and then looks at text, state and file. Together
 * the tests hold the viewer to one rule: neither unsaved edits nor somebody else's change on disk
 * may be lost silently. An action that opens a modal dialog needs its answerer in place
 * beforehand, because the call does not return until the dialog is answered.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <wx/stattext.h>

#include "support/gui/gui_test.h"
#include "ui/form_controls.h"
#include "ui/editor/languages.h"
#include "viewer_fixture.h"

namespace ui::testing {
namespace {

using testsupport::gui::ModalAnswerer;

// Languages are recognised by extension, by whole name ("Makefile", "Cargo.lock", "tsconfig.json")
// or, for "run", by the first line. Style numbers have meaning only within a lexer, so each row
// names the one that should carry the keyword colour: Dart uses the C++ lexer and shares its 5,
// while PHP inside the HTML lexer has 121.
TEST_F(ViewerTest, EachLanguageFamilyGetsItsLexerAndColours) {
    const shared::EditorTheme theme = shared::EditorTheme::Current();
    struct Case {
        const char* name;
        const char* content;
        const char* id;
        int lexer;
        int keywordStyle;  // a style the theme's keyword colour is given to
    } cases[] = {
        {"a.cpp", "int main() {}\n", "cpp", wxSTC_LEX_CPP, 5},
        {"a.py", "def f():\n    pass\n", "python", wxSTC_LEX_PYTHON, 5},
        {"a.md", "# Title\n", "markdown", wxSTC_LEX_MARKDOWN, 6},
        {"a.json", "{\"a\": true}\n", "json", wxSTC_LEX_JSON, 11},
        {"tsconfig.json", "{}\n", "jsonc", wxSTC_LEX_JSON, 11},
        {"Cargo.lock", "a = 1\n", "toml", wxSTC_LEX_PROPERTIES, 2},
        {"main.dart", "void main() {}\n", "dart", wxSTC_LEX_CPP, 5},
        {"Makefile", "all:\n\techo\n", "makefile", wxSTC_LEX_MAKEFILE, 2},
        {"run", "#!/bin/sh\necho hi\n", "shell", wxSTC_LEX_BASH, 4},
        {"page.html", "<p>x</p>\n", "html", wxSTC_LEX_HTML, 1},
        {"x.php", "<?php echo 1; ?>\n", "php", wxSTC_LEX_HTML, 121},
        {"s.css", "a { color: red; }\n", "css", wxSTC_LEX_CSS, 1},
        {"c.yaml", "a: true\n", "yaml", wxSTC_LEX_YAML, 3},
        {"m.rs", "fn main() {}\n", "rust", wxSTC_LEX_RUST, 6},
        {"q.sql", "select 1;\n", "sql", wxSTC_LEX_SQL, 5},
        {"CMakeLists.txt", "project(x)\n", "cmake", wxSTC_LEX_CMAKE, 5},
        {"s.ps1", "param()\n", "powershell", wxSTC_LEX_POWERSHELL, 8},
        {"a.lua", "local x\n", "lua", wxSTC_LEX_LUA, 5},
        {"a.rb", "def x; end\n", "ruby", wxSTC_LEX_RUBY, 5},
        {"a.pl", "my $x;\n", "perl", wxSTC_LEX_PERL, 5},
        {"a.r", "x <- 1\n", "r", wxSTC_LEX_R, 2},
        {".env.local", "A=1\n", "ini", wxSTC_LEX_PROPERTIES, 2},
        {"a.xml", "<a/>\n", "xml", wxSTC_LEX_XML, 1},
    };
    // The same viewer takes all the files in turn, so a style or lexer left over from the row
    // before would show up here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(viewer_->LoadFile(File(c.name, c.content)));
        EXPECT_EQ(viewer_->LanguageId(), c.id);
        EXPECT_EQ(viewer_->editor->GetLexer(), c.lexer);
        EXPECT_EQ(viewer_->editor->StyleGetForeground(c.keywordStyle), theme.keyword);
        // Margin 2 is the fold margin; it has this width for the listed languages and none for
        // plain text.
        EXPECT_EQ(viewer_->editor->GetMarginWidth(2), 14);
    }
    // Keywords of the language are set, and only the ones that apply.
    ASSERT_TRUE(viewer_->LoadFile(File("k.cpp", "x\n")));
    EXPECT_EQ(viewer_->editor->GetPropertyInt("lexer.cpp.backquoted.strings"), 0);
    // In Go, backquotes delimit raw strings, so the property that is off for C++ must be turned on
    // although both use the same lexer.
    viewer_->SetLanguage("go");
    EXPECT_TRUE(viewer_->editor->GetUseTabs());
    EXPECT_EQ(viewer_->editor->GetPropertyInt("lexer.cpp.backquoted.strings"), 1);
    viewer_->SetLanguage("python");
    EXPECT_FALSE(viewer_->editor->GetUseTabs());
    viewer_->SetLanguage("jsonc");
    EXPECT_EQ(viewer_->editor->GetPropertyInt("lexer.json.allow.comments"), 1);
    // The property stays with the editor until it is written again, so going back to strict JSON
    // has to reset it to 0.
    viewer_->SetLanguage("json");
    EXPECT_EQ(viewer_->editor->GetPropertyInt("lexer.json.allow.comments"), 0);
    // Plain text: no fold margin, default colours, and an unknown id is plain.
    viewer_->SetLanguage("no such language");
    EXPECT_EQ(viewer_->LanguageId(), "plain");
    EXPECT_EQ(viewer_->editor->GetMarginWidth(2), 0);
    // Style 5 was the keyword style of C++ and Python above; the text colour here proves that the
    // old colouring has been cleared.
    EXPECT_EQ(viewer_->editor->StyleGetForeground(5), theme.text);
}

TEST_F(ViewerTest, StatusLineTitleAndMargin) {
    EXPECT_EQ(viewer_->StatusText(), wxString::FromUTF8("Ln 1, Col 1   ·   Plain text   ·   UTF-8 / LF"));
    EXPECT_EQ(viewer_->TitleText(), "Untitled");

    struct Case {
        const char* content;
        const char* eol;
    } cases[] = {{"a\nb\r\nc\n", " / CRLF"}, {"a\rb\r", " / CR"}, {"", " / LF"}, {"a\nb\n", " / LF"}};
    // One CRLF among plain line feeds is enough for the file to be shown as CRLF, carriage returns
    // alone give CR, and an empty file falls back to LF.
    for (const Case& c : cases) {
        // The pointer difference is the row's index, so the files are named eol0 to eol3 and each
        // load opens a new path.
        ASSERT_TRUE(viewer_->LoadFile(File(std::string("eol") + std::to_string(&c - cases), c.content)));
        EXPECT_TRUE(viewer_->StatusText().EndsWith(c.eol)) << viewer_->StatusText();
    }

    ASSERT_TRUE(viewer_->LoadFile(File("main.cpp", "int x;\n\tint y;\n")));
    // Places the caret just after the tab. The tab is shown four columns wide and columns count
    // from 1, which gives column 5, not 2.
    viewer_->editor->GotoPos(viewer_->editor->PositionFromLine(1) + 1);
    // The status line follows the caret through editor events, which need a turn of the event
    // loop.
    PumpEvents(50ms);
    EXPECT_EQ(viewer_->StatusText(), wxString::FromUTF8("Ln 2, Col 5   ·   C++   ·   UTF-8 / LF"));
    EXPECT_EQ(viewer_->TitleText(), "main.cpp");
    Type("z");
    EXPECT_EQ(viewer_->TitleText(), wxString::FromUTF8("●  main.cpp"));

    // Three nines of margin until the thousandth line, then one digit more.
    std::string lines;
    for (int i = 0; i < 999; ++i) lines += "x\n";
    // The typed z is still unsaved; writing it first means the next load meets an unmodified
    // document.
    ASSERT_TRUE(viewer_->RequestSave(false));
    // Drops the final newline: 999 of them would already make 1000 lines, because the editor
    // counts the empty line after the last one.
    ASSERT_TRUE(viewer_->LoadFile(File("lines.txt", lines.substr(0, lines.size() - 1))));
    const int three = viewer_->editor->GetMarginWidth(0);
    EXPECT_EQ(three, viewer_->editor->TextWidth(wxSTC_STYLE_LINENUMBER, "999") + 12);
    viewer_->editor->DocumentEnd();
    // Adds the thousandth line, so the margin must widen from three digits to four while typing,
    // without a reload.
    Type("\nx");
    EXPECT_EQ(viewer_->editor->GetLineCount(), 1000);
    EXPECT_EQ(viewer_->editor->GetMarginWidth(0), viewer_->editor->TextWidth(wxSTC_STYLE_LINENUMBER, "9999") + 12);
}

// Loads three bad files over a document with unsaved edits: one with a null byte, one that is not
// valid UTF-8 and one that does not exist. Each must leave path and text alone and only put the
// error panel in front.
TEST_F(ViewerTest, RefusedFilesShowTheErrorAndKeepTheDocument) {
    ASSERT_TRUE(viewer_->LoadFile(File("kept.txt", "kept\n")));
    Type("more ");
    // The length is given because the text would otherwise end at its null byte.
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"nul.txt", std::string("a\0b", 3)},
                                      {"bad.txt", "caf\xE9"}, {"missing.txt", ""}}) {
        SCOPED_TRACE(name);
        std::string path = (dir_ / name).string();
        if (name != "missing.txt") testsupport::WriteFile(path, bytes);
        EXPECT_FALSE(viewer_->LoadFile(path));
        EXPECT_EQ(viewer_->open_error_path, path);
        EXPECT_TRUE(viewer_->ErrorPanel()->IsShown());
        EXPECT_FALSE(viewer_->editor->IsShown());
        // The title names the refused file while the path still names the open document, so code
        // that saves must go by the path.
        EXPECT_EQ(viewer_->TitleText(), wxString(name));
        EXPECT_EQ(viewer_->path, (dir_ / "kept.txt").string());
        // The editor is hidden behind the error, so there is nothing on show to search and the bar
        // must stay closed.
        viewer_->OpenFindBar();
        EXPECT_FALSE(viewer_->IsFindBarOpen());
    }
    testsupport::gui::SaveScreenshot(frame_, testsupport::gui::ScreenshotDir() / "code_viewer_open_error.png");
    // The document behind the error is intact and is what a save writes.
    EXPECT_EQ(Text(), "more kept\n");
    // A successful save also dismisses the error and brings the editor back.
    EXPECT_TRUE(viewer_->RequestSave(false));
    EXPECT_TRUE(viewer_->open_error_path.empty());
    EXPECT_TRUE(viewer_->editor->IsShown());
    EXPECT_EQ(testsupport::ReadFile(dir_ / "kept.txt"), "more kept\n");
}

TEST_F(ViewerTest, ByteOrderMarkAndEmptyFilesRoundTrip) {
    // The file is the three-byte mark and nothing else. It must be remembered apart from the text,
    // so that the document looks empty and saving puts the mark back ahead of the x.
    ASSERT_TRUE(viewer_->LoadFile(File("bom.txt", "\xEF\xBB\xBF")));
    EXPECT_EQ(Text(), "");
    EXPECT_TRUE(viewer_->HasBom());
    Type("x");
    ASSERT_TRUE(viewer_->Save());
    EXPECT_EQ(testsupport::ReadFile(dir_ / "bom.txt"), "\xEF\xBB\xBFx");
    ASSERT_TRUE(viewer_->LoadFile(File("empty.txt", "")));
    // The flag belongs to the file, so loading one without a mark has to clear it.
    EXPECT_FALSE(viewer_->HasBom());
    EXPECT_FALSE(viewer_->IsModified());
}

TEST_F(ViewerTest, ReloadsAnUneditedFileWithinTheInterval) {
    const std::string path = File("live.txt", "one\ntwo\nthree\n");
    ASSERT_TRUE(viewer_->LoadFile(path));
    // Position 5 is the w of "two"; the reload changes that very line, and the caret must still be
    // at 5 afterwards.
    viewer_->editor->GotoPos(5);
    testsupport::WriteFile(path, "one\nTWO!\nthree\nfour\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return Text() == "one\nTWO!\nthree\nfour\n"; }, 4s));
    // The slack of 500 ms covers the polling and the read; more than that would mean a timer tick
    // was missed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CodeViewer::kReloadIntervalMs + 500));
    EXPECT_FALSE(viewer_->IsModified());
    EXPECT_EQ(viewer_->editor->GetCurrentPos(), 5);
    // One undo brings the old text back, as an edit.
    viewer_->editor->Undo();
    EXPECT_EQ(Text(), "one\ntwo\nthree\n");
    EXPECT_TRUE(viewer_->IsModified());

    // Same path again: modified keeps the edits; unmodified re-reads.
    EXPECT_TRUE(viewer_->LoadFile(path));
    EXPECT_EQ(Text(), "one\ntwo\nthree\n");
    // Redo brings back the text the reload had read, and marking it saved makes the document
    // unmodified, which allows the next load to read the file.
    viewer_->editor->Redo();
    viewer_->MarkSaved();
    // No events are pumped between this write and the load, so the new text can only come from
    // LoadFile and not from the timer.
    testsupport::WriteFile(path, "fresh\n");
    EXPECT_TRUE(viewer_->LoadFile(path));
    EXPECT_EQ(Text(), "fresh\n");
}

TEST_F(ViewerTest, NeverOverwritesAFileChangedOnDisk) {
    const std::string path = File("shared.txt", "base\n");
    ASSERT_TRUE(viewer_->LoadFile(path));
    Type("mine ");
    testsupport::WriteFile(path, "theirs\n");
    // Waits for more than one full interval, so the timer has had its chance to replace the edits.
    PumpEvents(std::chrono::milliseconds(CodeViewer::kReloadIntervalMs + 400));
    EXPECT_EQ(Text(), "mine base\n");  // edits are never replaced by a reload

    const wxString changed = "This file changed on disk. Save a copy with Save as before reopening it.";
    EXPECT_FALSE(viewer_->Save());
    EXPECT_EQ(viewer_->LastError(), changed);
    // Naming the same path in SaveAs must not get round the check.
    EXPECT_FALSE(viewer_->SaveAs(path));
    EXPECT_EQ(viewer_->LastError(), changed);
    EXPECT_EQ(testsupport::ReadFile(path), "theirs\n");
    {
        // The save command says why, and keeps everything.
        ModalAnswerer answer([&](wxDialog* dialog) {
            wxString shown;
            // Gathers all the labels of the dialog and removes the line breaks, so the search does
            // not depend on how the message is split or wrapped.
            for (auto* t : testsupport::gui::FindWindowsOfType<wxStaticText>(dialog)) shown += t->GetLabel() + " ";
            shown.Replace("\n", " ");
            EXPECT_TRUE(shown.Contains("This file changed on disk.")) << shown;
            return wxID_OK;
        });
        // Save() only records the error for its caller; RequestSave() also shows it, and still
        // reports failure after the dialog is closed.
        EXPECT_FALSE(viewer_->RequestSave(false));
        EXPECT_EQ(answer.Titles(), std::vector<wxString>{"Cannot save file"});
    }
    EXPECT_TRUE(viewer_->IsModified());
    EXPECT_EQ(Text(), "mine base\n");

    const std::string copy = (dir_ / "copy.txt").string();
    // A new path has no foreign change to protect, so this succeeds and the document moves to the
    // copy, leaving the other file as it was.
    EXPECT_TRUE(viewer_->SaveAs(copy));
    EXPECT_EQ(testsupport::ReadFile(copy), "mine base\n");
    EXPECT_EQ(viewer_->path, copy);
    EXPECT_FALSE(viewer_->IsModified());

    // A deleted file counts as changed too; the timer leaves it alone.
    Type("again ");
    // Removed while the document has unsaved edits, so the text in the editor is the last copy.
    std::filesystem::remove(copy);
    PumpEvents(std::chrono::milliseconds(CodeViewer::kReloadIntervalMs + 300));
    EXPECT_TRUE(viewer_->open_error_path.empty());
    EXPECT_FALSE(viewer_->Save());
    EXPECT_EQ(viewer_->LastError(), changed);
}

// Saves through a symbolic link. Replacing the path with a new file would turn the link into a
// plain file and could lose the permissions, so both are checked as well as the content.
TEST_F(ViewerTest, SavesThroughLinksAndKeepsTheMode) {
    std::filesystem::create_directories(dir_ / "real");
    const std::string target = File("real/notes.md", "# Notes\n");
    ::chmod(target.c_str(), 0640);
    const std::string link = (dir_ / "link.md").string();
    // The link's target is relative to the folder the link is in, not to the working directory of
    // the process.
    std::filesystem::create_symlink("real/notes.md", link);
    ASSERT_TRUE(viewer_->LoadFile(link));
    Type("more\n");
    ASSERT_TRUE(viewer_->Save());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testsupport::ReadFile(target), "more\n# Notes\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask leaves out the file type, so only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(viewer_->TitleText(), "link.md");
    // The document keeps the name the user opened, although the bytes went to the file behind it.
    EXPECT_EQ(viewer_->path, link);
    // The reload timer sees the saved file as unchanged.
    PumpEvents(std::chrono::milliseconds(CodeViewer::kReloadIntervalMs + 300));
    EXPECT_FALSE(viewer_->IsModified());
    EXPECT_EQ(Text(), "more\n# Notes\n");
}

TEST_F(ViewerTest, KeysIndentAndDiscardQuestion) {
    ASSERT_TRUE(viewer_->LoadFile(File("k.cpp", "")));
    viewer_->FocusEditor();
    viewer_->editor->AddText("void f() {");
    viewer_->editor->NewLine();
    // The open brace adds one level of four columns to the unindented first line.
    EXPECT_EQ(viewer_->editor->GetLineIndentation(1), 4);
    viewer_->SetLanguage("python");
    viewer_->editor->AddText("if x:");
    viewer_->editor->NewLine();
    // The "if" line already stands at 4, and its colon adds another level: 4 + 4 = 8.
    EXPECT_EQ(viewer_->editor->GetLineIndentation(2), 8);

    testsupport::gui::SendCharHook(viewer_->editor, 'F', wxMOD_CONTROL);
    EXPECT_TRUE(viewer_->IsFindBarOpen());
    testsupport::gui::SendCharHook(viewer_->editor, WXK_ESCAPE);
    EXPECT_FALSE(viewer_->IsFindBarOpen());

    // Ctrl+Shift+N asks about the edits first; Cancel keeps them.
    {
        ModalAnswerer answer([](wxDialog*) { return wxID_CANCEL; });
        // Sent as a key hook to the editor, so the shortcut takes the same path as a real key
        // press.
        testsupport::gui::SendCharHook(viewer_->editor, 'N', wxMOD_CONTROL | wxMOD_SHIFT);
        EXPECT_EQ(answer.Titles(), std::vector<wxString>{"Unsaved changes"});
    }
    EXPECT_EQ(viewer_->path, (dir_ / "k.cpp").string());
    {
        ModalAnswerer answer([](wxDialog*) { return wxID_NO; });  // Discard
        // Discarding empties the document without saving, which the untouched file on disk
        // confirms below.
        EXPECT_TRUE(viewer_->NewDocument());
    }
    EXPECT_TRUE(viewer_->path.empty());
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(testsupport::ReadFile(dir_ / "k.cpp"), "");

    // Go to line.
    viewer_->SetContent("a\nb\nc\nd\n");
    {
        ModalAnswerer answer([](wxDialog* dialog) {
            // The dialog counts lines from 1 and the editor from 0, so entering 3 must land on
            // line index 2.
            static_cast<ModalNumberDialog*>(dialog)->Number()->SetValue(3);
            return wxID_OK;
        });
        testsupport::gui::SendCharHook(viewer_->editor, 'G', wxMOD_CONTROL);
        EXPECT_EQ(answer.Titles(), std::vector<wxString>{"Go to line"});
    }
    EXPECT_EQ(viewer_->editor->GetCurrentLine(), 2);
}

}  // namespace
}  // namespace ui::testing
