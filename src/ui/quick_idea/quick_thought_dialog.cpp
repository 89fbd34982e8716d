/*
 * Runs a borderless modal prompt made of a text field, a model picker and a send button. The
 * constructor lays out the controls, fits them to the display and binds the events; after that, a
 * text change updates the send button and may resize the window. Plain Enter and the send button
 * both go through Send, which ends the dialog with wxID_OK only if the text is more than white
 * space, while Escape and the close button give wxID_CANCEL. Message and MakeAgent read the live
 * controls, so call them before the dialog is destroyed.
 */
#include "ui/quick_idea/quick_thought_dialog.h"

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/agent_config/quick_model_picker.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

#include <wx/dcbuffer.h>
#include <wx/frame.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ui {
namespace {

// Same numbers as Close and ArrowUp in the Glyph table of painting.h; a renumbering there has to
// be repeated here by hand.
constexpr int kCrossGlyph = 7;
constexpr int kArrowUpGlyph = 5;

// Keeps `position` such that a window of `size` stays inside `area`.
wxPoint Clamp(wxPoint position, const wxSize& size, const wxRect& area) {
    // The max with 0 keeps the upper bound from falling below the lower one, which std::clamp
    // requires. In an area 1000 wide starting at 0, a 660-wide window may have x from 0 to 340; a
    // window wider than the area is pinned to its left edge.
    position.x = std::clamp(position.x, area.x, area.x + std::max(area.width - size.x, 0));
    position.y = std::clamp(position.y, area.y, area.y + std::max(area.height - size.y, 0));
    return position;
}

}  // namespace

QuickThoughtDialog::QuickThoughtDialog(wxWindow* parent, const wxString& settingsPath)
    : wxDialog(parent, wxID_ANY, shared::Tr("Quick idea"), wxDefaultPosition, wxDefaultSize,
               wxBORDER_NONE | wxFRAME_NO_TASKBAR, "quick-thought"),
      animator_(this) {
    const shared::Theme& theme = shared::currentTheme;
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    // OnPaint draws the whole background itself; wxAutoBufferedPaintDC relies on this style being
    // set.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(theme.windowBackground);
    SetForegroundColour(theme.text);
    Bind(wxEVT_PAINT, &QuickThoughtDialog::OnPaint, this);

    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    // The 64 is the resting height that OnTextChanged returns to for short text; the width of 0
    // leaves the sizer to stretch the field.
    message_ = new FormTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(0, 64),
                                wxTE_MULTILINE | wxBORDER_NONE | wxTE_NO_VSCROLL);
    message_->SetName("quick-thought-message");
    message_->SetToolTip(shared::Tr("Quick idea prompt"));
    message_->SetFont(shared::MakeUIFont(16, wxFONTWEIGHT_NORMAL, false));
    message_->SetBackgroundColour(theme.windowBackground);
    message_->SetForegroundColour(theme.text);
    message_->SetHint(shared::Tr("What are you thinking?"));
    top->Add(message_, 1, wxEXPAND);
    auto* close = new ModernButton(this, wxString(), ModernButton::Style::Subtle);
    close->SetIconGlyph(kCrossGlyph);
    close->SetCompact(true);
    close->SetMinSize(wxSize(28, 28));
    close->SetMaxSize(wxSize(28, 28));
    close->SetName("quick-thought-close");
    close->SetToolTip(shared::Tr("Close quick idea") + " · Esc");
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    top->Add(close, 0, wxLEFT, 10);
    root->Add(top, 1, wxEXPAND | wxALL, 20);

    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    picker_ = new QuickModelPicker(this, settingsPath, false);
    bottom->Add(picker_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 20);
    send_ = new ModernButton(this, wxString(), ModernButton::Style::Primary);
    send_->SetIconGlyph(kArrowUpGlyph);
    send_->SetMinSize(wxSize(44, 44));
    send_->SetMaxSize(wxSize(44, 44));
    send_->SetName("quick-thought-send");
    send_->SetToolTip(shared::Tr("Send quick idea") + " · Enter");
    // The field starts empty, so there is nothing to send until OnTextChanged or OnShown finds
    // text.
    send_->Enable(false);
    send_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Send(); });
    bottom->Add(send_, 0, wxALIGN_CENTER_VERTICAL);
    root->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 20);

    auto* hint = new wxStaticText(this, wxID_ANY, shared::Tr("Enter to send · Shift+Enter for a new line") + " · Esc");
    hint->SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    hint->SetForegroundColour(theme.dimText);
    root->Add(hint, 0, wxALL, 20);
    SetSizer(root);

    const wxRect area = DisplayAreaFor(parent);
    // A display 1920 wide gives 700 and so a client width of 660; one 500 wide gives 460. The
    // lower bound of 41 keeps the client width at 1 or more.
    const int width = std::clamp(area.width, 41, 700);
    // Wrapped before the height is taken from the sizer, since the number of hint lines decides
    // it. At width 700 the hint gets 620, the client's 660 less its 20 border on each side.
    hint->Wrap(std::max(width, 81) - 80);
    SetClientSize(width - 40, root->GetMinSize().y);
    Layout();
    if (parent) {
        const wxRect frame = parent->GetScreenRect();
        const wxSize size = GetSize();
        // Centred across the parent with its top a quarter of the way down: a parent at x 100 and
        // 1200 wide puts a 660-wide dialog at x 370. Clamp then pulls it back onto the display if
        // needed.
        Move(Clamp(wxPoint(frame.x + (frame.width - size.x) / 2, frame.y + frame.height / 4), size, area));
    }

    message_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnTextChanged(); });
    message_->Bind(wxEVT_KEY_DOWN, &QuickThoughtDialog::OnMessageKey, this);
    // The char hook comes before the focused child's key handling, so Escape works while typing.
    // Other keys must be skipped or they would not reach the field.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) EndModal(wxID_CANCEL);
        else event.Skip();
    });
    Bind(wxEVT_SHOW, &QuickThoughtDialog::OnShown, this);
    ApplyWindowBackdrop(this, theme.windowBackground, 20, false, false);
    ApplyWindowAppearance(this);
}

