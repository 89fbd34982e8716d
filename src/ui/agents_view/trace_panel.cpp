/*
 * Shows the recorded steps of one subagent, with a paged list on the left and the selected step's
 * input and output on the right. Load opens the reader and calls RefreshTrace, which polls it,
 * settles the selection and the window, and hands over to RebuildRows; that fills the list and
 * ends in ShowStep, which gets the step's full record from StepEvent. The list and paging handlers
 * change the same selected_, windowStart_ and followLatest_ and then enter that chain at ShowStep
 * or RebuildRows. Both selected_ and windowStart_ index reader_.steps, while list rows count from
 * windowStart_, so the two must be converted when crossing over.
 */
#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>

#include "agents/application/trace_text.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/agents_view/orchestrator_pane.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

namespace ui {

namespace {

wxStaticText* MakeLabel(wxWindow* parent, int size, wxFontWeight weight, int role, long style) {
    auto* label = new wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, style);
    // A zero minimum width lets a sizer make the label narrower than its text, which the ellipsis
    // style needs to have an effect.
    label->SetMinSize(wxSize(0, -1));
    label->SetFont(shared::MakeUIFont(size, weight, false));
    label->SetForegroundColour(shared::currentTheme.Role(role));
    return label;
}

// Three fixed step titles get a readable label; any other title is itself passed to the
// translation lookup.
wxString StepLabel(const std::string& title) {
    if (title == "commandExecution") return shared::Tr("Run command");
    if (title == "fileChange") return shared::Tr("Edit files");
    if (title == "webSearch") return shared::Tr("Search the web");
    return shared::Tr(wxString::FromUTF8(title));
}

wxString TraceText(const std::string& text) {
    return wxString::FromUTF8(agents::application::TraceDisplayText(text));
}

// A read-only view of a step's input or output; JSON is coloured and folds.
class TraceContent : public wxStyledTextCtrl {
public:
    TraceContent(wxWindow* parent, const char* name)
        : wxStyledTextCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, shared::Tr(name)) {
        ApplyTheme();
        SetMarginLeft(12);
        SetMarginRight(12);
        // Margin 0 holds line numbers and margin 2 the fold boxes, while margin 1 is closed by
        // giving it no width. ChangeValue opens margins 0 and 2 for JSON and closes them for plain
        // text.
        SetMarginType(0, wxSTC_MARGIN_NUMBER);
        SetMarginWidth(1, 0);
        SetMarginType(2, wxSTC_MARGIN_SYMBOL);
        SetMarginMask(2, wxSTC_MASK_FOLDERS);
        SetMarginSensitive(2, true);
        // These flags let the control keep hidden lines consistent, but they leave out automatic
        // handling of clicks, so the margin handler below has to toggle the fold itself.
        SetAutomaticFold(wxSTC_AUTOMATICFOLD_SHOW | wxSTC_AUTOMATICFOLD_CHANGE);
        Bind(wxEVT_STC_MARGINCLICK, [this](wxStyledTextEvent& event) {
            if (event.GetMargin() == 2) ToggleFold(LineFromPosition(event.GetPosition()));
        });
        // Scintilla starts with a wide fixed scroll width; starting from 1 with tracking on makes
        // the horizontal scroll range grow to the widest line displayed.
        SetScrollWidth(1);
        SetScrollWidthTracking(true);
        SetTabWidth(2);
        SetExtraAscent(3);
        SetExtraDescent(3);
        SetReadOnly(true);
    }

