/*
 * Drives a choice card with simulated mouse and key events and counts the button events it sends,
 * then checks its texts and its animated selection. The fixture makes a new frame, card and
 * counter for each test that uses it. The reveal timing is tested as plain arithmetic, without a
 * window. The session field runs through a table of providers and texts, which fixes what is
 * accepted, which hint explains a refusal and that the typed text stays as it was.
 */
#include "support/gui/gui_test.h"
#include "ui/agent_config/choice_card.h"
#include "ui/agent_config/session_option.h"
#include "ui/form_controls.h"

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace testsupport::gui;
using agents::domain::Provider;
using ui::ChoiceCard;

// The hint line's text without the breaks its wrapping added.
wxString Unwrapped(wxStaticText* text) {
    wxString label = text->GetLabel();
    label.Replace("\n", " ");
    return label;
}

// The card is a child of frame_ and goes with it. The handler adds to clicks_, so a test that
// counts several actions resets it or compares the running total.
class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "cards", wxDefaultPosition, wxSize(400, 300));
        card_ = new ChoiceCard(frame_, "Claude Opus", "Most capable", wxNullBitmap);
        card_->SetSize(10, 10, 300, 78);
        card_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            EXPECT_EQ(e.GetEventObject(), card_);
            ++clicks_;
        });
        frame_->Show();
        PumpEvents();
    }
    void TearDown() override { frame_->Destroy(); }

    wxFrame* frame_ = nullptr;
    ChoiceCard* card_ = nullptr;
    int clicks_ = 0;
};

TEST_F(CardTest, TooltipAndNamesFollowTitleSubtitleAndSelection) {
    EXPECT_EQ(card_->GetToolTipText(), "Claude Opus\nMost capable");
    // A card on the stack works because the test body ends before TearDown destroys the frame, and
    // a window removes itself from its parent when it is destroyed.
    ChoiceCard bare(frame_, "Pi", "", wxNullBitmap);
    EXPECT_EQ(bare.GetToolTipText(), "Pi");

    // Provider cards keep their own names; model cards are renamed with the selection.
    bare.SetName("provider-pi");
    bare.Select(true, false);
    EXPECT_EQ(bare.GetName(), "provider-pi");
    EXPECT_EQ(bare.GetLabel(), wxString::FromUTF8("Pi · Selected"));

    // Without a title the selection mark goes on the name instead of the label. The given name
    // stays as the base: "model-default" gains the suffix and returns to its plain form when
    // deselected.
    ChoiceCard untitled(frame_, "", "Use the agent's model", wxNullBitmap);
    untitled.SetName("model-default");
    untitled.Select(true, false);
    EXPECT_EQ(untitled.GetName(), wxString::FromUTF8("model-default · Selected"));
    // With false as the second argument the progress jumps to its end at once, so no events need
    // pumping.
    EXPECT_FLOAT_EQ(untitled.SelectionProgress(), 1.0f);
    untitled.Select(false, false);
    EXPECT_EQ(untitled.GetName(), "model-default");
    EXPECT_FLOAT_EQ(untitled.SelectionProgress(), 0.0f);
}

TEST_F(CardTest, MouseClicksOnlyWhenReleasedInside) {
    SendMouse(card_, wxEVT_LEFT_DOWN, wxPoint(20, 20));
    EXPECT_TRUE(card_->IsPressed());
    // The card is 300 pixels wide, so x 500 is outside. The release must still clear the pressed
    // state, or the next release inside would count as a click.
    SendMouse(card_, wxEVT_LEFT_UP, wxPoint(500, 20));  // dragged out
    EXPECT_EQ(clicks_, 0);
    EXPECT_FALSE(card_->IsPressed());

    SendMouse(card_, wxEVT_LEFT_UP, wxPoint(20, 20));  // release without a press
    EXPECT_EQ(clicks_, 0);

    Click(card_);
    EXPECT_EQ(clicks_, 1);
}

TEST_F(CardTest, ActivationKeysClickOnReleaseWithoutModifiers) {
    for (int key : {WXK_RETURN, WXK_SPACE, WXK_NUMPAD_ENTER}) {
        clicks_ = 0;
        // A true result means that the card took the key. The click waits for the release, as it
        // does with the mouse.
        EXPECT_TRUE(SendKeyDown(card_, key)) << key;
        EXPECT_EQ(clicks_, 0) << key;
        SendKeyUp(card_, key);
        EXPECT_EQ(clicks_, 1) << key;
    }
    clicks_ = 0;
    EXPECT_FALSE(SendKeyDown(card_, WXK_RETURN, wxMOD_SHIFT));
    SendKeyUp(card_, WXK_RETURN, wxMOD_SHIFT);
    // No reset comes between the two keys, so the count below covers both Shift+Return and Left.
    EXPECT_FALSE(SendKeyDown(card_, WXK_LEFT));  // passed on to the dialog's handlers
    EXPECT_EQ(clicks_, 0);
}

