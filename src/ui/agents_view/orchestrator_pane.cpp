/*
 * Holds the list of agents and decides which of them are shown: ApplyScope turns agents_ and
 * scope_ into filter tabs, a summary line and the card list given to the canvas. The other entry
 * points, such as SetAgents, FocusAgent and the tabs, change one of these two and then call it. A
 * timer that runs while the pane is shown asks the embedding code for fresh data through
 * onRefresh. Subagent histories open in a modal dialog whose event loop keeps those refreshes
 * coming, so the agent list can change while Inspect is waiting.
 */
#include "ui/agents_view/orchestrator_pane.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/form_controls.h"
#include "ui/main_window/header_gradient.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

namespace {

constexpr int kBorder = 28;
// Wider tabs are held to this width; the tooltip carries the full label.
constexpr int kMaxTabWidth = 320;

wxStaticText* MakeText(wxWindow* parent, const wxString& text, int size, wxFontWeight weight, int role) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetFont(shared::MakeUIFont(size, weight, false));
    label->SetForegroundColour(shared::currentTheme.Role(role));
    return label;
}

// The tab label of an agent: its name and the project it belongs to.
wxString TabLabel(const FlowAgent& entry) {
    wxString label = entry.name;
    // Climbs the tree to the nearest project. An agent "Tests" in project "Site" becomes "Tests ·
    // Site"; without a project above it the name stands alone.
    for (TreeNode* n = entry.node; n; n = n->parent) {
        if (n->kind == ItemKind::Project) {
            label += " \u00B7 " + wxString::FromUTF8(n->label);
            break;
        }
    }
    return label;
}

}  // namespace

// SetCards skips its work when the old and new lists compare equal. A field added to FlowAgent
// must be compared here, or a change in it alone will not reach the screen.
bool FlowAgent::operator==(FlowAgent const& o) const {
    return node == o.node && id == o.id && parent == o.parent && name == o.name && description == o.description &&
           model == o.model && status == o.status && provider == o.provider && subagents == o.subagents &&
           collapsed == o.collapsed && trace == o.trace && subagentId == o.subagentId;
}

wxString AgentStatusLabel(wxString const& status) {
    if (status == "active" || status == "inProgress" || status == "running") return shared::Tr("Working");
    if (status == "waiting") return shared::Tr("Waiting");
    if (status == "completed") return shared::Tr("Completed");
    if (status == "failed") return shared::Tr("Failed");
    if (status == "ready") return shared::Tr("Ready");
    if (status == "initialized") return shared::Tr("Initialized");
    if (status == "unverified") return shared::Tr("Unverified");
    if (status == "connected") return shared::Tr("Connected");
    if (status == "stopped" || status == "interrupted" || status == "cancelled") return shared::Tr("Stopped");
    // Statuses not listed above, an empty one included, end here.
    return shared::Tr("Unknown");
}

wxColour AgentStatusColour(wxString const& status) {
    const shared::Theme& theme = shared::currentTheme;
    if (status == "active") return theme.Role(13);
    if (status == "waiting") return theme.Role(28);
    if (status == "completed") return theme.Role(27);
    if (status == "failed") return theme.Role(29);
    // Statuses without a colour of their own share the one used for secondary text.
    return theme.Role(17);
}

