#pragma once

// The "Agents view": the agents of the current project and their subagents
// as cards, narrowed to one agent on request, with a modal history of one
// subagent's steps. The pane reads no files: while shown it asks its owner
// for a fresh card list every 500 ms, and the history follows the trace file.

#include <chrono>
#include <memory>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include "agents/application/subagent_trace_reader.h"
#include "agents/domain/provider.h"
#include "agents/model/subagent_trace.h"
#include "projects/model/tree_node.h"

class wxStaticText;
class wxScrolledWindow;
class wxBoxSizer;
class wxSplitterWindow;
class wxMenu;

namespace ui {

class FormListBox;
class FormNotebook;
class ModalDialog;
class ModernButton;

// One card of the agents view.
struct FlowAgent {
    projects::model::TreeNode* node = nullptr;  // the agent's row, shared by its subagents
    wxString id;                                // unique in the list
    int parent = -1;                            // index of the parent card; -1 for an agent
    wxString name;
    wxString description;
    wxString model;
    wxString status;
    agents::domain::Provider provider = agents::domain::Provider::openai;
    std::size_t subagents = 0;
    bool collapsed = false;
    std::string trace;       // a subagent's trace file
    std::string subagentId;  // a subagent's id

    bool operator==(FlowAgent const& other) const;
};

// The label and colour of a status word.
wxString AgentStatusLabel(wxString const& status);
wxColour AgentStatusColour(wxString const& status);

class OrchestratorPane : public wxPanel {
public:
    class Canvas;
    class TracePanel;

    OrchestratorPane(wxWindow* parent, int trailingSpace, bool hideScopeBar);
    ~OrchestratorPane() override;

    bool Show(bool show = true) override;

    void SetAgents(wxString const& project, std::vector<FlowAgent> agents);
    void FocusAgent(projects::model::TreeNode* agent);
    void InspectSubagent(projects::model::TreeNode* agent, std::string const& subagentId);
    void Inspect(FlowAgent const& entry);
    void CloseTrace();
    void ApplyScope();
    void RevealScopeTab();
    void SelectScopeTab(std::size_t index);

    const std::vector<FlowAgent>& Agents() const { return agents_; }
    const wxString& Scope() const { return scope_; }
    void SetScope(wxString const& scope) { scope_ = scope; }
    Canvas* CardCanvas() const { return canvas_; }
    TracePanel* History() const { return trace_; }
    ModalDialog* HistoryDialog() const { return dialog_; }
    wxStaticText* Summary() const { return summary_; }
    const std::vector<ModernButton*>& ScopeTabs() const { return scopeTabs_; }
    bool RefreshTimerRunning() const { return timer_.IsRunning(); }

    std::function<void()> onRefresh;
    std::function<void(projects::model::TreeNode*)> onAgentFocused;
    std::function<void(projects::model::TreeNode*)> onOpenSession;
    std::function<void(projects::model::TreeNode*)> onToggleSubagents;

private:
    void OnTimer(wxTimerEvent& event);
    void OnTabKey(wxKeyEvent& event, std::size_t index);

    std::vector<FlowAgent> agents_;
    wxString project_;
    wxString scope_;
    wxString appliedScope_;
    std::vector<wxString> scopeIds_;
    std::vector<ModernButton*> scopeTabs_;
    wxString traceId_;
    bool hideScopeBar_ = false;

    wxStaticText* title_ = nullptr;
    wxStaticText* summary_ = nullptr;
    ModernButton* allAgents_ = nullptr;
    wxScrolledWindow* strip_ = nullptr;
    wxBoxSizer* stripSizer_ = nullptr;
    wxBoxSizer* scopeRow_ = nullptr;
    ModernButton* openSession_ = nullptr;
    Canvas* canvas_ = nullptr;
    wxStaticText* hint_ = nullptr;
    ModalDialog* dialog_ = nullptr;
    TracePanel* trace_ = nullptr;
    wxTimer timer_;
    std::shared_ptr<bool> alive_;
};

// The scrolled, painted card area.
class OrchestratorPane::Canvas : public wxScrolledCanvas {
public:
    struct Fading {
        FlowAgent card;
        wxRect rect;
        float opacity = 1;
        bool hasParent = false;
        wxRect parentRect;
        float expansion = 0;
    };

    explicit Canvas(OrchestratorPane* owner);
    ~Canvas() override;

    void SetCards(std::vector<FlowAgent> cards);
    void SetAnimated(bool animated);
    void FinishTransition();
    void Arrange(bool applyVirtualSize);
    bool SetFont(const wxFont& font) override;

