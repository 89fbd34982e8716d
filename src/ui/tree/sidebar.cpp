/*
 * Builds the sidebar and keeps its selector, tree, buttons and current view in step. Navigate is
 * the central path: the project picker, tree selection and subview switch all go through it, and
 * it updates the widgets before telling the owner through on_navigate. A strip of extra actions
 * floats above the bottom button; entering or focusing that button opens it, and a timer closes it
 * once pointer and focus have left. The right-hand border is shared work: the sidebar, the tree
 * and the action buttons each stroke their own stretch, all through StrokeBorderPath. Deferred
 * callbacks check alive_ before they touch the sidebar.
 */
#include "ui/tree/sidebar.h"

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/app_icons.h"
#include "ui/modern_button.h"
#include "ui/painting.h"
#include "ui/tree/project_picker_popup.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cmath>

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

namespace {

// A panel created with a transparent background (the style must be set
// before the native window exists).
wxPanel* TransparentPanel(wxWindow* parent, long style = wxTAB_TRAVERSAL | wxBORDER_NONE,
                          const wxString& name = wxPanelNameStr) {
    auto* panel = new wxPanel();
    panel->SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    panel->Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style, name);
    panel->SetBackgroundColour(wxColour(0, 0, 0, 0));
    return panel;
}

// The section title: a label that never takes the focus.
class SectionTitlePanel : public wxPanel {
public:
    SectionTitlePanel(wxWindow* parent, const wxString& label) {
        SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
        Create(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 44), wxBORDER_NONE, "agents-section-title");
        SetBackgroundColour(wxColour(0, 0, 0, 0));
        // The text lives in the window label, so UpdateSubtabActive can change it with SetLabel
        // and a refresh; the paint handler reads it afresh each time.
        SetLabel(label);
        SetMinSize(wxSize(-1, 44));
        SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxPaintDC dc(this);
            const wxSize size = GetClientSize();
            dc.SetFont(GetFont());
            dc.SetTextForeground(shared::currentTheme.accent);
            DrawGlyph(dc, Glyph::Robot, wxRect2DDouble(20, 0, 22, size.y), shared::currentTheme.accent, 0, 0);
            // The text starts at x = 52, right of the glyph. The clamp keeps the width from going
            // negative: a 240-pixel panel leaves 188 for text, a 40-pixel one leaves 0.
            DrawTextInRect(dc, GetLabel(), wxRect2DDouble(52, 0, std::max(size.x, 52) - 52, size.y), false);
        });
    }
    bool AcceptsFocus() const override { return false; }
};

// Takes the untranslated label and looks it up itself, so callers pass the source string. The zero
// minimum width lets a row shrink with the sidebar, and the height of 44 matches the row pitch
// that ArrangeActions uses.
ModernButton* ActionButton(wxWindow* parent, const char* label, const wxString& name, int glyph) {
    auto* button = new ModernButton(parent, shared::Tr(label), ModernButton::Style::Subtle);
    if (!name.empty()) button->SetName(name);
    button->SetMinSize(wxSize(0, 44));
    button->SetLabelAlignment(0);
    button->SetLeadingGlyph(glyph);
    button->SetCornerRadius(0);
    button->SetLeftPadding(12);
    return button;
}

}  // namespace

// Strokes a one-pixel line in the theme's border colour, doing nothing without a context. Opacity
// must lie between 0 and 1, as it scales the colour's own alpha: an alpha of 200 at 0.5 becomes
// 100. The antialias mode is put back afterwards because the caller may go on drawing with the
// same context.
void StrokeBorderPath(wxGraphicsContext* gc, const wxGraphicsPath& path, float opacity) {
    if (!gc) return;
    const wxAntialiasMode mode = gc->GetAntialiasMode();
    gc->SetAntialiasMode(wxANTIALIAS_NONE);
    const wxColour& c = shared::currentTheme.border;
    wxGraphicsPenInfo info(wxColour(c.Red(), c.Green(), c.Blue(), static_cast<unsigned char>(opacity * c.Alpha())),
                           1);
    // Flat ends stop the line exactly at its end points, so neighbouring stretches of a
    // translucent border don't overlap and darken.
    info.Cap(wxCAP_BUTT);
    gc->SetPen(gc->CreatePen(info));
    gc->StrokePath(path);
    gc->SetAntialiasMode(mode);
}

