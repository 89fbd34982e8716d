/*
 * A text editing panel around wxStyledTextCtrl that opens, edits, reloads and saves one file at a
 * time. LoadFile and Reload read the bytes from disk, hand the text to SetDocument and then the
 * path to SetFilePath, which picks the language and its colours. disk_bytes_, has_bom_ and
 * disk_time_ describe the file as last read or written; Reload compares against them to notice
 * outside changes, and WriteFile to avoid overwriting them. Whether there are unsaved edits is
 * kept in the control's own save point. UpdateStatus ends these paths by notifying the owner and
 * refreshing the labels. A path that cannot be opened brings up an error view while the previous
 * document stays loaded behind it.
 */
#include "ui/editor/code_viewer.h"

#include <algorithm>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/editor/languages.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"

namespace ui {
namespace {

// Scintilla leaves the indicator numbers below 8 to lexers, so find highlights use 8.
// ConfigureStyles styles it and Escape clears it; both must use the same number.
constexpr int kFindIndicator = 8;
// Margin 0 holds the line numbers and margin 1 is given zero width, so folding takes margin 2.
constexpr int kFoldMargin = 2;
// Put back in front of the text on saving when has_bom_ is set, because the editor text is written
// out without it.
const char kBom[] = "\xEF\xBB\xBF";

wxFont UIFont(int size) { return shared::MakeUIFont(size, wxFONTWEIGHT_NORMAL, false); }

// Makes paths comparable as plain strings, which LoadFile and SaveAs rely on to recognise the open
// file. With /w as the working folder, "src/../a.txt" becomes "/w/a.txt". Letter case and links
// are not resolved.
wxString Normalized(wxString const& p) {
    wxFileName name(p);
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    return name.GetFullPath();
}

wxString NameOf(wxString const& p) { return wxFileName(p).GetFullName(); }

// The folder a file dialog starts in: the document's own (volume included).
wxString FolderOf(wxString const& p) {
    // An empty path, as with an untitled document, leaves the starting folder to the dialog.
    if (p.empty()) return wxString();
    wxFileName name(p);
    // GetPath leaves out the volume by default, so it is put back: "C:\docs\a.txt" gives "C", ":"
    // and "\docs", joined as "C:\docs".
    return name.GetVolume().empty() ? name.GetPath() : name.GetVolume() + wxFileName::GetVolumeSeparator() + name.GetPath();
}

// Angle brackets are left out although BraceMatch can pair them, so a comparison such as a < b is
// not marked as an unmatched brace.
bool IsBrace(int c) { return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}'; }

}  // namespace

ModernButton* CodeViewer::MakeButton(wxWindow* parent, wxString const& label, wxString const& tooltip) {
    auto* button = new ModernButton(parent, label, ModernButton::Style::Subtle, wxID_ANY);
    button->SetFont(UIFont(9));
    button->SetCompact(true);
    if (!tooltip.empty()) button->SetToolTip(tooltip);
    return button;
}

// Builds the header, find bar, editor, error panel and status bar from top to bottom. The editor
// and error panel both take the stretch space, and SetOpenError shows one of them at a time. The
// first SetDocument call runs before the editor events are bound, so filling the empty document
// does not pass through the change handler.
CodeViewer::CodeViewer(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL) {
    const shared::EditorTheme theme = shared::EditorTheme::Current();
    SetMinSize(wxSize(0, 0));
    SetBackgroundColour(theme.background);
    root_ = new wxBoxSizer(wxVERTICAL);

    header_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    header_->SetBackgroundColour(theme.surface);
    header_->SetForegroundColour(theme.text);
    header_->SetFont(UIFont(9));
    auto* headerSizer = new wxBoxSizer(wxVERTICAL);
    // With auto-resize off, a long title is shortened in the middle instead of widening the
    // header.
    title_label_ = new wxStaticText(header_, wxID_ANY, shared::Tr("Untitled"), wxDefaultPosition, wxDefaultSize,
                                    wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE, "code-viewer-title");
    title_label_->SetMinSize(wxSize(0, 32));
    headerSizer->Add(title_label_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    header_buttons_ = new wxBoxSizer(wxHORIZONTAL);
    save_button_ = MakeButton(header_, shared::Tr("Save"), shared::Tr("Save · Ctrl+S"));
    search_button_ = MakeButton(header_, shared::Tr("Search"), shared::Tr("Search · Ctrl+F"));
    header_buttons_->Add(save_button_, 0, 0, 0);
    header_buttons_->Add(search_button_, 0, 0, 0);
    headerSizer->Add(header_buttons_, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    header_->SetSizer(headerSizer);
    root_->Add(header_, 0, wxEXPAND);

    BuildFindBar(root_);

    editor = new wxStyledTextCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                                  shared::Tr("Code editor"));
    // Text is held as UTF-8, so editor positions and lengths are byte offsets, not character
    // counts.
    editor->SetCodePage(wxSTC_CP_UTF8);
    editor->SetTabWidth(4);
    editor->SetIndent(4);
    editor->SetUseTabs(false);
    editor->SetTabIndents(true);
    editor->SetBackSpaceUnIndents(true);
    editor->SetEOLMode(wxSTC_EOL_LF);
    // Starting at one pixel with tracking on lets the horizontal range grow with the widest line
    // shown, instead of beginning with a wide empty area.
    editor->SetScrollWidth(1);
    editor->SetScrollWidthTracking(true);
    editor->SetWrapMode(wxSTC_WRAP_NONE);
    editor->SetMarginType(0, wxSTC_MARGIN_NUMBER);
    editor->SetMarginWidth(1, 0);
    editor->SetMarginType(kFoldMargin, wxSTC_MARGIN_SYMBOL);
    editor->SetMarginMask(kFoldMargin, wxSTC_MASK_FOLDERS);
    editor->SetMarginWidth(kFoldMargin, 14);
    editor->SetMarginSensitive(kFoldMargin, true);
    editor->SetProperty("fold", "1");
    // Click handling is not among these flags, so the margin-click handler below has to toggle
    // folds itself.
    editor->SetAutomaticFold(wxSTC_AUTOMATICFOLD_SHOW | wxSTC_AUTOMATICFOLD_CHANGE);
    editor->SetMarginLeft(12);
    editor->SetMarginRight(12);
    editor->SetIndentationGuides(wxSTC_IV_LOOKBOTH);
    editor->SetCaretWidth(1);
    editor->SetCaretLineVisible(true);
    editor->SetExtraAscent(3);
    editor->SetExtraDescent(3);
    editor->SetLayoutCache(wxSTC_CACHE_PAGE);
    root_->Add(editor, 1, wxEXPAND);

    error_panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL,
                               "file-open-error");
    error_panel_->SetBackgroundColour(theme.background);
    auto* errorSizer = new wxBoxSizer(wxVERTICAL);
    auto* errorText = new wxStaticText(error_panel_, wxID_ANY, shared::Tr("This file could not be opened."));
    errorText->SetForegroundColour(theme.comment);
    errorText->SetFont(UIFont(12));
    errorSizer->AddStretchSpacer();
    errorSizer->Add(errorText, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 12);
    errorSizer->AddStretchSpacer();
    error_panel_->SetSizer(errorSizer);
    error_panel_->Hide();
    root_->Add(error_panel_, 1, wxEXPAND);

    status_panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    status_panel_->SetBackgroundColour(theme.surface);
    status_panel_->SetForegroundColour(theme.text);
    status_panel_->SetFont(UIFont(9));
    status_panel_->SetMinSize(wxSize(0, 28));
    auto* statusSizer = new wxBoxSizer(wxHORIZONTAL);
    status_label_ = new wxStaticText(status_panel_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                     wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE, "code-viewer-status");
    status_label_->SetMinSize(wxSize(0, -1));
    status_label_->SetForegroundColour(theme.comment);
    statusSizer->Add(status_label_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 12);
    status_panel_->SetSizer(statusSizer);
    root_->Add(status_panel_, 0, wxEXPAND);
    SetSizer(root_);

    save_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RequestSave(false); });
    search_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenFindBar(); });

    // The panel's font is also the editor's: this calls the SetFont override, and ConfigureStyles
    // then reads it back with GetFont. The editor must therefore exist by now.
    SetFont(shared::MakeEditorFont(13, wxFONTWEIGHT_NORMAL));
    SetLanguage("plain");
    SetDocument(wxString(), true);

    Bind(wxEVT_CHAR_HOOK, &CodeViewer::OnKeyDown, this);
    // Follows typing, undo and other edits. SetDocument also raises this event, but
    // applying_document_ suppresses the work there, since SetDocument does one update itself once
    // text, line ends and save point agree.
    editor->Bind(wxEVT_STC_CHANGE, [this](wxStyledTextEvent& event) {
        event.Skip();
        if (applying_document_) return;
        UpdateStatus();
        if (IsFindBarOpen()) RecomputeMatches();
    });
    // Caret moves and selection changes arrive here without a text change, so position and brace
    // highlights are refreshed on this event too.
    editor->Bind(wxEVT_STC_UPDATEUI, [this](wxStyledTextEvent& event) {
        event.Skip();
        UpdateStatus();
        UpdateBraces();
    });
    editor->Bind(wxEVT_STC_CHARADDED, &CodeViewer::OnCharacterAdded, this);
    editor->Bind(wxEVT_STC_MARGINCLICK, [this](wxStyledTextEvent& event) {
        if (event.GetMargin() == kFoldMargin) editor->ToggleFold(editor->LineFromPosition(event.GetPosition()));
    });
    reload_timer_.SetOwner(this);
    // Polls for outside changes. A hidden viewer skips its turn and catches up on the first tick
    // after it is shown. While the error view is up nothing is reloaded, because SetDocument would
    // clear the error.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (IsShownOnScreen() && open_error_path.empty()) Reload(false);
    });
    reload_timer_.Start(kReloadIntervalMs);
}

