/*
 * Shows saved devices as a searchable list with Connect, Edit and Forget buttons on the rows.
 * SetDevices() stores the full set in devices_, and ApplyFilter() copies the matching rows to
 * visible_, which the list measures, paints and acts on by row index. The buttons are real child
 * windows laid over the painted rows, so scrolling, resizing and filtering must request
 * RefreshActions(), which defers one SyncActions() pass to create, place or destroy them. Owners
 * are called back with a device id, not a row, and an id of 0 stands for no selection.
 */
#include "ui/devices/devices_pane.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/app_icons.h"
#include "ui/form_controls.h"
#include "ui/main_window/header_gradient.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

namespace ui {
namespace {

// Looks the colour up at each call, so paint code follows a change of currentTheme, while colours
// handed to SetBackgroundColour() stay as they were then.
const wxColour& Role(int index) { return shared::currentTheme.Role(index); }

// A pane button that paints itself on a fill of its own (the row it sits on,
// or the pane's background).
ModernButton* Button(wxWindow* parent, const wxString& label, ModernButton::Style style,
                     std::function<wxColour()> fill = {}) {
    auto* button = new ModernButton(parent, label, style, wxID_ANY);
    button->SetBackgroundStyle(wxBG_STYLE_PAINT);
    button->SetBackgroundColour(Role(21));
    // The fill function runs at each paint, so a button takes on its row's new colour after a
    // selection change without being rebuilt. With no function given, the pane colour is used.
    button->SetBackgroundPainter([fill](wxDC& dc) {
        dc.SetBackground(wxBrush(fill ? fill() : Role(21)));
        dc.Clear();
    });
    return button;
}

// The text a row is searched by: name, host, user, port and user@host:port.
wxString SearchText(const DeviceRow& row) {
    const auto& c = row.connection;
    const std::string port = std::to_string(c.port);
    // For name "Attic", host "nas", user "pi" and port 22 this ends up as "attic nas pi 22
    // pi@nas:22", so a typed pi@nas:22 matches as one word.
    const std::string text =
        row.name + " " + c.host + " " + c.username + " " + port + " " + c.username + "@" + c.host + ":" + port;
    return wxString::FromUTF8(text).Lower();
}

// Splits the query into lower-case words, to match the lower-cased row text. Runs of blanks yield
// no empty words: "  Pi  22 " becomes "pi" and "22", and a blank query gives an empty list.
std::vector<wxString> Tokens(wxString query) {
    query = query.Lower().Trim(true).Trim(false);
    std::vector<wxString> tokens;
    wxString current;
    for (wxUniChar ch : query) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    // The trimmed query ends without a separator, so the last word is still pending here.
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

// Same order as the labels in ActionLayout() and the button array in SyncActions(); change them
// together.
constexpr int kConnect = 0, kEdit = 1, kForget = 2;

}  // namespace

// ---------------------------------------------------------------- pane

DevicesPane::DevicesPane(wxWindow* parent, int reservedHeaderWidth)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
              "registered-devices"),
      reserved_(reservedHeaderWidth) {
    // wxAutoBufferedPaintDC requires this style, and the paint handler must then cover the whole
    // area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(Role(21));
    SetForegroundColour(Role(22));
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));

    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(Role(0)));
        dc.Clear();
        // Without a graphics context the plain fill above remains as the background.
        if (std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc))
            PaintPaneSurface(gc.get(), GetClientSize(), true);
    });
    // This handler and the second size handler further down both skip the event, so both run along
    // with the default sizing.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        Refresh(false);
        event.Skip();
        // The deferred call may come after the pane is gone; the weak pointer expires with it and
        // turns the call into a no-op.
        std::weak_ptr<bool> alive = alive_;
        CallAfter([this, alive] {
            if (!alive.expired()) ApplyTerminalPanelShape(this, 0.0);
        });
    });

    title_ = new wxStaticText(this, wxID_ANY, shared::Tr("Servers"));
    title_->SetFont(shared::MakeUIFont(24, wxFONTWEIGHT_MEDIUM, false));
    title_->SetForegroundColour(Role(22));

    register_ = Button(this, shared::Tr("Register device"), ModernButton::Style::Secondary);
    register_->SetLeadingGlyph(Glyph::Plus);
    register_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (onRegister) onRegister();
    });

    header_ = new wxBoxSizer(wxHORIZONTAL);
    header_->Add(title_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 16);
    header_->Add(register_, 0, wxALIGN_CENTER_VERTICAL);
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    outer->Add(header_, 1, wxEXPAND);
    // Keeps the right end of the title row free; Relayout() subtracts the same width when it
    // decides whether title and button fit side by side.
    outer->AddSpacer(reserved_);

    subtitle_ = new wxStaticText(this, wxID_ANY, shared::Tr("Your Pis and SSH servers, saved on this computer."));
    subtitle_->SetForegroundColour(Role(23));

    searchBox_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "server-search-field");
    searchBox_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    searchBox_->SetBackgroundColour(Role(21));
    search_ = new FormTextCtrl(searchBox_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxBORDER_NONE | wxTE_PROCESS_ENTER);
    search_->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    search_->SetBackgroundColour(Role(21));
    search_->SetForegroundColour(Role(22));
    // A minimum width of 0 lets the sizer shrink the field on a narrow pane, while -1 leaves the
    // height to the control.
    search_->SetMinSize(wxSize(0, -1));
    search_->SetName(shared::Tr("Search saved devices"));
    search_->SetHint(shared::Tr("Search saved devices"));
    clear_ = Button(searchBox_, wxString(), ModernButton::Style::Icon);
    clear_->SetIconGlyph(Glyph::Close);
    clear_->SetName(shared::Tr("Clear search"));
    clear_->SetToolTip(shared::Tr("Clear search"));
    clear_->SetMinSize(wxSize(30, 30));
    clear_->Hide();
    auto* searchRow = new wxBoxSizer(wxHORIZONTAL);
    // The search glyph is painted from x = 20 to 42, so the text starts 10 pixels after it.
    searchRow->AddSpacer(52);
    searchRow->Add(search_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    searchRow->Add(clear_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    searchBox_->SetSizer(searchRow);
    // The row is at least as high as the 22-pixel glyph plus 8 above and below: a best height of
    // 20 gives 38, and the glyph is then drawn at y = 8.
    searchBox_->SetMinSize(wxSize(-1, std::max(search_->GetBestSize().y, 22) + 16));
    searchBox_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(searchBox_);
        dc.SetBackground(wxBrush(Role(21)));
        dc.Clear();
        const wxSize size = searchBox_->GetClientSize();
        wxWindow* focus = wxWindow::FindFocus();
        // The clear button counts as part of the field, so tabbing to it keeps the frame
        // highlighted.
        const bool focused = focus && (focus == search_ || focus == clear_);
        if (std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc)) {
            gc->SetBrush(*wxTRANSPARENT_BRUSH);
            StrokeRoundedRect(gc.get(), wxRect2DDouble(0, 0, size.x, size.y), focused ? Role(13) : Role(19), 1, 8);
        }
        DrawGlyph(dc, Glyph::Search, wxRect2DDouble(20, (size.y - 22) / 2, 22, 22), Role(23), 0, 0);
    });
    // Clicks on the glyph or the margin hit the box rather than the field, so they are passed on
    // as focus.
    searchBox_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { search_->SetFocus(); });
    // The frame colour depends on focus in two child windows, so the box needs a repaint when
    // either gains or loses it.
    RefreshOnFocusChange(search_, searchBox_);
    RefreshOnFocusChange(clear_, searchBox_);
    clear_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ClearSearch(); });
    // The argument is evaluated before ApplyFilter() clears visible_, so the selected device is
    // still known.
    search_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ApplyFilter(SelectedId()); });
    // Enter moves to the list without connecting; a second Enter there connects.
    search_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        if (visible_.empty()) return;
        if (list_->GetSelection() == wxNOT_FOUND) list_->SetSelection(0);
        // SetSelection() sends no wxEVT_LISTBOX, so the dependent parts are updated by hand.
        UpdateSelection();
        list_->SetFocus();
    });

    list_ = new List(this);
    empty_ = new wxStaticText(
        this, wxID_ANY, shared::Tr("No registered devices yet.\nRegister a Pi or SSH server to connect again later."));
    empty_->SetForegroundColour(Role(23));
    empty_->SetMinSize(wxSize(0, -1));
    status_ = new wxStaticText(this, wxID_ANY, wxString());
    status_->SetForegroundColour(Role(23));
    status_->SetMinSize(wxSize(0, -1));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(outer, 0, wxEXPAND | wxBOTTOM, 8);
    column->Add(subtitle_, 0, wxEXPAND | wxBOTTOM, 24);
    column->Add(searchBox_, 0, wxEXPAND | wxBOTTOM, 12);
    column->Add(empty_, 0, wxEXPAND | wxTOP | wxBOTTOM, 24);
    column->Add(list_, 1, wxEXPAND);
    column->Add(status_, 0, wxEXPAND | wxTOP | wxBOTTOM, 12);
    // The title row starts below the header band, which the window's header
    // actions share: drawn over the band, the title and the button ran into
    // its edge.
    auto* margin = new wxBoxSizer(wxVERTICAL);
    // Together with the 28-pixel border below, the title starts 20 pixels under the band.
    margin->AddSpacer(kHeaderBandHeight - 8);
    // The border takes 28 pixels on each side, which is the 56 that WrapMessages() and Relayout()
    // subtract; keep them in step.
    margin->Add(column, 1, wxEXPAND | wxALL, 28);
    SetSizer(margin);

    Bind(wxEVT_CHAR_HOOK, &DevicesPane::OnCharHook, this);
    list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateSelection(); });
    list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { ConnectSelected(); });
    // Enter is consumed here; other keys are skipped so that the list's own arrow and page
    // navigation keeps working.
    list_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER)
            ConnectSelected();
        else
            event.Skip();
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        Relayout();
    });
    // Runs the filter once so that list, message and buttons agree before SetDevices() is first
    // called.
    ApplyFilter(0);
}

