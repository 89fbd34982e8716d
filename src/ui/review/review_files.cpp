/*
 * Builds the file list and its totals, renders the selected file into the diff view, and searches
 * that view. RefreshFiles applies the filters, records the rows in visibleFiles_, and then keeps
 * the selection, moves it with SelectFile or drops it with ClearSelection. SelectFile accepts
 * visible files only, so a changed filter needs RefreshFiles first. Both selection methods call
 * SaveComposer before changing selectedFile_, since the draft's key depends on it. The diff text
 * holds one editor line per diff line, which the line lookups elsewhere in the pane rely on.
 */
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/review/review_pane.h"

#include <wx/filedlg.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ui {
namespace {

wxString Utf8(std::string const& bytes) { return wxString::FromUTF8(bytes.data(), bytes.size()); }

wxString FileRow(reviews::domain::ReviewFile const& file) {
    return wxString::FromUTF8(file.reviewed ? "✓ " : "○ ") + Utf8(file.path);
}

// These numbers are the editor styles that StyleDiffView and RefreshTheme colour; a new one has to
// be added in both.
int StyleOf(char kind) {
    switch (kind) {
        case '+': return 1;
        case '-': return 2;
        case '@': return 3;
        default: return 0;
    }
}

}  // namespace

void ReviewPane::RefreshFiles() {
    filesList_->Clear();
    visibleFiles_.clear();
    std::size_t hit = 0, missed = 0, unknown = 0, reviewed = 0;
    wxString const filter = filterField_->GetValue().Lower();
    bool const focusOnly = focusSwitch_->IsChecked();
    std::size_t const count = review_.files.size();
    wxArrayString rows;
    int selectedRow = -1;
    // The counting comes before the filter tests, so the totals cover the whole review whatever
    // the list shows.
    for (std::size_t i = 0; i < count; ++i) {
        auto const& file = review_.files[i];
        for (auto const& line : file.lines) {
            if (line.kind != '+') continue;
            // For added lines, 1 or more hits means covered, 0 means missed, and a negative count
            // means there is no coverage data.
            if (line.hits >= 1) ++hit;
            else if (line.hits == 0) ++missed;
            else ++unknown;
        }
        if (file.reviewed) ++reviewed;
        if (focusOnly && std::none_of(review_.findings.begin(), review_.findings.end(),
                                      [&](auto const& finding) { return finding.path == file.path; }))
            continue;
        if (!filter.empty() && !Utf8(file.path).Lower().Contains(filter)) continue;
        if (i == selectedFile_) selectedRow = static_cast<int>(rows.size());
        visibleFiles_.push_back(i);
        rows.Add(FileRow(file));
    }
    // One insertion for the whole list: a review may change thousands of files.
    if (!rows.empty()) filesList_->Append(rows);
    if (selectedRow >= 0) filesList_->SetSelection(selectedRow);

    // Whole percent, rounded down: 1 of 3 files gives 33, and 1 of 200 gives 0. An empty review is
    // handled apart to avoid dividing by zero.
    reviewedPercent_ = count == 0 ? 0 : static_cast<int>(reviewed * 100 / count);
    reviewedBar_->Refresh();
    reviewedBar_->SetToolTip(wxString::Format("Reviewed: %zu / %zu files", reviewed, count));
    wxString const coverage = wxString::FromUTF8(
        wxString::Format("Reviewed %zu of %zu files\n\nChanged-line coverage\n%zu hit · %zu missed\n%zu unknown\n\n"
                         "Green hit · Red missed\nNo dot: unknown\nLCOV revision unverified",
                         reviewed, count, hit, missed, unknown)
            .utf8_str());
    coverageLabel_->SetLabel(coverage);
    // RefreshLayout wraps labels from this stored text, so without the update it would bring back
    // the previous figures.
    for (auto& entry : wrappedLabels_)
        if (entry.label == coverageLabel_) entry.text = coverage;

    // A selected file that is still visible takes neither branch, so its diff isn't rebuilt and
    // the caret and scroll position survive.
    if (visibleFiles_.empty()) {
        ClearSelection(count == 0   ? "No review loaded. Pull a review or open a patch."
                       : focusOnly ? "No matching focus files. Run analysis or turn off Focus files only."
                                   : "No files match this path filter. Clear the filter to continue.");
    } else if (std::find(visibleFiles_.begin(), visibleFiles_.end(), selectedFile_) == visibleFiles_.end()) {
        SelectFile(visibleFiles_.front());
    }
    UpdateActions();
    RefreshLayout();
}