OrchestratorPane::OrchestratorPane(wxWindow* parent, int trailingSpace, bool hideScopeBar)
    : hideScopeBar_(hideScopeBar), alive_(std::make_shared<bool>(true)) {
    const shared::Theme& theme = shared::currentTheme;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
           shared::Tr("Agents view"));
    SetBackgroundColour(theme.Role(21));
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(shared::currentTheme.Role(0)));
        dc.Clear();
        if (std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc))
            PaintPaneSurface(gc.get(), GetClientSize(), false);
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        Refresh();
        event.Skip();
        // The shape is applied after the size event has been dealt with. The lambda holds only a
        // weak reference to alive_, which expires with the pane, and checks it before touching
        // `this`.
        std::weak_ptr<bool> alive = alive_;
        CallAfter([this, alive] {
            if (!alive.expired()) ApplyTerminalPanelShape(this, 0);
        });
    });

    auto* main = new wxBoxSizer(wxVERTICAL);

    auto* header = new wxBoxSizer(wxHORIZONTAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    title_ = MakeText(this, shared::Tr("Agents view"), 20, wxFONTWEIGHT_SEMIBOLD, 22);
    summary_ = MakeText(this, wxString(), 10, wxFONTWEIGHT_NORMAL, 17);
    column->Add(title_, 0, wxBOTTOM, 8);
    column->Add(summary_, 0, wxEXPAND);
    header->Add(column, 1, wxEXPAND);
    header->AddSpacer(trailingSpace);
    main->Add(header, 0, wxEXPAND | wxALL, kBorder);

    scopeRow_ = new wxBoxSizer(wxHORIZONTAL);
    allAgents_ = new ModernButton(this, shared::Tr("All agents"),
                                  hideScopeBar ? ModernButton::Style::Subtle : ModernButton::Style::Tab);
    allAgents_->SetName(shared::Tr("All agents"));
    allAgents_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SelectScopeTab(0); });
    allAgents_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) { OnTabKey(event, 0); });
    strip_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxBORDER_NONE,
                                  shared::Tr("Agent filter"));
    strip_->SetBackgroundColour(theme.Role(21));
    strip_->SetScrollRate(16, 0);
    // Reserves room for the horizontal scrollbar under the tabs, so the row keeps its height when
    // the bar appears.
    strip_->SetMinSize(wxSize(-1, allAgents_->GetBestSize().y + wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, strip_)));
    stripSizer_ = new wxBoxSizer(wxHORIZONTAL);
    strip_->SetSizer(stripSizer_);
    strip_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        std::weak_ptr<bool> alive = alive_;
        // Deferred so that the tab positions read by RevealScopeTab are those after the new
        // layout.
        CallAfter([this, alive] {
            if (!alive.expired()) RevealScopeTab();
        });
    });
    openSession_ = new ModernButton(this, shared::Tr("Open agent session"), ModernButton::Style::Subtle);
    openSession_->SetName(shared::Tr("Open agent session"));
    openSession_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The session is looked up by id at the time of the click, since agents_ is replaced on
        // refresh. Nothing happens if no entry matches.
        for (const FlowAgent& entry : agents_)
            if (entry.id == scope_) {
                if (onOpenSession) onOpenSession(entry.node);
                return;
            }
    });
    scopeRow_->Add(allAgents_, 0, wxALIGN_CENTRE_VERTICAL);
    scopeRow_->Add(strip_, 1, wxEXPAND | wxLEFT, 12);
    scopeRow_->Add(openSession_, 0, wxALIGN_CENTRE_VERTICAL | wxLEFT, 12);
    main->Add(scopeRow_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);
    // scopeTabs_ and scopeIds_ run in parallel. Entry 0 is the permanent "All agents" button,
    // whose empty id stands for no scope; ApplyScope rebuilds the entries after it.
    scopeTabs_.push_back(allAgents_);
    scopeIds_.push_back(wxString());
    // The controls exist even when the bar is hidden, because ApplyScope uses them in both cases.
    if (hideScopeBar) {
        main->Hide(scopeRow_, true);
        allAgents_->Hide();
        strip_->Hide();
        openSession_->Hide();
    }

    canvas_ = new Canvas(this);
    main->Add(canvas_, 3, wxEXPAND | wxLEFT, 1);

    hint_ = MakeText(this, shared::Tr("Select an agent to view its subagents \u00B7 Select a subagent to view its history"), 9,
                     wxFONTWEIGHT_NORMAL, 17);
    main->Add(hint_, 0, wxEXPAND | wxALL, kBorder);
    SetSizer(main);

    dialog_ = new ModalDialog(this, wxID_ANY, shared::Tr("Subagent history"), wxDefaultPosition, wxDefaultSize,
                              wxRESIZE_BORDER);
    dialog_->SetName("subagent-history-modal");
    auto* content = new wxBoxSizer(wxVERTICAL);
    dialog_->AddTitle(content, wxString());
    trace_ = new TracePanel(this, dialog_);
    content->Add(trace_, 1, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* openParent = new ModernButton(dialog_, shared::Tr("Open parent session"), ModernButton::Style::Secondary);
    openParent->SetName(shared::Tr("Open parent session"));
    openParent->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // wxID_OK is how Inspect learns that the parent session should be opened. Closing by the
        // other button or by Escape ends with wxID_CANCEL.
        if (dialog_->IsModal()) dialog_->EndModal(wxID_OK);
    });
    auto* close = new ModernButton(dialog_, shared::Tr("Close"), ModernButton::Style::Primary, wxID_CANCEL);
    close->SetName(shared::Tr("Close"));
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CloseTrace(); });
    buttons->Add(openParent, 0);
    buttons->AddStretchSpacer(1);
    buttons->Add(close, 0);
    content->Add(buttons, 0, wxEXPAND | wxTOP, 26);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(content, 1, wxEXPAND | wxALL, 26);
    dialog_->SetSizer(outer);
    dialog_->SetEscapeId(wxID_CANCEL);
    dialog_->FinishLayout(false);

    timer_.Bind(wxEVT_TIMER, &OrchestratorPane::OnTimer, this);
    // Comes last because it touches the summary, the tabs and the canvas, which must all exist.
    // With no agents yet it sets up the empty view.
    ApplyScope();
}

