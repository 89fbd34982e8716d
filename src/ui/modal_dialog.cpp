/*
 * Gives dialogs a borderless surface with a painted outline, a title that drags the window, framed
 * inputs and sizes bounded by the display. A dialog built on the base fills its top sizer, then
 * lets FinishLayout restyle the controls and wrap that sizer in margins; FitToDisplay measures
 * whatever sizer is set, so it belongs after that. ModalMessageDialog does its own layout with
 * AddTitle and StyleModalButton instead, and measures again when it is shown. Controls take their
 * theme colours when they are built or styled, while surfaces and outlines read the theme at each
 * paint.
 */
#include "ui/modal_dialog.h"

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <vector>

namespace ui {
namespace {

wxFont UIFont(int size) { return shared::MakeUIFont(size, wxFONTWEIGHT_NORMAL, false); }

}  // namespace

wxWindow* FrameTextControl(wxWindow* root, wxTextCtrl* text) {
    // The frame's name marks a text that is framed already, which makes a second call harmless.
    if (text->GetParent() && text->GetParent()->GetName() == "modal-input-frame") return text->GetParent();
    wxSizer* sizer = text->GetContainingSizer();
    if (!sizer) return nullptr;
    const bool multiLine = text->IsMultiLine();

    auto* frame = new wxPanel();
    frame->SetBackgroundStyle(wxBG_STYLE_PAINT);
    frame->Create(root, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL,
                  "modal-input-frame");
    // A hidden text gets a hidden frame, so no empty box is left behind. From then on the frame
    // has to be shown for the text to appear.
    frame->Show(text->IsShown());
    // A multi-line text with its own minimum height keeps it: 120 gives a frame of 130. A
    // single-line text with a best height of 24 is raised to 28 and gives 38.
    const int h = (multiLine && text->GetMinSize().y > 0) ? text->GetMinSize().y : text->GetBestSize().y;
    frame->SetMinSize(wxSize(text->GetMinSize().x, std::max(h, 28) + 10));

    // Must come while the text is still in its sizer. The frame takes over the slot with its
    // proportion, flags and border, and the text becomes free to join the frame's own sizer below.
    sizer->Replace(text, frame);
    text->Reparent(frame);
    text->SetWindowStyleFlag((text->GetWindowStyleFlag() & ~wxBORDER_MASK) | wxBORDER_NONE);
    // The frame carries the minimum size now. Keeping the old width on the text as well would make
    // the inside wider than the frame by its side margins.
    text->SetMinSize(wxSize(0, -1));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (multiLine) row->Add(text, 1, wxEXPAND | wxALL, 10);
    else row->Add(text, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 10);
    frame->SetSizer(row);

    // Focus is looked up while painting, so the ring is only right because RefreshOnFocusChange
    // asks for a repaint at each change.
    frame->Bind(wxEVT_PAINT, [frame, text](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(frame);
        const shared::Theme& theme = shared::currentTheme;
        dc.SetBackground(wxBrush(theme.windowBackground));
        dc.Clear();
        if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
            const bool focused = wxWindow::FindFocus() == text;
            gc->SetBrush(*wxTRANSPARENT_BRUSH);
            wxSize size = frame->GetClientSize();
            StrokeRoundedRect(gc, wxRect2DDouble(0, 0, size.x, size.y), focused ? theme.accent : theme.border,
                              focused ? 2 : 1, 3.0);
        }
    });
    RefreshOnFocusChange(text, frame);
    return frame;
}

ModalDialog::ModalDialog(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
    : wxDialog(parent, id, title, pos, size, (style & wxRESIZE_BORDER) | wxBORDER_NONE | wxFRAME_NO_TASKBAR) {
    const shared::Theme& theme = shared::currentTheme;
    SetFont(UIFont(11));
    SetBackgroundColour(theme.windowBackground);
    SetForegroundColour(theme.text);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ModalDialog::OnPaint, this);
    Bind(wxEVT_CHAR_HOOK, &ModalDialog::OnCharHook, this);
    Bind(wxEVT_SHOW, &ModalDialog::OnShow, this);
    ApplyWindowAppearance(this);
    ApplyWindowBackdrop(this, theme.windowBackground, 8.0, false, false);
}