// Catches the animation partway, selects again and follows it to the end. If the second Select
// started over, say from 0.4 back to 0.05, the lowest sample would fall below midway and the last
// check would fail.
TEST_F(CardTest, ReselectingRestartsFromCurrentProgressAndEndsAlike) {
    // A tick caught midway: on a busy machine the first tick may come only
    // once the animation's time is over, and it ends there; start again.
    const auto isMidway = [](float progress) { return progress > 0.1f && progress < 0.9f; };
    float midway = 0;
    for (int attempt = 0; attempt < 20 && !isMidway(midway); ++attempt) {
        // Puts the progress back to 0 without animation, so each attempt starts from the same
        // point.
        card_->Select(false, false);
        card_->Select(true, true);
        PumpUntil([&] { return card_->SelectionProgress() > 0.1f; });
        midway = card_->SelectionProgress();
    }
    // After 20 attempts without a value between 0.1 and 0.9 the rest would prove nothing, so the
    // test stops.
    ASSERT_TRUE(isMidway(midway)) << midway;
    card_->Select(true, true);
    float lowest = card_->SelectionProgress();
    ASSERT_TRUE(PumpUntil([&] {
        lowest = std::min(lowest, card_->SelectionProgress());
        // The exact comparison needs the animation to set its last value to 1 and not merely come
        // close.
        return card_->SelectionProgress() == 1.0f;
    }));
    EXPECT_GE(lowest, midway);  // no jump back to 0
    EXPECT_TRUE(card_->IsSelected());
}

TEST(ChoiceCardReveal, LaterCardsStartLaterUpToAFifthAndAllFinishTogether) {
    EXPECT_FLOAT_EQ(ChoiceCard::RevealDelay(0), 0.0f);
    EXPECT_FLOAT_EQ(ChoiceCard::RevealDelay(2), 0.08f);
    // Index 2 gives 0.08, so each card adds 0.04. Index 5 reaches 0.2, and 6 would give 0.24 but
    // is held at 0.2.
    for (int index : {5, 6, 40}) EXPECT_FLOAT_EQ(ChoiceCard::RevealDelay(index), 0.2f) << index;
    EXPECT_FLOAT_EQ(ChoiceCard::RevealAt(0.2f, 0.2f), 0.0f);
    EXPECT_GT(ChoiceCard::RevealAt(0.3f, 0.2f), 0.0f);
    // A late start is made up for: index 3 starts at 0.12 and index 9 at 0.2, yet both are
    // complete at 1.
    for (int index : {0, 3, 9}) EXPECT_FLOAT_EQ(ChoiceCard::RevealAt(1.0f, ChoiceCard::RevealDelay(index)), 1.0f);
}

TEST(SessionOption, AcceptsOrExplainsPerProvider) {
    const wxString uuidHint =
        "Paste only a session UUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx), not a command.";
    const wxString openCodeHint =
        "Paste only an OpenCode session ID: ses_ followed by letters and digits, not a command.";
    const wxString defaultHint =
        "Paste a session ID from this provider, not a command. Leave blank for a new session.";
    // Blank text is valid even for providers that refuse every id, because it asks for a new
    // session. Spaces around an id are ignored, but a command that contains a valid UUID is
    // refused. The hint after a refusal depends on the provider, not on the text.
    struct Case {
        Provider provider;
        const char* text;
        bool valid;
        wxString hint;
    } cases[] = {
        {Provider::openai, "   ", true, defaultHint},
        {Provider::ollama, "  ", true, defaultHint},
        {Provider::openai, " 0f8fad5b-d9cb-469f-a165-70867728950e ", true, defaultHint},
        {Provider::openai, "codex resume 0f8fad5b-d9cb-469f-a165-70867728950e", false, uuidHint},
        {Provider::pi, "ses_abc123", false, uuidHint},
        {Provider::opencode, "ses_abc123", true, defaultHint},
        {Provider::minimax, "0f8fad5b-d9cb-469f-a165-70867728950e", false, openCodeHint},
        {Provider::deepseek, "ses_a;rm -rf", false, openCodeHint},
        // A local-model or remote agent resumes nothing: any id is refused.
        {Provider::ollama, "0f8fad5b-d9cb-469f-a165-70867728950e", false, uuidHint},
        {Provider::local, "ses_abc123", false, uuidHint},
    };
    // The frame is shown because the refusal cases check keyboard focus, which a hidden window
    // cannot hold.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "session");
    frame->Show();
    for (const Case& c : cases) {
        // A new field for each case starts with the default hint, so no hint is carried over from
        // the case before.
        auto* option = new ui::SessionOption(frame, "agent-session-id", 488, wxString::FromUTF8(c.text));
        EXPECT_EQ(option->Field()->GetName(), "agent-session-id");
        EXPECT_EQ(option->Validate(c.provider), c.valid) << c.text;
        EXPECT_EQ(Unwrapped(option->Hint()), c.hint) << c.text;
        EXPECT_EQ(option->Field()->GetValue(), wxString::FromUTF8(c.text)) << "never changed";
        if (!c.valid) {
            // The focus may arrive only after events are handled, so the check waits up to half a
            // second.
            EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == option->Field(); }, std::chrono::milliseconds(500)))
                << c.text;
            // The next keystroke brings the default hint back.
            option->Field()->AppendText("x");
            EXPECT_EQ(Unwrapped(option->Hint()), defaultHint);
        }
        option->Destroy();
    }
    frame->Destroy();
}

}  // namespace