// Leaves everything as it is for an index that is out of range or filtered out. RefreshFiles calls
// this, but this never calls RefreshFiles, so the two can't loop.
void ReviewPane::SelectFile(unsigned long index) {
    if (index >= review_.files.size() ||
        std::find(visibleFiles_.begin(), visibleFiles_.end(), index) == visibleFiles_.end())
        return;
    // Must precede the new selectedFile_, or the text would be stored under the file being opened.
    SaveComposer();
    selectedFile_ = index;
    composer_->ChangeValue(composerDrafts_[ComposerKey()]);
    auto const& file = review_.files[index];
    reviewedSwitch_->SetChecked(file.reviewed);
    reviewedSwitch_->Refresh();

    // The editor ignores text changes while it is read-only, so the lock is lifted here and set
    // again once the text is in place.
    diffView_->SetReadOnly(false);
    diffView_->ClearAll();
    diffView_->MarkerDeleteAll(-1);
    diffView_->SetScrollWidth(1);
    std::string text;
    if (file.binary) {
        text = "Binary file: content cannot be rendered as a text diff.\n";
    } else {
        std::size_t size = 0;
        // The two extra bytes are the leading kind character and the line break.
        for (auto const& line : file.lines) size += line.textLength + 2;
        text.reserve(size);
        for (auto const& line : file.lines) {
            if (line.kind != '@') text.push_back(line.kind);
            text += reviews::domain::LineText(review_.diff, line);
            text.push_back('\n');
        }
    }
    diffView_->SetText(Utf8(text));

    int largest = 0;
    for (auto const& line : file.lines) largest = std::max({largest, line.oldLine, line.newLine});
    int digits = static_cast<int>(std::to_string(largest).size());
    // Up to four digits count as four, matching the %4s columns below. Two five-digit numbers and
    // the space between them need 2 * 5 + 1 = 11 characters. The margin is never narrower than 78
    // pixels.
    if (digits < 5) digits = 4;
    int const measured = diffView_->TextWidth(wxSTC_STYLE_LINENUMBER, wxString('9', 2 * digits + 1));
    diffView_->SetMarginWidth(0, measured < 71 ? 78 : measured + 8);

    if (!file.binary) {
        for (std::size_t i = 0; i < file.lines.size(); ++i) {
            auto const& line = file.lines[i];
            int const lineNo = static_cast<int>(i);
            int const start = diffView_->PositionFromLine(lineNo);
            int const length = diffView_->GetLineEndPosition(lineNo) - start;
            diffView_->StartStyling(start);
            diffView_->SetStyling(length, StyleOf(line.kind));
            char numbers[32];
            std::string oldText = line.oldLine ? std::to_string(line.oldLine) : std::string();
            std::string newText = line.newLine ? std::to_string(line.newLine) : std::string();
            std::snprintf(numbers, sizeof numbers, "%4s %4s", oldText.c_str(), newText.c_str());
            diffView_->MarginSetStyle(lineNo, wxSTC_STYLE_LINENUMBER);
            diffView_->MarginSetText(lineNo, numbers);
            // A removed line doesn't exist in the new revision, so it gets no coverage marker. For
            // the rest, 3 hits pick marker 0, 0 hits marker 1 and a negative count marker 2, as
            // defined in StyleDiffView.
            if (line.newLine == 0 || line.kind == '-') continue;
            diffView_->MarkerAdd(lineNo, line.hits >= 1 ? 0 : line.hits == 0 ? 1 : 2);
        }
    }
    diffView_->SetReadOnly(true);
    for (std::size_t row = 0; row < visibleFiles_.size(); ++row) {
        if (visibleFiles_[row] == index) {
            filesList_->SetSelection(static_cast<int>(row));
            break;
        }
    }
    RefreshDetails();
    UpdateActions();
}