void ModalDialog::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const shared::Theme& theme = shared::currentTheme;
    dc.SetBackground(wxBrush(theme.windowBackground));
    dc.Clear();
    if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
        gc->SetBrush(wxBrush(theme.windowBackground));
        wxSize size = GetClientSize();
        StrokeRoundedRect(gc, wxRect2DDouble(0, 0, size.x, size.y), theme.border, 1, 8.0);
    }
}

void ModalDialog::OnCharHook(wxKeyEvent& event) {
    // Other keys are passed on, or the focused control would not receive them.
    if (event.GetKeyCode() != WXK_ESCAPE) {
        event.Skip();
        return;
    }
    // An escape id left at wxID_ANY ends the dialog with wxID_CANCEL. A dialog that is not modal
    // gets an ordinary close request instead, since EndModal is only valid in a modal loop.
    if (IsModal()) EndModal(GetEscapeId() == wxID_ANY ? wxID_CANCEL : GetEscapeId());
    else Close(false);
}

void ModalDialog::OnShow(wxShowEvent& event) {
    if (event.IsShown()) ApplyWindowAppearance(this);
    event.Skip();
}

wxStaticText* ModalDialog::AddTitle(wxSizer* sizer, const wxString& title) {
    auto* label = new wxStaticText(this, wxID_ANY, title.empty() ? GetTitle() : title, wxDefaultPosition,
                                   wxDefaultSize, 0, "modal-title");
    label->SetFont(UIFont(14));
    label->SetForegroundColour(shared::currentTheme.text);
    // The dialog may not have its final size yet, so at least 576 is assumed: 576 - 52 = 524,
    // where 52 is the 26-pixel margin on both sides.
    label->Wrap(std::max(GetClientSize().x, 576) - 52);
    sizer->Add(label, 0, wxBOTTOM | wxEXPAND, 12);

    // Keeps the distance from the dialog's corner to the pointer. With the dialog at (400, 300)
    // and a press at (510, 320) it is (110, 20); moving the pointer to (530, 330) then puts the
    // dialog at (420, 310). Capturing the mouse keeps the motion events coming when the pointer
    // leaves the label.
    label->Bind(wxEVT_LEFT_DOWN, [this, label](wxMouseEvent& e) {
        wxPoint pointer = label->ClientToScreen(e.GetPosition());
        dragOffset_ = pointer - GetPosition();
        if (!label->HasCapture()) label->CaptureMouse();
    });
    label->Bind(wxEVT_MOTION, [this, label](wxMouseEvent& e) {
        if (label->HasCapture() && e.LeftIsDown()) Move(label->ClientToScreen(e.GetPosition()) - dragOffset_);
    });
    label->Bind(wxEVT_LEFT_UP, [label](wxMouseEvent&) {
        if (label->HasCapture()) label->ReleaseMouse();
    });
    // wxWidgets asserts when a window that captured the mouse does not handle losing it. Nothing
    // needs resetting, as the other handlers ask HasCapture().
    label->Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
    return label;
}

void ModalDialog::FinishLayout(bool withTitle) {
    wxSizer* content = GetSizer();
    if (!content) return;
    // A sizer item has a single border width for all its flagged sides, so an item with wxLEFT and
    // wxTOP gets 26 above it too. Items without a side border, such as full-width ones, stay as
    // they are.
    for (wxSizerItem* item : content->GetChildren())
        if (item->GetFlag() & (wxLEFT | wxRIGHT)) item->SetBorder(26);
    StyleControls(this);
    if (withTitle) {
        // Detached without being deleted (the false), so that the old sizer can be nested in the
        // new one.
        SetSizer(nullptr, false);
        auto* outer = new wxBoxSizer(wxVERTICAL);
        auto* head = new wxBoxSizer(wxVERTICAL);
        AddTitle(head, wxString());
        outer->Add(head, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 26);
        outer->Add(content, 1, wxEXPAND, 0);
        SetSizer(outer, false);
    }
    wxSizer* current = GetSizer();
    SetSizer(nullptr, false);
    auto* margin = new wxBoxSizer(wxVERTICAL);
    // Adds to the 26 set above, so content with side borders starts 34 pixels from the edge.
    margin->Add(current, 1, wxEXPAND | wxALL, 8);
    SetSizer(margin, false);
    Layout();
}