DevicesPane::~DevicesPane() {
    *alive_ = false;
    // Drops the owner's callbacks before the base class destroys the child windows.
    onRegister = nullptr;
    onConnect = onEdit = onForget = nullptr;
}

// Shared by double-click and Enter. Does nothing without a valid selection or for a device whose
// id is 0.
void DevicesPane::ConnectSelected() {
    const int selection = list_->GetSelection();
    if (selection < 0 || static_cast<size_t>(selection) >= visible_.size()) return;
    const long long id = visible_[static_cast<size_t>(selection)].id;
    if (id != 0 && onConnect) onConnect(id);
}

// Runs before the focused child gets the key, so the shortcuts work from the search field, the
// list and the row buttons alike. A key that is not skipped goes no further.
void DevicesPane::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // The comparison is exact, so Ctrl+Shift+F is passed on.
    if ((key == 'F' || key == 'f') && event.GetModifiers() == wxMOD_CONTROL) {
        FocusSearch();
        return;
    }
    // Escape is taken while there is a query to clear; otherwise it goes on to whoever handles it
    // next.
    if (key == WXK_ESCAPE && !search_->GetValue().empty()) {
        ClearSearch();
        return;
    }
    // The first Down moves the focus and leaves the selected row as it is.
    if (key == WXK_DOWN && wxWindow::FindFocus() == search_ && !visible_.empty()) {
        list_->SetFocus();
        return;
    }
    event.Skip();
}