// The fade's callback captures `this`, so it is stopped before the window goes.
QuickThoughtDialog::~QuickThoughtDialog() { animator_.StopAll(); }

wxString QuickThoughtDialog::Message() const { return message_->GetValue(); }

agents::domain::Agent QuickThoughtDialog::MakeAgent() const {
    agents::domain::Agent agent;
    agent.provider = picker_->SelectedProvider();
    agent.model = picker_->SelectedModel().utf8_string();
    agent.configured = true;
    return agent;
}

bool QuickThoughtDialog::HasText() const {
    // Trim edits the string in place, so it works on a copy and the field keeps its text.
    wxString text = message_->GetValue();
    return !text.Trim(true).Trim(false).empty();
}

void QuickThoughtDialog::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const shared::Theme& theme = shared::currentTheme;
    dc.SetBackground(wxBrush(theme.windowBackground));
    dc.Clear();
    // Without a graphics context the cleared background remains and only the outline is missing.
    if (auto gc = MakeGraphicsContext(dc)) {
        gc->SetBrush(wxBrush(theme.windowBackground));
        const wxSize size = GetClientSize();
        StrokeRoundedRect(gc.get(), wxRect2DDouble(0, 0, size.x, size.y), theme.border, 1, 20);
    }
}

void QuickThoughtDialog::OnTextChanged() {
    send_->Enable(HasText());
    wxClientDC dc(message_);
    // Measured in the field's own font, otherwise the row estimate would not match what it shows.
    dc.SetFont(message_->GetFont());
    // At least 1, as it divides the line width below.
    const int available = std::max(message_->GetClientSize().x, 11) - 10;
    int rows = 0;
    // Blank lines count too, including one after a final newline: "a\n\nb" gives three tokens.
    wxStringTokenizer lines(message_->GetValue(), "\n", wxTOKEN_RET_EMPTY_ALL);
    if (!message_->GetValue().empty()) {
        while (lines.HasMoreTokens()) {
            const int width = dc.GetTextExtent(lines.GetNextToken()).x;
            rows += std::max(1, static_cast<int>(std::ceil(static_cast<double>(width) / available)));
        }
    }
    const int content = rows * message_->GetCharHeight();
    // With a character height of 22, two rows (44) stay at 64, three (66) give 76, and eight (176)
    // stop at the limit of 172.
    const int wanted = content < 54 ? 64 : std::min(content, 162) + 10;
    // Most keystrokes leave the height alone, and returning here spares them a relayout and a
    // window move.
    if (wanted == message_->GetMinSize().y) return;
    message_->SetMinSize(wxSize(0, wanted));
    SetClientSize(GetClientSize().x, GetSizer()->GetMinSize().y);
    Layout();
    // Growth goes downwards and may pass the display's bottom edge, so the position is clamped
    // again after the resize.
    KeepOnDisplay();
    Refresh(false);
}

void QuickThoughtDialog::KeepOnDisplay() { Move(Clamp(GetPosition(), GetSize(), DisplayAreaFor(this))); }

void QuickThoughtDialog::OnMessageKey(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Plain Enter is not skipped, so the field adds no line break even when Send finds nothing to
    // send. With a modifier held the key goes on to the field.
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.ShiftDown() && !event.ControlDown() &&
        !event.AltDown() && !event.MetaDown()) {
        Send();
        return;
    }
    event.Skip();
}

void QuickThoughtDialog::Send() {
    // Checked here as well because Enter arrives even while the send button is disabled.
    if (HasText()) EndModal(wxID_OK);
}

void QuickThoughtDialog::OnShown(wxShowEvent& event) {
    if (event.IsShown()) {
        send_->Enable(HasText());
        // A fade left from an earlier showing must not run alongside the new one.
        animator_.StopAll();
        message_->SetFocus();
        if (!PrefersReducedMotion() && CanSetTransparent()) {
            // Starts fully transparent so the window does not flash before the first step; a `t`
            // of 0.5 then gives an opacity of 127 and 1 gives 255.
            SetTransparent(0);
            animator_.Start(
                160, [this](float t) { SetTransparent(static_cast<wxByte>(t * 255)); },
                animation::Animator::EaseOutCubic);
        }
    }
    event.Skip();
}

}  // namespace ui