Sidebar::Sidebar(wxWindow* parent) {
    SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    SetBackgroundColour(wxColour(0, 0, 0, 0));
    // Hover and focus checks read the pointer through this replaceable function, while dragging
    // the window asks wxGetMousePosition directly.
    pointerPosition = [] { return wxGetMousePosition(); };

    headerPanel = TransparentPanel(this);
    headerPanel->SetMinSize(wxSize(-1, 88));
    auto* branding = TransparentPanel(headerPanel, wxTAB_TRAVERSAL | wxBORDER_NONE, "Brisquel branding");
    branding->SetMinSize(wxSize(-1, 44));
    branding_ = branding;
    {
        // Log messages are silenced only until the end of this block. If no logo can be loaded,
        // the bitmap stays invalid and the paint handler draws nothing.
        wxLogNull quiet;
        logo_ = LoadAppLogoBitmap(32);
    }
    branding->Bind(wxEVT_PAINT, [this, branding](wxPaintEvent&) {
        wxPaintDC dc(branding);
        if (logo_.IsOk()) {
            const wxSize size = branding->GetClientSize();
            dc.DrawBitmap(logo_, (size.x - 32) / 2, (size.y - 32) / 2, true);
        }
    });
    branding->Bind(wxEVT_LEFT_DOWN, [this, branding](wxMouseEvent&) {
        wxWindow* top = wxGetTopLevelParent(this);
        if (!top) return;
        // Remembers where inside the window the drag began. With the pointer at (500, 300) and the
        // window at (400, 250) the offset is (100, 50), so moving the pointer to (520, 310) puts
        // the window at (420, 260). The mouse is captured so that the drag goes on when the
        // pointer leaves the branding panel.
        dragOffset_ = wxGetMousePosition() - top->GetPosition();
        if (!branding->HasCapture()) branding->CaptureMouse();
    });
    branding->Bind(wxEVT_MOTION, [this, branding](wxMouseEvent& e) {
        if (branding->HasCapture() && e.LeftIsDown())
            if (wxWindow* top = wxGetTopLevelParent(this)) top->Move(wxGetMousePosition() - dragOffset_);
    });
    branding->Bind(wxEVT_LEFT_UP, [branding](wxMouseEvent&) {
        if (branding->HasCapture()) branding->ReleaseMouse();
    });
    // wxWidgets expects a window that captures the mouse to handle losing it. There is nothing to
    // undo here, because the motion handler checks HasCapture itself.
    branding->Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});

    selector = new ModernButton(headerPanel, shared::Tr("Select project"), ModernButton::Style::Selector);
    selector->SetMinSize(wxSize(0, 44));
    selector->SetLabelAlignment(0);
    selector->SetCornerRadius(0);
    selector->SetHoverBackground(false);
    // The picker opens on the press, not on the release. A quick second press arrives as a double
    // click instead of a button-down, so that event needs the same handler or the press would not
    // toggle the picker.
    selector->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { ShowProjectPicker(); });
    selector->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { ShowProjectPicker(); });
    selector->Bind(wxEVT_BUTTON, &Sidebar::OnProjectPickerClicked, this);
    auto* headerSizer = new wxBoxSizer(wxVERTICAL);
    headerSizer->Add(branding, 0, wxEXPAND);
    headerSizer->Add(selector, 0, wxEXPAND);
    headerPanel->SetSizer(headerSizer);

    sectionRow = TransparentPanel(this);
    sectionRow->SetMinSize(wxSize(-1, 44));
    sectionTitle = new SectionTitlePanel(sectionRow, shared::Tr("Agents"));
    auto* sectionSizer = new wxBoxSizer(wxHORIZONTAL);
    sectionSizer->Add(sectionTitle, 1, wxEXPAND);
    sectionRow->SetSizer(sectionSizer);

    agentsViewButton = ActionButton(this, "Agents view", "orchestrator-button", Glyph::Hierarchy);
    agentsViewButton->SetLeftPadding(-1);
    agentsViewButton->Hide();
    // Sets the state directly instead of calling Navigate, and keeps currentProject and
    // lastProjectKind, which LeaveOrchestrator needs to find the way back.
    agentsViewButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        currentKind = NavKind::AgentsView;
        serversButton->SetActive(false);
        agentsViewButton->SetActive(true);
        // The callback is copied before the call, so a handler may replace or clear the member
        // while it is still running. The other callbacks here follow the same pattern.
        if (auto callback = on_navigate) callback(NavKind::AgentsView, currentProject);
    });

    tree = new ModernTree(this);
    tree->paint_over = [this](wxDC& dc) { PaintTreeBorder(dc); };
    tree->on_select = [this](TreeNode* node) { OnTreeSelect(node); };

    emptyHint = TransparentPanel(this);
    auto* hint = new wxStaticText(emptyHint, wxID_ANY, shared::Tr("No project selected"));
    hint->SetFont(shared::MakeUIFont(10, wxFONTWEIGHT_NORMAL, false));
    hint->SetForegroundColour(shared::currentTheme.dimText);
    auto* hintSizer = new wxBoxSizer(wxVERTICAL);
    hintSizer->AddStretchSpacer();
    hintSizer->Add(hint, 0, wxALIGN_CENTER_HORIZONTAL);
    hintSizer->AddStretchSpacer();
    emptyHint->SetSizer(hintSizer);
    emptyHint->Hide();

    actions = TransparentPanel(this, wxTAB_TRAVERSAL | wxBORDER_NONE, "sidebar-actions");
    actions->SetMinSize(wxSize(0, 64));
    // This panel is a child of the sidebar but is never added to the sizer: it has to float over
    // the tree, so ArrangeActions places it by hand. Its paint handler fills the whole background,
    // then draws a one-pixel line along the top edge.
    extraActions = new wxPanel();
    extraActions->SetBackgroundStyle(wxBG_STYLE_PAINT);
    extraActions->Create(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                         "sidebar-extra-actions");
    extraActions->Hide();
    extraActions->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC dc(extraActions);
        dc.SetBackground(wxBrush(shared::currentTheme.sidebarBackground));
        dc.Clear();
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(shared::currentTheme.border));
        dc.DrawRectangle(0, 0, extraActions->GetClientSize().x, 1);
    });

    quickIdeaButton = ActionButton(extraActions, "Quick idea", "quick-thought-button", Glyph::Plus);
    quickIdeaButton->SetToolTip(shared::Tr("Quick idea") + " \u00B7 Ctrl+I");
    newWorkspaceButton = ActionButton(extraActions, "New workspace", "new-workspace-button", Glyph::Plus);
    newWorkspaceButton->SetToolTip(shared::Tr("New workspace"));
    serversButton = ActionButton(extraActions, "Servers", "servers-button", Glyph::Server);
    openTerminalButton = ActionButton(extraActions, "Open terminal", "open-terminal-button", Glyph::Terminal);
    openTerminalButton->SetToolTip(shared::Tr("Open terminal"));
    for (ModernButton* b : {quickIdeaButton, newWorkspaceButton, serversButton, openTerminalButton}) b->Hide();
    newAgentButton = ActionButton(actions, "New agent", "new-agent-button", Glyph::Plus);
    newAgentButton->SetCornerRadius(6);
    newAgentButton->SetActive(true);

    quickIdeaButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (auto callback = on_quick_idea) callback();
    });
    newWorkspaceButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // Checked here as well as through the button's enabled state, so the owner's callback does
        // not run without a project.
        if (currentProject)
            if (auto callback = on_new_workspace) callback();
    });
    newAgentButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (currentProject)
            if (auto callback = on_new_agent) callback();
    });
    serversButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (auto callback = on_show_servers) callback();
    });
    openTerminalButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (auto callback = on_open_terminal) callback();
    });
    for (ModernButton* b : {quickIdeaButton, newWorkspaceButton, serversButton, openTerminalButton, newAgentButton})
        b->Bind(wxEVT_PAINT, [this, b](wxPaintEvent& e) { PaintActionButton(b, e); });

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(headerPanel, 0, wxEXPAND);
    sizer->AddSpacer(4);
    sizer->Add(sectionRow, 0, wxEXPAND);
    sizer->Add(agentsViewButton, 0, wxEXPAND);
    // The tree and the empty hint both stretch, but ApplyVisibility shows just one of them, so
    // that one gets all the room left between the fixed rows.
    sizer->Add(tree, 1, wxEXPAND);
    sizer->Add(emptyHint, 1, wxEXPAND);
    sizer->Add(actions, 0, wxEXPAND);
    SetSizer(sizer);

    animator = std::make_unique<animation::Animator>(this);
    Bind(wxEVT_PAINT, &Sidebar::OnPaintSelf, this);
    // The sizer has not yet moved the bottom strip when this event arrives, so placing the
    // floating panel waits until the event has been dealt with. Skip must stay, since it lets the
    // default handling lay out the children. The weak pointer covers a sidebar destroyed before
    // the deferred call runs.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        std::weak_ptr<bool> weak = alive_;
        CallAfter([this, weak] {
            if (!weak.expired()) ArrangeActions();
        });
        Refresh(false);
        e.Skip();
    });
    actions->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        ArrangeActions();
        e.Skip();
    });
    // The pointer may reach the button without crossing the strip's own edge.
    for (wxWindow* w : {static_cast<wxWindow*>(actions), static_cast<wxWindow*>(newAgentButton)})
        w->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
            ExpandActions(true);
            e.Skip();
        });
    newAgentButton->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        // True when the focus came without the pointer over the strip, as with the Tab key. Only
        // then does OnActionsTimer let the focus hold the strip open; after a click, moving the
        // pointer away is enough to close it.
        actionsFocusOpened = !actions->GetScreenRect().Contains(pointerPosition());
        ExpandActions(true);
        e.Skip();
    });
    // Runs only while the strip is open, watching for the pointer to leave.
    actionsTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &Sidebar::OnActionsTimer, this, actionsTimer.GetId());
    // Comes last because Navigate touches the selector, the tree, the hint and the buttons, all of
    // which must exist by then.
    Navigate(NavKind::NoProjectAgents, nullptr);
}

