/*
 * Builds a card from child windows laid out by sizers over a rounded face that it paints itself.
 * The description is first split at the play marker and becomes either one label or text, glyph
 * and text in a row. Fill colours are looked up at each paint, so the card and its glyph follow
 * the enabled state and theme when repainted, while label colours are set once at construction.
 */
#include "ui/main_window/step_card.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/phosphor.h"
#include "shared/theme.h"
#include "ui/main_window/content_surface.h"
#include "ui/main_window/transparent_panel.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

namespace ui::main_window {
namespace {

constexpr const char* kPlayMarker = "{play}";

wxStaticText* DescriptionText(wxWindow* parent, const wxString& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetFont(shared::MakeUIFont(10, wxFONTWEIGHT_NORMAL, false));
    label->SetForegroundColour(shared::currentTheme.dimText);
    return label;
}

// The card's face: brighter while its step is open.
wxColour CardFill(const wxWindow* card) {
    const shared::Theme& theme = shared::currentTheme;
    // IsThisEnabled reads the card's own flag, so a disabled parent window does not dim an open
    // step. A null card gets the closed colour.
    return card && card->IsThisEnabled() ? theme.Role(30) : theme.Role(0);
}

// The inline play glyph of a description, on the card's face.
wxPanel* PlayGlyph(wxWindow* parent) {
    wxPanel* glyph = TransparentPanel(parent, shared::Tr("Start agent"));
    glyph->SetMinSize(wxSize(12, 12));
    glyph->SetSize(wxSize(12, 12));
    glyph->Bind(wxEVT_PAINT, [glyph](wxPaintEvent&) {
        wxPaintDC dc(glyph);
        // The glyph is a window of its own, so it fills its background with the card's colour to
        // blend in; its parent must be the card for CardFill to read the right state.
        dc.SetBackground(wxBrush(CardFill(glyph->GetParent())));
        dc.Clear();
        const wxSize size = glyph->GetClientSize();
        DrawGlyph(dc, 9, wxRect2DDouble(0, 0, size.x, size.y), shared::currentTheme.dimText, 0, 0.0);
    });
    return glyph;
}

void PaintCard(wxPanel* card, wxWindow* surface) {
    wxPaintDC dc(card);
    // The surface goes first because it stays visible outside the rounded corners. If no graphics
    // context can be made, it is all that gets painted.
    PaintSurfaceBehind(dc, card, surface);
    std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc);
    if (!gc) return;
    const shared::Theme& theme = shared::currentTheme;
    const wxSize size = card->GetClientSize();
    gc->SetBrush(wxBrush(CardFill(card)));
    // Inset by one pixel on each side to leave room for the outline: a card of 300 by 72 gives a
    // rectangle of 298 by 70. The max keeps the size from going negative before the card has been
    // laid out.
    StrokeRoundedRect(gc.get(),
                      wxRect2DDouble(1, 1, std::max(size.x, 2) - 2, std::max(size.y, 2) - 2),
                      theme.Role(36), 1, 12);
}

}  // namespace

PlaySplit SplitAtPlayMarker(const wxString& description) {
    PlaySplit split;
    // For "Press {play} to start" the marker is found at 6 and is 6 long, so `before` is "Press "
    // and `after` is " to start" from position 12. Any later marker stays in `after` as plain
    // text.
    const int at = description.Find(kPlayMarker);
    if (at == wxNOT_FOUND) {
        split.before = description;
        return split;
    }
    split.hasPlay = true;
    split.before = description.Left(static_cast<size_t>(at));
    split.after = description.Mid(static_cast<size_t>(at) + wxString(kPlayMarker).length());
    return split;
}

wxPanel* MakeStepCard(wxWindow* parent, wxWindow* surface, const StepCardContent& content) {
    const shared::Theme& theme = shared::currentTheme;
    wxPanel* card = TransparentPanel(parent);
    card->SetMinSize(wxSize(-1, 72));
    card->Bind(wxEVT_PAINT, [card, surface](wxPaintEvent&) { PaintCard(card, surface); });
    // The outline depends on the whole size, so a resize repaints everything. Without Skip the
    // panel's own size handling, which lays out the sizer, would not run.
    card->Bind(wxEVT_SIZE, [card](wxSizeEvent& event) {
        card->Refresh(false);
        event.Skip();
    });

    auto* icon = new wxStaticText(card, wxID_ANY, wxString(wxUniChar(content.codepoint)), wxDefaultPosition,
                                  wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, kStepIconName);
    // A glyph the size of the title's two lines, in the full accent: the
    // translucent accent at 12 pt read as a faint dot on the card.
    icon->SetFont(shared::phosphor::Font(kStepIconPoints));
    icon->SetForegroundColour(theme.Role(13));
    icon->SetMinSize(wxSize(32, -1));

    auto* title = new wxStaticText(card, wxID_ANY, content.title, wxDefaultPosition, wxDefaultSize, 0, kStepTitleName);
    title->SetFont(shared::MakeUIFont(12, wxFONTWEIGHT_BOLD, false));
    title->SetForegroundColour(theme.Role(22));

    auto* text = new wxBoxSizer(wxVERTICAL);
    // With no description the border flag is 0, so the gap of 4 has no side to apply to and the
    // title is centred by itself.
    text->Add(title, 0, content.description.empty() ? 0 : wxBOTTOM, 4);
    if (!content.description.empty()) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        const PlaySplit split = SplitAtPlayMarker(content.description);
        row->Add(DescriptionText(card, split.before), 0, wxALIGN_CENTRE_VERTICAL);
        if (split.hasPlay) {
            row->Add(PlayGlyph(card), 0, wxALIGN_CENTRE_VERTICAL);
            row->Add(DescriptionText(card, split.after), 0, wxALIGN_CENTRE_VERTICAL);
        }
        text->Add(row);
    }

    auto* cardRow = new wxBoxSizer(wxHORIZONTAL);
    cardRow->AddSpacer(18);
    cardRow->Add(icon, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 18);
    // The only item with a proportion: it takes the spare width and pushes the button to the right
    // edge.
    cardRow->Add(text, 1, wxALIGN_CENTRE_VERTICAL);
    if (!content.buttonLabel.empty()) {
        auto* button = new ModernButton(card, content.buttonLabel, ModernButton::Style::Secondary);
        button->SetMinSize(wxSize(-1, 44));
        // Copied because `content` is only borrowed for this call, while the click comes later. An
        // empty function is allowed and makes the button do nothing.
        std::function<void()> onClick = content.onClick;
        button->Bind(wxEVT_BUTTON, [onClick](wxCommandEvent&) {
            if (onClick) onClick();
        });
        // Written only when a button is built; with an empty label the caller's pointer keeps its
        // old value.
        if (content.button) *content.button = button;
        cardRow->Add(button, 0, wxALIGN_CENTRE_VERTICAL | wxLEFT | wxRIGHT, 16);
    } else {
        // Stands in for the button's margin and matches the space on the left.
        cardRow->AddSpacer(18);
    }
    card->SetSizer(cardRow);
    return card;
}

}  // namespace ui::main_window
