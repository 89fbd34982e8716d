/*
 * Implements a themed choice control that either opens a popup menu or, in list mode, shows its
 * rows in an embedded list box. The item texts, client data and selection live in FormChoice;
 * ItemsChanged copies the count and selection to the list box after each change. Mouse, menu and
 * keyboard choices all pass through Choose, which sends the event, while SetSelection changes the
 * selection silently.
 */
#include "ui/form_controls.h"

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/theme.h"
#include "ui/painting.h"

#include <wx/dcbuffer.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <algorithm>

namespace ui {

// Draws nothing when the device context has no graphics context behind it.
void DrawInputFrame(wxDC& dc, const wxRect& rect, bool focused) {
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    if (!gc) return;
    const shared::Theme& theme = shared::currentTheme;
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    StrokeRoundedRect(gc, wxRect2DDouble(rect.x, rect.y, rect.width, rect.height),
                      focused ? theme.accent : theme.border, focused ? 2 : 1, 3.0);
    // The frame was drawn on the graphics context directly, so the pen and brush the dc believes
    // are set must be put back before further dc drawing.
    gc->SetPen(dc.GetPen());
    gc->SetBrush(dc.GetBrush());
}

// Takes the owner's font, so the owner must have set its own before creating the rows.
FormChoice::Rows::Rows(FormChoice* owner) : owner_(owner) {
    Create(owner, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, wxVListBoxNameStr);
    SetFont(owner->GetFont());
    SetBackgroundColour(shared::currentTheme.windowBackground);
    SetSelectionBackground(shared::currentTheme.selectionFill);
    ThemeScrollbars(this);
}

// Text height, at least 18, plus 12 of padding: a height of 15 gives 30, one of 22 gives 34.
wxCoord FormChoice::Rows::OnMeasureItem(size_t) const { return std::max(GetCharHeight(), 18) + 12; }

void FormChoice::Rows::OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const {
    const shared::Theme& theme = shared::currentTheme;
    wxDCBrushChanger brush(dc, wxBrush(IsSelected(n) ? theme.selectionFill : theme.windowBackground));
    wxDCPenChanger pen(dc, *wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);
}

void FormChoice::Rows::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
    if (n >= owner_->GetCount()) return;
    const shared::Theme& theme = shared::currentTheme;
    dc.SetFont(GetFont());
    dc.SetTextForeground(IsSelected(n) ? theme.emphasisText : theme.text);
    wxRect inner = rect;
    inner.Deflate(10, 0);
    // The 20 matches the 10 cut from each side above; the max keeps the width from going below
    // zero in a very narrow row.
    wxString shown = wxControl::Ellipsize(owner_->GetString(n), dc, wxELLIPSIZE_END, std::max(rect.width, 20) - 20);
    dc.DrawLabel(shown, inner, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
}

FormChoice::FormChoice(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, const wxArrayString& choices,
                       bool inlineList)
    : listMode_(inlineList) {
    // wxAutoBufferedPaintDC in OnPaint needs this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // wxWANTS_CHARS lets Tab and Enter reach OnKeyDown instead of being taken for dialog
    // navigation.
    Create(parent, id, pos, size, wxBORDER_NONE | wxWANTS_CHARS, wxDefaultValidator, wxControlNameStr);
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    SetBackgroundColour(shared::currentTheme.windowBackground);
    SetForegroundColour(shared::currentTheme.text);
    if (listMode_) {
        rows_ = new Rows(this);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(rows_, 1, wxEXPAND | wxALL, 4);
        SetSizer(sizer);
        // The list box's own event stops here, and Choose sends one in the control's name instead.
        rows_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) { Choose(e.GetSelection()); });
        RefreshOnFocusChange(rows_, this);
    }
    // Comes after the rows are created so that the first ItemsChanged can fill them.
    if (!choices.empty()) Append(choices);
    Bind(wxEVT_PAINT, &FormChoice::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        SetFocus();
        e.Skip();
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
        if (IsEnabled() && !listMode_) Open();
        e.Skip();
    });
    Bind(wxEVT_KEY_DOWN, &FormChoice::OnKeyDown, this);
    RefreshOnFocusChange(this, this);
}

