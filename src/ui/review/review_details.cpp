/*
 * Fills the inspector from a review and keeps drafts, threads and button states in step with it.
 * LoadSession replaces review_ and calls RefreshFiles, which picks a file through SelectFile,
 * which calls RefreshDetails for that file's threads. The edit handlers run the other way: they
 * change review_, call Persist and refresh the affected controls. UpdateActions derives the
 * enabled states from the current state, so it has to run after the selection, caret, inputs or
 * busy state change. List rows aren't review indexes for files and comments; visibleFiles_ and
 * visibleComments_ translate them.
 */
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/review/review_pane.h"

#include <wx/scrolwin.h>
#include <wx/simplebook.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>

namespace ui {
namespace {

// The byte count is passed along, so a zero byte inside the text doesn't end it early. FromUTF8
// gives an empty string when the bytes aren't valid UTF-8.
wxString Utf8(std::string const& bytes) { return wxString::FromUTF8(bytes.data(), bytes.size()); }

bool StartsWith(std::string const& text, char const* prefix) { return text.rfind(prefix, 0) == 0; }

struct ProviderDefault {
    char const* provider;
    char const* model;
};

// The order must match the provider names BuildInspector puts into providerChoice_, because
// OnProviderChosen uses the chosen row as an index here. Row 2 is DeepSeek in both.
constexpr ProviderDefault kProviderDefaults[] = {
    {"OpenAI", "gpt-4.1"},   {"Anthropic", "claude-sonnet-4-20250514"}, {"DeepSeek", "deepseek-chat"},
    {"MiniMax", "MiniMax-M2"}, {"Ollama", "qwen2.5-coder"},
};

std::string FindingRow(reviews::domain::FocusFinding const& finding) {
    return finding.priority + "  " + finding.path + (finding.old ? " (old):" : ":") + std::to_string(finding.line);
}

}  // namespace

void ReviewPane::LoadSession(reviews::domain::Review review) {
    // Has to run before review_ is replaced: ComposerKey reads the URL, head and path from it, so
    // a later call would file the old text under the new review.
    SaveComposer();
    review_ = std::move(review);
    auto const& r = review_;

    // While this is set OnSummaryEdited returns early, so filling the fields can't be taken for a
    // user's edit and saved.
    loading_ = true;
    urlField_->ChangeValue(Utf8(r.ref.url));
    summaryField_->ChangeValue(Utf8(r.summary));
    int const decision = decisionChoice_->FindString(Utf8(r.decision), true);
    if (decision != wxNOT_FOUND) decisionChoice_->SetSelection(decision);
    loading_ = false;

    descriptionLabel_->SetLabel(
        Utf8(r.title + "  •  " + r.author + "  •  " + r.state + "  •  head " + r.head.substr(0, 12)));

    std::string overview = r.title + "\n" + r.ref.url + "\nAuthor: " + r.author + "\nState: " + r.state +
                           "\nBase: " + r.base + "\nHead: " + r.head + "\nChecks: " + r.checks + "\n\nAI analysis: ";
    overview += r.aiProvider.empty() ? std::string("Not run")
                                     : r.aiProvider + " / " + r.aiModel + "\nAnalyzed head: " + r.aiHead;
    overview += "\n\n" + r.description + "\n\nExisting discussion\n" + r.discussion;
    overviewText_->ChangeValue(Utf8(overview));

    findingsDetail_->ChangeValue(
        r.aiProvider.empty() ? wxString("Select a finding to inspect the full reasoning.")
                             : Utf8("Analysis: " + r.aiProvider + " / " + r.aiModel + "\nHead: " + r.aiHead));

    findingsList_->Clear();
    findingsList_->Show(!r.findings.empty());
    // Rows are added unfiltered and in the order of r.findings, so a row number is also the index
    // that NavigateFinding expects.
    if (!r.findings.empty()) {
        wxArrayString rows;
        for (auto const& finding : r.findings) rows.Add(Utf8(FindingRow(finding)));
        findingsList_->Append(rows);
    }

    // One past the last file means no selection. It makes ComposerKey empty, so the SaveComposer
    // calls made during RefreshFiles store nothing, and it forces RefreshFiles to select the first
    // visible file.
    selectedFile_ = review_.files.size();
    composer_->ChangeValue(wxString());
    RefreshFiles();
    // With no visible file, ClearSelection has already put its explanation into the status line,
    // and that message should stay.
    if (!visibleFiles_.empty()) {
        wxString const status = wxString::FromUTF8(
            wxString::Format("%zu files • %zu focus findings • local draft", r.files.size(), r.findings.size())
                .utf8_str());
        SetStatus(status, true);
    }
    if (r.findings.empty()) {
        findingsDetail_->ChangeValue(
            r.aiProvider.empty()
                ? "Run an analysis to identify critical changes. AI suggestions require human verification."
                : "The completed analysis returned no supported findings. This does not establish that the change is "
                  "safe; review the complete diff and tests.");
    }
    UpdateActions();
    // Showing or hiding the findings list changes the height of its page, so the page is laid out
    // and its scroll range measured again.
    if (wxWindow* page = findingsList_->GetParent()) {
        page->Layout();
        if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(page)) scrolled->FitInside();
    }
    Layout();
}

