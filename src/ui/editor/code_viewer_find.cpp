/*
 * Builds the find and replace bar and runs its searches on the styled text control.
 * RecomputeMatches is the centre: it pushes the search options into the control, fills matches_
 * and the highlights, and writes the count or an error. FindNext and Replace give up when matches_
 * is empty, and otherwise search the control afresh from the selection or from the text's start. A
 * search leaves the control's target range on the match it found, and the replacing code relies on
 * that. Positions are byte offsets into the control's text, so a step over one character goes
 * through PositionAfter or PositionBefore.
 */
#include "ui/editor/code_viewer.h"

#include <algorithm>

#include <wx/kbdstate.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>

#include "editor/domain/find_pattern.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

namespace ui {
namespace {

// Lexers may use the indicator numbers below 8 for themselves; from 8 up they belong to the
// application.
constexpr int kFindIndicator = 8;

// The hint doubles as the window name, so the field can still be identified once typed text hides
// the hint. Without wxTE_PROCESS_ENTER the Enter handlers bound in BuildFindBar would get no
// event.
FormTextCtrl* MakeField(wxWindow* parent, wxString const& hint) {
    auto* field = new FormTextCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition, wxSize(80, -1), wxTE_PROCESS_ENTER);
    StyleInputs(field);
    field->SetHint(hint);
    field->SetName(hint);
    return field;
}

FormCheckBox* MakeOption(wxWindow* parent, wxString const& label, wxString const& name) {
    auto* box = new FormCheckBox(parent, wxID_ANY, label);
    box->SetToolTip(name);
    box->SetName(name);
    return box;
}

}  // namespace

// Adds the bar to `root` hidden. Its handlers use the editor and the three option boxes, so all of
// these must exist before the first event arrives.
void CodeViewer::BuildFindBar(wxBoxSizer* root) {
    const shared::EditorTheme theme = shared::EditorTheme::Current();
    find_bar_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "find-bar");
    find_bar_->SetBackgroundColour(theme.surface);
    find_bar_->SetForegroundColour(theme.text);
    find_bar_->SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* column = new wxBoxSizer(wxVERTICAL);

    auto* findRow = new wxBoxSizer(wxHORIZONTAL);
    find_field_ = MakeField(find_bar_, shared::Tr("Find"));
    findRow->Add(find_field_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    struct Arrow {
        const char* label;
        const char* tip;
        int glyph;
    };
    ModernButton* arrows[3] = {};
    const Arrow kinds[3] = {{"↑", "Previous match", Glyph::ArrowUp},
                            {"↓", "Next match", Glyph::ArrowDown},
                            {"×", "Close find", Glyph::Close}};
    for (int i = 0; i < 3; ++i) {
        const wxString tip = shared::Tr(kinds[i].tip);
        arrows[i] = MakeButton(find_bar_, wxString::FromUTF8(kinds[i].label), tip);
        arrows[i]->SetName(tip);
        arrows[i]->SetIconGlyph(kinds[i].glyph);
        arrows[i]->Refresh();
        findRow->Add(arrows[i], 0, 0, 0);
    }
    column->Add(findRow, 0, wxEXPAND);

    auto* optionRow = new wxBoxSizer(wxHORIZONTAL);
    match_case_ = MakeOption(find_bar_, "Aa", shared::Tr("Match case"));
    whole_word_ = MakeOption(find_bar_, shared::Tr("Word"), shared::Tr("Whole word"));
    regular_expression_ = MakeOption(find_bar_, ".*", shared::Tr("Regular expression"));
    for (FormCheckBox* box : {match_case_, whole_word_, regular_expression_})
        optionRow->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    match_count_ = new wxStaticText(find_bar_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                    wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE, "find-match-count");
    // A zero minimum width lets the label shrink and end in an ellipsis instead of forcing the
    // whole bar wider.
    match_count_->SetMinSize(wxSize(0, -1));
    match_count_->SetForegroundColour(theme.comment);
    optionRow->Add(match_count_, 1, wxALIGN_CENTER_VERTICAL);
    column->Add(optionRow, 0, wxEXPAND | wxTOP | wxBOTTOM, 4);

    auto* replaceRow = new wxBoxSizer(wxHORIZONTAL);
    replace_field_ = MakeField(find_bar_, shared::Tr("Replace"));
    replaceRow->Add(replace_field_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    auto* replaceOne = MakeButton(find_bar_, shared::Tr("Replace"), wxString());
    auto* replaceAll = MakeButton(find_bar_, shared::Tr("All"), shared::Tr("Replace all"));
    replaceAll->SetName(shared::Tr("Replace all"));
    replaceRow->Add(replaceOne, 0, 0, 0);
    replaceRow->Add(replaceAll, 0, 0, 0);
    column->Add(replaceRow, 0, wxEXPAND);

    outer->Add(column, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    find_bar_->SetSizer(outer);
    // Runs after MakeField so that the editor theme's colours replace those StyleInputs may have
    // set.
    for (FormTextCtrl* field : {find_field_, replace_field_}) {
        field->SetBackgroundColour(theme.background);
        field->SetForegroundColour(theme.text);
    }
    root->Add(find_bar_, 0, wxEXPAND);
    find_bar_->Hide();

    for (FormCheckBox* box : {match_case_, whole_word_, regular_expression_})
        box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { RecomputeMatches(); });
    find_field_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { RecomputeMatches(); });
    // A command event carries no modifier keys, so Shift is read from the keyboard: Enter goes
    // forwards, Shift+Enter backwards.
    find_field_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { FindNext(wxGetKeyState(WXK_SHIFT)); });
    replace_field_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Replace(false); });
    arrows[0]->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { FindNext(true); });
    arrows[1]->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { FindNext(false); });
    arrows[2]->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CloseFindBar(); });
    replaceOne->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Replace(false); });
    replaceAll->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Replace(true); });
}

