/*
 * Carries out the review pane's actions: importing a patch or coverage, adding a comment and
 * exporting Markdown. They share `review_` and `selectedFile_`; the imports and AddComment change
 * the review and then call Persist to store it as a draft. ImportPatch builds its review aside and
 * hands it to LoadSession only after parsing and draft restoring have succeeded. Read, parse, save
 * and write failures are reported through SetStatus.
 */
#include "reviews/application/city_hash.h"
#include "reviews/application/review_service.h"
#include "reviews/model/review_store.h"
#include "ui/review/review_pane.h"

#include <wx/filename.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>

#include <cstdio>

namespace ui {
namespace {

// 20 * 1024 * 1024 bytes; the "20 MB" in the TooLarge message has to change with it.
constexpr std::size_t kImportLimit = 20971520;

// The whole file, or the message that says why not.
bool ReadImport(wxString const& path, std::string& bytes, wxString& error) {
    using reviews::application::ImportRead;
    // `error` is set only when false is returned. Incomplete leaves the switch for the shared
    // ending below.
    switch (reviews::application::ReadImportFile(path.fn_str().data(), kImportLimit, bytes)) {
        case ImportRead::Ok:
            return true;
        case ImportRead::Unreadable:
            error = "Unable to read the selected file.";
            return false;
        case ImportRead::TooLarge:
            error = "Selected file exceeds the 20 MB review import limit.";
            return false;
        case ImportRead::Incomplete:
            break;
    }
    error = "The selected file could not be read completely.";
    return false;
}

// The length is passed along so that a zero byte inside the text does not cut it short.
wxString Utf8(std::string const& bytes) { return wxString::FromUTF8(bytes.data(), bytes.size()); }

}  // namespace

bool ReviewPane::Persist() {
    // Nothing loaded counts as success, which lets ImportPatch go ahead in an empty pane.
    if (review_.files.empty()) return true;
    std::string error;
    if (!reviews::model::SaveReview(review_, draftsDirectory_.fn_str().data(), error)) {
        SetStatus("Draft save failed: " + Utf8(error), true);
        return false;
    }
    return true;
}

void ReviewPane::ImportPatch() {
    // The current review is saved before another can replace it; if that fails, the import stops
    // and the review stays loaded.
    if (IsBusy() || !Persist()) return;
    wxString const path = ChooseFile("patch");
    if (path.empty()) return;
    std::string text;
    wxString readError;
    if (!ReadImport(path, text, readError)) {
        SetStatus(readError, true);
        return;
    }
    auto files = reviews::application::ParseUnifiedDiff(text);
    if (files.empty()) {
        SetStatus("No supported file changes were found in this patch.", true);
        return;
    }
    reviews::domain::Review review;
    review.files = std::move(files);
    review.title = wxFileName(path).GetFullName().utf8_str().data();
    review.state = "Local patch";
    review.ref.url = "file://" + std::string(path.fn_str().data());
    // A local patch has no commit, so a hash of its text stands as the head: the same text gives
    // the same value again. Must come before `text` is moved away below.
    review.head = std::to_string(reviews::application::CityHash64(text));
    review.diff = std::move(text);
    std::string error;
    // Returning on failure skips the Persist below, which would otherwise save this review without
    // the draft's contents.
    if (!reviews::model::RestoreDraft(review, draftsDirectory_.fn_str().data(), error)) {
        SetStatus("Saved draft could not be restored; existing draft preserved. " + Utf8(error), true);
        return;
    }
    LoadSession(std::move(review));
    Persist();
}

void ReviewPane::ImportCoverage() {
    if (review_.files.empty()) {
        SetStatus("Load a review before importing coverage.", true);
        return;
    }
    if (IsBusy()) return;
    wxString const path = ChooseFile("coverage");
    if (path.empty()) return;
    std::string text;
    wxString readError;
    if (!ReadImport(path, text, readError)) {
        SetStatus(readError, true);
        return;
    }
    std::string error;
    if (!reviews::application::ApplyLcov(review_, text, error)) {
        SetStatus(Utf8(error), true);
        return;
    }
    RefreshFiles();
    SelectFile(selectedFile_);
    // The success message is shown only after a successful save, or it would replace Persist's
    // error.
    if (Persist())
        SetStatus("LCOV imported. Coverage is supplied by this file; confirm it matches the reviewed head revision.",
                  true);
}

void ReviewPane::AddComment() {
    // Also covers an empty review, where index 0 is not below a size of 0.
    if (IsBusy() || selectedFile_ >= review_.files.size()) return;
    wxString const body = composer_->GetValue();
    // Strip returns a copy: the test ignores outer white space, but the comment keeps it.
    if (body.Strip(wxString::both).empty()) return;
    auto const& file = review_.files[selectedFile_];
    int const line = diffView_->GetCurrentLine();
    // The view's line number serves directly as an index into `file.lines`, so the view must show
    // one row per entry; a row past the end is refused.
    if (line < 0 || static_cast<std::size_t>(line) >= file.lines.size()) return;
    auto const& diffLine = file.lines[static_cast<std::size_t>(line)];
    // A removed line exists only in the old file: '-' with oldLine 14 anchors at 14 with `old`
    // set. Other lines use their new number, and a value below 1 means there is no source line to
    // anchor to.
    int const anchor = diffLine.kind == '-' ? diffLine.oldLine : diffLine.newLine;
    if (anchor < 1) {
        SetStatus("Select a source line, rather than a hunk header, to anchor the comment.", true);
        return;
    }
    reviews::domain::ReviewComment comment;
    comment.path = file.path;
    comment.body = body.utf8_str().data();
    comment.line = anchor;
    comment.old = diffLine.kind == '-';
    comment.resolved = false;
    review_.comments.push_back(std::move(comment));
    composer_->Clear();
    // If this fails, the comment stays in the loaded review and the status shows the error.
    Persist();
    RefreshDetails();
}

void ReviewPane::Export() {
    if (review_.files.empty()) {
        SetStatus("Load a review before exporting.", true);
        return;
    }
    wxString const path = ChooseFile("export");
    if (path.empty()) return;
    std::string const document = reviews::application::ExportMarkdown(review_);
    bool written = false;
    if (std::FILE* file = std::fopen(path.fn_str(), "wb")) {
        bool const wrote = std::fwrite(document.data(), 1, document.size(), file) == document.size();
        // fclose comes first in the expression so the file is closed even after a short write. Its
        // result counts too, as buffered data may only fail to reach the disk at that point.
        written = std::fclose(file) == 0 && wrote;
    }
    SetStatus(written ? "Exported local review. No comments or decisions were published remotely."
                      : "Unable to write the review export.",
              true);
}

}  // namespace ui