// The callbacks are emptied so that a late UpdateStatus during teardown cannot call into an owner
// that may itself be going away.
CodeViewer::~CodeViewer() {
    reload_timer_.Stop();
    on_changed = nullptr;
    on_open_file = nullptr;
    on_new_document = nullptr;
}

// ---------------------------------------------------------------- documents

bool CodeViewer::LoadFile(wxString const& p) {
    // Returns true when the requested file is the one on show afterwards. The new file is read
    // before the user is asked about unsaved edits, so an unreadable path shows the error without
    // touching the current document or raising a question.
    const wxString fullPath = Normalized(p);
    if (fullPath != path) {
        auto file = ::editor::model::ReadTextFile(fullPath.utf8_string());
        if (!file) {
            SetOpenError(fullPath);
            return false;
        }
        if (!ConfirmDiscard()) return false;
        disk_bytes_ = std::move(file->bytes);
        has_bom_ = file->has_bom;
        disk_time_ = ::editor::model::StampOf(fullPath.utf8_string());
        // Text goes in before the path, because SetFilePath looks at the first line to detect the
        // language.
        SetDocument(wxString::FromUTF8(file->text), true);
        SetFilePath(fullPath);
        return true;
    }
    // The file is already open. Unsaved edits win over the disk and are kept; without edits a
    // forced reload brings the text up to date. Either way an earlier error view is taken down.
    if (IsModified() || Reload(true)) {
        SetOpenError(wxString());
        return true;
    }
    return false;
}

