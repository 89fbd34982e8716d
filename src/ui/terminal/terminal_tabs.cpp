/*
 * Runs a tabbed workspace in which a tab holds either a terminal pane or a file editor and belongs
 * to a project. sessions_ keeps the tabs in strip order and selection_ is an index into it; the
 * strip shows the current project's tabs, plus an editor that stayed in front across a project
 * switch. Changes of tab, project or alternate view go through UpdateTabs, which settles the
 * selection, shows one page and lays out the strip. Handlers capture a page or pane pointer and
 * look up its index when they run, since tabs move and close. CloseTab asks first, then DeletePage
 * unhooks, removes and destroys.
 */
#include "ui/terminal/terminal_tabs.h"

#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include "shared/language.h"
#include "shared/fonts.h"
#include "shared/theme.h"
#include "ui/app_icons.h"
#include "ui/editor/code_viewer.h"
#include "ui/modern_button.h"
#include "ui/main_window/header_gradient.h"
#include "ui/painting.h"
#include "ui/terminal/terminal_pane.h"

namespace ui {

namespace {
// Pixels per horizontal scroll step. RevealSelection uses it to convert between scroll positions
// and pixels.
constexpr int kScrollUnit = 12;
// Height of the tab strip in pixels: a cell's 6 pixel top border plus its 38 pixel buttons.
// SizeHiddenPages relies on it too.
constexpr int kBarHeight = 44;
const char* const kShell = "/bin/zsh";
}  // namespace

// The horizontally scrolling strip of tab cells.
class WorkspaceTabBar : public wxScrolledWindow {
public:
    explicit WorkspaceTabBar(wxWindow* parent)
        : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxBORDER_NONE) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        SetBackgroundColour(shared::currentTheme.windowBackground);
        // A vertical rate of 0 turns vertical scrolling off. The scrollbars are hidden as well, so
        // RevealSelection has to scroll the strip to bring a tab into view.
        SetScrollRate(kScrollUnit, 0);
        ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_NEVER);
        SetMinSize(wxSize(-1, kBarHeight));
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxAutoBufferedPaintDC dc(this);
            dc.SetBackground(wxBrush(shared::currentTheme.windowBackground));
            dc.Clear();
            // The header band runs on behind the bar.
            PaintHeaderBandBehind(dc, this, GetParent());
            // The dc is not shifted by the scroll position, so the divider stays at the bottom
            // edge of the visible area while the cells scroll past.
            const wxSize size = GetClientSize();
            dc.SetPen(wxPen(shared::currentTheme.divider, 1));
            dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
        });
    }

    // The band and the divider are painted relative to the window, not to the scrolled content.
    // Moving the old pixels would drag them along, so the whole bar is repainted after a scroll.
    void ScrollWindow(int dx, int dy, const wxRect* rect = nullptr) override {
        wxScrolledWindow::ScrollWindow(dx, dy, rect);
        Refresh();
    }

    // Places the cells at the scrolled origin, so a layout in mid-scroll does not make them jump
    // back. With the view 2 units in, x is -24. The width is at least the client width, and the
    // height is fixed.
    bool Layout() override {
        wxSizer* sizer = GetSizer();
        if (!sizer) return wxScrolledWindow::Layout();
        int x = 0, y = 0;
        CalcScrolledPosition(0, 0, &x, &y);
        const int width = std::max(GetVirtualSize().x, GetClientSize().x);
        sizer->SetDimension(x, y, width, kBarHeight);
        return true;
    }
};

// A session has either an editor or a pane and the other pointer is null, so this pointer also
// serves as the tab's identity.
wxWindow* TerminalTabs::Session::Page() const {
    if (editor) return editor;
    return pane;
}