void DevicesPane::SetDevices(std::vector<DeviceRow> rows, bool readOk) {
    // Must be read first: the id comes from visible_, which ApplyFilter() is about to rebuild.
    const long long keep = SelectedId();
    devices_ = std::move(rows);
    readOk_ = readOk;
    ApplyFilter(keep);
}

long long DevicesPane::SelectedId() const {
    const int selection = list_ ? list_->GetSelection() : wxNOT_FOUND;
    if (selection < 0 || static_cast<size_t>(selection) >= visible_.size()) return 0;
    return visible_[static_cast<size_t>(selection)].id;
}

// Rebuilds visible_ from devices_ and brings the controls in line with it. The device with keepId
// stays selected if it still matches, wherever its row has moved; otherwise the first row is
// selected.
void DevicesPane::ApplyFilter(long long keepId) {
    const std::vector<wxString> tokens = Tokens(search_->GetValue());
    // Buttons are keyed by row number, and the rows are about to change their devices, so they
    // stay hidden until SyncActions() has matched them up again.
    list_->HideButtons();
    visible_.clear();
    // After a failed read no rows are shown, whatever devices_ holds.
    if (readOk_) {
        for (const DeviceRow& row : devices_) {
            const wxString text = SearchText(row);
            // A row must contain each of the words, in whatever order. With no words all_of() is
            // true, so a blank query shows the full set.
            if (std::all_of(tokens.begin(), tokens.end(), [&](const wxString& t) { return text.Contains(t); }))
                visible_.push_back(row);
        }
    }
    // The count must equal visible_.size(), since SyncActions() indexes visible_ by the list's row
    // numbers.
    list_->SetItemCount(visible_.size());
    list_->RefreshAll();
    // With visible ids 4 and 9, a keepId of 9 selects row 1, while a keepId of 7 matches nothing
    // and leaves row 0.
    int selection = visible_.empty() ? wxNOT_FOUND : 0;
    for (size_t i = 0; i < visible_.size(); ++i)
        if (visible_[i].id == keepId) selection = static_cast<int>(i);
    list_->SetSelection(selection);
    list_->Show(!visible_.empty());
    empty_->Show(visible_.empty());
    register_->Enable(readOk_);
    clear_->Show(!search_->GetValue().empty());
    // A hidden button takes no space in the sizer, so the field has to be laid out again when the
    // clear button comes or goes.
    searchBox_->Layout();
    UpdateSelection();
    list_->RefreshActions();
    list_->Refresh();
    Layout();
}

