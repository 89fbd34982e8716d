/*
 * The tests put real ModernButtons in a visible frame, send them synthetic mouse and key events,
 * and check sizes, click counts, animation progress and painted pixels. Make() builds each button
 * and routes its wxEVT_BUTTON to counters in the fixture, so a test can tell exactly when a press
 * became a click. The frame is shown and its events pumped before a test starts, because focus and
 * screen pixels need a window that is really on screen.
 */
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

#include <wx/frame.h>
#include <wx/panel.h>

#include <gtest/gtest.h>

namespace {

using namespace testsupport::gui;
using ui::ModernButton;
using Style = ModernButton::Style;

// Buttons belong to panel_ and go with the frame. The click handlers capture the fixture, so the
// frame is destroyed and pending events are handled before the fixture goes away.
class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "buttons", wxPoint(40, 40), wxSize(500, 300));
        panel_ = new wxPanel(frame_);
        frame_->Show();
        PumpEvents();
    }
    void TearDown() override {
        frame_->Destroy();
        PumpEvents();
    }
    ModernButton* Make(Style style, const wxString& label = "Apply") {
        // A distinctive id lets lastId_ show that the event carries the button's own id.
        auto* button = new ModernButton(panel_, label, style, 4242);
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            ++clicks_;
            lastId_ = e.GetId();
        });
        return button;
    }
    wxFrame* frame_ = nullptr;
    wxPanel* panel_ = nullptr;
    int clicks_ = 0;
    int lastId_ = 0;
};

TEST_F(ButtonTest, BestSizesPerStyle) {
    auto* probe = Make(Style::Secondary, "OK");
    // Text width depends on the font in use, so the expected sizes are built from a measurement.
    const wxSize text = probe->GetTextExtent("OK");
    // The fixed heights below are only expected while the text is no taller than 20 pixels.
    ASSERT_LE(text.y, 20);
    // Text 18 pixels wide would give 58 by 44 here, and 46 by 28 as a modal footer.
    EXPECT_EQ(probe->GetBestSize(), wxSize(text.x + 40, 44));
    probe->SetModalFooter(true);
    EXPECT_EQ(probe->GetBestSize(), wxSize(text.x + 28, 28));

    // With a glyph set, the label no longer counts towards the width. For a session tab, compact
    // alone narrows 32 to 28 and footer alone changes nothing, but both together give 40.
    struct Case {
        Style style;
        bool compact;
        bool footer;
        wxSize expected;
    } iconCases[] = {
        {Style::SessionTab, false, false, {32, 40}},
        {Style::SessionTab, true, false, {28, 40}},
        {Style::SessionTab, false, true, {32, 40}},
        {Style::SessionTab, true, true, {40, 40}},
        {Style::Secondary, false, false, {52, 44}},
    };
    for (const Case& c : iconCases) {
        auto* b = Make(c.style, "Label");
        b->SetIconGlyph(ui::Close);
        b->SetCompact(c.compact);
        b->SetModalFooter(c.footer);
        EXPECT_EQ(b->GetBestSize(), c.expected) << int(c.style) << c.compact << c.footer;
    }
    // The Icon style is a fixed square, however long its label.
    EXPECT_EQ(Make(Style::Icon, "A very long label for an icon")->GetBestSize(), wxSize(36, 36));

    auto* extras = Make(Style::Selector, "OK");
    extras->SetLeadingInitial("B");
    extras->SetLeadingGlyph(ui::Robot);
    extras->SetTrailingGlyph(ui::ChevronDown);
    // The initial and the two glyphs add 32 each: text 18 pixels wide gives 18 + 40 + 96 = 154.
    EXPECT_EQ(extras->GetBestSize(), wxSize(text.x + 40 + 32 * 3, 44));
    auto* tab = Make(Style::SessionTab, "OK");
    EXPECT_EQ(tab->GetBestSize(), wxSize(text.x + 20, 40));
    tab->SetLeftPadding(0);
    // Removing the left padding takes off 10 of the 20 pixels around the text, so 10 remain.
    EXPECT_EQ(tab->GetBestSize(), wxSize(text.x + 10, 40));
}