// Brings an unmodified document in line with the disk; true means the two agree. Unsaved edits are
// never replaced, and an untitled document has nothing to reload. With force the file is read even
// if its stamp looks unchanged, and a failed read is shown to the user.
bool CodeViewer::Reload(bool force) {
    if (path.empty() || IsModified()) return false;
    const std::string file = path.utf8_string();
    const auto stamp = ::editor::model::StampOf(file);
    // A file that has vanished keeps its text in the editor during polling. This test also
    // guarantees that stamp is set when the next condition dereferences it.
    if (!force && !stamp) return false;
    // The cheap test for most ticks: same modification time and same size means no read. If the
    // time matches but the size went from 120 to 125 bytes, the file is read again.
    if (!force && disk_time_ && stamp->mtime_ns == disk_time_->mtime_ns && stamp->size == disk_bytes_.size())
        return true;
    auto read = ::editor::model::ReadTextFile(file);
    if (!read) {
        // Polling stays quiet on a failed read, so a file that is locked for a moment does not
        // switch the view to the error panel.
        if (force) SetOpenError(path);
        return false;
    }
    disk_time_ = stamp;
    // A file that was only touched has a new stamp but the same bytes. Then just the stamp is
    // renewed, and undo history, caret and scroll position stay as they are.
    if (read->bytes != disk_bytes_) {
        disk_bytes_ = std::move(read->bytes);
        has_bom_ = read->has_bom;
        SetDocument(wxString::FromUTF8(read->text), false);
        SetFilePath(path);
    }
    return true;
}