void DevicesPane::UpdateSelection() {
    // Sets the status text that the next line tests, so it has to run first.
    WrapMessages();
    status_->Show(!status_->GetLabel().empty());
    list_->RefreshActions();
    Layout();
}

void DevicesPane::ClearSearch() {
    // ChangeValue() sends no wxEVT_TEXT, so the filter is run explicitly, and just once.
    search_->ChangeValue(wxString());
    ApplyFilter(SelectedId());
    search_->SetFocus();
}

void DevicesPane::FocusSearch() {
    search_->SetFocus();
    // With the old query selected, typing replaces it.
    search_->SelectAll();
}

// Chooses both messages and wraps them to the pane. Each call starts from the full text because
// Wrap() writes line breaks into the label, and breaks made for a narrower pane would otherwise
// remain.
void DevicesPane::WrapMessages() {
    // Subtracts the side margins, so 800 becomes 744. Below 58 the width is held at 1, as Wrap()
    // takes a negative width to mean no wrapping.
    const int width = GetClientSize().x < 58 ? 1 : GetClientSize().x - 56;
    wxString empty;
    // The read failure is tested first, because an empty list after it does not mean that nothing
    // is registered.
    if (!readOk_)
        empty =
            shared::Tr("Saved devices could not be read. Check access to your local database, then reopen Servers.");
    else if (devices_.empty())
        empty = shared::Tr("No registered devices yet.\nRegister a Pi or SSH server to connect again later.");
    else
        empty = shared::Tr("No saved devices match this search.");
    empty_->SetLabel(empty);
    empty_->Wrap(width);
    wxString status;
    const int selection = list_->GetSelection();
    if (selection >= 0 && static_cast<size_t>(selection) < visible_.size()) {
        const DeviceRow& row = visible_[static_cast<size_t>(selection)];
        if (row.id != 0 && row.session_open) status = shared::Tr("A terminal session is open in Brisquel.");
    }
    status_->SetLabel(status);
    status_->Wrap(width);
}

void DevicesPane::Relayout() {
    if (!header_ || !title_ || !register_) return;
    const int width = GetClientSize().x < 58 ? 1 : GetClientSize().x - 56;
    // With a title of 120, a button of 180 and 200 reserved, 316 pixels are needed. A pane of 800
    // offers 744 - 200 = 544 and stays on one line; a pane of 500 offers 244 and stacks them.
    const bool narrow = width - reserved_ < title_->GetBestSize().x + register_->GetBestSize().x + 16;
    // The header is rebuilt when the arrangement flips, not at each resize step.
    if (narrow != narrow_ || header_->GetItemCount() == 0) {
        narrow_ = narrow;
        // Detach() takes the windows out of the sizer without destroying them, so they can be
        // added back with the flags of the other arrangement.
        header_->Detach(title_);
        header_->Detach(register_);
        header_->SetOrientation(narrow ? wxVERTICAL : wxHORIZONTAL);
        if (narrow) {
            header_->Add(title_, 0, wxBOTTOM, 12);
            header_->Add(register_, 0);
        } else {
            header_->Add(title_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 16);
            header_->Add(register_, 0, wxALIGN_CENTER_VERTICAL);
        }
    }
    // Restores the unwrapped text before wrapping it to the new width.
    subtitle_->SetLabel(shared::Tr("Your Pis and SSH servers, saved on this computer."));
    subtitle_->Wrap(width);
    WrapMessages();
    Layout();
}

// ---------------------------------------------------------------- list