    // The editor colours of the current theme (again after a theme change).
    void ApplyTheme() {
        const shared::EditorTheme editor = shared::EditorTheme::Current();
        // The numbers passed to c() below are positions in this array, for example c(3) is
        // editor.comment and c(10) is editor.type. Inserting an entry anywhere but at the end
        // shifts the colours after it.
        const wxColour colours[] = {editor.background, editor.surface,     editor.text,    editor.comment,
                                    editor.guide,      editor.selection,   editor.currentLine, editor.keyword,
                                    editor.string,     editor.number,      editor.type,    editor.error};
        auto c = [&](int i) { return colours[i]; };
        StyleSetFont(wxSTC_STYLE_DEFAULT, shared::MakeEditorFont(11, wxFONTWEIGHT_NORMAL));
        StyleSetBackground(wxSTC_STYLE_DEFAULT, c(0));
        StyleSetForeground(wxSTC_STYLE_DEFAULT, c(2));
        // Copies the default style to all the others, so the default font and colours must be set
        // before this call and the specific styles after it, or they would be wiped.
        StyleClearAll();
        StyleSetForeground(wxSTC_STYLE_LINENUMBER, c(3));
        StyleSetBackground(wxSTC_STYLE_LINENUMBER, c(0));
        SetFoldMarginColour(true, c(0));
        SetFoldMarginHiColour(true, c(0));
        StyleSetForeground(wxSTC_STYLE_INDENTGUIDE, c(4));
        SetSelBackground(true, c(5));
        SetCaretForeground(c(2));
        StyleSetForeground(wxSTC_JSON_PROPERTYNAME, c(10));
        StyleSetForeground(wxSTC_JSON_STRING, c(8));
        StyleSetForeground(wxSTC_JSON_ESCAPESEQUENCE, c(7));
        StyleSetForeground(wxSTC_JSON_NUMBER, c(9));
        StyleSetForeground(wxSTC_JSON_KEYWORD, c(7));
        // Blanks all the folding markers first, which removes connecting lines and tails; the two
        // calls after the loop then restore a box for closed and open folds, so they must come
        // later.
        for (int marker = wxSTC_MARKNUM_FOLDEREND; marker <= wxSTC_MARKNUM_FOLDEROPEN; ++marker)
            MarkerDefine(marker, wxSTC_MARK_EMPTY, c(3), c(0));
        MarkerDefine(wxSTC_MARKNUM_FOLDER, wxSTC_MARK_BOXPLUS, c(3), c(0));
        MarkerDefine(wxSTC_MARKNUM_FOLDEROPEN, wxSTC_MARK_BOXMINUS, c(3), c(0));
        Colourise(0, -1);
    }

    // Replaces the text and chooses between JSON and plain display from the content. The early
    // return on equal text keeps the caret, scroll position and open folds when a refresh delivers
    // the same step again.
    void ChangeValue(const wxString& text) override {
        if (text == GetValue()) return;
        const bool json = agents::application::IsJsonContainer(std::string(text.mb_str()));
        // A read-only Scintilla document ignores text changes, so the lock is lifted for the
        // replacement and set again once the text is in.
        SetReadOnly(false);
        SetLexer(json ? wxSTC_LEX_JSON : wxSTC_LEX_NULL);
        SetProperty("fold", json ? "1" : "0");
        SetKeyWords(0, "true false null");
        SetText(text);
        // Lines hidden by a fold in the previous text are made visible, so that the new text does
        // not start with hidden parts.
        ShowLines(0, std::max(0, GetLineCount() - 1));
        // The number column is measured for at least two digits: 40 lines are sized as " 99 " and
        // 1200 lines as " 1200 ".
        SetMarginWidth(0, json ? TextWidth(wxSTC_STYLE_LINENUMBER,
                                          wxString::Format(" %d ", std::max(99, GetLineCount())))
                               : 0);
        SetMarginWidth(2, json ? 12 : 0);
        SetIndentationGuides(json ? wxSTC_IV_LOOKBOTH : wxSTC_IV_NONE);
        SetWrapMode(json ? wxSTC_WRAP_NONE : wxSTC_WRAP_WORD);
        Colourise(0, -1);
        // Drops the undo history, so the previous step's text is not kept there.
        EmptyUndoBuffer();
        SetReadOnly(true);
        GotoPos(0);
    }
};

// A splitter whose sash is a thin line on the panel colour.
class TraceSplitter : public wxSplitterWindow {
public:
    explicit TraceSplitter(wxWindow* parent)
        : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_NOBORDER,
                           "splitter") {}

    // Fills the whole sash with the panel colour and then draws a one pixel line in its middle: a
    // sash 7 wide at position 260 gets its line at x = 263. It treats the sash position as an x
    // coordinate, so it fits a side by side split.
    void DrawSash(wxDC& dc) override {
        if (!IsSplit() || GetSashSize() <= 0) return;
        const int position = GetSashPosition();
        const int size = GetSashSize();
        const int height = GetClientSize().y;
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(shared::currentTheme.Role(21)));
        dc.DrawRectangle(position, 0, size, height);
        dc.SetBrush(wxBrush(shared::currentTheme.Role(20)));
        dc.DrawRectangle(position + size / 2, 0, 1, height);
    }
};

}  // namespace