// Has to happen in this destructor: once a base class destructor runs, the virtual calls no longer
// reach this class's overrides.
FormChoice::~FormChoice() {
    // Deletes owned client objects through the container.
    Clear();
}

bool FormChoice::Enable(bool enable) {
    bool changed = wxControlWithItems::Enable(enable);
    // OnPaint uses the muted text colour while disabled.
    Refresh();
    return changed;
}

unsigned int FormChoice::GetCount() const { return static_cast<unsigned int>(items_.size()); }

wxString FormChoice::GetString(unsigned int n) const { return n < items_.size() ? items_[n] : wxString(); }

void FormChoice::SetString(unsigned int n, const wxString& text) {
    if (n >= items_.size()) return;
    items_[n] = text;
    ItemsChanged();
}

int FormChoice::GetSelection() const { return selection_; }

// An index outside the items means no selection, kept as -1.
void FormChoice::SetSelection(int n) {
    selection_ = (n >= 0 && n < static_cast<int>(items_.size())) ? n : -1;
    ItemsChanged();
}

void FormChoice::ItemsChanged() {
    if (rows_) {
        // The count goes first, because the list box accepts a selection only within its current
        // count.
        rows_->SetItemCount(items_.size());
        rows_->SetSelection(selection_);
        rows_->Refresh();
    }
    InvalidateBestSize();
    Refresh();
}

// Returns the index of the last inserted item, or -1 when there were none.
int FormChoice::DoInsertItems(const wxArrayStringsAdapter& items, unsigned int pos, void** clientData,
                              wxClientDataType type) {
    int last = -1;
    unsigned int i = pos;
    for (unsigned int j = 0; j < items.GetCount(); ++j, ++i) {
        items_.insert(items_.begin() + i, items[j]);
        // The empty slot must exist before AssignNewItemClientData, since DoSetItemClientData
        // ignores an index beyond the vector.
        itemData_.insert(itemData_.begin() + i, nullptr);
        // Keeps the same item selected. With the second of three items selected, inserting two at
        // index 1 moves the selection from 1 to 2 to 3; -1 is never moved.
        if (selection_ >= static_cast<int>(i)) ++selection_;
        AssignNewItemClientData(i, clientData, j, type);
        last = static_cast<int>(i);
    }
    ItemsChanged();
    return last;
}

void FormChoice::DoSetItemClientData(unsigned int n, void* clientData) {
    if (n < itemData_.size()) itemData_[n] = clientData;
}

void* FormChoice::DoGetItemClientData(unsigned int n) const { return n < itemData_.size() ? itemData_[n] : nullptr; }

void FormChoice::DoClear() {
    items_.clear();
    itemData_.clear();
    selection_ = -1;
    ItemsChanged();
}

void FormChoice::DoDeleteOneItem(unsigned int n) {
    if (n >= items_.size()) return;
    items_.erase(items_.begin() + n);
    itemData_.erase(itemData_.begin() + n);
    // Deleting the selected item leaves none selected; deleting item 1 while 3 is selected makes
    // it 2. No event is sent for either.
    if (selection_ == static_cast<int>(n)) selection_ = -1;
    else if (selection_ > static_cast<int>(n)) --selection_;
    ItemsChanged();
}

// Picking the current item again does nothing. The selection is stored before the event goes out,
// so a handler already sees the new value.
void FormChoice::Choose(int n) {
    if (n < 0 || !IsEnabled() || n >= static_cast<int>(items_.size()) || n == selection_) return;
    SetSelection(n);
    wxCommandEvent event(listMode_ ? wxEVT_LISTBOX : wxEVT_CHOICE, GetId());
    event.SetEventObject(this);
    event.SetInt(n);
    event.SetString(items_[n]);
    GetEventHandler()->ProcessEvent(event);
}

// A menu takes a single "&" as a shortcut mark; doubled, it is shown as typed.
wxString FormChoice::MenuText(const wxString& item) {
    wxString text = item;
    text.Replace("&", "&&");
    return text;
}