// The style is set before Create makes the native window. alive_ is a lifetime token: deferred
// calls hold a weak_ptr to it, which expires once this object is gone.
TerminalTabs::TerminalTabs(wxWindow* parent) : alive_(std::make_shared<bool>(true)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    main_sizer_ = new wxBoxSizer(wxVERTICAL);

    surface_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    surface_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    surface_->SetBackgroundColour(shared::currentTheme.windowBackground);
    surface_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(surface_);
        dc.SetBackground(wxBrush(shared::currentTheme.windowBackground));
        dc.Clear();
        if (std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc))
            PaintPaneSurface(gc.get(), surface_->GetClientSize(), true);
        // Carries the divider under the tab bar on across the full width, so it also runs below
        // the restart button and the reserved space. The bar starts at y = 1 and is 44 high, which
        // puts the line at y = 44.
        if (tab_bar_ && tab_bar_->IsShown()) {
            const wxRect bar = tab_bar_->GetRect();
            dc.SetPen(wxPen(shared::currentTheme.divider, 1));
            dc.DrawLine(1, bar.GetBottom(), surface_->GetClientSize().x, bar.GetBottom());
        }
    });
    surface_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        surface_->Refresh();
        // Skipping lets the default handler still run the sizer layout. Hidden pages are not
        // placed by that layout, hence the separate call.
        event.Skip();
        SizeHiddenPages();
    });
    surface_sizer_ = new wxBoxSizer(wxVERTICAL);

    auto* header = new wxBoxSizer(wxHORIZONTAL);
    tab_bar_ = new WorkspaceTabBar(surface_);
    tab_bar_->SetToolTip(shared::Tr("Switch tabs: Ctrl+Tab / Ctrl+Shift+Tab"));
    tab_bar_sizer_ = new wxBoxSizer(wxHORIZONTAL);
    tab_bar_->SetSizer(tab_bar_sizer_);
    tab_bar_->Hide();
    tab_bar_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        std::weak_ptr<bool> alive = alive_;
        // Deferred until the resize has been dealt with, so the scroll position is worked out from
        // the new widths.
        CallAfter([this, alive] {
            if (!alive.expired()) RevealSelection();
        });
        event.Skip();
    });

    restart_button_ = new ModernButton(surface_, shared::Tr("Restart terminal"), ModernButton::Style::Subtle);
    restart_button_->SetName(shared::Tr("Restart terminal"));
    restart_button_->SetCompact(true);
    restart_button_->SetFont(shared::MakeUIFont(10, wxFONTWEIGHT_NORMAL, false));
    restart_button_->SetMinSize(wxSize(-1, kBarHeight));
    restart_button_->SetMaxSize(wxSize(-1, kBarHeight));
    restart_button_->Hide();
    // The button sits on the header band: it paints the band behind its
    // label, not the flat surface colour, which showed as a block.
    PaintHeaderBandBehindButton(restart_button_, surface_);
    // Does nothing while the alternate view covers the page, although a terminal may still be
    // selected behind it.
    restart_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        TerminalPane* pane = GetCurrentTerminal();
        if (pane && !(alternate_view_ && alternate_view_->IsShown())) pane->RequestRestart();
    });
    restart_button_->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent&) {
        TerminalPane* pane = GetCurrentTerminal();
        bool enable = pane && pane->CanRestart() && !(alternate_view_ && alternate_view_->IsShown());
        // Update events arrive over and over, so Enable is called only when the state really
        // changes.
        if (restart_button_->IsEnabled() != enable) restart_button_->Enable(enable);
    });

    // The bar takes the width that is left over. Its 1 pixel top and left border is the offset
    // that SizeHiddenPages repeats for hidden panes.
    header->Add(tab_bar_, 1, wxEXPAND | wxTOP | wxLEFT, 1);
    header->Add(restart_button_, 0, wxALIGN_BOTTOM | wxLEFT | wxRIGHT, 8);
    // An empty item at the right end; SetHeaderActionsWidth widens it to keep room free in the
    // header.
    header_spacer_ = header->Add(0, 0);
    surface_sizer_->Add(header, 0, wxEXPAND);
    surface_->SetSizer(surface_sizer_);
    main_sizer_->Add(surface_, 1, wxEXPAND);
    SetSizer(main_sizer_);

    // The char hook sees a key before the focused child does, so tab switching also works while a
    // terminal or editor has the focus. Keys that are not used are skipped and travel on.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (!HandleTabKey(event.GetKeyCode(), event.GetModifiers())) event.Skip();
    });
    // Repaints the surface if the selected terminal is no longer the one recorded in
    // connection_pane_, then records the new one.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown() && GetCurrentTerminal() != connection_pane_) {
            surface_->Refresh();
            connection_pane_ = GetCurrentTerminal();
        }
        event.Skip();
    });
}

TerminalTabs::~TerminalTabs() { *alive_ = false; }

wxWindow* TerminalTabs::TabBar() const { return tab_bar_; }

int TerminalTabs::HeaderActionsWidth() const { return header_spacer_->GetMinSize().x; }

// Finds the present index of a page, or -1 when its tab is gone. Indexes shift with each move or
// close, so callers must not keep the result across anything that can change sessions_.
int TerminalTabs::IndexOfPage(wxWindow* page) const {
    for (size_t i = 0; i < sessions_.size(); ++i)
        if (sessions_[i].Page() == page) return static_cast<int>(i);
    return -1;
}

int TerminalTabs::IndexOfPane(TerminalPane* pane) const { return pane ? IndexOfPage(pane) : -1; }

// ---------------------------------------------------------------- tabs

TerminalPane* TerminalTabs::NewTab(wxString const& title, bool startShell, projects::model::TreeNode* project,
                                   std::optional<agents::domain::Provider> provider, bool select) {
    // NewTab hooks up the pane, adds its session and starts the shell last, once the callbacks are
    // in place. With startShell false the caller must start a process itself, as RestartPane and
    // OpenDeviceTerminal do.
    auto* pane = new TerminalPane(surface_);
    pane->on_device_controls = [this, pane](std::shared_ptr<terminal::application::DeviceControl> control,
                                            wxString const& deviceTitle, std::string const& command) {
        OpenDeviceTerminal(pane, std::move(control), deviceTitle, command);
    };
    pane->Hide();

    wxString name = title;
    // The counter moves on only for untitled tabs and is never wound back here, so closing
    // "Terminal 2" does not make the next tab reuse that name.
    if (name.empty()) name = wxString::Format(shared::Tr("Terminal %zu"), next_terminal_number_++);

    pane->on_task_result = [this, pane](terminal::domain::TaskResult result) { RelayTaskResult(pane, result); };
    pane->on_open_file = [this](wxString const& path, int line, int column) {
        return OpenFileLink(path, line, column);
    };
    // A null project means the current one.
    if (!project) project = project_;
    AddSession(pane, nullptr, name, project, provider, select);

    pane->SetOnTabNavigation([this, pane](int step) {
        // A pane may act on the navigation keys only while it is the selected one and visible on
        // screen.
        if (IsShownOnScreen() && GetCurrentTerminal() == pane) SelectRelative(step);
    });
    pane->SetOnCloseRequest([this, pane] {
        // The request comes from inside the pane's renderer: close after it returns.
        std::weak_ptr<bool> alive = alive_;
        CallAfter([this, alive, pane] {
            if (alive.expired()) return;
            // The tab may have moved or closed before this deferred call runs, so its index is
            // looked up now.
            int index = IndexOfPane(pane);
            if (index >= 0) CloseTab(static_cast<size_t>(index));
        });
    });
    pane->SetOnRestartRequest([this, pane] { RestartPane(pane); });
    pane->SetRestartInNotice(false);  // the header's button restarts it

    if (startShell) pane->Start(kShell);
    // Works on a copy, so a callback that replaces on_tabs_changed does not destroy the function
    // it is running in. The other callbacks are called the same way.
    auto changed = on_tabs_changed;
    if (changed) changed();
    return pane;
}

