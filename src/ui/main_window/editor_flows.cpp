/*
 * Routes window command ids to the tab set's current code editor. Document commands may first call
 * ShowMain and open an empty editor tab, and they bring the agent content forward. Edit commands
 * open nothing: their return value tells the caller whether the id was handled or must be passed
 * on.
 */
#include <wx/stc/stc.h>

#include "projects/model/tree_node.h"
#include "ui/editor/code_viewer.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal/terminal_tabs.h"

// The window's document and editor commands: new, open, save and find go
// to the code editor tabs; edit commands go to the editor that has the
// keyboard focus, else on to the focused control.

namespace ui {

// Null while codeEditorShown_ is false, even if a tab holds an editor. RunEditorCommand asks tabs_
// directly, so that flag does not hold it back.
CodeViewer* MainFrame::CurrentEditor() const {
    return codeEditorShown_ && tabs_ ? tabs_->GetCurrentEditor() : nullptr;
}

void MainFrame::ShowCodeEditor() {
    if (!tabs_) return;
    // An empty document is opened only when there is no current editor and SelectEditor finds none
    // to switch to.
    if (!tabs_->GetCurrentEditor() && !tabs_->SelectEditor()) tabs_->OpenFile(wxString());
    ShowAgentContent();
    if (CodeViewer* editor = CurrentEditor()) editor->FocusEditor();
}

void MainFrame::RunDocumentCommand(int id) {
    if (!tabs_) ShowMain();
    if (!tabs_) return;
    if (id == wxID_OPEN) {
        tabs_->OpenDocument();
        if (tabs_->GetCurrentPage()) ShowAgentContent();
        return;
    }
    if (id == wxID_NEW) {
        tabs_->OpenFile(wxString());
        ShowAgentContent();
        return;
    }
    ShowCodeEditor();
    CodeViewer* editor = CurrentEditor();
    if (!editor) return;
    if (id == wxID_FIND) editor->OpenFindBar();
    else if (id == wxID_SAVE || id == wxID_SAVEAS) editor->RequestSave(id == wxID_SAVEAS);
}

bool MainFrame::RunEditorCommand(int id) {
    CodeViewer* viewer = tabs_ ? tabs_->GetCurrentEditor() : nullptr;
    if (!viewer || !viewer->OwnsEditorFocus()) return false;
    wxStyledTextCtrl* text = viewer->editor;
    switch (id) {
        case wxID_UNDO: text->Undo(); return true;
        case wxID_REDO: text->Redo(); return true;
        case wxID_CUT: text->Cut(); return true;
        case wxID_COPY: text->Copy(); return true;
        case wxID_PASTE: text->Paste(); return true;
        case wxID_SELECTALL: text->SelectAll(); return true;
        default: return false;
    }
}

bool MainFrame::OpenFileNode(projects::model::TreeNode* node) {
    if (!node || node->kind != projects::model::ItemKind::File) return false;
    // A file node counts as handled even with an empty path or a failed open; only a successful
    // open changes the view.
    if (!node->path.empty() && tabs_ && tabs_->OpenFile(wxString::FromUTF8(node->path))) ShowAgentContent();
    return true;
}

}  // namespace ui