DevicesPane::List::List(DevicesPane* pane)
    : wxVListBox(pane, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), pane_(pane) {
    SetBackgroundColour(Role(21));
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    SetName(shared::Tr("Registered devices"));
    // Painted rows move without their buttons, so events that can shift rows request a new
    // placement. Skipping leaves the normal painting and scrolling to wxVListBox.
    auto refresh = [this](wxEvent& event) {
        RefreshActions();
        event.Skip();
    };
    Bind(wxEVT_PAINT, refresh);
    Bind(wxEVT_MOUSEWHEEL, refresh);
    for (auto type :
         {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
          wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
        Bind(type, refresh);
    // Row heights depend on the width, because the buttons may wrap, so the rows are refreshed as
    // well as the buttons.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        RefreshAll();
        RefreshActions();
        event.Skip();
    });
}

DevicesPane::List::~List() { *alive_ = false; }

// Uses find(), as operator[] would add a null button for a missing row.
ModernButton* DevicesPane::List::Find(const std::map<size_t, ModernButton*>& map, size_t row) {
    const auto found = map.find(row);
    return found == map.end() ? nullptr : found->second;
}

// Hides the buttons but keeps them in the maps, so SyncActions() can show them again instead of
// making new ones.
void DevicesPane::List::HideButtons() {
    for (auto* map : {&connect_, &edit_, &forget_})
        for (auto& [row, button] : *map) button->Hide();
}

// Returns the row's background, which the buttons on it also paint with. The selected colour is
// blended over the pane colour by its alpha: at alpha 64, 100 over 200 gives (200 * 191 + 100 *
// 64) / 255 = 174.
wxColour DevicesPane::List::RowFill(size_t row) const {
    if (static_cast<int>(row) != GetSelection()) return Role(6);
    const wxColour& c = Role(14);
    const wxColour& b = Role(21);
    const int a = c.Alpha();
    auto mix = [a](int under, int over) { return static_cast<unsigned char>((under * (255 - a) + over * a) / 255); };
    return wxColour(mix(b.Red(), c.Red()), mix(b.Green(), c.Green()), mix(b.Blue(), c.Blue()));
}

// Places the three buttons left to right, starting a new line when one does not fit, then shifts
// each line to the right edge. With width 632 and button widths 132, 70 and 90, the x positions 0,
// 144 and 226 move by 300 to 300, 444 and 526, so the last ends at 616. The y values count from
// the top of the button block, not of the row.
std::vector<wxRect> DevicesPane::List::ActionLayout(size_t row) const {
    // Keeps room at 1 or more after the 16-pixel margins are taken off both sides.
    const int width = std::max(33, GetClientSize().x);
    const int room = width - 32;
    const int lineHeight = std::max(GetCharHeight(), 24);
    const int buttonHeight = lineHeight + 20;
    const int lineStep = lineHeight + 32;
    // The row may lie outside visible_, in which case the Connect label is measured.
    const bool open = row < pane_->visible_.size() && pane_->visible_[row].session_open;
    const wxString labels[3] = {open ? shared::Tr("View session") : shared::Tr("Connect"), shared::Tr("Edit"),
                                shared::Tr("Forget")};
    std::vector<wxRect> rects;
    int x = 0, y = 0;
    size_t lineStart = 0;
    auto finishLine = [&](size_t end) {
        // Skips an empty line, for which rects[end - 1] would not belong to it.
        if (end == lineStart) return;
        // GetRight() is the last pixel inside the rectangle, hence the extra 1.
        const int shift = width - 16 - rects[end - 1].GetRight() - 1;
        for (size_t i = lineStart; i < end; ++i) rects[i].x += shift;
        lineStart = end;
    };
    for (int i = 0; i < 3; ++i) {
        // The first button gets more padding because it carries a leading glyph. The cap makes an
        // overlong label fit a line by itself.
        const int w = std::min(GetTextExtent(labels[i]).x + (i == 0 ? 72 : 40), room);
        if (i > 0) {
            const int next = rects.back().GetRight() + 1 + 12;
            if (next + w <= room) {
                x = next;
            } else {
                // Aligns the full line before the next one begins.
                finishLine(rects.size());
                x = 0;
                y += lineStep;
            }
        }
        rects.emplace_back(x, y, w, buttonHeight);
    }
    // The loop closes a line when the next one starts, so the last is closed here.
    finishLine(rects.size());
    return rects;
}