// Builds the labels, the splitter and its two panes. The base window is default constructed and
// made by Create, which therefore has to run before any child is given this panel as parent.
OrchestratorPane::TracePanel::TracePanel(OrchestratorPane* owner, wxWindow* parent) : owner_(owner) {
    const shared::Theme& theme = shared::currentTheme;
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
           "subagent-execution-trace");
    SetBackgroundColour(theme.Role(21));
    SetMinSize(wxSize(-1, 280));

    auto* column = new wxBoxSizer(wxVERTICAL);
    title_ = MakeLabel(this, 12, wxFONTWEIGHT_SEMIBOLD, 22, wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    status_ = MakeLabel(this, 9, wxFONTWEIGHT_NORMAL, 23, wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    status_->SetToolTip(
        shared::Tr("Traces may contain sensitive prompts and tool output. They are stored only on this device."));
    column->Add(title_, 0, wxEXPAND | wxBOTTOM, 8);
    column->Add(status_, 0, wxEXPAND | wxBOTTOM, 26);

    auto* splitter = new TraceSplitter(this);
    splitter_ = splitter;
    splitter->SetBackgroundColour(theme.Role(21));
    splitter->SetMinimumPaneSize(120);

    left_ = new wxPanel(splitter, wxID_ANY);
    left_->SetBackgroundColour(theme.Role(21));
    stepList_ = new FormListBox(left_, wxID_ANY);
    stepList_->SetName(shared::Tr("Execution steps"));
    stepList_->SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    stepList_->SetBackgroundColour(theme.Role(21));
    stepList_->SetForegroundColour(theme.Role(22));
    // Turns the row into a step index, so row 4 in a window starting at 100 selects step index
    // 104. Choosing the last step switches following back on, and choosing another one switches it
    // off so that later polls keep the user's choice.
    stepList_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
        const int row = event.GetSelection();
        if (row < 0) return;
        selected_ = windowStart_ + static_cast<std::size_t>(row);
        followLatest_ = selected_ + 1 == reader_.steps.size();
        ShowStep();
    });
    earlier_ = new ModernButton(left_, shared::Tr("Earlier"), ModernButton::Style::Subtle);
    later_ = new ModernButton(left_, shared::Tr("Later"), ModernButton::Style::Subtle);
    for (ModernButton* b : {earlier_, later_}) {
        b->SetCompact(true);
        b->SetName(b->GetLabel());
    }
    // Following must stop here, or the next poll would jump back to the newest steps. A window at
    // 200 moves to 100, and one that starts below 100 goes to 0, which avoids wrapping the
    // unsigned index.
    earlier_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        followLatest_ = false;
        windowStart_ = windowStart_ >= kWindowRows ? windowStart_ - kWindowRows : 0;
        selected_ = windowStart_;
        RebuildRows();
    });
    // Moves on only if a step exists beyond the current window: with 230 steps a window at 100
    // moves to 200, and one at 200 stays there because 300 is past the end.
    later_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        followLatest_ = false;
        if (windowStart_ + kWindowRows < reader_.steps.size()) windowStart_ += kWindowRows;
        selected_ = windowStart_;
        RebuildRows();
    });
    auto* leftSizer = new wxBoxSizer(wxVERTICAL);
    leftSizer->Add(stepList_, 1, wxEXPAND);
    auto* paging = new wxBoxSizer(wxHORIZONTAL);
    paging->Add(earlier_, 0);
    paging->AddSpacer(12);
    paging->Add(later_, 0);
    leftSizer->Add(paging, 0, wxTOP, 12);
    auto* leftOuter = new wxBoxSizer(wxVERTICAL);
    leftOuter->Add(leftSizer, 1, wxEXPAND | wxRIGHT, 12);
    left_->SetSizer(leftOuter);

    auto* right = new wxPanel(splitter, wxID_ANY);
    right->SetBackgroundColour(theme.Role(21));
    stepHeader_ = MakeLabel(right, 10, wxFONTWEIGHT_SEMIBOLD, 22, wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    pages_ = new FormNotebook(right, wxID_ANY);
    inputView_ = new TraceContent(pages_->Book(), "Step input");
    outputView_ = new TraceContent(pages_->Book(), "Step output");
    pages_->AddPage(inputView_, shared::Tr("Input"));
    pages_->AddPage(outputView_, shared::Tr("Output"));
    auto* rightSizer = new wxBoxSizer(wxVERTICAL);
    rightSizer->Add(stepHeader_, 0, wxEXPAND | wxBOTTOM, 12);
    rightSizer->Add(pages_, 1, wxEXPAND);
    auto* rightOuter = new wxBoxSizer(wxVERTICAL);
    rightOuter->Add(rightSizer, 1, wxEXPAND | wxLEFT, 12);
    right->SetSizer(rightOuter);

    // Both panes were created as children of the splitter, which it requires; the left one starts
    // 260 pixels wide.
    splitter->SplitVertically(left_, right, 260);
    column->Add(splitter, 1, wxEXPAND);
    SetSizer(column);
    // The paging buttons stay hidden until RebuildRows finds more steps than fit in one window.
    earlier_->Hide();
    later_->Hide();
}

