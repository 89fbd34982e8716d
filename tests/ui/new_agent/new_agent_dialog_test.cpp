/*
 * Drives the new-agent dialog against a scripted model catalog and checks what it shows, enables
 * and returns. A test fills `state` first and then calls Open(), since the dialog's catalog works
 * on a pointer to that shared state; later edits are announced to the open dialog with
 * state.Changed(). Most tests work on a dialog that is never shown and act through its picker,
 * while the session test runs it modally and the last two show it so that real layout can be
 * measured.
 */
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "ui/agent_config/fake_sources.h"
#include "ui/agent_config/session_option.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/new_agent/agent_model_picker.h"
#include "ui/new_agent/new_agent_dialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include <gtest/gtest.h>

namespace {

// Return in a text field that processes it, as the toolkit reports it.
void PressEnter(wxWindow* field) {
    // A text-enter event is a command event, so it climbs from the field to its parents until
    // something handles it. ProcessEvent() runs the handlers before it returns, so callers can
    // check the outcome on the next line.
    wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
    enter.SetEventObject(field);
    field->GetEventHandler()->ProcessEvent(enter);
}


using namespace testsupport::gui;
using agents::domain::AgentDefaults;
using agents::domain::Provider;
using agents::model::ModelChoice;
using testsupport::FakeCatalog;
using ui::NewAgentDialog;

// Gives the position in the picker's provider order, which is the row number the provider control
// uses. A provider missing from the list would give the list's size, one past the last row.
int Row(Provider p) {
    const auto& providers = ui::AgentModelPicker::Providers();
    return static_cast<int>(std::find(providers.begin(), providers.end(), p) - providers.begin());
}

// The test framework builds a new fixture for each test, so catalog lists, statuses and refresh
// counts never carry over from one test to the next.
class NewAgentDialogTest : public ::testing::Test {
protected:
    // Without an argument there is no preset. Each call makes a new catalog over the same `state`,
    // and the returned dialog must go before the fixture does, because it still reaches that
    // state.
    std::unique_ptr<NewAgentDialog> Open(AgentDefaults defaults = {}) {
        return std::make_unique<NewAgentDialog>(nullptr, defaults, std::make_unique<FakeCatalog>(&state));
    }
    std::vector<wxString> Items(NewAgentDialog& d) {
        std::vector<wxString> items;
        for (unsigned i = 0; i < d.Picker()->ModelControl()->GetCount(); ++i)
            items.push_back(d.Picker()->ModelControl()->GetString(i));
        return items;
    }
    // Indexed by the enum's own value, as are `status` and `refreshes`. Row() gives a display
    // position instead, so the two numbers must not be swapped.
    std::vector<ModelChoice>& List(Provider p) { return state.lists[static_cast<int>(p)]; }
    wxString Status(NewAgentDialog& d) { return d.Picker()->Status()->GetLabel(); }