void FormChoice::Open() {
    if (listMode_ || items_.empty() || !IsEnabled()) return;
    wxMenu menu;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Ids are 1000 plus the index, so item 2 comes back as 1002 and is chosen as 2 below.
        wxMenuItem* item = menu.AppendRadioItem(static_cast<int>(1000 + i), MenuText(items_[i]));
        item->Check(static_cast<int>(i) == selection_);
    }
    const int chosen = GetPopupMenuSelectionFromUser(menu, wxPoint(0, GetClientSize().y));
    if (chosen != wxID_NONE) Choose(chosen - 1000);
}

void FormChoice::OnKeyDown(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const int count = static_cast<int>(items_.size());
    // Because of wxWANTS_CHARS, Tab no longer moves the focus by itself, so it is done here.
    if (key == WXK_TAB && !event.ControlDown() && !event.AltDown()) {
        Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
        return;
    }
    // Alt+Down has to be tested before the plain Down further on.
    if (key == WXK_RETURN || key == WXK_SPACE || key == WXK_F4 || (key == WXK_DOWN && event.AltDown())) {
        Open();
        return;
    }
    if (key == WXK_HOME || key == WXK_END || key == WXK_UP || key == WXK_DOWN) {
        if (count == 0) return;
        int n = key == WXK_HOME ? 0 : key == WXK_END ? count - 1 : key == WXK_UP ? selection_ - 1 : selection_ + 1;
        // Clamping stops the arrows at both ends. With nothing selected, Up gives -2 and Down 0,
        // and both end at the first item.
        Choose(std::clamp(n, 0, count - 1));
        return;
    }
    if (event.GetModifiers() == wxMOD_NONE && !event.ShiftDown() && key >= 32 && key <= 299) {
        const wxString typed = wxString(wxUniChar(key)).Lower();
        for (int k = 1; k <= count; ++k) {
            // Starts behind the selection and wraps, so repeating a letter cycles through its
            // items: with four items and 2 selected, the order is 3, 0, 1, 2.
            const int n = selection_ < 0 ? (k - 1) : (selection_ + k) % count;
            if (items_[n].Lower().StartsWith(typed)) {
                Choose(n);
                break;
            }
        }
        return;
    }
    event.Skip();
}

// In list mode the rows hold the focus, and the frame should still look focused.
bool FormChoice::HasFocusInside() const {
    wxWindow* focus = FindFocus();
    return focus && (focus == this || IsDescendant(focus));
}

wxSize FormChoice::DoGetBestClientSize() const {
    int widest = 0;
    // The 40 leaves room for the margins and the arrow. A text 100 wide asks for 140; the limits
    // below are 80 and 360.
    for (const wxString& item : items_) widest = std::max(widest, GetTextExtent(item).x + 40);
    const int width = std::min(360, std::max(80, widest));
    const int height = listMode_ ? 128 : std::max(GetCharHeight(), 24) + 14;
    return wxSize(width, height);
}

void FormChoice::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const wxSize size = GetClientSize();
    DrawInputFrame(dc, wxRect(size), HasFocusInside());
    // The embedded rows draw their own text, so the frame is enough.
    if (listMode_) return;
    const wxColour colour = IsEnabled() ? GetForegroundColour() : shared::currentTheme.mutedText;
    dc.SetFont(GetFont());
    dc.SetTextForeground(colour);
    // Of the 36 held back, 10 lie left of the text and 26 right of it: at width 200 the text ends
    // at 174 and the arrow spans 179 to 187.
    const int width = std::max(size.x, 36) - 36;
    const wxString text = selection_ >= 0 ? items_[selection_] : wxString();
    dc.DrawLabel(wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, width), wxRect(10, 0, width, size.y),
                 wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
    const int w = size.x, c = size.y / 2;
    wxDCPenChanger pen(dc, wxPen(colour, 1));
    dc.DrawLine(w - 21, c - 2, w - 17, c + 2);
    dc.DrawLine(w - 17, c + 2, w - 13, c - 2);
}

}  // namespace ui
