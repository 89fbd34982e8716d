#pragma once

// The left column of the main window: branding strip, project selector,
// section title, the project tree (or a hint when there is nothing to list)
// and the sliding action strip at the bottom.

#include "projects/model/tree_node.h"
#include "ui/animator.h"
#include "ui/tree/modern_tree.h"

#include <wx/graphics.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <vector>

namespace ui {

class ModernButton;
class ProjectPickerPopup;

// The 1-px border stroke of the left column in theme colour 19.
void StrokeBorderPath(wxGraphicsContext* gc, const wxGraphicsPath& path, float opacity);

class Sidebar : public wxPanel {
public:
    explicit Sidebar(wxWindow* parent);
    ~Sidebar() override;

    void Navigate(NavKind kind, projects::model::TreeNode* project);
    void SelectSubview(bool agents);
    void LeaveOrchestrator();
    void UpdateSubtabActive();
    void SetServerSessions(const std::vector<projects::model::TreeNode*>& nodes);
    void SetTerminalSessions(const std::vector<projects::model::TreeNode*>& nodes);
    void ShowProjectPicker();
    void OnProjectPickerClicked(wxCommandEvent& event);
    void ArrangeActions();
    void ExpandActions(bool expand);
    void OnPaintSelf(wxPaintEvent& event);
    void PaintSurface(wxDC& dc);
    void PaintTreeBorder(wxDC& dc);
    void RefreshHeader();

    // What the window reads: the project tree, and the view and project the
    // sidebar shows (set through Navigate).
    ModernTree* Tree() const { return tree; }
    projects::model::TreeNode* CurrentProject() const { return currentProject; }
    NavKind CurrentKind() const { return currentKind; }

    NavKind currentKind = NavKind::NoProjectAgents;
    NavKind lastProjectKind = NavKind::NoProjectAgents;
    projects::model::TreeNode* currentProject = nullptr;
    wxPanel* headerPanel = nullptr;
    wxWeakRef<ProjectPickerPopup> picker;
    wxPanel* sectionRow = nullptr;
    ModernTree* tree = nullptr;
    wxPanel* emptyHint = nullptr;
    ModernButton* selector = nullptr;
    wxPanel* sectionTitle = nullptr;
    ModernButton* agentsViewButton = nullptr;
    ModernButton* newAgentButton = nullptr;
    ModernButton* serversButton = nullptr;
    ModernButton* openTerminalButton = nullptr;
    wxPanel* actions = nullptr;
    wxPanel* extraActions = nullptr;
    float actionsProgress = 0;
    ModernButton* newWorkspaceButton = nullptr;
    ModernButton* quickIdeaButton = nullptr;
    std::unique_ptr<animation::Animator> animator;
    wxTimer actionsTimer;
    bool actionsExpanded = false;
    bool actionsFocusOpened = false;
    int ticksOutside = 0;

    std::function<void()> on_show_servers;
    std::function<void()> on_add_existing_project;
    std::function<void()> on_create_project;
    std::function<void()> on_new_agent;
    std::function<void()> on_quick_idea;
    std::function<void()> on_new_workspace;
    std::function<void()> on_open_terminal;
    std::function<void(projects::model::TreeNode*)> on_tree_selection;
    std::function<void(NavKind, projects::model::TreeNode*)> on_navigate;

    // Where the action strip's watch reads the pointer (tests replace it).
    std::function<wxPoint()> pointerPosition;

private:
    void ApplyVisibility();
    void OnTreeSelect(projects::model::TreeNode* node);
    void PaintActionButton(ModernButton* button, wxPaintEvent& event);
    bool PointerInside(wxWindow* window) const;
    // One tick of the action strip's pointer and focus watch.
    void OnActionsTimer(wxTimerEvent& event);

    wxBitmap logo_;
    wxWindow* branding_ = nullptr;
    wxPoint dragOffset_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