    FakeCatalog::State state;
};

TEST_F(NewAgentDialogTest, ProvidersInOrderAndNoPreset) {
    List(Provider::openai) = {{"gpt-a", "GPT A", ""}};
    auto d = Open();
    std::vector<wxString> providers;
    for (unsigned i = 0; i < d->Picker()->ProviderControl()->GetCount(); ++i)
        providers.push_back(d->Picker()->ProviderControl()->GetString(i));
    EXPECT_EQ(providers, (std::vector<wxString>{"OpenAI", "Anthropic", "OpenCode", "MiniMax", "GitHub Copilot",
                                                "Meta", "Pi"}));
    EXPECT_EQ(d->Provider(), Provider::openai);
    // The label differs from the id, so both are shown, joined by a dot. That dot is outside
    // ASCII, hence FromUTF8 rather than a plain literal, which would be converted by the current
    // locale.
    EXPECT_EQ(Items(*d), (std::vector<wxString>{"Provider default", wxString::FromUTF8("GPT A · gpt-a")}));
    EXPECT_EQ(d->Picker()->ModelControl()->GetSelection(), 0);
    // Row 0 stands for the provider's own choice and gives an empty model id. That counts as a
    // complete answer here, so the confirm button is enabled at once.
    EXPECT_EQ(d->Model(), "");
    EXPECT_TRUE(d->ConfirmButton()->IsEnabled());
    EXPECT_FALSE(d->MakeDefault());
    EXPECT_TRUE(d->UseWorkspace());
    EXPECT_EQ(Status(*d), wxString::FromUTF8("Select Provider default to use the provider’s own model."));
    EXPECT_EQ(d->GetName(), "new-agent-dialog");
    for (const char* name : {"new-agent-name", "new-agent-cancel", "new-agent-create", "new-agent-provider",
                             "new-agent-model", "new-agent-model-status", "new-agent-refresh-models",
                             "new-agent-default-model", "new-agent-session-id", "new-agent-workspace"})
        EXPECT_NE(FindWindowByName(name, d.get()), nullptr) << name;
}

TEST_F(NewAgentDialogTest, PresetSelectsProviderAndModelAndKeepsAnUnlistedModel) {
    List(Provider::pi) = {{"p1", "p1", ""}};
    // The saved model "m" is not in the list, which holds only "p1". It is appended as the last
    // row and selected, so opening the dialog does not silently replace a saved choice.
    auto d = Open({true, Provider::pi, "m"});
    EXPECT_EQ(d->Provider(), Provider::pi);
    EXPECT_EQ(d->Picker()->ProviderControl()->GetSelection(), Row(Provider::pi));
    EXPECT_EQ(Items(*d), (std::vector<wxString>{"Provider default", "p1", "m"}));
    EXPECT_EQ(d->Model(), "m");
    EXPECT_TRUE(d->MakeDefault());
    EXPECT_EQ(Status(*d), "Saved model is not listed. Refresh to check availability.");

    // Loading takes over the status line from the unlisted-model message and blocks a second
    // refresh while one is running.
    state.status[static_cast<int>(Provider::pi)] = ui::kCatalogLoading;
    state.Changed();
    EXPECT_EQ(Status(*d), wxString::FromUTF8("Loading agent models…"));
    EXPECT_FALSE(d->Picker()->RefreshButton()->IsEnabled());
}

TEST_F(NewAgentDialogTest, ListRules) {
    // `remembered` is the model id passed in the preset, and a `selection` of -1 means that no row
    // is selected.
    struct Case {
        const char* what;
        Provider provider;
        std::vector<ModelChoice> list;
        const char* remembered;
        std::vector<wxString> items;
        int selection;
    };
    // Traced: MiniMax gets no default row, so with nothing remembered its selection is -1. For
    // OpenCode, "x" matches "opencode/x" in row 1 and no extra "x" row is added. Anthropic's
    // "default" entry merges into row 0 instead of taking its own row. For Copilot the entry with
    // an empty id is dropped, and "c1" is not written twice.
    const std::vector<Case> cases = {
        {"minimax has no provider default", Provider::minimax, {{"minimax/m1", "M1", ""}}, "",
         {wxString::FromUTF8("M1 · minimax/m1")}, -1},
        {"bare opencode id finds its prefixed entry", Provider::opencode, {{"opencode/x", "opencode/x", ""}}, "x",
         {"Provider default", "opencode/x"}, 1},
        {"anthropic default entry becomes the first item", Provider::anthropic,
         {{"default", "Default", ""}, {"opus", "Opus", ""}}, "", {"Provider default", wxString::FromUTF8("Opus · opus")}, 0},
        {"label equal to id once, empty id never", Provider::copilot, {{"", "Nothing", ""}, {"c1", "c1", ""}}, "",
         {"Provider default", "c1"}, 0},
    };
    for (const Case& c : cases) {
        List(c.provider) = c.list;
        auto d = Open({true, c.provider, c.remembered});
        EXPECT_EQ(Items(*d), c.items) << c.what;
        EXPECT_EQ(d->Picker()->ModelControl()->GetSelection(), c.selection) << c.what;
    }
    // The row text is the same with or without a "default" entry, so the id behind row 0 is
    // checked separately: it is "default" here, not empty.
    List(Provider::anthropic) = {{"default", "Default", ""}};
    auto d = Open({true, Provider::anthropic, ""});
    EXPECT_EQ(d->Picker()->ModelIds()[0], "default");
}

TEST_F(NewAgentDialogTest, MiniMaxWithoutAModelBlocksCreate) {
    List(Provider::minimax) = {{"minimax/m1", "M1", ""}};
    auto d = Open();
    d->Picker()->SelectProvider(Row(Provider::minimax));
    EXPECT_EQ(d->Picker()->ModelControl()->GetSelection(), -1);
    EXPECT_FALSE(d->ConfirmButton()->IsEnabled());
    EXPECT_EQ(Status(*d), "Choose a model to continue.");
    // Row 0 is already a real model, as this provider has no default row in front.
    d->Picker()->ModelControl()->Choose(0);
    EXPECT_TRUE(d->ConfirmButton()->IsEnabled());
    EXPECT_EQ(d->Model(), "minimax/m1");
}

TEST_F(NewAgentDialogTest, EachProviderRemembersItsModel) {
    List(Provider::openai) = {{"a", "a", ""}, {"b", "b", ""}};
    List(Provider::anthropic) = {{"opus", "opus", ""}};
    auto d = Open();
    // Row 1 is "a", since row 0 is the provider default.
    d->Picker()->ModelControl()->Choose(1);
    EXPECT_EQ(d->Model(), "a");
    // Nothing was chosen for Anthropic yet, so it falls back to an empty id instead of taking over
    // "a". Going back to OpenAI then restores "a".
    d->Picker()->ProviderControl()->Choose(Row(Provider::anthropic));
    EXPECT_EQ(d->Provider(), Provider::anthropic);
    EXPECT_EQ(d->Model(), "");
    d->Picker()->ProviderControl()->Choose(Row(Provider::openai));
    EXPECT_EQ(d->Model(), "a");
}

TEST_F(NewAgentDialogTest, ListsNotFreshAreRefreshedAndRefreshFollowsLoading) {
    state.status.fill(ui::kCatalogCached);
    auto d = Open();
    // A cached list is shown at once, but opening also asks for a new one, for the selected
    // provider.
    EXPECT_EQ(state.refreshes[static_cast<int>(Provider::openai)], 1);
    EXPECT_EQ(Status(*d), "Using the last model list from this agent. Refresh to retry.");
    d->Picker()->SelectProvider(Row(Provider::meta));
    EXPECT_EQ(state.refreshes[static_cast<int>(Provider::meta)], 1);
    state.status[static_cast<int>(Provider::meta)] = ui::kCatalogUnavailable;
    state.Changed();
    EXPECT_EQ(Status(*d), "Open the agent and connect your provider, then refresh.");
    EXPECT_TRUE(d->Picker()->RefreshButton()->IsEnabled());
    d->Picker()->RefreshButton()->Activate();
    // One refresh came from selecting the provider and one from the button, so the status change
    // in between started none.
    EXPECT_EQ(state.refreshes[static_cast<int>(Provider::meta)], 2);
}

TEST_F(NewAgentDialogTest, EnterInTheSessionFieldRunsTheSameChecks) {
    auto d = Open();
    wxString hint;
    bool openAfterBadId = false;
    // ShowModal() blocks, so the answerer has to exist beforehand and its callback acts while the
    // dialog is open. It returns wxID_NONE because the second Enter has already ended the dialog.
    ModalAnswerer answer([&](wxDialog*) {
        d->Text()->ChangeValue("Builder");
        d->Session()->Field()->ChangeValue("rm -rf /");
        PressEnter(d->Session()->Field());
        hint = d->Session()->Hint()->GetLabel();
        hint.Replace("\n", " ");  // wrapped to the field's width
        // Must be read here: once ShowModal() returns, the dialog is no longer modal whatever the
        // first Enter did.
        openAfterBadId = d->IsModal();
        // The spaces around the id are deliberate; SessionId() must return it trimmed.
        d->Session()->Field()->ChangeValue(" 123e4567-e89b-12d3-a456-426614174000 ");
        PressEnter(d->Session()->Field());
        return wxID_NONE;
    });
    EXPECT_EQ(d->ShowModal(), wxID_OK);
    EXPECT_TRUE(openAfterBadId);
    EXPECT_EQ(hint, "Paste only a session UUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx), not a command.");
    EXPECT_EQ(d->SessionId(), "123e4567-e89b-12d3-a456-426614174000");
    EXPECT_EQ(d->GetValue(), "Builder");
}

TEST_F(NewAgentDialogTest, Screenshots) {
    List(Provider::openai) = {{"gpt-5", "GPT-5", ""}, {"gpt-5-mini", "GPT-5 mini", ""}};
    List(Provider::minimax) = {{"minimax/m2", "MiniMax M2", ""}};
    auto d = Open();
    d->Text()->ChangeValue("Reviewer");
    d->Show();
    // Layout and painting happen in the event loop, so it has to run before sizes are read or a
    // picture is taken.
    PumpEvents(300ms);
    EXPECT_TRUE(SaveScreenshot(d.get(), ScreenshotDir() / "new_agent_dialog.png"));
    // The whole content fits: the footer buttons keep their full height.
    EXPECT_GE(d->GetClientSize().y, d->GetSizer()->GetMinSize().y);
    EXPECT_EQ(d->ConfirmButton()->GetSize().y, d->ConfirmButton()->GetMinSize().y);
    d->Picker()->SelectProvider(Row(Provider::minimax));
    PumpEvents(300ms);
    EXPECT_TRUE(SaveScreenshot(d->Picker(), ScreenshotDir() / "new_agent_model_picker.png"));
    d->Hide();
}

// Every text of the dialog is shown whole, in both languages, and the name
// field is followed by the provider choice without an empty band between.
TEST_F(NewAgentDialogTest, TextsFitInBothLanguagesWithoutAnEmptyBand) {
    List(Provider::openai) = {{"gpt-5", "GPT-5", ""}};
    for (shared::Language language : {shared::Language::Spanish, shared::Language::English}) {
        const bool spanish = language == shared::Language::Spanish;
        SCOPED_TRACE(spanish ? "Spanish" : "English");
        // Set before Open(), so that the dialog is built in this language.
        shared::SetLanguage(language);
        auto d = Open();
        d->Show();
        PumpEvents(300ms);
        const wxRect inside(d->GetScreenPosition(), d->GetClientSize());
        for (wxStaticText* text : FindWindowsOfType<wxStaticText>(d.get())) {
            if (!text->IsShownOnScreen() || text->GetLabel().empty()) continue;
            // Drops the cached best size, so that the next call measures the current label afresh.
            text->InvalidateBestSize();
            const wxSize best = text->GetBestSize();
            EXPECT_GE(text->GetSize().y, best.y) << text->GetLabel();
            EXPECT_GE(text->GetSize().x, best.x) << text->GetLabel();
            EXPECT_TRUE(inside.Contains(text->GetScreenRect())) << text->GetLabel();
            // A label can have its full size and still be cut off by a narrower parent. Its
            // position is relative to that parent, so position plus best width must stay within
            // the parent's client width.
            EXPECT_GE(text->GetParent()->GetClientSize().x, text->GetPosition().x + best.x) << text->GetLabel();
        }
        // The gap from the name field to the provider choice.
        const int fieldBottom = d->Text()->GetParent()->GetScreenRect().GetBottom();
        // Both edges are in screen coordinates, as the two windows need not share a parent.
        // GetBottom() is the last row inside the rectangle, so windows that touch give a gap of 1.
        const int pickerTop = d->Picker()->GetScreenPosition().y;
        EXPECT_LE(pickerTop - fieldBottom, 24) << "empty band under the name field";
        SaveScreenshot(d.get(), ScreenshotDir() / (spanish ? "new_agent_dialog_es.png" : "new_agent_dialog_en.png"));
        d->Hide();
    }
    // The language is shared by the whole process, and other tests compare English texts.
    shared::SetLanguage(shared::Language::English);
}

}  // namespace