OrchestratorPane::TracePanel::~TracePanel() = default;

wxWindow* OrchestratorPane::TracePanel::InputView() const { return inputView_; }
wxWindow* OrchestratorPane::TracePanel::OutputView() const { return outputView_; }

void OrchestratorPane::TracePanel::RefreshTheme() {
    // The casts here and in the methods below rely on the constructor having created both views as
    // TraceContent; the members are plain wxWindow pointers because that class is local to this
    // source.
    static_cast<TraceContent*>(inputView_)->ApplyTheme();
    static_cast<TraceContent*>(outputView_)->ApplyTheme();
}

// Brings the title up to date on every call, since an agent's status can change while its trace
// stays the same. The trace is reopened only for another path or subagent, or when forced, so
// repeated calls with the same entry keep the selection and scroll position.
void OrchestratorPane::TracePanel::Load(FlowAgent const& entry, bool force) {
    const wxString statusLabel = AgentStatusLabel(entry.status);
    const wxString title = entry.name + " \u00B7 " + statusLabel;
    if (title_->GetLabel() != title) title_->SetLabel(title);
    title_->SetToolTip(entry.name + "\n" + entry.model + "\n" + statusLabel);
    if (!force && entry.trace == tracePath_ && entry.subagentId == subagentId_) return;
    tracePath_ = entry.trace;
    subagentId_ = entry.subagentId;
    reader_.Open(tracePath_, subagentId_);
    windowStart_ = selected_ = 0;
    shownStepId_.clear();
    // A newly opened trace starts at its latest step. The forced refresh then rebuilds the rows
    // even if the poll reports no change, which clears the previous subagent's steps from the
    // list.
    followLatest_ = true;
    RefreshTrace(true);
}

// Because tracePath_ and subagentId_ are kept, a later Load of the same entry returns early unless
// it is called with force.
void OrchestratorPane::TracePanel::Reset() {
    reader_.Open(std::string(), std::string());
    stepList_->Clear();
    static_cast<TraceContent*>(inputView_)->ChangeValue(wxString());
    static_cast<TraceContent*>(outputView_)->ChangeValue(wxString());
    shownStepId_.clear();
}

void OrchestratorPane::TracePanel::RefreshTrace(bool force) {
    // The selected step's id is taken before Poll, which may change the step list; afterwards the
    // id is looked up again, so the selection stays with its step even if the index moved.
    std::string remembered;
    if (selected_ < reader_.steps.size()) remembered = reader_.steps[selected_].id;
    const bool changed = reader_.Poll();
    const std::size_t count = reader_.steps.size();
    if (!followLatest_ && !remembered.empty()) {
        if (auto it = reader_.index.find(remembered); it != reader_.index.end()) {
            selected_ = it->second;
            // Integer division aligns the window to a multiple of 100: step index 250 gives 250 /
            // 100 * 100 = 200.
            windowStart_ = selected_ / kWindowRows * kWindowRows;
        }
    }
    // The empty case is split off because count - 1 would wrap around for an unsigned zero.
    // Otherwise the selection is clamped to the last step, and a window start beyond the end is
    // moved back to the selection.
    if (count == 0) {
        windowStart_ = selected_ = 0;
    } else {
        selected_ = std::min(selected_, count - 1);
        if (windowStart_ >= count) windowStart_ = selected_ / kWindowRows * kWindowRows;
        if (followLatest_) {
            selected_ = count - 1;
            // Steps back over completed lifecycle entries at the end, so that following lands on
            // the last step before them. With 250 steps of which the last is such an entry, the
            // selection goes from 249 to 248 and the window starts at 200. The loop stops at index
            // 0 even if that entry matches too.
            while (selected_ > 0 && reader_.steps[selected_].kind == "lifecycle" &&
                   reader_.steps[selected_].status == "completed")
                --selected_;
            windowStart_ = selected_ / kWindowRows * kWindowRows;
        }
    }
    if (force || changed) RebuildRows();

    wxString text = reader_.missing || count == 0
                        ? shared::Tr("No trace recorded yet. Start a new agent session to enable tracing.")
                        : shared::TrCount(count, "%zu recorded step \u00B7 Stored locally",
                                          "%zu recorded steps \u00B7 Stored locally");
    if (reader_.hasMore) text += " \u00B7 " + shared::Tr("Loading trace\u2026");
    if (reader_.hasErrors) text += " \u00B7 " + shared::Tr("Some trace records could not be read.");
    // Setting the label only when the text differs avoids needless repaints on repeated polls.
    if (status_->GetLabel() != text) status_->SetLabel(text);
}