bool CodeViewer::IsFindBarOpen() const { return find_bar_ && find_bar_->IsShown(); }

wxString CodeViewer::MatchCountText() const { return match_count_ ? match_count_->GetLabel() : wxString(); }

// A selection within one line becomes the search text; with none, or one over several lines, the
// field keeps its last text. ChangeValue sends no text event, so the recount below is called by
// hand and runs once. While the error panel replaces the editor the bar stays shut.
void CodeViewer::OpenFindBar() {
    if (!open_error_path.empty()) return;
    const wxString selected = editor->GetSelectedText();
    if (!selected.empty() && !selected.Contains("\n")) find_field_->ChangeValue(selected);
    find_bar_->Show();
    Layout();
    RecomputeMatches();
    find_field_->SetFocus();
    find_field_->SelectAll();
}

void CodeViewer::CloseFindBar() {
    find_bar_->Hide();
    // IndicatorClearRange acts on the current indicator, so it has to be selected first. matches_
    // keeps its entries here; FindNext recounts before it uses them with the bar closed.
    editor->SetIndicatorCurrent(kFindIndicator);
    editor->IndicatorClearRange(0, editor->GetLength());
    Layout();
    FocusEditor();
}

// These flags reach the control in RecomputeMatches, not in the search helpers, so a changed
// option has no effect on FindNext or Replace until a recount has run.
int CodeViewer::SearchFlags() const {
    int flags = 0;
    if (match_case_->IsChecked()) flags |= wxSTC_FIND_MATCHCASE;
    if (whole_word_->IsChecked()) flags |= wxSTC_FIND_WHOLEWORD;
    // The control's own engine, with "(" and ")" as groups.
    if (regular_expression_->IsChecked()) flags |= wxSTC_FIND_REGEXP | wxSTC_FIND_POSIX;
    return flags;
}

// Searches from `from` to the text's end. On success the target range is the match itself, which
// ReplaceTarget and ReplaceTargetRE then overwrite.
CodeViewer::Hit CodeViewer::SearchForward(int from) {
    editor->SetTargetRange(from, editor->GetLength());
    if (editor->SearchInTarget(find_field_->GetValue()) < 0) return Hit{};
    return Hit{editor->GetTargetStart(), editor->GetTargetEnd()};
}