// Rebuilds the thread list for the selected file and keeps the selected thread if it belongs to
// that file. With comments for files A, B, A and A selected, visibleComments_ becomes {0, 2}, so
// row 1 stands for comment 2.
void ReviewPane::RefreshDetails() {
    // The comment index is remembered, not the row, since rows shift when the list is rebuilt. The
    // size of the list matches no index and so means none.
    std::size_t remembered = review_.comments.size();
    int const row = commentsList_->GetSelection();
    if (row >= 0 && static_cast<std::size_t>(row) < visibleComments_.size()) remembered = visibleComments_[row];

    commentsList_->Clear();
    visibleComments_.clear();
    commentDetail_->ChangeValue("Select a thread to read the full comment.");
    if (selectedFile_ < review_.files.size()) {
        auto const& path = review_.files[selectedFile_].path;
        wxArrayString rows;
        int selectedRow = -1;
        for (std::size_t i = 0; i < review_.comments.size(); ++i) {
            auto const& comment = review_.comments[i];
            if (comment.path != path) continue;
            if (i == remembered) {
                selectedRow = static_cast<int>(rows.size());
                commentDetail_->ChangeValue(Utf8(comment.body));
            }
            visibleComments_.push_back(i);
            rows.Add(wxString::FromUTF8(comment.resolved ? "✓ " : "○ ") + (comment.old ? "old:" : "new:") +
                     wxString::Format("%d ", comment.line) + Utf8(comment.body));
        }
        if (!rows.empty()) commentsList_->Append(rows);
        if (selectedRow >= 0) commentsList_->SetSelection(selectedRow);
    }
    UpdateActions();
}

// Including the head keeps drafts written for different revisions of the same file apart. The
// result is empty when no file is selected, which SaveComposer takes as nothing to save.
std::string ReviewPane::ComposerKey() const {
    if (selectedFile_ >= review_.files.size()) return {};
    return review_.ref.url + "\n" + review_.head + "\n" + review_.files[selectedFile_].path;
}

void ReviewPane::SaveComposer() {
    std::string const key = ComposerKey();
    if (!key.empty()) composerDrafts_[key] = composer_->GetValue();
}

void ReviewPane::OnProviderChosen() {
    int const row = providerChoice_->GetSelection();
    if (row < 0 || row >= static_cast<int>(std::size(kProviderDefaults))) return;
    // A key typed for one provider must not be sent to the next one.
    keyField_->ChangeValue(wxString());
    modelField_->SetValue(kProviderDefaults[row].model);  // its change event updates the actions
}