    bool Animated() const { return animated_; }
    const std::vector<FlowAgent>& Cards() const { return cards_; }
    const std::vector<wxRect>& ShownRects() const { return shownRects_; }
    const std::vector<wxRect>& TargetRects() const { return targetRects_; }
    const std::vector<float>& Opacity() const { return opacity_; }
    const std::vector<Fading>& FadingCards() const { return fading_; }
    int Focused() const { return focused_; }
    int Hovered() const { return hovered_; }
    int CardWidth() const { return cardWidth_; }
    int CardHeight() const { return cardHeight_; }
    bool TransitionRunning() const { return transitionTimer_.IsRunning(); }
    bool PulseRunning() const { return pulseTimer_.IsRunning(); }
    // The card under a point in client coordinates, or -1.
    int HitTest(wxPoint client) const;
    // Whether a point in client coordinates lies in a card's footer zone.
    bool InFooter(int index, wxPoint client) const;
    // Shows the context menu of a card when it has one (tests intercept it).
    std::function<void(wxMenu&)> showMenu;

private:
    void Paint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnTransitionTick(wxTimerEvent& event);
    void OnPulseTick(wxTimerEvent& event);
    void Activate();
    void UpdateAccessibleName();
    void MoveFocus(int step);
    bool CanAnimate() const;

    OrchestratorPane* owner_;
    std::vector<FlowAgent> cards_;
    std::vector<wxRect> shownRects_, targetRects_, fromRects_;
    std::vector<float> opacity_, fromOpacity_, expansion_, fromExpansion_;
    std::vector<Fading> fading_, fadingFrom_;
    wxSize targetVirtualSize_;
    wxSize clientSize_;
    std::chrono::steady_clock::time_point transitionStart_;
    bool animated_ = true;
    double pulseClock_ = 0;
    int focused_ = -1;
    int hovered_ = -1;
    int cardHeight_ = 148;
    int cardWidth_ = 320;
    wxTimer transitionTimer_;
    wxTimer pulseTimer_;
};

// The history window's content: the steps of one subagent's trace, 100 at a
// time, and the selected step's input and output.
class OrchestratorPane::TracePanel : public wxPanel {
public:
    static constexpr std::size_t kWindowRows = 100;

    TracePanel(OrchestratorPane* owner, wxWindow* parent);
    ~TracePanel() override;

    void Load(FlowAgent const& entry, bool force);
    // Polls the trace and updates the list, selection and status line.
    void RefreshTrace(bool force);
    void ShowStep();
    void RebuildRows();
    agents::model::SubagentTraceEvent StepEvent(std::size_t index) const;
    // Forgets the trace shown (the loaded path and id stay).
    void Reset();
    // The input and output views take the current theme's editor colours.
    void RefreshTheme();

    FormListBox* StepList() const { return stepList_; }
    ModernButton* Earlier() const { return earlier_; }
    ModernButton* Later() const { return later_; }
    wxStaticText* StatusLine() const { return status_; }
    wxStaticText* Title() const { return title_; }
    wxStaticText* StepHeader() const { return stepHeader_; }
    FormNotebook* Pages() const { return pages_; }
    wxWindow* InputView() const;
    wxWindow* OutputView() const;
    wxSplitterWindow* Splitter() const { return splitter_; }
    std::size_t WindowStart() const { return windowStart_; }
    std::size_t Selected() const { return selected_; }
    bool FollowLatest() const { return followLatest_; }
    const agents::application::SubagentTraceReader& Reader() const { return reader_; }

private:
    void ShowPage(int page);

    OrchestratorPane* owner_;
    wxStaticText* title_ = nullptr;
    wxStaticText* status_ = nullptr;
    FormListBox* stepList_ = nullptr;
    ModernButton* earlier_ = nullptr;
    ModernButton* later_ = nullptr;
    wxStaticText* stepHeader_ = nullptr;
    FormNotebook* pages_ = nullptr;
    wxWindow* inputView_ = nullptr;
    wxWindow* outputView_ = nullptr;
    wxPanel* left_ = nullptr;
    wxSplitterWindow* splitter_ = nullptr;
    bool followLatest_ = true;
    agents::application::SubagentTraceReader reader_;
    std::string tracePath_, subagentId_;
    std::string shownStepId_;
    std::size_t windowStart_ = 0;
    std::size_t selected_ = 0;
};

}  // namespace ui