Sidebar::~Sidebar() {
    *alive_ = false;
    // The timer and the animator call back into this object and its buttons, so both are stopped
    // before the members and child windows go away.
    actionsTimer.Stop();
    animator.reset();
}

// A project node navigates only if it is not already current, or if the view is NoProjectFiles;
// selecting the current project again otherwise changes nothing. The owner hears of the selection
// in every case, null and non-project nodes included, and after any navigation.
void Sidebar::OnTreeSelect(TreeNode* node) {
    if (node && node->kind == ItemKind::Project && (node != currentProject || currentKind == NavKind::NoProjectFiles))
        Navigate(NavKind::ProjectAgents, node);
    if (auto callback = on_tree_selection) callback(node);
}

// The tree is shown without a project too, as long as it has server or terminal sessions to list.
// Callers must run Layout afterwards, since showing and hiding alone doesn't share out the space
// again.
void Sidebar::ApplyVisibility() {
    const bool showTree = currentProject || tree->HasServerSessions() || tree->HasTerminalSessions();
    tree->Show(showTree);
    emptyHint->Show(!showTree);
}

void Sidebar::Navigate(NavKind kind, TreeNode* project) {
    // These two views lie on top of the current project: the project argument is ignored, and the
    // tree, the selector and lastProjectKind stay as they were. The callback therefore receives
    // currentProject.
    if (kind == NavKind::Servers || kind == NavKind::AgentsView) {
        currentKind = kind;
        serversButton->SetActive(kind == NavKind::Servers);
        agentsViewButton->SetActive(kind == NavKind::AgentsView);
        if (auto callback = on_navigate) callback(kind, currentProject);
        return;
    }
    if (project != currentProject) tree->Select(project);
    currentKind = kind;
    agentsViewButton->SetActive(false);
    // Recorded only for the project and no-project views, so LeaveOrchestrator has a view to
    // return to.
    lastProjectKind = kind;
    currentProject = project;
    if (project) {
        const wxString label = wxString::FromUTF8(project->label);
        selector->SetLabel(label);
        selector->SetLeadingInitial(ProjectInitial(project));
        wxString tip = label + "\n" + wxString::FromUTF8(project->path);
        // A missing folder only adds a line to the tooltip; the project can still be opened.
        if (!wxFileName::DirExists(wxString::FromUTF8(project->path)))
            tip += "\n" + shared::Tr("Project folder unavailable");
        selector->SetToolTip(tip);
    } else {
        selector->SetLabel(shared::Tr("Select project"));
        selector->SetLeadingInitial(wxString());
        selector->SetToolTip(shared::Tr("Select project"));
    }
    tree->SetDisplayContext(kind, project);
    ApplyVisibility();
    newAgentButton->Enable(project != nullptr);
    newWorkspaceButton->Enable(project != nullptr);
    serversButton->Enable(true);
    serversButton->SetActive(false);
    serversButton->SetToolTip(shared::Tr("Registered Pis and SSH servers"));
    newAgentButton->SetToolTip(project ? shared::Tr("Create agent")
                                       : shared::Tr("Select a project before creating an agent."));
    UpdateSubtabActive();
    Layout();
    headerPanel->Refresh();
    const wxSize size = GetClientSize();
    // Repaints just the one-pixel column that holds the right border, whose gap depends on whether
    // the tree is shown. Layout has to run first so the new positions count.
    RefreshRect(wxRect(size.x - 1, 0, 1, size.y), false);
    if (auto callback = on_navigate) callback(kind, project);
}

