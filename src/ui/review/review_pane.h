#pragma once

// The code review workspace: changed files on the left, the selected file's
// diff in the middle, an inspector (focus findings, drafts, overview) on the
// right. Its texts are fixed English in every interface language.

#include "reviews/application/http_types.h"
#include "reviews/domain/review.h"

#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class wxMenu;
class wxScrolledWindow;
class wxSimplebook;
class wxStaticText;
class wxStyledTextCtrl;
class wxTextCtrl;

namespace ui {

class FormCheckBox;
class FormChoice;
class ModernButton;

// Replaceable pieces of the pane; an empty member keeps the built-in
// behaviour (none for the transport: a job without one fails).
struct ReviewPaneHooks {
    std::function<reviews::application::HttpResponse(reviews::application::HttpRequest const&)> transport;
    std::function<wxString(std::string const&)> chooseFile;  // "patch", "coverage" or "export"
    std::function<bool(wxString const&)> confirmPublish;
    std::function<void(wxMenu&, wxWindow*)> showMenu;  // the More menu and its button
};

class ReviewPane : public wxPanel {
public:
    // What one background job hands back. Shared by the pane and the worker,
    // so either may go first; the worker writes only under `lock`, `done`
    // last.
    struct WorkResult {
        std::mutex lock;
        bool done = false;
        bool succeeded = false;
        bool restoreDraft = false;  // a pull: restore the saved draft on arrival
        bool published = false;     // publishing: the review on screen stays
        reviews::domain::Review review;
        std::string message;  // UTF-8
    };

    // An empty drafts directory means "<home>/.tamberlode/reviews".
    ReviewPane(wxWindow* parent, wxString const& draftsDirectory, ReviewPaneHooks hooks);
    ~ReviewPane() override;

    // Layout and theme.
    void RefreshLayout();
    void RefreshTheme();
    void ThemeDiffCorner();
    void SetInspectorTab(unsigned long index);
    void SetStatus(wxString const& text, bool detail);

    // Files and the diff.
    void RefreshFiles();
    void SelectFile(unsigned long index);
    void ClearSelection(wxString const& message);
    wxString ChooseFile(std::string const& kind);

    // Details, drafts and findings.
    void LoadSession(reviews::domain::Review review);
    void RefreshDetails();
    std::string ComposerKey() const;
    void SaveComposer();
    void UpdateActions();
    void NavigateFinding(unsigned long index);

    // Background work.
    void Poll();
    void SetBusy(bool busy);

    // Actions.
    bool Persist();
    void ImportRemote();
    void ImportPatch();
    void ImportCoverage();
    void Analyze();
    void AddComment();
    void Export();
    void Publish();

    reviews::domain::Review const& CurrentReview() const { return review_; }
    bool IsBusy() const { return static_cast<bool>(pending_); }
    std::size_t SelectedFile() const { return selectedFile_; }
    wxString const& DraftsDirectory() const { return draftsDirectory_; }
    bool PollRunning() const { return pollTimer_.IsRunning(); }

private:
    struct WrappedLabel {
        wxStaticText* label;
        wxString text;
    };

    // Building blocks.
    // `role` is a theme colour, or kEditorSurface.
    wxPanel* Card(wxWindow* parent, int role);
    void Themed(wxWindow* window, int role);
    wxStaticText* Label(wxWindow* parent, wxString const& text, bool heading);
    wxTextCtrl* Field(wxWindow* parent, wxString const& value, wxSize size, long style);
    wxPanel* Divider(wxWindow* parent, wxSize minSize);
    wxScrolledWindow* ScrolledPage(wxWindow* parent);

    void BuildHeader(wxSizer* main);
    void BuildFileColumn(wxWindow* body, wxSizer* row);
    void BuildCodeSurface(wxWindow* body, wxSizer* row);
    void BuildInspector(wxWindow* body, wxSizer* row);
    void BindHandlers();
    void ShowMoreMenu();
    void StyleDiffView();

    void Search(bool forward);
    void OnReviewedSwitch();
    void OnProviderChosen();
    void OnCommentSelected();
    void ToggleResolved();
    void OnDecisionChosen();
    void OnSummaryEdited();
    void PaintReviewedBar(wxWindow* bar);
    bool Publishable() const;
    int LineAnchor(int& caretLine) const;  // the anchored line number, or 0

    void StartJob(std::shared_ptr<WorkResult> result, wxString const& progress, std::function<void()> start);

    reviews::domain::Review review_;
    std::shared_ptr<WorkResult> pending_;
    wxTimer pollTimer_;
    wxString draftsDirectory_;
    ReviewPaneHooks hooks_;
    std::map<std::string, wxString> composerDrafts_;

    wxTextCtrl* urlField_ = nullptr;
    wxTextCtrl* filterField_ = nullptr;
    wxTextCtrl* modelField_ = nullptr;
    wxTextCtrl* keyField_ = nullptr;
    wxTextCtrl* composer_ = nullptr;
    wxTextCtrl* summaryField_ = nullptr;
    FormChoice* providerChoice_ = nullptr;
    FormChoice* decisionChoice_ = nullptr;
    FormCheckBox* focusSwitch_ = nullptr;
    FormCheckBox* reviewedSwitch_ = nullptr;
    FormChoice* filesList_ = nullptr;
    FormChoice* findingsList_ = nullptr;
    FormChoice* commentsList_ = nullptr;
    wxStyledTextCtrl* diffView_ = nullptr;
    wxWeakRef<wxWindow> diffCorner_;
    wxStaticText* statusLabel_ = nullptr;
    wxStaticText* descriptionLabel_ = nullptr;
    wxStaticText* coverageLabel_ = nullptr;
    wxStaticText* fileHeader_ = nullptr;
    wxTextCtrl* findingsDetail_ = nullptr;
    wxTextCtrl* commentDetail_ = nullptr;
    wxTextCtrl* overviewText_ = nullptr;
    wxPanel* reviewedBar_ = nullptr;
    int reviewedPercent_ = 0;
    wxTextCtrl* searchField_ = nullptr;
    wxTextCtrl* statusDetail_ = nullptr;
    ModernButton* previousButton_ = nullptr;
    ModernButton* nextButton_ = nullptr;
    ModernButton* moreButton_ = nullptr;
    ModernButton* pullButton_ = nullptr;
    ModernButton* publishButton_ = nullptr;
    ModernButton* analyzeButton_ = nullptr;
    ModernButton* addDraftButton_ = nullptr;
    ModernButton* resolveButton_ = nullptr;
    ModernButton* detailsButton_ = nullptr;
    wxPanel* headerCard_ = nullptr;
    wxSimplebook* book_ = nullptr;
    std::vector<ModernButton*> tabs_;
    std::vector<WrappedLabel> wrappedLabels_;
    // Surfaces whose background follows a theme colour (or the editor's).
    std::vector<std::pair<wxWindow*, int>> themedSurfaces_;
    std::vector<std::size_t> visibleFiles_;
    std::vector<std::size_t> visibleComments_;
    std::size_t selectedFile_ = 0;
    bool loading_ = false;
    bool constructed_ = false;
};

// Opens one modeless review window (parent may be null).
void OpenReviewWorkspace(wxWindow* parent);

}  // namespace ui