// Builds the tab cell for a page and appends the session. Exactly one of pane and editor is
// expected to be non-null. The cell is appended to tab_bar_sizer_ just as the session is to
// sessions_, and MoveTab needs these two orders to match.
void TerminalTabs::AddSession(TerminalPane* pane, CodeViewer* editor, wxString const& title,
                              projects::model::TreeNode* project, std::optional<agents::domain::Provider> provider,
                              bool select) {
    wxWindow* page = editor ? static_cast<wxWindow*>(editor) : pane;
    page->Hide();
    auto* cell = new wxPanel(tab_bar_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    cell->SetBackgroundStyle(wxBG_STYLE_PAINT);
    cell->SetBackgroundColour(shared::currentTheme.windowBackground);
    cell->Bind(wxEVT_PAINT, [this, cell](wxPaintEvent&) { PaintCell(cell); });

    auto* tab = new ModernButton(cell, title, ModernButton::Style::SessionTab);
    tab->SetGlyphSize(16);
    tab->SetLeftPadding(20);
    tab->SetCornerRadius(6);
    tab->SetMinSize(wxSize(-1, 38));
    tab->SetMaxSize(wxSize(-1, 38));
    tab->SetShowIndicator(false);
    if (editor) {
        tab->SetLeadingGlyph(Glyph::Document);
    } else if (provider) {
        tab->SetLeadingGlyph(Glyph::Robot);
        const agents::domain::Provider p = *provider;
        tab->SetLeadingIcon([p](const wxColour& colour) { return LoadProviderIcon(p, colour, 16); });
    } else {
        tab->SetLeadingGlyph(Glyph::Terminal);
    }
    tab->SetToolTip(title);

    auto* stop = new ModernButton(cell, wxString::FromUTF8("■"), ModernButton::Style::SessionTab);
    stop->SetIconGlyph(editor ? Glyph::Close : Glyph::Stop);
    stop->SetGlyphSize(16);
    stop->SetFont(tab->GetFont());
    stop->SetCompact(true);
    stop->SetCornerRadius(6);
    stop->SetMinSize(wxSize(22, 38));
    stop->SetMaxSize(wxSize(22, 38));
    stop->SetShowIndicator(false);
    const wxString stop_name = shared::Tr(editor ? "Close file" : "Stop agent") + ": " + title;
    stop->SetToolTip(stop_name);
    stop->SetName(stop_name);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The 6 pixel top border and the 38 pixel button add up to kBarHeight; change these numbers
    // together.
    row->Add(tab, 0, wxTOP, 6);
    row->Add(stop, 0, wxTOP, 6);
    row->AddSpacer(20);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, 1, wxEXPAND);
    cell->SetSizer(column);
    tab_bar_sizer_->Add(cell, 0, wxEXPAND);
    // The page enters the sizer hidden and takes no space until UpdateTabs shows it.
    surface_sizer_->Add(page, 1, wxEXPAND | wxLEFT, 1);

    sessions_.push_back(Session{pane, editor, cell, tab, stop, project, provider});

    // The handlers below capture the page instead of its index, which would be stale after a move
    // or a close.
    tab->Bind(wxEVT_BUTTON, [this, page](wxCommandEvent&) {
        int index = IndexOfPage(page);
        if (index >= 0) SetSelection(static_cast<size_t>(index));
    });
    tab->Bind(wxEVT_MOTION, [this, page](wxMouseEvent& event) { OnTabDrag(page, event); });
    // Closing destroys the clicked button: leave its handler first.
    auto close_later = [this, page] {
        std::weak_ptr<bool> alive = alive_;
        CallAfter([this, alive, page] {
            if (alive.expired()) return;
            int index = IndexOfPage(page);
            if (index >= 0) CloseTab(static_cast<size_t>(index));
        });
    };
    tab->Bind(wxEVT_MIDDLE_UP, [close_later](wxMouseEvent&) { close_later(); });
    stop->Bind(wxEVT_BUTTON, [close_later](wxCommandEvent&) { close_later(); });

    // A tab for another project is added without coming to the front. Even with select false,
    // UpdateTabs can still pick the new tab if the current project had nothing selected.
    if (select && project == project_)
        SetSelection(sessions_.size() - 1);
    else
        UpdateTabs();
}

// Covers terminal tabs only; editor tabs get their label from UpdateEditorTab. An unknown pane is
// ignored.
void TerminalTabs::RenameTab(TerminalPane* pane, wxString const& title) {
    int index = IndexOfPane(pane);
    if (index < 0) return;
    Session& s = sessions_[static_cast<size_t>(index)];
    s.tab_button->SetLabel(title);
    s.tab_button->SetToolTip(title);
    const wxString stop_name = shared::Tr("Stop agent") + ": " + title;
    s.stop_button->SetName(stop_name);
    s.stop_button->SetToolTip(stop_name);
    // The cell's cached best size still belongs to the old label. It has to be dropped before the
    // layout, or the cell would keep its former width.
    s.tab_panel->InvalidateBestSize();
    tab_bar_->Layout();
    tab_bar_->FitInside();
    RevealSelection();
    auto changed = on_tabs_changed;
    if (changed) changed();
}