TEST_F(ButtonTest, NameFollowsLabel) {
    auto* b = Make(Style::Primary, "Save");
    EXPECT_EQ(b->GetName(), "Save");
    b->SetLabel("Guardar");
    EXPECT_EQ(b->GetName(), "Guardar");
    EXPECT_EQ(b->GetLabel(), "Guardar");
    // Lookup by name finds the button under its new label, which other tests can rely on.
    EXPECT_EQ(FindWindowByName("Guardar", frame_), b);
}

TEST_F(ButtonTest, MouseClickStateMachine) {
    auto* b = Make(Style::Secondary);
    // The negative x lies left of the button, so a release there must not click.
    const wxPoint inside(5, 5), outside(-20, 5);
    SendMouse(b, wxEVT_ENTER_WINDOW, inside);
    SendMouse(b, wxEVT_LEFT_DOWN, inside);
    EXPECT_TRUE(b->IsPressed());
    EXPECT_TRUE(b->IsTracking());
    SendMouse(b, wxEVT_LEAVE_WINDOW, outside);
    // Pressed and tracking part ways here: leaving drops the pressed look, but the button keeps
    // following the mouse until the release, so coming back can restore the press.
    EXPECT_FALSE(b->IsPressed());
    EXPECT_TRUE(b->IsTracking());
    SendMouse(b, wxEVT_LEFT_UP, outside);
    EXPECT_EQ(clicks_, 0);
    EXPECT_FALSE(b->IsTracking());

    // Leaving and coming back before the release still clicks.
    SendMouse(b, wxEVT_ENTER_WINDOW, inside);
    SendMouse(b, wxEVT_LEFT_DOWN, inside);
    SendMouse(b, wxEVT_LEAVE_WINDOW, outside);
    SendMouse(b, wxEVT_ENTER_WINDOW, inside);
    SendMouse(b, wxEVT_LEFT_UP, inside);
    EXPECT_EQ(clicks_, 1);
    EXPECT_EQ(lastId_, 4242);
    // A capture left behind would keep sending mouse input to this button.
    EXPECT_FALSE(b->HasCapture());
}

TEST_F(ButtonTest, KeyClickStateMachine) {
    auto* b = Make(Style::Primary);
    b->SetFocus();
    // Return down and up: one click.
    SendKeyDown(b, WXK_RETURN);
    EXPECT_TRUE(b->IsPressed());
    SendKeyUp(b, WXK_RETURN);
    EXPECT_EQ(clicks_, 1);
    // Auto-repeat still gives one click.
    SendKeyDown(b, WXK_SPACE);
    // A held key arrives as repeated key-downs; they must continue the press already under way,
    // and the click comes with the single key-up.
    SendKeyDown(b, WXK_SPACE);
    SendKeyDown(b, WXK_SPACE);
    SendKeyUp(b, WXK_SPACE);
    EXPECT_EQ(clicks_, 2);
    // Shift+Return does nothing.
    EXPECT_FALSE(SendKeyDown(b, WXK_RETURN, wxMOD_SHIFT));
    // The down was not taken, so this release has no press to complete.
    SendKeyUp(b, WXK_RETURN, wxMOD_SHIFT);
    EXPECT_EQ(clicks_, 2);
    // Escape between down and up cancels.
    SendKeyDown(b, WXK_NUMPAD_ENTER);
    SendKeyDown(b, WXK_ESCAPE);
    EXPECT_FALSE(b->IsPressed());
    // The press is already cancelled, so the late release must not click.
    SendKeyUp(b, WXK_NUMPAD_ENTER);
    EXPECT_EQ(clicks_, 2);
    // A modifier held at release cancels too.
    SendKeyDown(b, WXK_RETURN);
    SendKeyUp(b, WXK_RETURN, wxMOD_CONTROL);
    EXPECT_EQ(clicks_, 2);
    EXPECT_FALSE(b->IsTracking());
}