// The arithmetic relies on the order of NavKind: values 0 and 1 are the views without a project, 2
// and 3 those with one, and the agents view is the higher of each pair. With a project and agents
// set, 2 + 1 gives 3. Reordering the enum would break this.
void Sidebar::SelectSubview(bool agents) {
    const int base = currentProject ? 2 : 0;
    Navigate(static_cast<NavKind>(base + (agents ? 1 : 0)), currentProject);
    tree->AnimateRowsIn();
}

// Restores the recorded view without calling on_navigate, so the caller has to switch the visible
// page itself. In any view other than AgentsView it does nothing.
void Sidebar::LeaveOrchestrator() {
    if (currentKind != NavKind::AgentsView) return;
    currentKind = lastProjectKind;
    agentsViewButton->SetActive(false);
}

void Sidebar::UpdateSubtabActive() {
    sectionTitle->SetLabel(shared::Tr("Agents"));
    sectionTitle->Refresh();
}

// Sessions can appear or vanish while no project is open, which may swap the tree and the hint, so
// visibility is worked out again before the layout.
void Sidebar::SetServerSessions(const std::vector<TreeNode*>& nodes) {
    tree->SetServerSessions(nodes);
    ApplyVisibility();
    Layout();
    Refresh();
}

void Sidebar::SetTerminalSessions(const std::vector<TreeNode*>& nodes) {
    tree->SetTerminalSessions(nodes);
    ApplyVisibility();
    Layout();
    Refresh();
}