// Decides whether the buttons go under the text instead of beside it: in a narrow list, when they
// wrapped (the last one then has y above 0), or when the text would get less than twelve M's. The
// 60 is the text's left offset of 40 plus a gap of 20, as in OnDrawItem().
bool DevicesPane::List::ActionsBelow(size_t row) const {
    const std::vector<wxRect> layout = ActionLayout(row);
    return GetClientSize().x < 600 || layout[2].y != 0 || layout[0].x - 60 < GetTextExtent("MMMMMMMMMMMM").x;
}

// The first line starts at 0, so the lowest bottom edge is the height: 44 for one line of 24-pixel
// text, 100 for two.
int DevicesPane::List::BlockHeight(const std::vector<wxRect>& layout) const {
    int bottom = 0;
    for (const wxRect& r : layout) bottom = std::max(bottom, r.y + r.height);
    return bottom;
}

wxCoord DevicesPane::List::OnMeasureItem(size_t n) const {
    const int block = BlockHeight(ActionLayout(n));
    // Below the text, 92 is 80 for icon and text plus 12 under the buttons. Beside it, a 44-pixel
    // block needs 68, so the minimum of 80 applies. SyncActions() relies on these numbers.
    return ActionsBelow(n) ? block + 92 : std::max(80, block + 24);
}

void DevicesPane::List::OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const {
    // Takes 3 pixels off top and bottom, which leaves a gap of 6 between neighbouring rows.
    const wxRect inset(rect.x, rect.y + 3, rect.width, rect.height - 6);
    if (std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc)) {
        gc->SetBrush(wxBrush(RowFill(n)));
        StrokeRoundedRect(gc.get(), wxRect2DDouble(inset.x, inset.y, inset.width, inset.height), Role(20), 1, 8);
    }
}

void DevicesPane::List::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
    if (n >= pane_->visible_.size()) return;
    const DeviceRow& row = pane_->visible_[n];
    const wxBitmapBundle icon = LoadDeviceIcon(row.raspberry_pi, Role(17), 12);
    const wxBitmap bitmap = icon.GetBitmap(wxSize(12, 12));
    // Centres the icon in the top 80 pixels, so it stays beside the text when the buttons make the
    // row taller.
    const int iconTop = rect.y + (std::min(80, rect.height) - bitmap.GetHeight()) / 2;
    if (bitmap.IsOk()) dc.DrawBitmap(bitmap, rect.x + 16, iconTop, true);
    const std::vector<wxRect> layout = ActionLayout(n);
    // The text ends 20 pixels before the first button, or near the row's edge when the buttons are
    // below. A first button at 300 leaves 300 - 20 - 40 = 240 for the text.
    const int right = ActionsBelow(n) ? rect.x + rect.width - 17 : rect.x + layout[0].x - 20;
    const int width = std::max(0, right - (rect.x + 40));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // The font has to be set before Ellipsize(), which measures with the device context's current
    // font.
    dc.SetFont(shared::MakeUIFont(12, wxFONTWEIGHT_MEDIUM, false));
    dc.SetTextForeground(Role(22));
    dc.DrawText(wxControl::Ellipsize(wxString::FromUTF8(row.name), dc, wxELLIPSIZE_END, width), rect.x + 40,
                rect.y + 14);
    const wxString details = wxString::FromUTF8(row.connection.username + "@" + row.connection.host) +
                             wxString::Format(":%d", row.connection.port);
    dc.SetFont(shared::MakeUIFont(10, wxFONTWEIGHT_NORMAL, false));
    dc.SetTextForeground(Role(23));
    dc.DrawText(wxControl::Ellipsize(details, dc, wxELLIPSIZE_END, width), rect.x + 40, rect.y + 38);
}

// Merges a burst of requests into one pass after the current event. Paint handlers call this too,
// and creating or moving child windows is kept out of painting.
void DevicesPane::List::RefreshActions() {
    if (syncPending_) return;
    syncPending_ = true;
    std::weak_ptr<bool> alive = alive_;
    CallAfter([this, alive] {
        if (alive.expired()) return;
        // Cleared before the pass, so a request made during it schedules another instead of being
        // lost.
        syncPending_ = false;
        SyncActions();
    });
}