// Used for plain text; FindNext handles backward regular expressions separately. After a hit the
// target runs in normal order again, so start is not after end.
CodeViewer::Hit CodeViewer::SearchBackward(int from) {
    // The control searches backwards when the target's start lies after its end.
    editor->SetTargetRange(from, 0);
    if (editor->SearchInTarget(find_field_->GetValue()) < 0) return Hit{};
    return Hit{editor->GetTargetStart(), editor->GetTargetEnd()};
}

void CodeViewer::RecomputeMatches() {
    // Emptied before the early returns, so an empty or invalid search leaves nothing for FindNext
    // and Replace to act on.
    matches_.clear();
    editor->SetIndicatorCurrent(kFindIndicator);
    editor->IndicatorClearRange(0, editor->GetLength());
    if (find_field_->GetValue().empty()) {
        match_count_->SetLabel(wxString());
        return;
    }
    editor->SetSearchFlags(SearchFlags());
    // Clears an error left by an earlier call, so that the check after the loop reports this
    // search alone.
    editor->SetStatus(0);
    if (regular_expression_->IsChecked() &&
        !::editor::domain::IsValidFindPattern(find_field_->GetValue().utf8_string())) {
        match_count_->SetLabel(shared::Tr("Invalid expression"));
        return;
    }
    const int length = editor->GetLength();
    int pos = 0;
    // `pos` may equal the length, because an empty match can sit at the very end. Searching "$" in
    // "a\nb" finds 1, steps to 2, finds 3, cannot step further and stops with two matches.
    while (pos <= length && matches_.size() < kMaxMatches) {
        const Hit match = SearchForward(pos);
        if (!match) break;
        const int start = match.start, end = match.end;
        // Stored as start and length, not start and end; Replace compares in the same form.
        matches_.emplace_back(start, end - start);
        editor->IndicatorFillRange(start, end - start);
        pos = end;
        // An empty match moves on by one character, and ends at the text's end.
        if (end <= start) pos = editor->PositionAfter(start);
        if (start >= pos) break;
    }
    if (editor->GetStatus() != 0) {
        match_count_->SetLabel(shared::Tr("Invalid expression"));
        return;
    }
    wxString count = shared::TrCount(matches_.size(), "%zu match", "%zu matches");
    // The search stopped at the limit, so there may be more; exactly kMaxMatches matches get the
    // plus as well.
    if (matches_.size() == kMaxMatches) count += "+";
    match_count_->SetLabel(count);
}

// Unfolds the match's line before scrolling, as a line inside a closed fold cannot be scrolled
// into view.
void CodeViewer::SelectMatch(int start, int end) {
    editor->SetSelection(start, end);
    editor->EnsureVisible(editor->LineFromPosition(start));
    editor->EnsureCaretVisible();
}

// Steps from the selection and wraps round at either end. matches_ only tells whether there is
// anything to find; the search itself runs on the control, so it also reaches matches beyond
// kMaxMatches.
void CodeViewer::FindNext(bool backwards) {
    if (!IsFindBarOpen()) {
        if (find_field_->GetValue().empty()) {
            OpenFindBar();
            return;
        }
        find_bar_->Show();
        Layout();
        RecomputeMatches();
    }
    if (matches_.empty()) return;
    const int s = editor->GetSelectionStart();
    const int e = editor->GetSelectionEnd();
    const int length = editor->GetLength();

    if (backwards && regular_expression_->IsChecked()) {
        // Regular expressions are searched forwards only: walk the text and
        // keep the last match before the selection (else the last of all).
        Hit before, last;
        int pos = 0;
        while (pos <= length) {
            const Hit match = SearchForward(pos);
            if (!match) break;
            last = match;
            // Strictly before, so the selected match is not chosen again. With matches at 2, 7 and
            // 12 and the selection at 7, `before` ends as 2; with the selection at 2 it stays
            // empty and `last`, 12, gives the wrap.
            if (match.start < s) before = match;
            pos = match.empty() ? editor->PositionAfter(match.start) : match.end;
            if (match.start >= pos) break;
        }
        const Hit chosen = before ? before : last;
        if (!chosen) return;
        SelectMatch(chosen.start, chosen.end);
        return;
    }

    Hit found = backwards ? SearchBackward(s) : SearchForward(e);
    if (found && found.start == s && s == e && found.empty()) {
        // The same empty match again: step one character on first.
        const int next = backwards ? editor->PositionBefore(s) : editor->PositionAfter(s);
        // At the text's start or end there is no further character, so `next` equals `s`; the
        // empty Hit then leads to the wrapped search below.
        found = next == s ? Hit{} : backwards ? SearchBackward(next) : SearchForward(next);
    }
    if (!found) found = backwards ? SearchBackward(length) : SearchForward(0);
    if (!found) return;
    SelectMatch(found.start, found.end);
}