void Sidebar::OnProjectPickerClicked(wxCommandEvent&) { ShowProjectPicker(); }

// Works as a toggle: a shown picker closes, and one that is already closing opens again. Otherwise
// the project list is gathered anew from the first child of the tree's root, skipping children
// that aren't projects, so the picker reflects the tree as it is now.
void Sidebar::ShowProjectPicker() {
    if (picker && picker->IsShown()) {
        if (picker->IsClosing())
            picker->Open();
        else
            picker->Close();
        return;
    }
    std::vector<TreeNode*> projects;
    if (TreeNode* workspace = tree->FirstChildOfRoot())
        for (auto& child : workspace->children)
            if (child->kind == ItemKind::Project) projects.push_back(child.get());
    if (!selector) return;
    bool created = false;
    if (!picker) {
        // The callbacks live inside the popup, so they hold a weak pointer and do nothing once the
        // sidebar is gone.
        std::weak_ptr<bool> weak = alive_;
        picker = new ProjectPickerPopup(
            selector, projects, currentProject,
            [this, weak](TreeNode* node) {
                if (weak.expired()) return;
                if (node)
                    Navigate(NavKind::ProjectAgents, node);
                else
                    Navigate(NavKind::NoProjectAgents, nullptr);
            },
            [this, weak] {
                if (weak.expired()) return;
                if (auto callback = on_add_existing_project) callback();
            },
            [this, weak] {
                if (weak.expired()) return;
                if (auto callback = on_create_project) callback();
            });
        created = true;
    }
    picker->SetProjects(projects, currentProject);
    picker->Open();
    // The backdrop is applied once, on the first opening, and only after Open. Later openings
    // reuse the same window.
    if (created) ApplyWindowBackdrop(picker, shared::currentTheme.popupBackground, 0, false, true);
    picker->RefreshContent();
    // Focus goes to the content panel last, once the popup is open, so that key presses reach the
    // picker.
    picker->content->SetFocus();
}