// Binds the button to a row number, not a device, so it serves whichever device the row shows
// later. The Connect button starts without a label, which makes SyncActions() set the right one.
ModernButton* DevicesPane::List::MakeButton(size_t row, int which) {
    const wxString label = which == kEdit ? shared::Tr("Edit") : which == kForget ? shared::Tr("Forget") : wxString();
    ModernButton* button = Button(this, label, ModernButton::Style::Secondary, [this, row] { return RowFill(row); });
    if (which == kConnect) button->SetLeadingGlyph(Glyph::Terminal);
    if (which == kForget) button->SetDestructive(true);
    button->Bind(wxEVT_BUTTON, [this, row, which](wxCommandEvent&) { ClickRow(row, which); });
    return button;
}

void DevicesPane::List::ClickRow(size_t row, int which) {
    // The row is looked up at click time, and the list may have become shorter since the button
    // was made.
    if (row >= pane_->visible_.size()) return;
    SetSelection(static_cast<int>(row));
    pane_->UpdateSelection();
    Refresh();
    // Copied before the callback, which may replace the device list and with it this row.
    const long long id = pane_->visible_[row].id;
    auto& callback = which == kConnect ? pane_->onConnect : which == kEdit ? pane_->onEdit : pane_->onForget;
    if (callback) callback(id);
}

// Matches the buttons to the rows on screen: drops those scrolled out of view, creates missing
// ones and moves the rest into place. The number of child windows thus follows the visible rows,
// not the number of devices.
void DevicesPane::List::SyncActions() {
    const size_t count = GetItemCount();
    const size_t first = GetVisibleRowsBegin();
    const size_t end = std::min(count, GetVisibleRowsEnd());
    for (auto* map : {&connect_, &edit_, &forget_}) {
        for (auto it = map->begin(); it != map->end();) {
            if (it->first < first || it->first >= end) {
                it->second->Hide();
                it->second->Destroy();
                // erase() returns the next iterator; the erased one must not be advanced.
                it = map->erase(it);
            } else {
                ++it;
            }
        }
    }
    // Forgets the session state of rows whose Connect button is gone.
    for (auto it = connectOpen_.begin(); it != connectOpen_.end();)
        it = connect_.count(it->first) ? std::next(it) : connectOpen_.erase(it);

    for (size_t row = first; row < end; ++row) {
        const DeviceRow& device = pane_->visible_[row];
        const wxString name = wxString::FromUTF8(device.name);
        // operator[] adds a null entry for a new row, and the reference lets the next line fill it
        // at once, so the loops that hide buttons find no null.
        ModernButton*& connect = connect_[row];
        if (!connect) connect = MakeButton(row, kConnect);
        // Relabels a new button or one whose session state changed, and leaves the others alone.
        if (!connectOpen_.count(row) || connectOpen_[row] != device.session_open || connect->GetLabel().empty()) {
            connect->SetLabel(device.session_open ? shared::Tr("View session") : shared::Tr("Connect"));
            connectOpen_[row] = device.session_open;
        }
        // The names are set on each pass, because after filtering the same row may show another
        // device.
        connect->SetName(wxString::Format(
            device.session_open ? shared::Tr("View session for %s") : shared::Tr("Connect to %s"), name));
        ModernButton*& edit = edit_[row];
        if (!edit) edit = MakeButton(row, kEdit);
        edit->SetName(wxString::Format(shared::Tr("Edit %s"), name));
        ModernButton*& forget = forget_[row];
        if (!forget) forget = MakeButton(row, kForget);
        forget->SetName(wxString::Format(shared::Tr("Forget %s"), name));

        const std::vector<wxRect> layout = ActionLayout(row);
        const wxRect rowRect = GetItemRect(row);
        const int block = BlockHeight(layout);
        // With a block of 44, a row with buttons below is 136 high and they start at 80; beside
        // the text, an 80-pixel row puts them at 18.
        const int top = rowRect.y + (ActionsBelow(row) ? rowRect.height - block - 12 : (rowRect.height - block) / 2);
        ModernButton* buttons[3] = {connect, edit, forget};
        for (int i = 0; i < 3; ++i) {
            const wxRect target(rowRect.x + layout[static_cast<size_t>(i)].x, top + layout[static_cast<size_t>(i)].y,
                                layout[static_cast<size_t>(i)].width, layout[static_cast<size_t>(i)].height);
            // An unchanged button is not resized, which avoids needless size events.
            if (buttons[i]->GetRect() != target) buttons[i]->SetSize(target);
            buttons[i]->Show();
            // The row's fill may have changed with the selection even if the button did not move.
            buttons[i]->Refresh();
        }
    }
}

}  // namespace ui
