/*
 * Builds the themed text field, number field, check box or switch, tabbed pages and number prompt
 * on plain wx windows, coloured from shared::currentTheme. In the number field, typing and
 * stepping both end in value_, which is held inside the range; the text is rewritten only by
 * SetValue, so half-typed input is left alone. Steps and toggles send their own command events
 * after the state has changed, while SetValue and SetChecked stay silent. The number prompt wraps
 * one integer field, so its result is current whenever OK or Enter ends it.
 */
#include "ui/form_controls.h"

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

#include <wx/dcbuffer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>

namespace ui {

// The caller's border bits are replaced by wxBORDER_NONE, because the surrounding window draws the
// frame; all other style bits pass through.
FormTextCtrl::FormTextCtrl(wxWindow* parent, int id, const wxString& value, const wxPoint& pos, const wxSize& size,
                           long style, const wxValidator& validator)
    : wxTextCtrl(parent, id, value, pos, size, (style & ~wxBORDER_MASK) | wxBORDER_NONE, validator) {
    SetBackgroundColour(shared::currentTheme.windowBackground);
    SetForegroundColour(shared::currentTheme.text);
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    RemoveNativeInputChrome(this);
    ThemeScrollbars(this);
}

// The label and style arguments are ignored here, so a caller that wants the field named must call
// SetName.
FormNumber::FormNumber(wxWindow* parent, int id, const wxString&, const wxPoint& pos, const wxSize& size, long,
                       double min, double max, double value, double step)
    : min_(min), max_(max), value_(value), step_(step) {
    // wxAutoBufferedPaintDC expects this style: the paint handler clears the client area itself
    // and nothing is erased beforehand.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE | wxTAB_TRAVERSAL);
    SetBackgroundColour(shared::currentTheme.windowBackground);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    text_ = new FormTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    text_->SetMinSize(wxSize(40, -1));
    row->Add(text_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    // This lambda borrows the constructor's locals by reference and is only called here; the click
    // handler outlives the constructor, so it copies `this` and `direction` instead.
    auto addStep = [&](int glyph, const char* tip, int direction) {
        auto* button = new ModernButton(this, wxString(), ModernButton::Style::Subtle);
        button->SetIconGlyph(glyph);
        button->SetMinSize(wxSize(30, 26));
        button->SetSize(wxSize(30, 26));
        button->SetToolTip(tip);
        row->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
        button->Bind(wxEVT_BUTTON, [this, direction](wxCommandEvent&) { Step(direction); });
        return button;
    };
    decrease_ = addStep(ChevronDown, "Decrease", -1);
    increase_ = addStep(ChevronUp, "Increase", +1);
    SetSizer(row);
    SetMinSize(wxSize(120, 38));
    // Clamps the starting value, which the initialiser list stored as given, and fills in the
    // text. text_ must exist by now.
    SetValue(value);

    // Typing updates value_ but never corrects the text. With a range of 0 to 10, typing 50 stores
    // 10 while "50" stays visible until focus leaves. Text that is no finite number, such as an
    // empty field, keeps the last value.
    text_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        double parsed = 0;
        if (text_->GetValue().ToDouble(&parsed) && std::isfinite(parsed)) {
            // Rounding comes before clamping so that the bounds have the last word. With a step of
            // 1, "2.5" becomes 3.
            if (step_ >= 1) parsed = std::round(parsed);
            value_ = std::clamp(parsed, min_, max_);
        }
        // Skipping lets the event travel on to the parents. Typed changes carry the inner field as
        // their event object, while those from Step carry this panel.
        e.Skip();
    });
    text_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        // Replaces whatever was typed with the stored number, so out-of-range or unreadable text
        // disappears here.
        SetValue(value_);
        Refresh();
        e.Skip();
    });
    text_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
    text_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_UP) Step(+1);
        else if (e.GetKeyCode() == WXK_DOWN) Step(-1);
        else e.Skip();
    });
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
        // The panel draws the frame for its borderless child, so the focus test looks at text_ and
        // not at the panel.
        DrawInputFrame(dc, wxRect(GetClientSize()), FindFocus() == text_);
    });
}

void FormNumber::SetName(const wxString& name) {
    wxPanel::SetName(name);
    // text_ is null until the constructor has made it, and the panel can be given a name before
    // that.
    if (text_) text_->SetName(name);
}

void FormNumber::SetFocus() { text_->SetFocus(); }

// Steps below 1 show two decimals, others none: 1.5 reads "1.50" with a step of 0.5.
wxString FormNumber::Format(double value) const {
    return wxString::Format(step_ < 1 ? "%.2f" : "%.0f", value);
}

void FormNumber::SetValue(double v) {
    // NaN compares false both ways and passes through unclamped.
    value_ = v < min_ ? min_ : v > max_ ? max_ : v;
    // ChangeValue sends no wxEVT_TEXT, so the formatted text is not parsed back. A typed 1.234
    // with a step of 0.01 shows as "1.23" but stays 1.234 in value_.
    text_->ChangeValue(Format(value_));
}