// The floating panel holds four rows of 44, hence 176, and ends where the bottom strip begins:
// with the strip at y = 600 it starts at 424. Both are children of the sidebar, so the strip's
// position can be used as it is.
void Sidebar::ArrangeActions() {
    if (!extraActions || !newAgentButton) return;
    const int w = actions->GetClientSize().x;
    const wxPoint at = actions->GetPosition();
    // Saved servers and boards are reached from here, between the project
    // actions and the plain terminal.
    extraActions->SetSize(at.x, at.y - 176, w, 176);
    quickIdeaButton->SetSize(0, 0, w, 44);
    newWorkspaceButton->SetSize(0, 44, w, 44);
    serversButton->SetSize(0, 88, w, 44);
    openTerminalButton->SetSize(0, 132, w, 44);
    newAgentButton->SetSize(0, 0, w, 44);
}

// Asking for the state already in force does nothing, so the timer can ask on each tick without
// restarting the animation.
void Sidebar::ExpandActions(bool expand) {
    if (actionsExpanded == expand) return;
    actionsExpanded = expand;
    if (expand) {
        ticksOutside = 0;
        actionsTimer.Start(50);
    } else {
        actionsTimer.Stop();
    }
    // The old animation must stop first, or both would write actionsProgress. Starting from the
    // current progress avoids a jump when the direction changes midway: closing from 0.4 passes
    // 0.2 at an eased t of 0.5.
    animator->StopAll();
    const float from = actionsProgress;
    float target = 0;
    int duration = 140;
    if (expand) {
        ArrangeActions();
        // The buttons must be visible before the animation starts, as hidden windows are not
        // painted. Raising the panel puts it above the tree it overlaps.
        for (wxWindow* w : {static_cast<wxWindow*>(quickIdeaButton), static_cast<wxWindow*>(newWorkspaceButton),
                            static_cast<wxWindow*>(serversButton), static_cast<wxWindow*>(openTerminalButton),
                            static_cast<wxWindow*>(extraActions)})
            w->Show();
        extraActions->Raise();
        target = 1;
        duration = 220;
    }
    if (PrefersReducedMotion()) duration = 0;
    std::weak_ptr<bool> weak = alive_;
    animator->Start(
        duration,
        [this, weak, from, target](float t) {
            if (weak.expired()) return;
            actionsProgress = from + (target - from) * t;
            for (ModernButton* b : {quickIdeaButton, newWorkspaceButton, serversButton, openTerminalButton})
                b->Refresh();
            // The windows are hidden only at the end of a closing run, so the rows stay visible
            // while they fade.
            if (t >= 1 && !actionsExpanded) {
                extraActions->Hide();
                for (ModernButton* b : {quickIdeaButton, newWorkspaceButton, serversButton, openTerminalButton})
                    b->Hide();
            }
        },
        animation::Animator::EaseOutCubic);
}

// The shown check matters because a hidden window still has a screen rectangle, and the closed
// strip would otherwise count as hovered.
bool Sidebar::PointerInside(wxWindow* window) const {
    return window->IsShownOnScreen() && window->GetScreenRect().Contains(pointerPosition());
}

void Sidebar::OnActionsTimer(wxTimerEvent&) {
    bool focusInside = false;
    if (actionsFocusOpened) {
        if (wxWindow* focus = wxWindow::FindFocus()) {
            // Walks up through the parents, since the focus sits on a button inside one of the
            // panels rather than on the panel itself.
            for (wxWindow* w = focus; w; w = w->GetParent())
                if (w == actions || w == extraActions) {
                    focusInside = true;
                    break;
                }
        }
    }
    const bool pointerInside = PointerInside(actions) || PointerInside(extraActions);
    if (focusInside || pointerInside) {
        ticksOutside = 0;
        ExpandActions(true);
        return;
    }
    // Compares before counting up, so two ticks outside are tolerated and the third closes the
    // strip, about 150 ms at 50 ms a tick. This lets the pointer slip out briefly, and coming back
    // inside resets the count.
    if (ticksOutside++ >= 2) ExpandActions(false);
}