// Puts the pane into its state without a file and shows the message in both the diff view and the
// status line. It works with an empty review too, where the index for no selection is 0.
void ReviewPane::ClearSelection(wxString const& message) {
    SaveComposer();
    selectedFile_ = review_.files.size();
    composer_->ChangeValue(wxString());
    reviewedSwitch_->SetChecked(false);
    reviewedSwitch_->Refresh();
    diffView_->SetReadOnly(false);
    diffView_->ClearAll();
    diffView_->MarkerDeleteAll(-1);
    diffView_->MarginTextClearAll();
    diffView_->SetScrollWidth(1);
    diffView_->SetText(message);
    diffView_->SetReadOnly(true);
    commentsList_->Clear();
    visibleComments_.clear();
    commentDetail_->ChangeValue("Select a file and a thread to inspect a draft.");
    statusLabel_->SetLabel(message);
    statusLabel_->SetToolTip(message);
    UpdateActions();
}

// Starts at the edge of the current selection, so repeated calls step from match to match, and
// wraps around once. A backward search passes the higher position first, which makes FindText run
// towards the start.
void ReviewPane::Search(bool forward) {
    wxString const needle = searchField_->GetValue();
    if (needle.empty()) return;
    int const flags = 0;  // plain text, any case
    int const selectionStart = diffView_->GetSelectionStart();
    int const selectionEnd = diffView_->GetSelectionEnd();
    int const end = diffView_->GetTextLength();
    int found = forward ? diffView_->FindText(selectionEnd, end, needle, flags)
                        : diffView_->FindText(selectionStart, 0, needle, flags);
    if (found < 0) {
        found = forward ? diffView_->FindText(0, selectionEnd, needle, flags)
                        : diffView_->FindText(end, selectionStart, needle, flags);
    }
    if (found < 0) {
        SetStatus("No match in the current file diff.", false);
        return;
    }
    // Editor positions count UTF-8 bytes, not characters: a search for "é" has to select 2
    // positions.
    int const length = static_cast<int>(std::strlen(needle.utf8_str()));
    diffView_->SetSelection(found, found + length);
    diffView_->EnsureCaretVisible();
    diffView_->ScrollToLine(std::max(0, diffView_->LineFromPosition(found) - 3));
    diffView_->EnsureVisible(diffView_->LineFromPosition(found));
    SetStatus("Match selected in current diff.", false);
}

void ReviewPane::OnReviewedSwitch() {
    if (IsBusy() || selectedFile_ >= review_.files.size()) return;
    review_.files[selectedFile_].reviewed = reviewedSwitch_->IsChecked();
    Persist();
    // Redraws the file's mark, the totals and the progress bar, which all depend on the reviewed
    // flags.
    RefreshFiles();
}

// Returns an empty string when the dialog is cancelled. A kind other than "export" or "patch" gets
// the LCOV dialog. A chooseFile hook replaces the dialog altogether.
wxString ReviewPane::ChooseFile(std::string const& kind) {
    if (hooks_.chooseFile) return hooks_.chooseFile(kind);
    wxString title, name, wildcard;
    long style = 0;
    if (kind == "export") {
        title = "Export local review";
        name = "review.md";
        wildcard = "Markdown (*.md)|*.md";
        style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    } else if (kind == "patch") {
        title = "Open unified diff";
        wildcard = "Patch files (*.diff;*.patch)|*.diff;*.patch|All files|*";
        style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    } else {
        title = "Import LCOV from the reviewed revision";
        wildcard = "LCOV files (*.info;*.lcov)|*.info;*.lcov|All files|*";
        style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    }
    wxFileDialog dialog(this, title, wxString(), name, wildcard, style);
    if (dialog.ShowModal() != wxID_OK) return wxString();
    return dialog.GetPath();
}

}  // namespace ui