wxRect DisplayAreaFor(const wxWindow* window) {
    int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    if (index == wxNOT_FOUND) index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

void ModalDialog::FitToDisplay(int minWidth, int minHeight) {
    // The parent decides the display, because the dialog itself may not be placed yet.
    wxRect area = DisplayAreaFor(GetParent() ? GetParent() : this);
    wxSize needed = GetSizer() ? GetSizer()->GetMinSize() : wxSize(0, 0);
    // The display's limit is applied last and wins over the requested minimum: on an area 600
    // wide, a minimum of 576 becomes 568.
    int width = std::min(area.width - 32, std::max(minWidth, needed.x));
    int height = std::min(area.height - 32, std::max(minHeight, needed.y));
    SetClientSize(width, height);
    Layout();
    Centre(wxBOTH);
}

void ModalDialog::StyleControls(wxWindow* root) {
    // A copy, because FrameTextControl adds a frame to `root` and moves the text out of it during
    // the loop.
    std::vector<wxWindow*> children(root->GetChildren().begin(), root->GetChildren().end());
    for (wxWindow* child : children) {
        if (auto* button = dynamic_cast<ModernButton*>(child)) {
            // A button without a label keeps its own look and size.
            if (!button->GetLabel().empty()) StyleModalButton(button);
        } else if (auto* text = dynamic_cast<wxTextCtrl*>(child)) {
            if (!text->IsMultiLine()) text->SetFont(UIFont(11));
            FrameTextControl(root, text);
        } else if (dynamic_cast<FormChoice*>(child) || dynamic_cast<FormNumber*>(child)) {
            child->SetFont(UIFont(11));
            // 38 equals the least height of a framed single-line text, 28 + 10, so the fields line
            // up.
            child->SetMinSize(wxSize(child->GetMinSize().x, std::max(child->GetBestSize().y, 38)));
        } else {
            StyleControls(child);
        }
    }
}

void RefreshOnFocusChange(wxWindow* source, wxWindow* target) {
    // Holds a bare pointer to the target, which therefore has to live as long as the source can
    // send focus events.
    auto refresh = [target](wxFocusEvent& event) {
        target->Refresh();
        event.Skip();
    };
    source->Bind(wxEVT_SET_FOCUS, refresh);
    source->Bind(wxEVT_KILL_FOCUS, refresh);
}

void StyleInputs(wxWindow* root) {
    const shared::Theme& theme = shared::currentTheme;
    auto finish = [](wxWindow* w) {
        w->SetFont(UIFont(11));
        // Only ever raises the height: a character height of 17 gives 27 and so 30, one of 24
        // gives 34.
        w->SetMinSize(wxSize(w->GetMinSize().x, std::max({w->GetMinSize().y, w->GetCharHeight() + 10, 30})));
    };
    if (auto* text = dynamic_cast<wxTextCtrl*>(root)) {
        text->SetBackgroundColour(theme.windowBackground);
        text->SetForegroundColour(theme.text);
        if (!text->IsMultiLine()) finish(text);
        return;
    }
    // Returns without descending, so the inner windows of these controls are not restyled.
    if (dynamic_cast<FormChoice*>(root) || dynamic_cast<FormNumber*>(root)) {
        root->SetBackgroundColour(theme.windowBackground);
        root->SetForegroundColour(theme.text);
        finish(root);
        return;
    }
    for (wxWindow* child : root->GetChildren()) StyleInputs(child);
}

void StyleModalButton(ModernButton* button) {
    button->SetCompact(true);
    button->SetModalFooter(true);
    button->SetCornerRadius(4);
    button->SetFont(UIFont(11));
    button->SetMinSize(wxDefaultSize);
    // wxWidgets caches the best size. Without this, the minimum could come from the measure taken
    // before the font and the compact look were set.
    button->InvalidateBestSize();
    button->SetMinSize(button->GetBestSize());
    button->SetBackgroundStyle(wxBG_STYLE_PAINT);
    button->UseFooterPainting();
}

ModalMessageDialog::ModalMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                                       long style)
    : ModalDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, 0) {
    const shared::Theme& theme = shared::currentTheme;
    auto* content = new wxBoxSizer(wxVERTICAL);
    AddTitle(content, wxString());

    auto* scroll = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE,
                                        "message-scroll");
    scroll->SetBackgroundColour(theme.windowBackground);
    scroll->SetScrollRate(0, 12);
    auto* text = new wxStaticText(scroll, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, 0, "message-text");
    text->SetForegroundColour(theme.mutedText);
    // 16 less than the 524 pixels between the margins at the width of 576, room that a vertical
    // scrollbar can take.
    text->Wrap(508);
    auto* scrollSizer = new wxBoxSizer(wxVERTICAL);
    scrollSizer->Add(text, 1, wxEXPAND);
    scroll->SetSizer(scrollSizer);
    ThemeScrollbars(scroll);
    const int displayHeight = DisplayAreaFor(parent ? parent : this).height;
    // Half the display's height but not under 100: 1080 gives 540, 150 gives 100. A longer message
    // scrolls, so the buttons stay in view.
    const int limit = displayHeight >= 202 ? displayHeight / 2 : 100;
    scroll->SetMinSize(wxSize(0, std::min(text->GetBestSize().y + 4, limit)));
    content->Add(scroll, 1, wxEXPAND);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer(1);
    auto addButton = [&](const char* label, int id, ModernButton::Style look) {
        auto* button = new ModernButton(this, shared::Tr(label), look, id);
        StyleModalButton(button);
        row->Add(button, 0, wxLEFT, 12);
        button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { EndModal(id); });
        return button;
    };
    bool hasCancel = false;
    if (style & wxCANCEL) {
        addButton("Cancel", wxID_CANCEL, ModernButton::Style::Secondary);
        hasCancel = true;
    }
    // Either flag brings both buttons, and `no_` stays null for a plain OK box.
    if (style & (wxYES | wxNO)) {
        no_ = addButton("No", wxID_NO, ModernButton::Style::Secondary);
        yes_ = addButton("Yes", wxID_YES, ModernButton::Style::Primary);
    } else {
        yes_ = addButton("OK", wxID_OK, ModernButton::Style::Primary);
    }
    // Escape picks the least committing button there is: Cancel, then No, then OK. A Yes/No box
    // thus returns wxID_NO.
    SetEscapeId(hasCancel ? wxID_CANCEL : no_ ? wxID_NO : wxID_OK);
    // wxNO_DEFAULT counts only when there is a No button.
    default_ = ((style & wxNO_DEFAULT) && no_) ? no_ : yes_;

    content->Add(row, 0, wxEXPAND | wxTOP, 32);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(content, 1, wxEXPAND | wxALL, 26);
    SetSizer(outer);
    // As tall as the title, the message and the buttons: a fixed minimum
    // left a band of empty surface under short questions.
    FitToDisplay(576, 0);

    Bind(wxEVT_SHOW, [this, scroll, text, limit](wxShowEvent& e) {
        if (e.IsShown()) {
            // The message is measured again once the dialog's look is
            // applied: its lines may be taller than they were measured at
            // construction, and the dialog is only as tall as its content.
            text->InvalidateBestSize();
            scroll->SetMinSize(wxSize(0, std::min(text->GetBestSize().y + 4, limit)));
            FitToDisplay(576, 0);
            if (default_) default_->SetFocus();
        }
        e.Skip();
    });
    // A close request gives the same result as Escape. Outside a modal loop the dialog is only
    // hidden, not destroyed.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        if (IsModal()) EndModal(GetEscapeId());
        else Hide();
    });
}

void ModalMessageDialog::SetYesNoLabels(const wxString& yes, const wxString& no) {
    // In a box without Yes and No, `yes_` is the OK button and takes the `yes` label, while the
    // missing No is skipped.
    for (auto [button, label] : {std::pair{yes_, yes}, std::pair{no_, no}}) {
        if (!button) continue;
        button->SetLabel(label);
        button->SetMinSize(wxDefaultSize);
        button->InvalidateBestSize();
        button->SetMinSize(button->GetBestSize());
    }
    // Longer labels may need a wider button row than the dialog was sized for.
    FitToDisplay(576, 0);
}

}  // namespace ui