// Makes selection_ valid for the current project. A selection in range stays if it belongs to the
// project or is an editor, as an editor may remain in front across projects. Otherwise the
// project's remembered page wins, then its first tab, then -1 for no tab.
void TerminalTabs::EnsureSelection() {
    if (selection_ >= 0 && static_cast<size_t>(selection_) < sessions_.size() &&
        (sessions_[static_cast<size_t>(selection_)].project == project_ ||
         sessions_[static_cast<size_t>(selection_)].editor))
        return;
    selection_ = -1;
    auto remembered = last_page_.find(project_);
    for (size_t i = 0; i < sessions_.size(); ++i) {
        if (sessions_[i].project != project_) continue;
        if (remembered != last_page_.end() && sessions_[i].Page() == remembered->second) {
            selection_ = static_cast<int>(i);
            break;
        }
        // Notes the project's first tab as a fallback while the loop goes on looking for the
        // remembered page.
        if (selection_ < 0) selection_ = static_cast<int>(i);
    }
}

// Brings the windows in line with sessions_, selection_ and the alternate view. Code that changes
// one of these calls it afterwards. It does not move the focus; SetSelection and DeletePage do
// that.
void TerminalTabs::UpdateTabs() {
    EnsureSelection();
    const bool alternate = alternate_view_ && alternate_view_->IsShown();
    tab_bar_->Show(selection_ >= 0 || alternate);
    restart_button_->Show(GetCurrentTerminal() && !alternate);
    if (selection_ >= 0) {
        const Session& selected = sessions_[static_cast<size_t>(selection_)];
        // Filed under the current project, so that switching back to it can return to this page.
        last_page_[project_] = selected.Page();
        if (selected.editor) last_editor_[project_] = selected.editor;
    }
    // Has to come before the loop below, which is what makes the page visible.
    if (selection_ >= 0 && !alternate)
        if (TerminalPane* pane = sessions_[static_cast<size_t>(selection_)].pane) pane->WriteBeforeShown();
    for (size_t i = 0; i < sessions_.size(); ++i) {
        Session& s = sessions_[i];
        const bool selected = static_cast<int>(i) == selection_;
        // Shows the current project's cells, plus that of a selected editor from another project;
        // without the second case the page in front would have no tab.
        s.tab_panel->Show(s.project == project_ || (selected && s.editor));
        // At most one page is shown, and none while the alternate view is up, so the visible one
        // gets the whole area below the header.
        s.Page()->Show(selected && !alternate);
        s.tab_button->SetActive(selected);
        s.stop_button->SetActive(selected);
        s.tab_panel->Refresh();
    }
    tab_bar_->FitInside();
    Layout();
    surface_->Layout();
    tab_bar_->Layout();
    SizeHiddenPages();
    Refresh();
    // Fires on every update, even if the page stayed the same, and passes null when an editor or
    // nothing is selected. Listeners must cope with both.
    auto changed = on_page_changed;
    if (changed) changed(GetCurrentTerminal());
}

// Gives hidden terminal panes the size they will have once shown, so that coming to the front does
// not resize them. Editors are left alone.
void TerminalTabs::SizeHiddenPages() {
    // Below the header (the tab bar and its top border), one pixel in from
    // the left, as the shown page is placed.
    const wxSize client = surface_->GetClientSize();
    // For a client area of 800 by 600 this gives x 1, y 45, width 799 and height 555.
    const wxRect area(1, kBarHeight + 1, client.x - 1, client.y - kBarHeight - 1);
    if (area.width <= 0 || area.height <= 0) return;
    for (Session& s : sessions_) {
        if (!s.pane || s.pane->IsShown() || s.pane->GetRect() == area) continue;
        s.pane->SetSize(area);
        s.pane->Layout();
    }
}

// Selects a tab and gives its page the focus. An index out of range is ignored, and so is another
// project's tab, unless it is the editor last used in the current project, which is how an editor
// carried over by SetProject stays selectable.
void TerminalTabs::SetSelection(size_t index) {
    if (index >= sessions_.size()) return;
    const Session& s = sessions_[index];
    if (s.project != project_) {
        auto remembered = last_editor_.find(project_);
        if (!s.editor || remembered == last_editor_.end() || remembered->second != s.editor) return;
    }
    selection_ = static_cast<int>(index);
    UpdateTabs();
    RevealSelection();
    // While the alternate view is up the selection changes behind it, and the view keeps the
    // focus.
    if (alternate_view_ && alternate_view_->IsShown())
        alternate_view_->SetFocus();
    else if (CodeViewer* editor = sessions_[index].editor)
        editor->FocusEditor();
    else
        sessions_[index].Page()->SetFocus();
}

// Steps to the next or previous tab of the current project, wrapping at the ends. Returns false
// when there is no other tab to go to or step is not 1 or -1.
bool TerminalTabs::SelectRelative(int step) {
    const size_t n = sessions_.size();
    if (n <= 1 || selection_ < 0 || (step != 1 && step != -1)) return false;
    size_t index = static_cast<size_t>(selection_);
    for (size_t tried = 0; tried + 1 < n; ++tried) {
        // Adding n keeps the unsigned sum from going below zero. With 3 tabs, going back from
        // index 0 gives (0 + 3 + 2) % 3 = 2, and going on from index 2 gives (2 + 3 + 4) % 3 = 0.
        index = (index + n + static_cast<size_t>(step + static_cast<int>(n))) % n;
        if (sessions_[index].project == project_) {
            SetSelection(index);
            return true;
        }
    }
    return false;
}

bool TerminalTabs::HandleTabKey(int keyCode, int modifiers) {
    if (keyCode != WXK_TAB) return false;
    // On macOS wxMOD_CONTROL is the Command key and wxMOD_RAW_CONTROL the Control key, so either
    // one works. Combinations with Alt are left to others.
    if (!(modifiers & (wxMOD_CONTROL | wxMOD_RAW_CONTROL)) || (modifiers & wxMOD_ALT)) return false;
    return SelectRelative((modifiers & wxMOD_SHIFT) ? -1 : 1);
}