OrchestratorPane::~OrchestratorPane() {
    timer_.Stop();
    // The child windows are destroyed later, by the base class. Clearing the callbacks first keeps
    // anything they still do from reaching the embedding code.
    onRefresh = nullptr;
    onAgentFocused = nullptr;
    onOpenSession = nullptr;
    onToggleSubagents = nullptr;
}

bool OrchestratorPane::Show(bool show) {
    const bool changed = wxPanel::Show(show);
    if (show) {
        if (!timer_.IsRunning()) timer_.Start(500, wxTIMER_CONTINUOUS);
    } else {
        timer_.Stop();
    }
    // Passing the current value makes the canvas check its timers against the new visibility. The
    // test for null covers a call before the canvas exists.
    if (canvas_) canvas_->SetAnimated(canvas_->Animated());
    return changed;
}

void OrchestratorPane::OnTimer(wxTimerEvent&) {
    if (IsShownOnScreen() && onRefresh) {
        // A copy is called, so the callback may replace or clear onRefresh while it runs.
        auto refresh = onRefresh;
        refresh();
    }
    // Visibility is tested again because the refresh may have changed it.
    if (IsShownOnScreen() && dialog_->IsShown()) trace_->RefreshTrace(false);
}

void OrchestratorPane::SetAgents(wxString const& project, std::vector<FlowAgent> agents) {
    project_ = project;
    agents_ = std::move(agents);
    ApplyScope();
    // An open trace follows the new data: its entry is loaded again if it is still listed, and the
    // dialog is closed if it has gone. An empty traceId_ means that no trace is open.
    if (traceId_.empty()) return;
    for (const FlowAgent& entry : agents_) {
        if (entry.id == traceId_) {
            trace_->Load(entry, false);
            return;
        }
    }
    CloseTrace();
}

void OrchestratorPane::FocusAgent(TreeNode* agent) {
    // A null or unknown agent leaves the scope empty, which shows all agents.
    scope_.clear();
    for (const FlowAgent& entry : agents_) {
        if (entry.parent < 0 && agent && entry.node == agent) {
            scope_ = entry.id;
            break;
        }
    }
    ApplyScope();
}

void OrchestratorPane::InspectSubagent(TreeNode* agent, std::string const& subagentId) {
    auto found = std::find_if(agents_.begin(), agents_.end(), [&](const FlowAgent& e) {
        return e.node == agent && e.subagentId == subagentId && e.parent >= 0;
    });
    if (found == agents_.end()) return;
    // A copy, because the callback on the next line may replace agents_ and so invalidate the
    // iterator.
    const FlowAgent entry = *found;
    if (onAgentFocused) onAgentFocused(agent);
    for (const FlowAgent& e : agents_)
        if (e.parent < 0 && e.node == agent) {
            scope_ = e.id;
            break;
        }
    ApplyScope();
    Inspect(entry);
}

