/*
 * Keeps the state of a popup that the sidebar creates once and then reuses for later openings. The
 * sidebar hands it a fresh list through SetProjects, calls Open and RefreshContent, and then puts
 * the focus on the content panel. Another press on the selector calls Close, or Open again when
 * IsClosing reports that it is already on its way out. Choices travel back through the three
 * callbacks given to the constructor.
 */
#pragma once

// The drop-down of the sidebar's project selector: a pressed copy of the
// selector, then the projects and three fixed items ("No project", "Add
// existing project", "Create new project"), with wheel, keyboard and
// type-ahead, fading in and out.

#include "projects/model/tree_node.h"
#include "ui/animator.h"

#include <wx/panel.h>
#include <wx/popupwin.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace ui {

class ProjectPickerPopup : public wxPopupTransientWindow {
public:
    using TreeNode = projects::model::TreeNode;

    ProjectPickerPopup(wxWindow* anchor, std::vector<TreeNode*> projects, TreeNode* current,
                       std::function<void(TreeNode*)> on_pick, std::function<void()> on_add_existing,
                       std::function<void()> on_create_new);
    ~ProjectPickerPopup() override;

    void SetProjects(std::vector<TreeNode*> projects, TreeNode* current);
    void Open();
    void Close();
    void AnimateOpacity(float target);
    void Activate(int index);
    // The 3 covers the fixed items, so four projects give seven items and an empty list still
    // gives three.
    int ItemCount() const { return static_cast<int>(projectNodes.size()) + 3; }
    wxString ItemLabel(int index) const;
    void UpdateItemDescription();
    bool SelectPrefix(const wxString& prefix, int start);
    void EnsureKeyboardVisible();
    void ScrollBy(int rows);
    int RowAt(const wxPoint& point) const;
    // When the menu opens below, its rows start under a strip as high as the anchor; otherwise
    // they start at the top edge.
    int MenuTop() const { return opensBelow ? anchorHeight : 0; }
    wxRect HeaderRect() const;
    void FitToAnchor(const wxRect& displayArea);
    void UpdatePlacement();
    void RefreshContent();
    void PaintContent(wxDC& dc);
    bool IsClosing() const { return closing; }

    void OnPaint(wxPaintEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnMouseDown(wxMouseEvent& event);
    void OnMouseMove(wxMouseEvent& event);
    void OnMouseLeave(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    bool ProcessLeftDown(wxMouseEvent& event) override;
    void OnDismiss() override;

    // Raw pointers to nodes the tree owns, so the list has to be replaced when those nodes change.
    std::vector<TreeNode*> projectNodes;
    int rowHeight = 42;
    int margin = 10;
    int firstVisible = 0;
    int visibleRows = 0;
    int anchorHeight = 0;
    bool opensBelow = true;
    int wheelRemainder = 0;
    int hoverIndex = -1;
    int keyboardIndex = 0;
    TreeNode* current = nullptr;
    // The sidebar's handler takes a null node as "No project".
    std::function<void(TreeNode*)> on_pick;
    std::function<void()> on_add_existing;
    std::function<void()> on_create_new;
    wxPanel* content = nullptr;
    std::unique_ptr<animation::Animator> animator;
    bool closing = false;
    float opacity = 0;
    int generation = 0;
    wxString typeAhead;
    std::chrono::steady_clock::time_point lastTypeTime{};

    // The clock type-ahead reads (tests replace it).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

private:
    void ResetCursor();
    void ShowPopup();

    wxWindow* anchor_;
};

}  // namespace ui
