// One window with every button style and form control, and a message dialog
// beside it, in Dark and in Latte: screenshots to look at, plus a few probes
// that the surfaces follow the theme.

#include "shared/language.h"
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "ui/app_icons.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

#include <wx/dcbuffer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/wrapsizer.h>

#include <gtest/gtest.h>

namespace {

using namespace testsupport::gui;
using ui::ModernButton;
using Style = ModernButton::Style;

// Paints glyphs 1 to 19 in one row, each in a cell 30 pixels wide. The colours are read from the
// current theme at every paint, not stored when the panel is made.
wxWindow* GlyphStrip(wxWindow* parent) {
    auto* strip = new wxPanel();
    // The panel is created in two steps because the background style has to be in place before the
    // native window exists; wxAutoBufferedPaintDC relies on wxBG_STYLE_PAINT.
    strip->SetBackgroundStyle(wxBG_STYLE_PAINT);
    strip->Create(parent, wxID_ANY, wxDefaultPosition, wxSize(19 * 30, 34));
    strip->SetMinSize(wxSize(19 * 30, 34));
    strip->Bind(wxEVT_PAINT, [strip](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(strip);
        dc.SetBackground(wxBrush(shared::currentTheme.windowBackground));
        dc.Clear();
        // Glyph 1 starts at x 0 and glyph 19 at 18 * 30 = 540, so the last one ends at 564 inside
        // the 570 pixel strip.
        for (int g = 1; g <= 19; ++g)
            ui::DrawGlyph(dc, g, wxRect2DDouble((g - 1) * 30, 5, 24, 24), shared::currentTheme.text, 16, 0);
    });
    return strip;
}

// Returns a heap dialog that the caller has to Destroy. Theme and language must be set before the
// call, because label and page colours are copied from the current theme while the controls are
// built.
ui::ModalDialog* BuildGallery() {
    auto* dialog = new ui::ModalDialog(nullptr, wxID_ANY, "Widget kit", wxPoint(20, 20), wxDefaultSize, 0);
    auto* content = new wxBoxSizer(wxVERTICAL);

    // The buttons join after the dialog styling, which would give every
    // labelled button the dialog-footer look.
    auto* buttons = new wxWrapSizer(wxHORIZONTAL);
    // The row is added while still empty: this fixes its place at the top, although its buttons
    // arrive only after FinishLayout.
    content->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT, 0);
    content->Add(GlyphStrip(dialog), 0, wxBOTTOM | wxLEFT | wxRIGHT, 12);

    auto* grid = new wxFlexGridSizer(2, 12, 16);
    grid->AddGrowableCol(0);
    grid->AddGrowableCol(1);
    // Stacks a dim caption over a control and puts the pair in the next free grid cell, so the
    // order of the calls below is the order on screen, two to a row.
    auto labelled = [&](const wxString& label, wxWindow* control) {
        auto* cell = new wxBoxSizer(wxVERTICAL);
        auto* text = new wxStaticText(dialog, wxID_ANY, label);
        text->SetForegroundColour(shared::currentTheme.dimText);
        cell->Add(text, 0, wxBOTTOM, 4);
        cell->Add(control, 0, wxEXPAND);
        grid->Add(cell, 1, wxEXPAND);
    };
    auto* choice = new ui::FormChoice(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxArrayString(3, std::array<wxString, 3>{"Dark", "Catppuccin Latte", "Sage"}.data()));
    choice->SetSelection(1);
    labelled("Theme", choice);
    labelled("Agent name", new ui::FormTextCtrl(dialog, wxID_ANY, "Reviewer"));
    labelled("Temperature", new ui::FormNumber(dialog, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, 0, 2, 0.7, 0.05));
    labelled("Context tokens",
             new ui::FormInteger(dialog, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, 2048, 262144, 8192));
    auto* list = new ui::FormListBox(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxArrayString(4, std::array<wxString, 4>{"claude", "codex", "opencode", "pi"}.data()));
    list->SetSelection(1);
    labelled("Provider", list);
    // Both kinds of toggle appear once on and once off. The four carry their own text, so they
    // share one cell without a caption.
    auto* checks = new wxBoxSizer(wxVERTICAL);
    auto* check = new ui::FormCheckBox(dialog, wxID_ANY, "Enable thinking");
    check->SetChecked(true);
    checks->Add(check);
    checks->Add(new ui::FormCheckBox(dialog, wxID_ANY, "Use workspace (Git worktree)"));
    auto* on = new ui::FormSwitch(dialog, wxID_ANY, "Use this model for new agents");
    on->SetChecked(true);
    checks->Add(on);
    checks->Add(new ui::FormSwitch(dialog, wxID_ANY, "View only"));
    grid->Add(checks, 1, wxEXPAND);
    auto* notes = new ui::FormTextCtrl(dialog, wxID_ANY, "System prompt\nsecond line", wxDefaultPosition,
                                       wxSize(-1, 60), wxTE_MULTILINE);
    labelled("System prompt", notes);
    auto* book = new ui::FormNotebook(dialog, wxID_ANY);
    for (const char* name : {"General", "Fonts", "Appearance"}) {
        // The page is a child of the notebook, not of the dialog, and gets its colours explicitly
        // so that the screenshot shows theme colours inside the tabs too.
        auto* page = new wxPanel(book);
        page->SetBackgroundColour(shared::currentTheme.windowBackground);
        auto* text = new wxStaticText(page, wxID_ANY, wxString("Page: ") + name);
        text->SetForegroundColour(shared::currentTheme.text);
        auto* pageSizer = new wxBoxSizer(wxVERTICAL);
        pageSizer->Add(text, 0, wxALL, 8);
        page->SetSizer(pageSizer);
        book->AddPage(page, name);
    }
    book->SetMinSize(wxSize(300, 90));
    labelled("Notebook", book);
    content->Add(grid, 1, wxEXPAND | wxLEFT | wxRIGHT, 0);