// Blocks until the dialog closes. `entry` is read again afterwards, so it must not refer into a
// list that a refresh can replace; the callers pass a local copy.
void OrchestratorPane::Inspect(FlowAgent const& entry) {
    // Set before the dialog opens, so that SetAgents can keep the trace up to date while it is
    // shown.
    traceId_ = entry.id;
    trace_->Load(entry, true);
    dialog_->FitToDisplay(960, 640);
    int sash = trace_->Earlier()->GetBestSize().x + trace_->Later()->GetBestSize().x + 24;
    // The step list must be wide enough for both paging buttons plus 24 pixels, and narrow results
    // are raised to 272: buttons of 100 and 110 give 234, which becomes 272, while two of 130 give
    // 284, which stays.
    if (sash < 249) sash = 272;
    trace_->Splitter()->SetSashPosition(sash);
    dialog_->Layout();
    trace_->StepList()->SetFocus();
    const int result = dialog_->ShowModal();
    // The agent may have gone while the dialog was open. This has to be checked before CloseTrace,
    // which clears traceId_.
    const bool exists = std::any_of(agents_.begin(), agents_.end(), [&](const FlowAgent& e) { return e.id == traceId_; });
    CloseTrace();
    if (exists && result == wxID_OK && onOpenSession) {
        onOpenSession(entry.node);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // Focus goes back to the cards once the current event is finished, unless the pane has been
    // destroyed or hidden by then.
    CallAfter([this, alive] {
        if (!alive.expired() && canvas_->IsShownOnScreen()) canvas_->SetFocus();
    });
}

// Works whether the dialog is open or not. When it is open, ending it lets Inspect continue, which
// calls this again with nothing left to do but reset.
void OrchestratorPane::CloseTrace() {
    if (dialog_->IsModal()) dialog_->EndModal(wxID_CANCEL);
    traceId_.clear();
    trace_->Reset();
}

void OrchestratorPane::ApplyScope() {
    const bool scopeKnown =
        std::any_of(agents_.begin(), agents_.end(), [&](const FlowAgent& e) { return e.parent < 0 && e.id == scope_; });
    // If the scoped agent has vanished, the view falls back to all agents.
    if (!scopeKnown) scope_.clear();

    std::vector<wxString> ids{wxString()};
    std::vector<wxString> labels{shared::Tr("All agents")};
    wxString summaryName = project_;
    TreeNode* scopeNode = nullptr;
    for (const FlowAgent& entry : agents_) {
        if (entry.parent >= 0) continue;
        // With the scope bar hidden no tabs are built, but scope and summary still work.
        if (!hideScopeBar_) {
            ids.push_back(entry.id);
            labels.push_back(TabLabel(entry));
        }
        if (!scope_.empty() && entry.id == scope_) {
            scopeNode = entry.node;
            summaryName = entry.name;
        }
    }

    // Tabs are rebuilt only when the set or order of ids changes, so an ordinary refresh leaves
    // the focused tab and the scroll position alone.
    const bool rebuilt = ids != scopeIds_;
    if (rebuilt) {
        strip_->Freeze();
        for (std::size_t i = 1; i < scopeTabs_.size(); ++i) scopeTabs_[i]->Destroy();
        stripSizer_->Clear(false);
        scopeTabs_.resize(1);
        scopeIds_ = ids;
        for (std::size_t i = 1; i < scopeIds_.size(); ++i) {
            auto* tab = new ModernButton(strip_, labels[i], ModernButton::Style::Tab);
            const wxSize best = tab->GetBestSize();
            tab->SetMinSize(wxSize(std::min(best.x, kMaxTabWidth), best.y));
            tab->SetMaxSize(wxSize(kMaxTabWidth, -1));
            // The captured index stays right because a change in the ids replaces all of these
            // tabs together.
            tab->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { SelectScopeTab(i); });
            tab->Bind(wxEVT_KEY_DOWN, [this, i](wxKeyEvent& event) { OnTabKey(event, i); });
            stripSizer_->Add(tab, 0, wxALIGN_CENTRE_VERTICAL);
            scopeTabs_.push_back(tab);
        }
        strip_->Thaw();
    }
    // Runs on every call, since an agent may be renamed while its id stays the same.
    for (std::size_t i = 0; i < scopeTabs_.size(); ++i) {
        ModernButton* tab = scopeTabs_[i];
        if (tab->GetLabel() != labels[i]) tab->SetLabel(labels[i]);
        tab->SetName(labels[i]);
        tab->SetToolTip(labels[i]);
        tab->SetActive(scopeIds_[i] == scope_);
    }
    strip_->FitInside();
    openSession_->Show(!hideScopeBar_ && scopeNode);

    std::vector<FlowAgent> visible;
    if (!scopeNode) {
        visible = agents_;
    } else {
        // Filtering shifts the indices, so parents are renumbered: position maps an index in
        // agents_ to one in visible. If agent B is entry 1 and its subagent entry 2 with parent 1,
        // scoping to B puts them at 0 and 1, and the parent becomes 0. A parent that was left out
        // or comes later gives -1, which makes the entry a root.
        std::vector<int> position(agents_.size(), -1);
        for (std::size_t i = 0; i < agents_.size(); ++i) {
            if (agents_[i].node != scopeNode) continue;
            FlowAgent entry = agents_[i];
            if (entry.parent >= 0)
                entry.parent = static_cast<std::size_t>(entry.parent) < position.size() ? position[entry.parent] : -1;
            position[i] = static_cast<int>(visible.size());
            visible.push_back(std::move(entry));
        }
    }

    std::size_t sessions = 0, subagents = 0;
    int working = 0;
    for (const FlowAgent& entry : visible) {
        if (entry.parent < 0) {
            ++sessions;
            // Only sessions contribute their count; the counts of nested subagents are not added.
            subagents += entry.subagents;
        }
        if (entry.status == "active") ++working;
    }
    const wxString separator = "  \u00B7  ";
    const wxString summary = summaryName + separator + shared::TrCount(sessions, "%zu session", "%zu sessions") +
                             separator + shared::TrCount(subagents, "%zu subagent", "%zu subagents") + separator +
                             wxString::Format(shared::Tr("%d working"), working);
    if (summary_->GetLabel() != summary) summary_->SetLabel(summary);
    summary_->SetName(summary);

    const bool scopeChanged = scope_ != appliedScope_;
    const bool wasAnimated = canvas_->Animated();
    // A change of scope shows a different set of cards, so they appear in place instead of sliding
    // from the old layout. Animation is turned off around SetCards, which then takes its immediate
    // path, and the old setting is restored afterwards.
    if (scopeChanged) {
        canvas_->FinishTransition();
        canvas_->SetAnimated(false);
    }
    canvas_->SetCards(std::move(visible));
    if (scopeChanged) {
        canvas_->Scroll(0, 0);
        canvas_->SetAnimated(wasAnimated);
    }
    appliedScope_ = scope_;
    // Showing or hiding the session button changes the space left for the tab strip.
    Layout();
    if (rebuilt || scopeChanged) RevealScopeTab();
}