// Replaces the whole text and marks it as saved. With reset it is a fresh document: no undo
// history and the caret at the start. Without reset it is a reload that keeps history and view.
// The caller sets disk_bytes_ and the other disk fields itself.
void CodeViewer::SetDocument(wxString const& text, bool reset) {
    SetOpenError(wxString());
    applying_document_ = true;
    if (reset) {
        editor->SetText(text);
    } else {
        // A reload keeps the view and can be undone in one step.
        const int anchor = editor->GetAnchor();
        const int caret = editor->GetCurrentPos();
        const int firstLine = editor->GetFirstVisibleLine();
        editor->BeginUndoAction();
        editor->SetTargetRange(0, editor->GetLength());
        editor->ReplaceTarget(text);
        editor->EndUndoAction();
        const int length = editor->GetLength();
        // The new text may be shorter, so both ends are clamped: a caret at 900 in a text that is
        // now 500 bytes long lands at 500.
        editor->SetSelection(std::min(anchor, length), std::min(caret, length));
        editor->SetFirstVisibleLine(firstLine);
    }
    // Line ends are never converted: the mode only decides what new breaks insert.
    if (text.Contains("\r\n")) editor->SetEOLMode(wxSTC_EOL_CRLF);
    else if (text.Contains("\r")) editor->SetEOLMode(wxSTC_EOL_CR);
    else editor->SetEOLMode(wxSTC_EOL_LF);
    if (reset) {
        // Otherwise undo would step back from the new document into the text of the previous one.
        editor->EmptyUndoBuffer();
        editor->GotoPos(0);
    }
    // Must follow the replacement, which counts as an edit. Undoing a reload then moves away from
    // this point, so the document shows as modified.
    editor->SetSavePoint();
    applying_document_ = false;
    UpdateStatus();
    if (IsFindBarOpen()) RecomputeMatches();
}

void CodeViewer::SetFilePath(wxString const& p) {
    SetOpenError(wxString());
    path = p;
    wxString id = "plain";
    // The first line is passed along with the path, so the editor must already hold the text that
    // belongs to p.
    if (!p.empty()) id = wxString::FromUTF8(editor::DetectLanguage(p, editor->GetLine(0)).id);
    SetLanguage(id);
    UpdateStatus();
}

void CodeViewer::SetLanguage(wxString const& id) {
    const editor::Language& row = editor::FindLanguage(id);
    language_id_ = wxString::FromUTF8(row.id);
    language_label_ = shared::Tr(wxString::FromUTF8(row.label));
    // ConfigureStyles has to come after the language is applied, as it resets every style and then
    // recolours the whole text for the new lexer.
    editor::ApplyLanguage(*editor, row);
    ConfigureStyles();
    if (status_label_) UpdateStatus();
}

// A path switches to the error view, an empty string back to the editor. Only visibility changes:
// path and the text in the control stay, so the earlier document returns intact when the error is
// cleared.
void CodeViewer::SetOpenError(wxString const& p) {
    open_error_path = p;
    const bool error = !p.empty();
    error_panel_->Show(error);
    editor->Show(!error);
    for (wxSizerItem* item : header_buttons_->GetChildren())
        if (wxWindow* w = item->GetWindow()) w->Show(!error);
    status_panel_->Show(!error);
    if (error && find_bar_) find_bar_->Hide();
    UpdateStatus();
    Layout();
}