void Sidebar::OnPaintSelf(wxPaintEvent&) {
    wxPaintDC dc(this);
    PaintSurface(dc);
}

void Sidebar::PaintSurface(wxDC& dc) {
    ContextOf context(dc);
    wxGraphicsContext* gc = context.gc;
    if (!gc) return;
    const wxSize size = GetClientSize();
    const double w = size.x, h = size.y;
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(shared::currentTheme.sidebarBackground));
    gc->DrawRectangle(-2, 0, std::max(w, -2.0) + 2, std::max(h, 0.0));
    wxGraphicsPath path = gc->CreatePath();
    // Half-pixel coordinates run through pixel centres, so a width of 240 puts the right border at
    // x = 239.5, in the last column.
    path.MoveToPoint(0, 0.5);
    path.AddLineToPoint(w - 0.5, 0.5);
    if (tree->IsShown()) {
        // Going through screen coordinates gives the tree's top in the sidebar's own system. The
        // border skips the tree's height, because PaintTreeBorder draws that stretch.
        const wxPoint treeTop = ScreenToClient(tree->ClientToScreen(wxPoint(0, 0)));
        path.AddLineToPoint(w - 0.5, treeTop.y);
        path.MoveToPoint(w - 0.5, treeTop.y + tree->GetClientSize().y);
    }
    path.AddLineToPoint(w - 0.5, std::max(h, 0.0));
    StrokeBorderPath(gc, path, 1);
}

void Sidebar::PaintTreeBorder(wxDC& dc) {
    ContextOf context(dc);
    wxGraphicsContext* gc = context.gc;
    if (!gc) return;
    const wxSize size = tree->GetClientSize();
    // Adding the unscrolled origin keeps the line on the visible right edge: scrolled down by 120,
    // it runs from y = 120 for the height of the view.
    const wxPoint origin = tree->CalcUnscrolledPosition(wxPoint(0, 0));
    wxGraphicsPath path = gc->CreatePath();
    path.MoveToPoint(size.x + origin.x - 0.5, origin.y);
    path.AddLineToPoint(size.x + origin.x - 0.5, origin.y + size.y);
    StrokeBorderPath(gc, path, 1);
}

void Sidebar::RefreshHeader() {
    if (headerPanel) headerPanel->Refresh();
}

// Paints a row in place of the button's own look: background, hover fill, content, then the
// border. The extra rows fade and slide with actionsProgress, while the New agent button stays at
// full opacity.
void Sidebar::PaintActionButton(ModernButton* button, wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(button);
    wxRect r(button->GetClientSize());
    float p = 1;
    if (button != newAgentButton) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(shared::currentTheme.sidebarBackground));
        dc.DrawRectangle(r);
        p = actionsProgress;
        // Quick idea starts a little later than the other rows. At a progress of 0.575 it is at
        // 0.5 and sits 4 pixels to the right; below 0.15 the value is negative and the clamp holds
        // it at 0, with the full shift of 8.
        if (button == quickIdeaButton) p = (p - 0.15f) / 0.85f;
        p = std::clamp(p, 0.0f, 1.0f);
        const int shift = static_cast<int>(std::lround((1 - p) * 8));
        r.x += shift;
        r.width -= shift;
    } else {
        // The strip has no look of its own; without a compositor the
        // sidebar's surface colour stands in for showing through.
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(shared::currentTheme.sidebarBackground));
        dc.DrawRectangle(r);
    }
    // The inset leaves a margin around the hover fill: a 240 by 44 row becomes 224 by 36.
    r.Deflate(8, 4);
    if (button->IsEnabled() && (wxWindow::FindFocus() == button || PointerInside(button))) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(HoverFillColour(true)));
        dc.DrawRoundedRectangle(r, 6);
    }
    button->Render(dc, r, false, false, p);
    // The border lies outside the inset rectangle, so clipping left on the device context would
    // cut it off.
    dc.DestroyClippingRegion();
    ContextOf context(dc);
    wxGraphicsContext* gc = context.gc;
    if (gc) {
        const wxSize size = button->GetClientSize();
        wxGraphicsPath path = gc->CreatePath();
        path.MoveToPoint(size.x - 0.5, 0);
        path.AddLineToPoint(size.x - 0.5, size.y);
        StrokeBorderPath(gc, path, 1);
    }
}

}  // namespace ui