// Replacing one match takes two steps: unless the selection is exactly a known match, the call
// just selects the next one. Replacing all walks the whole text and is not bound by kMaxMatches.
void CodeViewer::Replace(bool all) {
    if (matches_.empty()) return;
    const wxString replacement = replace_field_->GetValue();
    const bool regex = regular_expression_->IsChecked();
    if (!all) {
        const int s = editor->GetSelectionStart();
        const int e = editor->GetSelectionEnd();
        // A selection from 5 to 8 is looked up as (5, 3).
        if (std::find(matches_.begin(), matches_.end(), std::make_pair(s, e - s)) == matches_.end()) {
            FindNext(false);
            return;
        }
        applying_document_ = true;
        editor->BeginUndoAction();
        editor->SetTargetRange(s, e);
        if (regex) {
            // Searched again inside the selection so that the groups are known.
            if (editor->SearchInTarget(find_field_->GetValue()) >= 0) {
                // Fills group references in the replacement from the search just made, so no other
                // search may come between the two calls.
                editor->ReplaceTargetRE(replacement);
                editor->SetEmptySelection(editor->GetTargetEnd());
            } else {
                // Nothing was replaced; the caret still moves past the selection so that FindNext
                // goes on from there.
                editor->SetEmptySelection(e);
            }
        } else {
            editor->ReplaceTarget(replacement);
            // The caret lands behind the new text, so replacing "a" with "aa" does not go straight
            // on to an "a" it has just inserted.
            editor->SetEmptySelection(editor->GetTargetEnd());
        }
        editor->EndUndoAction();
        applying_document_ = false;
        // The edit shifts later offsets, so matches_ must be rebuilt before FindNext looks at it.
        RecomputeMatches();
        UpdateStatus();
        FindNext(false);
        return;
    }

    applying_document_ = true;
    // Groups the replacements so that one undo takes them all back.
    editor->BeginUndoAction();
    int pos = 0;
    // The length is read on each pass because replacements change it. Replacing "a" with "aa" in
    // "aba" goes on from 2, then from 5, and ends with "aabaa".
    while (pos <= editor->GetLength()) {
        const Hit match = SearchForward(pos);
        if (!match) break;
        const bool empty = match.empty();
        // Has to be worked out before the replacement moves the text's end. Without the break it
        // leads to, "$" would match again at each new end and the loop would not finish.
        const bool emptyAtEnd = empty && match.end == editor->GetLength();
        if (regex) editor->ReplaceTargetRE(replacement);
        else editor->ReplaceTarget(replacement);
        pos = editor->GetTargetEnd();
        // Steps over one character so that the same empty place is not matched twice. Replacing
        // "$" with ";" in "a\nb" continues behind the line break and gives "a;\nb;".
        if (empty) pos = editor->PositionAfter(pos);
        if (emptyAtEnd) break;
    }
    editor->EndUndoAction();
    applying_document_ = false;
    RecomputeMatches();
    UpdateStatus();
}

}  // namespace ui