// Shows the chosen thread in full and moves the diff to its line. If no diff line carries the
// comment's number, the text is shown and the caret stays put.
void ReviewPane::OnCommentSelected() {
    int const row = commentsList_->GetSelection();
    if (selectedFile_ >= review_.files.size() || row < 0 || static_cast<std::size_t>(row) >= visibleComments_.size())
        return;
    UpdateActions();
    auto const& comment = review_.comments[visibleComments_[row]];
    commentDetail_->ChangeValue(Utf8(comment.body));
    auto const& lines = review_.files[selectedFile_].lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if ((comment.old ? lines[i].oldLine : lines[i].newLine) != comment.line) continue;
        int const line = static_cast<int>(i);
        diffView_->GotoLine(line);
        diffView_->SetSelection(diffView_->PositionFromLine(line), diffView_->GetLineEndPosition(line));
        SetStatus(wxString::FromUTF8("Draft thread selected • source line highlighted"), false);
        break;
    }
}

void ReviewPane::ToggleResolved() {
    int const row = commentsList_->GetSelection();
    if (IsBusy() || row < 0 || static_cast<std::size_t>(row) >= visibleComments_.size()) return;
    auto& comment = review_.comments[visibleComments_[row]];
    comment.resolved = !comment.resolved;
    Persist();
    // The thread keeps its index in review_.comments, so RefreshDetails selects it again with its
    // new mark.
    RefreshDetails();
}

void ReviewPane::OnDecisionChosen() {
    if (IsBusy()) return;
    review_.decision = decisionChoice_->GetStringSelection().utf8_str().data();
    Persist();
    UpdateActions();
}

void ReviewPane::OnSummaryEdited() {
    if (loading_ || IsBusy()) return;
    review_.summary = summaryField_->GetValue().utf8_str().data();
    Persist();
}

// The strings compared here must equal the entries BuildInspector adds to decisionChoice_. A
// GitLab review can't be published as "Request changes"; for other hosts that decision passes.
bool ReviewPane::Publishable() const {
    if (review_.decision == "Pending") return false;
    return !(review_.ref.host == reviews::domain::GitLab && review_.decision == "Request changes");
}

// Depends on SelectFile writing one editor line per diff line, so the caret's line indexes
// file.lines directly. Callers should test caretLine, which stays -1 without an anchor. A removed
// line with oldLine 12 returns 12; added and context lines return their new number.
int ReviewPane::LineAnchor(int& caretLine) const {
    caretLine = -1;
    if (selectedFile_ >= review_.files.size()) return 0;
    auto const& file = review_.files[selectedFile_];
    if (file.binary) return 0;
    int const line = diffView_->GetCurrentLine();
    if (line < 0 || static_cast<std::size_t>(line) >= file.lines.size()) return 0;
    auto const& diffLine = file.lines[static_cast<std::size_t>(line)];
    // Lines without a number on either side, which can't hold a comment.
    if (diffLine.oldLine < 1 && diffLine.newLine < 1) return 0;
    caretLine = line;
    return diffLine.kind == '-' ? diffLine.oldLine : diffLine.newLine;
}