// Scrolls the strip just far enough to show the selected cell. The layout comes first because the
// cell's rectangle is read right after it.
void TerminalTabs::RevealSelection() {
    if (selection_ < 0 || static_cast<size_t>(selection_) >= sessions_.size()) return;
    tab_bar_->Layout();
    int s = 0;
    tab_bar_->GetViewStart(&s, nullptr);
    // This rectangle is relative to the visible area; adding s * kScrollUnit turns it into a
    // position in the whole strip. Cut off on the left, x = -50 at s = 10 gives 70 / 12 = 5. Cut
    // off on the right, x = 300, w = 150, cw = 400 at s = 10 gives 181 / 12 = 15, where the 11
    // rounds up so that the right edge is not clipped.
    const wxRect cell = sessions_[static_cast<size_t>(selection_)].tab_panel->GetRect();
    const int x = cell.x, w = cell.width, cw = tab_bar_->GetClientSize().x;
    if (x < 0)
        tab_bar_->Scroll((x + s * kScrollUnit) / kScrollUnit, -1);
    else if (x + w - 1 < cw)
        return;
    else
        tab_bar_->Scroll(std::max(0, (x + w + s * kScrollUnit - cw + 11) / kScrollUnit), -1);
}

// Switches the strip to another project. Without an editor in front the selection is cleared, and
// UpdateTabs then restores the page remembered for the new project.
void TerminalTabs::SetProject(projects::model::TreeNode* project) {
    if (project == project_) return;
    project_ = project;
    // An editor in front stays there and becomes the new project's editor.
    if (CodeViewer* editor = GetCurrentEditor())
        last_editor_[project_] = editor;
    else
        selection_ = -1;
    // Read before the values are reset, to know whether the surface needs a repaint.
    const bool numbers = connection_a_ != 0 || connection_b_ != 0 || connection_c_ != 0 || connection_d_ != 0;
    connection_a_ = connection_b_ = connection_d_ = 0;
    connection_c_ = 0;
    if (numbers || GetCurrentTerminal() != connection_pane_) surface_->Refresh();
    // GetCurrentTerminal() is null at this point, since either an editor is in front or the
    // selection was just cleared. UpdateTabs chooses the new terminal afterwards.
    connection_pane_ = GetCurrentTerminal();
    UpdateTabs();
    // Starts from the left end, as the old scroll position belonged to the other project's tabs.
    tab_bar_->Scroll(0, -1);
    RevealSelection();
}

// Moves the view onto the surface, hidden until ShowAlternateView. It shares the sizer with the
// pages, which works because UpdateTabs hides them while it is shown.
void TerminalTabs::SetAlternateView(wxWindow* view) {
    if (!view) return;
    alternate_view_ = view;
    view->Reparent(surface_);
    surface_sizer_->Add(view, 1, wxEXPAND);
    view->Hide();
}

// The selection is kept, so hiding the view brings the selected page back.
void TerminalTabs::ShowAlternateView(bool show) {
    if (!alternate_view_) return;
    alternate_view_->Show(show);
    UpdateTabs();
}

void TerminalTabs::SetHeaderActionsWidth(int px) {
    // Negative widths count as 0.
    header_spacer_->SetMinSize(wxSize(std::max(px, 0), 0));
    surface_->Layout();
    surface_->Refresh();
}

void TerminalTabs::SetAgentConnection(double a, double b, float c, double d) {
    TerminalPane* current = GetCurrentTerminal();
    // Repaints only on a change. The pane is compared too, because the same numbers for a
    // different terminal still need a repaint.
    if (a != connection_a_ || b != connection_b_ || c != connection_c_ || d != connection_d_ ||
        current != connection_pane_)
        surface_->Refresh();
    connection_a_ = a;
    connection_b_ = b;
    connection_c_ = c;
    connection_d_ = d;
    connection_pane_ = current;
}

// Null when nothing or an editor is selected. Only a negative selection_ is checked, so code that
// shrinks sessions_ must correct selection_ before calling this.
TerminalPane* TerminalTabs::GetCurrentTerminal() const {
    if (selection_ < 0) return nullptr;
    return sessions_[static_cast<size_t>(selection_)].pane;
}

TerminalPane* TerminalTabs::TerminalAt(size_t index) const {
    return index < sessions_.size() ? sessions_[index].pane : nullptr;
}

int TerminalTabs::TabOf(const TerminalPane* pane) const {
    // The null test matters: editor tabs have a null pane, so a null argument would otherwise
    // match the first of them.
    for (size_t i = 0; pane && i < sessions_.size(); ++i)
        if (sessions_[i].pane == pane) return static_cast<int>(i);
    return -1;
}

wxWindow* TerminalTabs::GetCurrentPage() const {
    return selection_ < 0 ? nullptr : sessions_[static_cast<size_t>(selection_)].Page();
}

CodeViewer* TerminalTabs::GetCurrentEditor() const {
    return selection_ < 0 ? nullptr : sessions_[static_cast<size_t>(selection_)].editor;
}

std::vector<TerminalTabs::ShellTab> TerminalTabs::ShellTabs() const {
    std::vector<ShellTab> tabs;
    // Leaves out editors and tabs that have a provider, but covers all projects, not just the
    // current one.
    for (const Session& s : sessions_)
        if (s.pane && !s.provider) tabs.push_back(ShellTab{s.pane, s.tab_button->GetLabel(), s.project});
    return tabs;
}

// ---------------------------------------------------------------- editors