// A mouse press that arrives while a key is held is ignored from down to up: no capture and no
// click. The key's own release then gives the one click.
TEST_F(ButtonTest, HeldKeyOwnsThePress) {
    auto* b = Make(Style::Secondary);
    b->SetFocus();
    SendKeyDown(b, WXK_RETURN);
    SendMouse(b, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    EXPECT_FALSE(b->HasCapture());
    SendMouse(b, wxEVT_LEFT_UP, wxPoint(5, 5));
    EXPECT_EQ(clicks_, 0);
    SendKeyUp(b, WXK_RETURN);
    EXPECT_EQ(clicks_, 1);
}

TEST_F(ButtonTest, DisabledButtonsNeverClick) {
    auto* b = Make(Style::Secondary);
    SendMouse(b, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    // Enable() returns whether the state changed, so the repeated call below gives false.
    // Disabling in the middle of a press must also drop the tracking and the capture, as no
    // release will finish it.
    EXPECT_TRUE(b->Enable(false));
    EXPECT_FALSE(b->IsTracking());
    EXPECT_FALSE(b->HasCapture());
    EXPECT_FALSE(b->Enable(false));
    SendMouse(b, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    SendMouse(b, wxEVT_LEFT_UP, wxPoint(5, 5));
    SendKeyDown(b, WXK_RETURN);
    SendKeyUp(b, WXK_RETURN);
    // Activation from code has to respect the disabled state as well, not just mouse and key
    // input.
    b->Activate();
    EXPECT_EQ(clicks_, 0);
}

TEST_F(ButtonTest, HoverAndActiveAnimations) {
    auto* tab = Make(Style::Tab);
    tab->SetActive(true);
    EXPECT_TRUE(tab->AnimationRunning());
    // The animation runs from the event loop, so events must be pumped for it to reach its end
    // value.
    ASSERT_TRUE(PumpUntil([&] { return !tab->AnimationRunning(); }, 2s));
    EXPECT_FLOAT_EQ(tab->ActiveProgress(), 1.0f);

    auto* subtle = Make(Style::Subtle);
    subtle->SetActive(true);
    EXPECT_TRUE(subtle->IsActive());
    // Subtle records the active state but has no progress towards it, unlike Tab above.
    EXPECT_FLOAT_EQ(subtle->ActiveProgress(), 0.0f);

    auto* b = Make(Style::Secondary);
    SendMouse(b, wxEVT_ENTER_WINDOW, wxPoint(3, 3));
    ASSERT_TRUE(PumpUntil([&] { return !b->AnimationRunning(); }, 2s));
    // Hover moves the highlight up to 1, and leaving brings it back down to 0.
    EXPECT_FLOAT_EQ(b->Highlight(), 1.0f);
    SendMouse(b, wxEVT_LEAVE_WINDOW, wxPoint(-3, 3));
    ASSERT_TRUE(PumpUntil([&] { return !b->AnimationRunning(); }, 2s));
    EXPECT_FLOAT_EQ(b->Highlight(), 0.0f);
}

TEST_F(ButtonTest, RenderedFaceUsesTheTheme) {
    // Painting reads the global theme, so it is chosen before the button is made and drawn.
    shared::currentTheme = shared::Theme::Dark();
    auto* b = Make(Style::Secondary, "Paint");
    b->SetSize(wxSize(120, 44));
    b->Move(10, 10);
    // An unusual colour, so that the surround cannot be mistaken for a theme colour.
    panel_->SetBackgroundColour(wxColour(1, 2, 3));
    b->Refresh();
    // Refresh() only asks for a repaint, so the pixel is polled until the new face is on screen.
    // The later checks then read a finished picture.
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(b, wxPoint(60, 8)) == shared::currentTheme.buttonFill; }));
    EXPECT_EQ(ScreenPixel(b, wxPoint(1, 22)), wxColour(1, 2, 3));      // the surround
    // The drawn face is inset: at mid-height, column 1 still shows the panel's colour and column 3
    // is already the border.
    EXPECT_EQ(ScreenPixel(b, wxPoint(3, 22)), shared::currentTheme.buttonBorder);
}

}  // namespace