    auto* footer = new wxBoxSizer(wxHORIZONTAL);
    footer->AddStretchSpacer(1);
    footer->Add(new ModernButton(dialog, "Cancel", Style::Secondary, wxID_CANCEL), 0, wxRIGHT, 12);
    footer->Add(new ModernButton(dialog, "Launch", Style::Primary, wxID_OK));
    content->Add(footer, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 18);
    dialog->SetSizer(content);
    dialog->FinishLayout(true);
    // Handing the button back lets a call set its state in the same expression, as the Hero corner
    // radius does.
    auto add = [&](ModernButton* b) {
        buttons->Add(b, 0, wxRIGHT | wxBOTTOM, 8);
        return b;
    };
    add(new ModernButton(dialog, "Secondary", Style::Secondary));
    add(new ModernButton(dialog, "Primary", Style::Primary));
    add(new ModernButton(dialog, "Hero", Style::Hero))->SetCornerRadius(16);
    auto* selector = add(new ModernButton(dialog, "brisquel-app", Style::Selector));
    selector->SetLeadingInitial("B");
    selector->SetTrailingGlyph(ui::ChevronDown);
    auto* tab = add(new ModernButton(dialog, "Active tab", Style::Tab));
    tab->SetActive(true);
    add(new ModernButton(dialog, "Tab", Style::Tab));
    add(new ModernButton(dialog, "Subtle", Style::Subtle));
    add(new ModernButton(dialog, "", Style::Icon))->SetIconGlyph(ui::Gear);
    auto* session = add(new ModernButton(dialog, "Terminal 1", Style::SessionTab));
    // The icon is given as a function of a colour, so the button can ask for it in whichever
    // colour it is drawing with.
    session->SetLeadingIcon([](const wxColour& c) { return ui::LoadProviderIcon(1, c, 16); });
    add(new ModernButton(dialog, "Delete", Style::Secondary))->SetDestructive(true);
    add(new ModernButton(dialog, "Disabled", Style::Primary))->Enable(false);
    auto* robot = add(new ModernButton(dialog, "New agent", Style::Secondary));
    robot->SetLeadingGlyph(ui::Robot);
    // Fitting waits until the last button is in, since the row's height depends on how its buttons
    // wrap.
    dialog->FitToDisplay(900, 600);
    dialog->Move(20, 20);
    return dialog;
}

class Gallery : public ::testing::TestWithParam<shared::ThemeKind> {
protected:
    // Theme and language are global, so what the test sets would leak into later tests in the same
    // process. GoogleTest runs this even when an ASSERT ends the test early.
    void TearDown() override {
        shared::currentTheme = shared::Theme::Dark();
        shared::SetLanguage(shared::Language::Spanish);
    }
};

// Both windows are shown without a modal loop, so the test itself keeps pumping events, waits for
// the first paint, probes a few pixels and then takes the picture.
TEST_P(Gallery, EveryControlInOneLook) {
    shared::currentTheme = shared::Theme::ForKind(GetParam());
    shared::SetLanguage(shared::Language::English);
    ui::ModalDialog* gallery = BuildGallery();
    gallery->Show();
    auto* message = new ui::ModalMessageDialog(
        nullptr, "Its current terminal process will be stopped. The terminal output is kept.", "Stop \"Reviewer\"?",
        wxYES_NO | wxCANCEL | wxNO_DEFAULT);
    message->SetYesNoLabels("Stop agent", "Keep running");
    // Places the message 24 pixels to the right of the gallery so that neither covers the other in
    // the shared screenshot.
    message->Move(gallery->GetRect().GetRight() + 24, 20);
    message->Show();
    const wxColour background = shared::currentTheme.windowBackground;
    // Halfway across and 3 pixels down lies inside the border but above the content, so plain
    // window background is expected there.
    const wxPoint top(gallery->GetClientSize().x / 2, 3);
    // Showing a window does not mean it is painted yet, so the pixel is polled. A timeout ends the
    // test, as the later probes would say nothing about an unpainted window.
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(gallery, top) == background; }, std::chrono::seconds(5)));
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(message, wxPoint(message->GetClientSize().x / 2, 3)) == background; },
                          std::chrono::seconds(5)));
    // The two pixels prove only that the backgrounds are there; the extra time lets the child
    // controls finish painting before the capture.
    PumpEvents(std::chrono::milliseconds(200));
    // Column 0 is the outermost one, where the dialog draws its border instead of the background.
    EXPECT_EQ(ScreenPixel(gallery, wxPoint(0, gallery->GetClientSize().y / 2)), shared::currentTheme.border);
    // Anything but Dark is saved under the Latte name, so a further theme in the list below needs
    // a name of its own or it overwrites that picture.
    const char* name = GetParam() == shared::ThemeKind::Dark ? "gallery-dark.png" : "gallery-latte.png";
    EXPECT_TRUE(SaveScreenshot(nullptr, ScreenshotDir() / name));

    // Destroy on a top-level window only schedules its deletion. The pump afterwards carries it
    // out before TearDown swaps the theme.
    message->Destroy();
    gallery->Destroy();
    PumpEvents();
}

INSTANTIATE_TEST_SUITE_P(Themes, Gallery,
                         ::testing::Values(shared::ThemeKind::Dark, shared::ThemeKind::CatppuccinLatte));

}  // namespace