bool CodeViewer::IsModified() const { return editor->GetModify(); }

void CodeViewer::MarkSaved() {
    editor->SetSavePoint();
    UpdateStatus();
}

// ---------------------------------------------------------------- saving

bool CodeViewer::WriteFile(wxString const& p, bool checkDisk) {
    // Returns false with last_error_ set for a changed or unwritable file; an empty path fails
    // without a message. The disk fields and save point are updated only after a successful write,
    // so a failure leaves the document marked as modified.
    last_error_.clear();
    if (p.empty()) return false;
    const std::string file = p.utf8_string();
    if (checkDisk) {
        // Deleted, unreadable, too large or undecodable counts as changed.
        auto current = ::editor::model::ReadTextFile(file);
        // Whole contents are compared rather than times, so a file rewritten with identical bytes
        // can still be saved over.
        if (!current || current->bytes != disk_bytes_) {
            last_error_ = shared::Tr("This file changed on disk. Save a copy with Save as before reopening it.");
            return false;
        }
    }
    std::string data = has_bom_ ? std::string(kBom) : std::string();
    const wxCharBuffer raw = editor->GetTextRaw();
    data.append(raw.data(), raw.length());
    if (::editor::model::SaveTextFile(file, data) != ::editor::model::SaveResult::Saved) {
        last_error_ = shared::Tr("Could not save the file. Your edits are still in the editor.");
        return false;
    }
    // These bytes include any byte order mark, matching what the next read is compared with.
    // Without this step the viewer's own save would look like an outside change.
    disk_bytes_ = std::move(data);
    // The name may be new after a save under another name, so the language is detected again here.
    SetFilePath(p);
    disk_time_ = ::editor::model::StampOf(file);
    editor->SetSavePoint();
    UpdateStatus();
    return true;
}

bool CodeViewer::SaveAs(wxString const& p) {
    const wxString fullPath = Normalized(p);
    // The disk check applies only when the target is the open file. disk_bytes_ says nothing about
    // another file, which would nearly always be reported as changed.
    return WriteFile(fullPath, fullPath == path);
}

