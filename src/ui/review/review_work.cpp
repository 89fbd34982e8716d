/*
 * Runs the review pane's slow requests (pulling a review, AI analysis, publishing) on detached
 * threads and brings their outcomes back by polling. A request copies what its worker needs and
 * hands a shared WorkResult to StartJob, which makes it the pending one and starts the timer. The
 * worker fills that record under its lock through RunJob and Deliver, touching no widget. Poll
 * later empties the record, drops it and either reports the outcome or loads the review that came
 * back. OpenReviewWorkspace builds the window that hosts a pane with real HTTP behind it.
 */
#include "reviews/application/review_service.h"
#include "reviews/model/review_store.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/review/review_pane.h"

#include <wx/display.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

namespace ui {
namespace {

using reviews::application::HttpTransport;
using reviews::domain::Review;
using WorkResult = ReviewPane::WorkResult;

// Stores a worker's outcome; the pane may be gone, the record is not.
void Deliver(WorkResult& result, bool succeeded, std::string message, Review* review) {
    // Poll reads the same fields under this lock, so it sees either an unfinished record or a
    // complete outcome, never a half-written one.
    std::lock_guard lock(result.lock);
    // A null review, as in publishing, leaves the record's own review as it was.
    if (review) result.review = std::move(*review);
    result.message = std::move(message);
    result.succeeded = succeeded;
    result.done = true;
}

// Runs one service call, turning a standard exception (an empty transport,
// memory exhaustion) into a failure with its text.
template <class Call>
void RunJob(std::shared_ptr<WorkResult> result, Review* review, Call call) {
    std::string message;
    bool succeeded = false;
    try {
        // The call returns success and may fill the message either way: after a failure it is the
        // reason, after a success Poll shows it as a warning.
        succeeded = call(message);
    } catch (std::exception const& error) {
        succeeded = false;
        message = error.what();
    }
    // Reached after an exception too. Without it done would stay false, and Poll would wait on
    // this record for good.
    Deliver(*result, succeeded, std::move(message), review);
}

}  // namespace

ReviewPane::~ReviewPane() {
    // A running worker keeps its own share of the result and finishes into a
    // record nobody reads any more.
    pollTimer_.Stop();
    pending_.reset();
}

void ReviewPane::SetBusy(bool) { UpdateActions(); }

// Runs `start` before returning, which is why the callers' lambdas may capture their locals by
// reference and move them into the thread. The thread's own lambda holds values, since it outlives
// the caller.
void ReviewPane::StartJob(std::shared_ptr<WorkResult> result, wxString const& progress, std::function<void()> start) {
    pending_ = std::move(result);
    UpdateActions();
    SetStatus(progress, true);
    start();
    pollTimer_.Start(100);
}

void ReviewPane::ImportRemote() {
    // A successful pull ends by replacing the session in Poll, so the current one must persist
    // first; if that fails, nothing is pulled.
    if (IsBusy() || !Persist()) return;
    wxString const address = urlField_->GetValue().Strip(wxString::both);
    if (address.empty()) {
        SetStatus("Paste a pull request URL first.", true);
        return;
    }
    auto result = std::make_shared<WorkResult>();
    // Tells Poll to merge the saved draft into the pulled review before showing it, and not to
    // reselect the old file index, which belonged to another file list.
    result->restoreDraft = true;
    std::string url = address.utf8_str().data();
    HttpTransport transport = hooks_.transport;
    StartJob(result, wxString::FromUTF8("Pulling metadata and diff…"), [&] {
        std::thread([result, url = std::move(url), transport = std::move(transport)]() mutable {
            Review pulled;
            RunJob(result, &pulled, [&](std::string& message) {
                return reviews::application::LoadRemote(url, pulled, message, transport);
            });
        }).detach();
    });
}

void ReviewPane::Analyze() {
    if (IsBusy() || review_.files.empty()) {
        SetStatus("Load a review before requesting AI focus analysis.", true);
        return;
    }
    reviews::domain::AiConfig config;
    config.provider = providerChoice_->GetStringSelection().utf8_str().data();
    config.model = modelField_->GetValue().utf8_str().data();
    config.apiKey = keyField_->GetValue().utf8_str().data();
    auto result = std::make_shared<WorkResult>();
    HttpTransport transport = hooks_.transport;
    // The worker annotates its own copy, so it never reads review_ while the GUI thread may be
    // changing it. The copy comes back through the record.
    Review copy = review_;
    wxString const progress = wxString::FromUTF8("Analyzing the loaded diff with ") +
                              wxString::FromUTF8(config.provider.c_str()) + wxString::FromUTF8("…");
    StartJob(result, progress, [&] {
        std::thread([result, copy = std::move(copy), config = std::move(config),
                     transport = std::move(transport)]() mutable {
            RunJob(result, &copy, [&](std::string& message) {
                return reviews::application::AnalyzeFocus(copy, config, message, transport);
            });
            // The typed key lived only in this copy of the settings.
            if (!config.apiKey.empty()) {
                // Unlike a plain memset just before the string dies, explicit_bzero is not
                // optimised away. RunJob turns standard exceptions into results, so a failed
                // request reaches this line as well.
                explicit_bzero(config.apiKey.data(), config.apiKey.size());
            }
        }).detach();
    });
}

void ReviewPane::Publish() {
    if (IsBusy() || review_.files.empty()) return;
    std::string const& url = review_.ref.url;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // any other position gives npos, which is not 0.
    if (url.rfind("https://", 0) != 0) {
        SetStatus("Local patches cannot be published. Pull a remote review first.", true);
        return;
    }
    if (review_.ref.host == reviews::domain::GitLab && review_.decision == "Request changes") {
        SetStatus("Formal request changes is not supported for GitLab. Choose Comment or use the host website.", true);
        return;
    }
    if (review_.decision == "Pending") {
        SetStatus("Choose Comment, Approve, or Request changes before publishing.", true);
        return;
    }
    std::string const notice =
        review_.ref.host == reviews::domain::GitHub
            ? "Unresolved draft comments will be posted as inline GitHub review comments and included in the summary."
            : "Draft comments will be included with file/line references in the review summary, not as inline host "
              "threads.";
    wxString const question = wxString::FromUTF8(
        ("Publish this review to " + url + "?\n\nDecision: " + review_.decision + "\n" + notice +
         "\n\nThis sends your summary and draft comments to the hosting service. AI findings are excluded.")
            .c_str());
    bool confirmed = false;
    // A set hook answers in place of the dialog. In the dialog No is the default button, and any
    // result other than Yes cancels.
    if (hooks_.confirmPublish) {
        confirmed = hooks_.confirmPublish(question);
    } else {
        ModalMessageDialog box(this, question, "Publish review", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        confirmed = box.ShowModal() == wxID_YES;
    }
    if (!confirmed) return;
    auto result = std::make_shared<WorkResult>();
    result->published = true;
    HttpTransport transport = hooks_.transport;
    // Copied after the confirmation, so the worker publishes the review as it stands at this
    // moment whatever is edited later.
    Review copy = review_;
    StartJob(result, wxString::FromUTF8("Checking reviewed revision and publishing…"), [&] {
        std::thread([result, copy = std::move(copy), transport = std::move(transport)]() mutable {
            RunJob(result, nullptr, [&](std::string& message) {
                return reviews::application::PublishReview(copy, message, transport);
            });
        }).detach();
    });
}

void ReviewPane::Poll() {
    if (!pending_) return;
    bool succeeded = false, restoreDraft = false, published = false;
    std::string message;
    Review arrived;
    {
        // The inner block releases the lock before pending_.reset() below, because that reset may
        // destroy the record, and the mutex with it.
        std::lock_guard lock(pending_->lock);
        if (!pending_->done) return;
        succeeded = pending_->succeeded;
        restoreDraft = pending_->restoreDraft;
        published = pending_->published;
        message = pending_->message;
        arrived = std::move(pending_->review);
    }
    pollTimer_.Stop();
    // Dropped before the outcome is handled, so every return below leaves no job pending.
    pending_.reset();
    UpdateActions();

    if (!succeeded) {
        SetStatus("Request failed: " + wxString::FromUTF8(message.data(), message.size()), true);
        return;
    }
    if (published) {
        SetStatus(review_.ref.host == reviews::domain::GitHub
                      ? "Published GitHub review with unresolved inline drafts and summary."
                      : "Published review summary with file and line references.",
                  true);
        return;
    }
    if (restoreDraft) {
        std::string const folder = draftsDirectory_.fn_str().data();
        // If the restore fails, the pulled review is discarded before LoadSession and the pane
        // keeps what it was showing. After a success, message may still carry a warning for the
        // last step.
        if (!reviews::model::RestoreDraft(arrived, folder, message)) {
            SetStatus("Saved draft could not be restored; existing draft preserved. " +
                          wxString::FromUTF8(message.data(), message.size()),
                      true);
            return;
        }
    }
    // Read before LoadSession replaces the session. After an analysis the same file is selected
    // again, provided its index is still among the visible ones.
    std::size_t const remembered = selectedFile_;
    LoadSession(std::move(arrived));
    if (!restoreDraft && std::find(visibleFiles_.begin(), visibleFiles_.end(), remembered) != visibleFiles_.end())
        SelectFile(remembered);
    Persist();
    if (!message.empty())
        SetStatus("Loaded with draft warning: " + wxString::FromUTF8(message.data(), message.size()), true);
}

void OpenReviewWorkspace(wxWindow* parent) {
    int display = parent ? wxDisplay::GetFromWindow(parent) : wxNOT_FOUND;
    if (display == wxNOT_FOUND) display = 0;
    wxRect const area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
    // Clamped first, then reduced by 32: a 1920x1080 area gives 1480x900, a 1366x768 one gives
    // 1334x736, and a width of 600 still gives 640.
    wxSize const size(std::clamp(area.width, 672, 1512) - 32, std::clamp(area.height, 512, 932) - 32);

    auto* frame = new wxFrame(parent, wxID_ANY, wxString::FromUTF8("Brisquel • Code review"), wxDefaultPosition, size,
                              wxDEFAULT_FRAME_STYLE | wxCLIP_CHILDREN, "review-window");
    // The minimum never exceeds the opening size: an opening width of 992 is its own minimum, one
    // of 1334 may shrink to 1150.
    frame->SetMinSize(wxSize(std::min(size.x, 1150), std::min(size.y, 680)));
    auto* scroller = new wxScrolledWindow(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxHSCROLL | wxVSCROLL | wxBORDER_NONE);
    scroller->SetScrollRate(12, 12);
    ReviewPaneHooks hooks;
    hooks.transport = reviews::application::SendHttp;
    auto* pane = new ReviewPane(scroller, wxString(), std::move(hooks));
    // The pane keeps this size even in a smaller frame; the scroller around it then scrolls
    // instead of squeezing it.
    pane->SetMinSize(wxSize(1150, 680));
    auto* inner = new wxBoxSizer(wxVERTICAL);
    inner->Add(pane, 1, wxEXPAND);
    scroller->SetSizer(inner);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(scroller, 1, wxEXPAND);
    frame->SetSizer(outer);
    frame->Centre(wxBOTH);
    frame->Show();
}

}  // namespace ui