void ReviewPane::UpdateActions() {
    // Before the constructor sets this flag, some of the controls used below may still be null.
    if (!constructed_) return;
    bool const idle = !IsBusy();
    bool const hasFiles = !review_.files.empty();
    bool const selected = selectedFile_ < review_.files.size();
    bool const https = StartsWith(review_.ref.url, "https://");
    bool const publishable = Publishable();
    int caretLine = -1;
    int const anchor = LineAnchor(caretLine);
    bool const hasAnchor = caretLine >= 0;
    int const commentRow = commentsList_->GetSelection();

    pullButton_->Enable(idle && !urlField_->GetValue().Strip(wxString::both).empty());
    publishButton_->Enable(idle && https && publishable && hasFiles);
    analyzeButton_->Enable(idle && hasFiles && !modelField_->GetValue().Strip(wxString::both).empty());
    reviewedSwitch_->Enable(idle && selected);
    composer_->Enable(idle && selected);
    addDraftButton_->Enable(idle && hasAnchor && !composer_->GetValue().Strip(wxString::both).empty());
    // Searching doesn't change the review, so it stays available while a job runs.
    bool const canSearch = selected && !searchField_->GetValue().empty();
    previousButton_->Enable(canSearch);
    nextButton_->Enable(canSearch);
    resolveButton_->Enable(idle && commentRow >= 0 && static_cast<std::size_t>(commentRow) < visibleComments_.size());
    summaryField_->Enable(idle && hasFiles);
    decisionChoice_->Enable(idle && hasFiles);
    focusSwitch_->Enable(idle && hasFiles);
    urlField_->Enable(idle);
    providerChoice_->Enable(idle);
    modelField_->Enable(idle);
    keyField_->Enable(idle);
    filterField_->Enable(idle);

    publishButton_->SetToolTip(https && publishable ? "Publish this review after confirmation"
                               : https ? "Choose a supported review decision in Drafts before publishing."
                                       : "Local patches can be exported; pull a remote review to publish.");
    if (!selected) {
        fileHeader_->SetLabel("No file selected");
        fileHeader_->UnsetToolTip();
    } else {
        auto const& file = review_.files[selectedFile_];
        wxString header = Utf8(file.path);
        if (hasAnchor) {
            char const kind = file.lines[static_cast<std::size_t>(caretLine)].kind;
            header += wxString::FromUTF8(kind == '-' ? " • old line " : " • new line ") + wxString::Format("%d", anchor);
        }
        // This runs on each caret update in the diff, so an unchanged label is left alone.
        if (fileHeader_->GetLabel() != header) fileHeader_->SetLabel(header);
        fileHeader_->SetToolTip(header);
    }
    addDraftButton_->SetToolTip(hasAnchor ? "Save a draft on the selected source line"
                                          : "Select a source line in the diff to anchor this draft");
}

void ReviewPane::NavigateFinding(unsigned long index) {
    if (index >= review_.findings.size()) return;
    if (book_ && book_->GetPageCount() > 0) SetInspectorTab(0);
    // SelectFile ignores files that aren't in visibleFiles_, so the path filter must go first.
    // ChangeValue sends no event, hence the explicit RefreshFiles. The focus switch can stay on,
    // because a file with a finding passes it.
    filterField_->ChangeValue(wxString());
    RefreshFiles();
    findingsList_->SetSelection(static_cast<int>(index));
    auto const& finding = review_.findings[index];
    std::string const line = std::to_string(finding.line);
    findingsDetail_->ChangeValue(Utf8(finding.priority + " • " + finding.path + (finding.old ? " (old):" : ":") + line +
                                      "\n\n" + finding.reason + "\n\nAnalysis: " + review_.aiProvider + " / " +
                                      review_.aiModel + "\nHead: " + review_.aiHead));
    std::size_t file = 0;
    while (file < review_.files.size() && review_.files[file].path != finding.path) ++file;
    // The finding names a path outside this review; its details are already on show, but there is
    // no diff to jump to.
    if (file == review_.files.size()) return;
    SelectFile(file);
    auto const& lines = review_.files[file].lines;
    for (std::size_t j = 0; j < lines.size(); ++j) {
        if ((finding.old ? lines[j].oldLine : lines[j].newLine) != finding.line) continue;
        int const target = static_cast<int>(j);
        diffView_->GotoLine(target);
        diffView_->SetSelection(diffView_->PositionFromLine(target), diffView_->GetLineEndPosition(target));
        diffView_->EnsureCaretVisible();
        break;
    }
    SetStatus(Utf8(finding.priority + " • " + finding.path + ":" + line + " • see finding details"), false);
}

}  // namespace ui