bool CodeViewer::RequestSave(bool saveAs) {
    SetOpenError(wxString());
    bool saved;
    if (saveAs || path.empty()) {
        wxFileDialog dialog(this, shared::Tr("Save as"), FolderOf(path), path.empty() ? wxString() : NameOf(path),
                            shared::Tr("All files (*.*)|*.*"), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        // Cancelling is not an error: it returns false without a message, and ConfirmDiscard
        // passes that on to stop the action that asked.
        if (dialog.ShowModal() != wxID_OK) return false;
        saved = SaveAs(dialog.GetPath());
    } else {
        saved = WriteFile(path, true);
    }
    if (saved) return true;
    ModalMessageDialog message(this, last_error_, shared::Tr("Cannot save file"), wxOK);
    message.ShowModal();
    return false;
}

// True means the caller may replace the document: nothing was modified, the user chose to discard,
// or the save succeeded. Cancelling, or a save that fails or is cancelled, gives false.
bool CodeViewer::ConfirmDiscard() {
    if (!IsModified()) return true;
    ModalMessageDialog dialog(this, shared::Tr("Save your changes before continuing?"), shared::Tr("Unsaved changes"),
                              wxYES_NO | wxCANCEL);
    dialog.SetYesNoLabels(shared::Tr("Save"), shared::Tr("Discard"));
    const int answer = dialog.ShowModal();
    if (answer == wxID_NO) return true;
    if (answer == wxID_YES) return RequestSave(false);
    return false;
}

bool CodeViewer::NewDocument() {
    // When the owner handles new documents, this viewer keeps its text and asks nothing. The
    // callback is copied first so that it survives if the owner reassigns on_new_document during
    // the call.
    if (on_new_document) {
        auto callback = on_new_document;
        callback();
        return true;
    }
    if (!ConfirmDiscard()) return false;
    disk_bytes_.clear();
    has_bom_ = false;
    disk_time_.reset();
    SetFilePath(wxString());
    SetDocument(wxString(), true);
    FocusEditor();
    return true;
}

void CodeViewer::OpenDocument() {
    wxFileDialog dialog(this, shared::Tr("Open file"), FolderOf(path), wxString(), shared::Tr("All files (*.*)|*.*"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    const wxString chosen = dialog.GetPath();
    if (on_open_file) {
        auto callback = on_open_file;
        callback(chosen);
        return;
    }
    LoadFile(chosen);
    FocusEditor();
}

// ---------------------------------------------------------------- focus and position

void CodeViewer::FocusEditor() {
    // A hidden editor cannot take the focus, so the error panel gets it. Focus stays inside the
    // viewer and its shortcuts keep arriving.
    if (!open_error_path.empty()) error_panel_->SetFocus();
    else editor->SetFocus();
}

bool CodeViewer::OwnsEditorFocus() const { return wxWindow::FindFocus() == editor; }

void CodeViewer::ShowLine(int line, int column) {
    const int lines = editor->GetLineCount();
    const int target = std::clamp(line, 1, std::max(lines, 1)) - 1;
    int position = editor->PositionFromLine(target);
    if (column > 1) position = editor->FindColumn(target, column - 1);
    editor->EnsureVisible(target);
    editor->GotoPos(position);
    // Put the line near the middle instead of at an edge of the view.
    editor->SetFirstVisibleLine(std::max(0, target - editor->LinesOnScreen() / 2));
}

void CodeViewer::GoToLine() {
    ModalNumberDialog dialog(this, shared::Tr("Go to line"), shared::Tr("Line"),
                             editor->GetCurrentLine() + 1, 1, std::max(editor->GetLineCount(), 1));
    if (dialog.ShowModal() != wxID_OK) return;
    // The dialog counts lines from 1 and the control from 0.
    editor->GotoLine(dialog.Number()->Value() - 1);
    FocusEditor();
}

// ---------------------------------------------------------------- status

wxString CodeViewer::StatusText() const { return status_label_ ? status_label_->GetLabel() : wxString(); }
wxString CodeViewer::TitleText() const { return title_label_ ? title_label_->GetLabel() : wxString(); }

// Runs on every caret move and edit as well as after loading and saving, so labels, tooltip and
// margin are written only when their value differs. on_changed is called each time, even with an
// error showing, and an owner must expect calls that bring no change.
void CodeViewer::UpdateStatus() {
    if (!status_label_) return;
    if (on_changed) {
        // The copy keeps the function alive while it runs, even if it replaces or clears
        // on_changed.
        auto callback = on_changed;
        callback();
    }
    if (!open_error_path.empty()) {
        title_label_->SetLabel(NameOf(open_error_path));
        title_label_->SetToolTip(open_error_path);
        return;
    }
    const wxString name = path.empty() ? shared::Tr("Untitled") : NameOf(path);
    const wxString title = IsModified() ? wxString::FromUTF8("●  ") + name : name;
    if (title_label_->GetLabel() != title) title_label_->SetLabel(title);
    const wxString tip = path.empty() ? shared::Tr("Unsaved file") : path;
    if (title_label_->GetToolTipText() != tip) title_label_->SetToolTip(tip);

    const int caret = editor->GetCurrentPos();
    const int line = editor->LineFromPosition(caret);
    const int column = editor->GetColumn(caret);
    wxString eol = " / LF";
    if (editor->GetEOLMode() == wxSTC_EOL_CRLF) eol = " / CRLF";
    else if (editor->GetEOLMode() == wxSTC_EOL_CR) eol = " / CR";
    const wxString status = wxString::Format(shared::Tr("Ln %d, Col %d"), line + 1, column + 1) +
                            wxString::FromUTF8("   ·   ") + language_label_ + wxString::FromUTF8("   ·   UTF-8") + eol;
    if (status_label_->GetLabel() != status) status_label_->SetLabel(status);

    int digits = 0;
    // 1234 lines take four divisions by ten, so four digits. At least three are reserved, so the
    // margin does not shift when a short file grows from 9 to 10 or from 99 to 100 lines.
    for (int n = editor->GetLineCount(); n > 0; n /= 10) ++digits;
    const int width = editor->TextWidth(wxSTC_STYLE_LINENUMBER, wxString('9', std::max(digits, 3))) + 12;
    if (editor->GetMarginWidth(0) != width) editor->SetMarginWidth(0, width);
}

void CodeViewer::UpdateBraces() {
    const int c = editor->GetCurrentPos();
    const int length = editor->GetLength();
    if (c < 0) {
        editor->BraceHighlight(wxSTC_INVALID_POSITION, wxSTC_INVALID_POSITION);
        return;
    }
    // The brace before the caret wins over the one after it.
    int q = c;
    // In "f(x)" with the caret at 4, the character before it is the closing brace at 3, matched
    // with 1. With the caret at 1, "f" is no brace, so the one after the caret at 1 is used and
    // matched with 3.
    if (c >= 1 && c <= length && IsBrace(editor->GetCharAt(c - 1))) q = c - 1;
    if (q < length && IsBrace(editor->GetCharAt(q))) {
        const int partner = editor->BraceMatch(q);
        if (partner == wxSTC_INVALID_POSITION) editor->BraceBadLight(q);
        else editor->BraceHighlight(q, partner);
        return;
    }
    // Removes the old highlight once the caret has left a brace.
    editor->BraceHighlight(wxSTC_INVALID_POSITION, wxSTC_INVALID_POSITION);
}

// ---------------------------------------------------------------- looks

void CodeViewer::ConfigureStyles() {
    if (!editor) return;
    const shared::EditorTheme theme = shared::EditorTheme::Current();
    editor->StyleResetDefault();
    editor->StyleSetFont(wxSTC_STYLE_DEFAULT, GetFont());
    editor->StyleSetBackground(wxSTC_STYLE_DEFAULT, theme.background);
    editor->StyleSetForeground(wxSTC_STYLE_DEFAULT, theme.text);
    // Copies the default style over all others, so font and base colours must be set before it and
    // every special style after it.
    editor->StyleClearAll();
    editor->StyleSetForeground(wxSTC_STYLE_LINENUMBER, theme.comment);
    editor->StyleSetBackground(wxSTC_STYLE_LINENUMBER, theme.background);
    editor->StyleSetForeground(wxSTC_STYLE_INDENTGUIDE, theme.guide);
    editor->StyleSetForeground(wxSTC_STYLE_BRACELIGHT, theme.type);
    editor->StyleSetBackground(wxSTC_STYLE_BRACELIGHT, theme.selection);
    editor->StyleSetForeground(wxSTC_STYLE_BRACEBAD, theme.error);
    editor->SetSelBackground(true, theme.selection);
    editor->SetSelForeground(true, theme.text);
    editor->SetCaretForeground(theme.text);
    editor->SetCaretLineBackground(theme.currentLine);
    editor->SetFoldMarginColour(true, theme.background);
    editor->SetFoldMarginHiColour(true, theme.background);
    // Blanks all seven fold markers first, so that only the plus and minus set below are drawn and
    // no connecting lines appear.
    for (int marker = wxSTC_MARKNUM_FOLDEREND; marker <= wxSTC_MARKNUM_FOLDEROPEN; ++marker)
        editor->MarkerDefine(marker, wxSTC_MARK_EMPTY, theme.comment, theme.background);
    editor->MarkerDefine(wxSTC_MARKNUM_FOLDER, wxSTC_MARK_PLUS, theme.comment, theme.background);
    editor->MarkerDefine(wxSTC_MARKNUM_FOLDEROPEN, wxSTC_MARK_MINUS, theme.comment, theme.background);
    editor->IndicatorSetStyle(kFindIndicator, wxSTC_INDIC_ROUNDBOX);
    editor->IndicatorSetForeground(kFindIndicator, theme.number);
    editor->IndicatorSetAlpha(kFindIndicator, 45);
    editor->IndicatorSetOutlineAlpha(kFindIndicator, 100);
    // Token colours come after the reset above, which would wipe them; the whole text is then
    // restyled.
    editor::ApplySyntaxColors(*editor);
    editor->Colourise(0, -1);
}

void CodeViewer::RefreshTheme() {
    const shared::EditorTheme theme = shared::EditorTheme::Current();
    SetBackgroundColour(theme.background);
    // Held in a std::function so that it can call itself for nested children. The editor is
    // skipped because its colours come from ConfigureStyles.
    std::function<void(wxWindow*)> paint = [&](wxWindow* window) {
        for (wxWindow* child : window->GetChildren()) {
            if (child == editor) continue;
            const bool text = dynamic_cast<wxTextCtrl*>(child) != nullptr;
            child->SetBackgroundColour(text ? theme.background : theme.surface);
            child->SetForegroundColour(child == status_label_ || child == match_count_ ? theme.comment : theme.text);
            child->Refresh();
            paint(child);
        }
    };
    paint(this);
    ConfigureStyles();
    Refresh();
}

bool CodeViewer::SetFont(wxFont const& font) {
    const bool changed = wxWindow::SetFont(font);
    if (editor) ConfigureStyles();
    return changed;
}

// ---------------------------------------------------------------- keys

void CodeViewer::OnKeyDown(wxKeyEvent& event) {
    // A char hook on the panel sees keys before the focused child does. Every key not used here
    // must be skipped on, or typing would never reach the editor or the find field.
    const int key = event.GetKeyCode();
    // Ctrl is the command modifier here; with Alt it is another shortcut.
    const bool command = event.ControlDown() && !event.AltDown();
    const bool shift = event.ShiftDown();
    if (key == WXK_F3) {
        FindNext(shift);
        return;
    }
    if (key == WXK_ESCAPE) {
        if (!IsFindBarOpen()) {
            // With no find bar to close, Escape is left to whoever else handles it, such as a
            // surrounding window.
            event.Skip();
            return;
        }
        find_bar_->Hide();
        // Clears the match highlights along with the bar; they would otherwise stay in the text.
        editor->SetIndicatorCurrent(kFindIndicator);
        editor->IndicatorClearRange(0, editor->GetLength());
        Layout();
        FocusEditor();
        return;
    }
    if (command) {
        switch (key) {
            case 'F': OpenFindBar(); return;
            case 'G':
                // The key is consumed even in the error view, where there is no visible text to
                // move in.
                if (open_error_path.empty()) GoToLine();
                return;
            case 'N':
                // Plain Ctrl+N is not taken here and is passed on below.
                if (shift && !event.MetaDown()) {
                    NewDocument();
                    return;
                }
                break;
            case 'O': OpenDocument(); return;
            case 'S': RequestSave(shift); return;
            default: break;
        }
    }
    event.Skip();
}

// Gives a new line the indentation of the one above, plus four after an opening brace or, in
// Python, a colon. After "    if (x) {" the next line starts at column 8.
void CodeViewer::OnCharacterAdded(wxStyledTextEvent& event) {
    event.Skip();
    const int added = event.GetKey();
    // In CRLF mode a break ends with '\n', so reacting to '\r' as well would indent twice. Only in
    // CR mode does '\r' stand alone.
    const bool lineBreak = added == '\n' || (added == '\r' && editor->GetEOLMode() == wxSTC_EOL_CR);
    const int line = editor->GetCurrentLine();
    if (!lineBreak || line <= 0) return;
    wxString previous = editor->GetLine(line - 1);
    // Drops the line break and trailing blanks, so that "{  " still counts as ending with a brace.
    previous.Trim(true);
    int indentation = editor->GetLineIndentation(line - 1);
    if (previous.EndsWith("{") || (editor->GetLexer() == wxSTC_LEX_PYTHON && previous.EndsWith(":")))
        indentation += 4;
    editor->SetLineIndentation(line, indentation);
    // Changing the indentation does not by itself put the caret behind it, so it is moved to the
    // first text column.
    editor->GotoPos(editor->GetLineIndentPosition(line));
}

}  // namespace ui