void OrchestratorPane::RevealScopeTab() {
    for (std::size_t i = 1; i < scopeTabs_.size() && i < scopeIds_.size(); ++i) {
        if (scopeIds_[i] != scope_) continue;
        int viewX = 0, viewY = 0;
        strip_->GetViewStart(&viewX, &viewY);
        const int v = viewX * 16;
        // A child's position is relative to the scrolled view, so the scroll offset is added to
        // get its place in the whole strip.
        const int x = scopeTabs_[i]->GetPosition().x + v;
        const int w = scopeTabs_[i]->GetSize().x;
        const int width = strip_->GetClientSize().x;
        if (x < v) strip_->Scroll(x / 16, -1);
        else if (v + width < x + w) strip_->Scroll((x + w - width + 15) / 16, -1);
        return;
    }
}

void OrchestratorPane::SelectScopeTab(std::size_t index) {
    if (index >= scopeIds_.size()) return;
    scope_ = scopeIds_[index];
    ApplyScope();
    // The tab is looked up after ApplyScope, which may have replaced the buttons.
    if (index < scopeTabs_.size()) scopeTabs_[index]->SetFocus();
    RevealScopeTab();
}

void OrchestratorPane::OnTabKey(wxKeyEvent& event, std::size_t index) {
    const std::size_t last = scopeIds_.empty() ? 0 : scopeIds_.size() - 1;
    switch (event.GetKeyCode()) {
        case WXK_END: SelectScopeTab(last); return;
        case WXK_HOME:
            if (index > 0) {
                SelectScopeTab(0);
                return;
            }
            break;
        case WXK_LEFT:
            if (index > 0) {
                SelectScopeTab(index - 1);
                return;
            }
            break;
        case WXK_RIGHT:
            // From "All agents" the right arrow moves only if there is another tab. On the last
            // tab the index is held at `last`, so the key is used up without moving on; unhandled
            // cases reach Skip below.
            if (index == 0 && last >= 1) {
                SelectScopeTab(1);
                return;
            }
            if (index > 0) {
                SelectScopeTab(std::min(last, index + 1));
                return;
            }
            break;
        default: break;
    }
    event.Skip();
}

}  // namespace ui