// Refills the list from the current window and then shows the selected step. Callers must have
// settled windowStart_ and selected_ first, as neither is corrected here.
void OrchestratorPane::TracePanel::RebuildRows() {
    const std::size_t count = reader_.steps.size();
    stepList_->Freeze();
    stepList_->Clear();
    wxArrayString rows;
    for (std::size_t i = windowStart_; i < std::min(windowStart_ + kWindowRows, count); ++i) {
        const auto& step = reader_.steps[i];
        // Numbers run through the whole trace, so the first row of a window starting at 100 reads
        // "101.".
        rows.Add(wxString::Format("%zu. ", i + 1) + StepLabel(step.title) + " \u00B7 " +
                 AgentStatusLabel(wxString::FromUTF8(step.status)));
    }
    if (!rows.empty()) stepList_->Append(rows);
    // The selection is marked only if it lies in the window, and is converted back to a row: step
    // index 248 in a window at 200 is row 48.
    if (selected_ >= windowStart_ && selected_ < windowStart_ + kWindowRows && selected_ < count)
        stepList_->SetSelection(static_cast<int>(selected_ - windowStart_));
    stepList_->Thaw();
    const bool paging = count > kWindowRows;
    earlier_->Show(paging);
    later_->Show(paging);
    // Showing or hiding the buttons changes the space left for the list, so the pane is laid out
    // again.
    left_->Layout();
    earlier_->Enable(windowStart_ > 0);
    later_->Enable(windowStart_ + kWindowRows < count);
    ShowStep();
}

// Reads the step's record from the trace on demand and completes it from up to two other records.
// An index past the end gives a default event, whose empty agentId ShowStep takes as nothing
// selected.
agents::model::SubagentTraceEvent OrchestratorPane::TracePanel::StepEvent(std::size_t index) const {
    if (index >= reader_.steps.size()) return {};
    const auto& step = reader_.steps[index];
    agents::model::SubagentTraceEvent event = reader_.ReadAt(step.lineOffset, step.lineLength);
    // The step's own record is preferred for the input; the separate input record is read only if
    // that is empty and its offset is not negative.
    if (event.input.empty() && step.inputOffset >= 0)
        event.input = reader_.ReadAt(step.inputOffset, step.inputLength).input;
    // When the output offset equals the line offset, the record already read holds the output and
    // a second read is not needed.
    if (step.outputOffset >= 0 && step.outputOffset != step.lineOffset)
        event.output = reader_.ReadAt(step.outputOffset, step.outputLength).output;
    // The reader's step entry has the last word on these fields, so the details agree with the
    // title and status shown in the list.
    event.kind = step.kind;
    event.title = step.title;
    event.status = step.status;
    return event;
}

// ChangeSelection sends no page change event in wxWidgets, so the tab buttons have to be brought
// in line by hand.
void OrchestratorPane::TracePanel::ShowPage(int page) {
    pages_->Book()->ChangeSelection(static_cast<std::size_t>(page));
    const auto& tabs = pages_->Tabs();
    for (std::size_t i = 0; i < tabs.size(); ++i) tabs[i]->SetActive(static_cast<int>(i) == page);
}

// Fills the header and both views for selected_, with a placeholder sentence where input or output
// is empty. It runs after each rebuild as well as on a click, so it must leave the view
// undisturbed when the step is unchanged.
void OrchestratorPane::TracePanel::ShowStep() {
    const agents::model::SubagentTraceEvent event = StepEvent(selected_);
    wxString header;
    if (event.agentId.empty()) {
        header = shared::Tr("Select an execution step");
    } else {
        header = StepLabel(event.title) + " \u00B7 " + wxString::FromUTF8(event.timestamp) + " \u00B7 " +
                 AgentStatusLabel(wxString::FromUTF8(event.status));
    }
    if (stepHeader_->GetLabel() != header) stepHeader_->SetLabel(header);
    stepHeader_->SetToolTip(header);
    const wxString input = event.input.empty() ? shared::Tr("No input recorded for this step.") : TraceText(event.input);
    const wxString output =
        event.output.empty() ? shared::Tr("No output recorded for this step.") : TraceText(event.output);
    static_cast<TraceContent*>(inputView_)->ChangeValue(input);
    static_cast<TraceContent*>(outputView_)->ChangeValue(output);
    // The page is chosen once per step: Output if there is any, otherwise Input. Comparing ids
    // keeps a refresh of the same step from switching away from the tab the user has open, even
    // when its output arrives later.
    if (event.id != shownStepId_) {
        ShowPage(event.output.empty() ? 0 : 1);
        shownStepId_ = event.id;
    }
}

}  // namespace ui