CodeViewer* TerminalTabs::OpenFile(wxString const& path) {
    // An empty path opens a new untitled editor each time. A file already open in the current
    // project is selected instead of opened twice; the same file in another project does not
    // count.
    wxString full;
    if (!path.empty()) {
        wxFileName name(path);
        // Paths are compared as text, so dots, a leading tilde and relative paths are resolved
        // first.
        name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
        full = name.GetFullPath();
        for (size_t i = 0; i < sessions_.size(); ++i) {
            const Session& s = sessions_[i];
            if (s.editor && s.project == project_ && s.editor->path == full) {
                SetSelection(i);
                return s.editor;
            }
        }
    }
    auto* editor = new CodeViewer(surface_);
    // A failed load leaves the editor showing that the file could not be opened.
    if (!full.empty()) editor->LoadFile(full);
    const wxString title = full.empty() ? shared::Tr("Untitled") : wxFileName(full).GetFullName();
    AddSession(nullptr, editor, title, project_, std::nullopt);
    editor->on_changed = [this, editor] { UpdateEditorTab(editor); };
    editor->on_open_file = [this](wxString const& chosen) { OpenFile(chosen); };
    editor->on_new_document = [this] { OpenFile(wxString()); };
    // The file was loaded before on_changed was set, so the label and tooltip are brought up to
    // date by hand.
    UpdateEditorTab(editor);
    return editor;
}

bool TerminalTabs::OpenFileLink(wxString const& path, int line, int column) {
    CodeViewer* editor = OpenFile(path);
    if (!editor) return false;
    // A line of 0 or less means no position was given. The jump is also left out when the editor
    // does not hold exactly this path.
    if (line > 0 && editor->path == path) editor->ShowLine(line, column);
    editor->FocusEditor();
    return true;
}