// SetValue does the clamping and is silent, so the event is sent by hand. It goes out even at a
// bound: at 10 with a maximum of 10, stepping up leaves 10 and still reports it.
void FormNumber::Step(int direction) {
    SetValue(value_ + direction * step_);
    wxCommandEvent event(wxEVT_TEXT, GetId());
    event.SetEventObject(this);
    event.SetString(text_->GetValue());
    GetEventHandler()->ProcessEvent(event);
}

FormCheckBox::FormCheckBox(wxWindow* parent, int id, const wxString& label, bool switchLook)
    : switchLook_(switchLook) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxWANTS_CHARS, wxDefaultValidator,
           wxControlNameStr);
    SetLabel(label);
    SetName(label);
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    SetForegroundColour(shared::currentTheme.text);
    // The best size is measured from the label and font, so both must be set first.
    SetSize(GetBestSize());
    Bind(wxEVT_PAINT, &FormCheckBox::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
        if (!IsEnabled()) return;
        SetFocus();
        pressed_ = true;
        // Capturing the mouse brings the release here even when the pointer has left the control.
        if (!HasCapture()) CaptureMouse();
    });
    // The press is cleared and the capture released before Toggle, since its event handlers may
    // run any code. Releasing outside the control cancels the click.
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
        const bool wasPressed = pressed_;
        pressed_ = false;
        if (HasCapture()) ReleaseMouse();
        if (wasPressed && wxRect(GetClientSize()).Contains(e.GetPosition())) Toggle();
    });
    // wxWidgets requires a capturing window to handle this event; the press is dropped without a
    // toggle.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { pressed_ = false; });
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_SPACE) {
            Toggle();
            return;
        }
        // wxWANTS_CHARS delivers Tab as an ordinary key, so without this the focus could not leave
        // by keyboard.
        if (e.GetKeyCode() == WXK_TAB && !e.ControlDown() && !e.AltDown()) {
            Navigate(e.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
            return;
        }
        e.Skip();
    });
    RefreshOnFocusChange(this, this);
}

FormCheckBox::~FormCheckBox() {
    // A window must not be destroyed while it still holds the mouse capture.
    if (HasCapture()) ReleaseMouse();
    backgroundPainter_ = nullptr;
}

bool FormCheckBox::Enable(bool enable) {
    bool changed = wxControl::Enable(enable);
    Refresh();
    return changed;
}

void FormCheckBox::SetChecked(bool checked) {
    checked_ = checked;
    Refresh();
}

void FormCheckBox::SetBackgroundPainter(std::function<void(wxDC&)> painter) {
    backgroundPainter_ = std::move(painter);
    Refresh();
}

// The state flips before the event goes out, so handlers see the new value in both IsChecked and
// GetInt. A disabled control ignores the call, even from code.
void FormCheckBox::Toggle() {
    if (!IsEnabled()) return;
    checked_ = !checked_;
    Refresh();
    wxCommandEvent event(wxEVT_CHECKBOX, GetId());
    event.SetEventObject(this);
    event.SetInt(checked_ ? 1 : 0);
    GetEventHandler()->ProcessEvent(event);
}

int FormCheckBox::BoxSize() const { return std::max(GetCharHeight(), 16); }

// With a client height of 30 and a box size of 18, the box is at (2, 6), 18 wide, or 36 wide as a
// switch.
wxRect FormCheckBox::BoxRect() const {
    const int s = BoxSize();
    return wxRect(2, (GetClientSize().y - s) / 2, switchLook_ ? 2 * s : s, s);
}

// The knob keeps 3 px from the track on every side. For an 18 px high track it is 12 px wide and
// starts at x 5 when off or 36 - 18 + 5 = 23 when on.
wxRect FormCheckBox::KnobRect() const {
    const wxRect box = BoxRect();
    const int s = box.height;
    const int x = checked_ ? box.width - s + 5 : 5;
    return wxRect(x, box.y + 3, s - 6, s - 6);
}

wxSize FormCheckBox::DoGetBestClientSize() const {
    const int s = BoxSize();
    // The label is drawn at the box width plus 10, so adding 12 leaves 2 px after the text.
    return wxSize(GetTextExtent(GetLabel()).x + (switchLook_ ? 2 * s : s) + 12, std::max(GetCharHeight() + 8, 30));
}