void TerminalTabs::OpenDocument() {
    wxFileDialog dialog(this, shared::Tr("Open file"), wxString(), wxString(), shared::Tr("All files (*.*)|*.*"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    if (dialog.ShowModal() != wxID_OK) return;
    wxArrayString paths;
    dialog.GetPaths(paths);
    for (const wxString& chosen : paths) OpenFile(chosen);
}

// Rebuilds an editor tab's label from its state, so a modified notes.txt reads "notes.txt ●". If
// the file could not be opened, the path that failed supplies the name.
void TerminalTabs::UpdateEditorTab(CodeViewer* editor) {
    int index = editor ? IndexOfPage(editor) : -1;
    if (index < 0) return;
    Session& s = sessions_[static_cast<size_t>(index)];
    const wxString source = editor->path.empty() ? editor->open_error_path : editor->path;
    const wxString name = source.empty() ? shared::Tr("Untitled") : wxFileName(source).GetFullName();
    const wxString label = editor->IsModified() ? name + wxString::FromUTF8(" ●") : name;
    // Most changes leave the label alone, and returning here spares the strip a layout. A new
    // untitled tab does get past this test: its label matches, but its tooltip is still the title
    // set by AddSession and has to be removed.
    if (s.tab_button->GetLabel() == label && s.tab_button->GetToolTipText() == source) return;
    s.tab_button->SetLabel(label);
    if (source.empty())
        s.tab_button->UnsetToolTip();
    else
        s.tab_button->SetToolTip(source);
    const wxString stop_name = shared::Tr("Close file") + ": " + name;
    s.stop_button->SetToolTip(stop_name);
    s.stop_button->SetName(stop_name);
    s.tab_panel->InvalidateBestSize();
    tab_bar_->Layout();
    tab_bar_->FitInside();
}

// Brings an editor to the front: the current one, else the one last used in this project, else
// another of the project's. Returns null if there is none.
CodeViewer* TerminalTabs::SelectEditor() {
    if (CodeViewer* current = GetCurrentEditor()) return current;
    auto remembered = last_editor_.find(project_);
    int index = remembered != last_editor_.end() ? IndexOfPage(remembered->second) : -1;
    if (index < 0) {
        // There is no break, so the rightmost editor of the project is taken.
        for (size_t i = 0; i < sessions_.size(); ++i)
            if (sessions_[i].editor && sessions_[i].project == project_) index = static_cast<int>(i);
    }
    if (index < 0) return nullptr;
    SetSelection(static_cast<size_t>(index));
    return GetCurrentEditor();
}

// Asks about each open editor and stops at the first refusal. It closes no tab itself.
bool TerminalTabs::ConfirmCloseEditors() {
    // The questions are modal: tabs may come and go while one waits.
    std::vector<wxWeakRef<CodeViewer>> editors;
    for (const Session& s : sessions_)
        if (s.editor) editors.emplace_back(s.editor);
    // A weak reference turns null when its editor is destroyed during an earlier question, and
    // that editor is then passed over.
    for (auto& editor : editors)
        if (editor && !editor->ConfirmDiscard()) return false;
    return true;
}

// ---------------------------------------------------------------- reorder

void TerminalTabs::OnTabDrag(wxWindow* page, wxMouseEvent& event) {
    // Tabs are reordered during the drag: whenever the pointer is over another cell, the dragged
    // tab takes that cell's place. Motion without the left button is passed on.
    if (!event.LeftIsDown()) {
        event.Skip();
        return;
    }
    int from = IndexOfPage(page);
    if (from < 0) return;
    // Screen coordinates are used because the event's own position is relative to the dragged
    // button.
    const wxPoint pointer = wxGetMousePosition();
    for (size_t j = 0; j < sessions_.size(); ++j) {
        // Other projects' cells may be hidden yet still have a rectangle, so they must not count
        // as targets.
        if (static_cast<int>(j) == from || sessions_[j].project != project_) continue;
        if (sessions_[j].tab_panel->GetScreenRect().Contains(pointer)) {
            MoveTab(static_cast<size_t>(from), j);
            return;
        }
    }
}

// to is the tab's final index, as it is inserted after the removal. Moving index 0 to 2 in A B C D
// gives B C A D. The sizer goes through the same two steps to keep its order equal to that of
// sessions_.
void TerminalTabs::MoveTab(size_t from, size_t to) {
    if (from >= sessions_.size() || to >= sessions_.size() || from == to) return;
    wxWindow* selected = GetCurrentPage();
    Session moved = sessions_[from];
    sessions_.erase(sessions_.begin() + static_cast<long>(from));
    sessions_.insert(sessions_.begin() + static_cast<long>(to), moved);
    tab_bar_sizer_->Detach(moved.tab_panel);
    tab_bar_sizer_->Insert(to, moved.tab_panel, 0, wxEXPAND);
    // The selection follows its page, whichever tab was moved.
    selection_ = selected ? IndexOfPage(selected) : -1;
    UpdateTabs();
    auto changed = on_tabs_changed;
    if (changed) changed();
}

// ---------------------------------------------------------------- closing

bool TerminalTabs::CloseTab(size_t index) {
    // closing_ refuses a second close while a question is still open.
    if (index >= sessions_.size() || closing_) return false;
    std::weak_ptr<bool> alive = alive_;
    // The question can let other events run, so the page is held weakly and its index is looked up
    // again before the deletion.
    wxWeakRef<wxWindow> page = sessions_[index].Page();
    auto confirm = on_confirm_close;
    closing_ = true;
    bool yes = true;
    if (CodeViewer* editor = sessions_[index].editor)
        yes = editor->ConfirmDiscard();
    else if (confirm)
        yes = confirm(sessions_[index].pane);
    // Must come before closing_ is touched, because this object itself may be gone by now.
    if (alive.expired()) return false;
    closing_ = false;
    if (!yes || !page) return false;
    int current = IndexOfPage(page.get());
    return current >= 0 && DeletePage(static_cast<size_t>(current));
}

bool TerminalTabs::CloseCurrentTab() { return selection_ >= 0 && CloseTab(static_cast<size_t>(selection_)); }

// Removes a tab without asking; CloseTab does the asking. The session is copied because it is
// still needed after it has been erased from sessions_.
bool TerminalTabs::DeletePage(size_t index) {
    if (index >= sessions_.size()) return false;
    const Session s = sessions_[index];
    if (connection_pane_ == s.pane) connection_pane_ = nullptr;

    // The focus moves to the next page if the closed tab was selected or held the focus in its
    // cell or page. This is found out before anything is taken apart.
    bool restore_focus = static_cast<int>(index) == selection_;
    for (wxWindow* w = wxWindow::FindFocus(); w && !restore_focus; w = w->GetParent())
        if (w == s.tab_panel || w == s.Page()) restore_focus = true;

    wxWeakRef<wxWindow> cell = s.tab_panel;
    wxWeakRef<wxWindow> page = s.Page();

    // The callbacks are cleared before Stop, so that stopping the pane cannot report an exit, a
    // result or a restart request for a tab that is going away.
    if (s.pane) {
        s.pane->SetOnRestartRequest(nullptr);
        s.pane->on_exit = nullptr;
        s.pane->on_task_result = nullptr;
        s.pane->SetOnCloseRequest(nullptr);
        s.pane->SetOnTabNavigation(nullptr);
        s.pane->Stop();
    }
    if (s.editor) {
        s.editor->on_changed = nullptr;
        s.editor->on_open_file = nullptr;
        s.editor->on_new_document = nullptr;
    }

    surface_sizer_->Detach(s.Page());
    tab_bar_sizer_->Detach(s.tab_panel);
    sessions_.erase(sessions_.begin() + static_cast<long>(index));

    // The remembered pointers must go too, since the page is about to be destroyed.
    auto remembered = last_page_.find(s.project);
    if (remembered != last_page_.end() && remembered->second == s.Page()) last_page_.erase(remembered);
    // SetProject can file one editor under several projects, so the whole map is searched. For a
    // terminal s.editor is null and nothing is erased.
    std::erase_if(last_editor_, [&s](const auto& entry) { return entry.second && entry.second == s.editor; });

    // With 4 tabs and index 3 selected, closing index 1 moves the selection to 2, and closing
    // index 3 itself brings it back to 2. UpdateTabs then corrects it if that tab belongs to
    // another project.
    if (static_cast<int>(index) < selection_) --selection_;
    if (selection_ >= static_cast<int>(sessions_.size())) selection_ = static_cast<int>(sessions_.size()) - 1;
    UpdateTabs();

    if (restore_focus && selection_ >= 0) {
        const Session& now = sessions_[static_cast<size_t>(selection_)];
        if (now.editor)
            now.editor->FocusEditor();
        else
            now.Page()->SetFocus();
    }

    auto changed = on_tabs_changed;
    if (changed) changed();
    // Reported before the windows are destroyed below, while the pane pointer can still be used.
    if (s.pane) {
        auto closed = on_terminal_closed;
        if (closed) closed(s.pane);
    }
    // The weak references guard against the callbacks above having destroyed these windows
    // already.
    if (cell) cell->Destroy();
    if (page) page->Destroy();
    return true;
}

// Stops all the terminals first, so none is still running when DeletePage moves the selection onto
// it. DeletePage calls Stop again, which therefore has to bear a second call. Nothing is asked.
void TerminalTabs::CloseAllTabs() {
    for (Session& s : sessions_) {
        if (!s.pane) continue;
        s.pane->SetOnRestartRequest(nullptr);
        s.pane->on_exit = nullptr;
        s.pane->Stop();
    }
    while (!sessions_.empty()) DeletePage(sessions_.size() - 1);
}

// ---------------------------------------------------------------- pane requests

void TerminalTabs::RestartPane(TerminalPane* pane) {
    // A restart opens a new tab with the same title, project and provider and deletes the old one,
    // so the tab ends up last in the strip.
    int index = IndexOfPane(pane);
    if (index < 0) return;
    // These are copies because DeletePage destroys the pane they come from.
    const Session s = sessions_[static_cast<size_t>(index)];
    const terminal::application::ProcessLaunchSpec launch = pane->saved_launch;
    const std::optional<terminal::model::HardwareConnection> connection = pane->ssh_connection;
    const wxString title = s.tab_button->GetLabel();

    TerminalPane* fresh = NewTab(title, false, s.project, s.provider);
    // NewTab ran callbacks, so the old tab's index is looked up afresh.
    index = IndexOfPane(pane);
    if (index >= 0) DeletePage(static_cast<size_t>(index));
    fresh->agent = launch.agent;
    std::unique_ptr<terminal::application::SshPassword> none;
    if (connection) {
        // A password is asked again by the sign-in overlay.
        fresh->StartSsh(*connection, nullptr);
    } else if (!launch.program.empty()) {
        // The environment pointer refers to the local copy in launch, which lives until this
        // method returns.
        fresh->StartProcess(launch.program, launch.arguments, launch.directory, none, launch.sshReadyToken,
                            launch.environment ? &*launch.environment : nullptr);
    } else {
        fresh->Start(kShell);
    }
}

// Adds the tab's current label to the result. A result for a pane that has no tab is dropped.
void TerminalTabs::RelayTaskResult(TerminalPane* pane, terminal::domain::TaskResult result) {
    int index = IndexOfPane(pane);
    if (index < 0) return;
    auto callback = on_task_result;
    if (callback) callback(pane, sessions_[static_cast<size_t>(index)].tab_button->GetLabel(), result);
}

// Keeps the terminal usable after the command: it prints a notice, then exec replaces the shell
// with a login shell. The newline ends the command even if its last line is a comment. ${SHELL} is
// left for the remote shell to expand, with /bin/sh as the fallback.
std::string TerminalTabs::DeviceRemoteCommand(std::string const& command) {
    return command + "\nprintf '\\n[Command finished]\\n'; exec \"${SHELL:-/bin/sh}\" -l";
}

void TerminalTabs::OpenDeviceTerminal(TerminalPane* requester,
                                      std::shared_ptr<terminal::application::DeviceControl> control,
                                      wxString const& title, std::string const& command) {
    if (!control || !device_arguments) return;
    // The new tab joins the requester's project, which need not be the current one; if the
    // requester has no tab any more, the current project is used.
    int index = IndexOfPane(requester);
    projects::model::TreeNode* project = index >= 0 ? sessions_[static_cast<size_t>(index)].project : project_;
    std::vector<std::string> arguments = device_arguments(control, DeviceRemoteCommand(command));
    TerminalPane* pane = NewTab(title, false, project, std::nullopt);
    pane->shared_control = control;
    std::unique_ptr<terminal::application::SshPassword> none;
    pane->StartProcess("/usr/bin/ssh", arguments, std::string(), none, std::string(), nullptr);
}

// ---------------------------------------------------------------- painting

void TerminalTabs::PaintCell(wxPanel* cell) {
    // Paints the shape behind a tab's two buttons: filled and outlined when active, a faint fill
    // when hovered, otherwise just the bottom divider.
    wxAutoBufferedPaintDC dc(cell);
    const shared::Theme& theme = shared::currentTheme;
    dc.SetBackground(wxBrush(theme.windowBackground));
    dc.Clear();
    PaintHeaderBandBehind(dc, cell, surface_);
    const wxSize size = cell->GetClientSize();
    const double w = size.x, h = size.y;
    bool active = false;
    for (const Session& s : sessions_)
        if (s.tab_panel == cell) active = s.tab_button->IsActive();
    // The keyboard focus inside the cell counts as hovering, so it shows the same highlight. The
    // loop climbs from the focused window through its parents.
    bool hovered = cell->GetScreenRect().Contains(wxGetMousePosition());
    for (wxWindow* f = wxWindow::FindFocus(); f && !hovered; f = f->GetParent())
        if (f == cell) hovered = true;

    // Half-pixel positions centre a 1 pixel pen on a pixel row or column. A cell 120 wide and 44
    // high gives u = 117.5 and t = 43.5.
    const double u = w - 2.5, t = h - 0.5;
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc && (active || hovered)) {
        const double v = active ? 6.5 : 8.5;
        // Leaves the shape out when the cell is too small for its two 6 pixel corners side by side
        // or one of them in height. At 120 by 44 the active shape is 115 wide and 37 high, well
        // above both limits.
        if (u - 2.5 > 12 && t - v > 6) {
            wxGraphicsPath path = gc->CreatePath();
            // The path starts and ends just below the cell and is not closed, so the outline has
            // no bottom edge.
            path.MoveToPoint(2.5, h + 0.5);
            path.AddLineToPoint(2.5, v + 6);
            path.AddArcToPoint(2.5, v, 8.5, v, 6);
            path.AddLineToPoint(u - 6, v);
            path.AddArcToPoint(u, v, u, v + 6, 6);
            path.AddLineToPoint(u, h + 0.5);
            wxColour hover = theme.sidebarBackground;
            gc->SetBrush(
                wxBrush(active ? theme.windowBackground : wxColour(hover.Red(), hover.Green(), hover.Blue(), 48)));
            gc->FillPath(path);
            if (active) {
                gc->SetPen(wxPen(theme.divider, 1));
                gc->StrokePath(path);
            }
        }
    }
    if (gc) {
        gc->SetPen(wxPen(theme.divider, 1));
        // For the active tab the divider is drawn only on either side of the shape, which leaves
        // it open towards the page below.
        if (active) {
            gc->StrokeLine(0, t, 2.5, t);
            gc->StrokeLine(u, t, w, t);
        } else {
            gc->StrokeLine(0, t, w, t);
        }
    }
}

}  // namespace ui