void FormCheckBox::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const shared::Theme& theme = shared::currentTheme;
    // A painter replaces the clearing below and so has to fill the whole client area itself.
    if (backgroundPainter_) {
        backgroundPainter_(dc);
    } else {
        dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : theme.windowBackground));
        dc.Clear();
    }
    const bool enabled = IsEnabled();
    const bool focused = FindFocus() == this;
    const wxRect box = BoxRect();
    const int s = box.height;
    if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
        gc->SetBrush(wxBrush(checked_ && enabled ? theme.accent : theme.windowBackground));
        StrokeRoundedRect(gc, wxRect2DDouble(box.x, box.y, box.width, box.height), focused ? theme.accent : theme.border,
                          focused ? 2 : 1, switchLook_ ? s / 2.0 : 3.0);
        if (switchLook_) {
            const wxColour knob = !enabled ? theme.mutedText : checked_ ? theme.windowBackground : theme.text;
            const wxRect k = KnobRect();
            gc->SetPen(*wxTRANSPARENT_PEN);
            gc->SetBrush(wxBrush(knob));
            gc->DrawEllipse(k.x, k.y, k.width, k.height);
        } else if (checked_) {
            wxGraphicsPenInfo pen(enabled ? theme.windowBackground : theme.mutedText, 2);
            gc->SetPen(gc->CreatePen(pen));
            const int y0 = box.y;
            // The tick is two strokes. For s = 18 and y0 = 6 they run from (6, 15) to (10, 19) and
            // on to (16, 10).
            gc->StrokeLine(6, y0 + s / 2, s / 2 + 1, y0 + s - 5);
            gc->StrokeLine(s / 2 + 1, y0 + s - 5, box.width - 2, y0 + 4);
        }
        // The pens and brushes above went straight to the graphics context; this puts the dc's own
        // back for the drawing that follows.
        gc->SetPen(dc.GetPen());
        gc->SetBrush(dc.GetBrush());
    }
    dc.SetFont(GetFont());
    dc.SetTextForeground(enabled ? GetForegroundColour() : theme.mutedText);
    dc.DrawText(GetLabel(), box.width + 10, (GetClientSize().y - GetCharHeight()) / 2);
}

FormNotebook::FormNotebook(wxWindow* parent, int id) {
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    SetBackgroundColour(shared::currentTheme.windowBackground);
    auto* column = new wxBoxSizer(wxVERTICAL);
    tabRow_ = new wxBoxSizer(wxHORIZONTAL);
    column->Add(tabRow_, 0, wxEXPAND, 0);
    book_ = new wxSimplebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBK_TOP, wxEmptyString);
    book_->SetBackgroundColour(shared::currentTheme.windowBackground);
    column->Add(book_, 1, wxEXPAND, 0);
    SetSizer(column);
}

// Only the pointers are dropped; the buttons are child windows, which wxWidgets destroys.
FormNotebook::~FormNotebook() { tabs_.clear(); }

// The page moves under the book, which needs to be its parent. Its index `n` is fixed in the click
// handler, so pages may only be appended: removing or reordering them would make tabs open the
// wrong page.
void FormNotebook::AddPage(wxWindow* page, const wxString& label) {
    const int n = static_cast<int>(tabs_.size());
    page->Reparent(book_);
    book_->AddPage(page, label, false);
    auto* tab = new ModernButton(this, label, ModernButton::Style::Tab);
    if (n == 0) tab->SetActive(true);
    tab->Bind(wxEVT_BUTTON, [this, n](wxCommandEvent&) {
        // ChangeSelection, unlike SetSelection, sends no page-change events.
        book_->ChangeSelection(n);
        for (std::size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->SetActive(static_cast<int>(i) == n);
    });
    tabRow_->Add(tab, 0, 0, 0);
    tabs_.push_back(tab);
    Layout();
}

ModalNumberDialog::ModalNumberDialog(wxWindow* parent, const wxString& title, const wxString& label, int value,
                                     int min, int max)
    : ModalDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, 0) {
    auto* content = new wxBoxSizer(wxVERTICAL);
    AddTitle(content, wxString());
    auto* caption = new wxStaticText(this, wxID_ANY, label);
    caption->SetForegroundColour(shared::currentTheme.text);
    content->Add(caption, 0, wxBOTTOM, 8);
    number_ = new FormInteger(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, min, max, value);
    // The field ignores its label argument, so the name is set separately.
    number_->SetName(label);
    content->Add(number_, 0, wxEXPAND, 0);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer(1);
    auto* cancel = new ModernButton(this, shared::Tr("Cancel"), ModernButton::Style::Secondary, wxID_CANCEL);
    auto* ok = new ModernButton(this, shared::Tr("OK"), ModernButton::Style::Primary, wxID_OK);
    StyleModalButton(cancel);
    StyleModalButton(ok);
    row->Add(cancel, 0, wxRIGHT, 12);
    row->Add(ok, 0, 0, 0);
    content->Add(row, 0, wxEXPAND | wxTOP, 18);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(content, 1, wxEXPAND | wxALL, 26);
    SetSizer(outer);
    FitToDisplay(576, 220);

    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
    // The inner field's Enter event travels up to here. value_ already follows the typed text, so
    // there is no need to wait for the focus to leave. EndModal is valid only while the dialog is
    // modal.
    Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        if (IsModal()) EndModal(wxID_OK);
    });
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        if (e.IsShown()) number_->SetFocus();
        e.Skip();
    });
}

}  // namespace ui
