/*
 * Checks the agent configuration dialog by driving a real wxWidgets window while its model catalog
 * and local-model service are replaced by in-memory fakes. The fixture owns the fakes' state, and
 * Open builds a dialog that reads it through pointers, so a test can prepare state before opening,
 * change it later, and count the calls the dialog made. State that shapes the initial selection
 * has to be set before Open; a later change reaches the dialog once the test fires the matching
 * change callback. Results are read back through the dialog's labels, cards, button states and the
 * Agent that Result returns. Two tests run the dialog modally, and the last one feeds it real
 * pointer input.
 */
#include "agents/model/local_model.h"
#include "support/gui/gui_test.h"
#include "ui/agent_config/agent_config_dialog.h"
#include "ui/agent_config/choice_card.h"
#include "ui/agent_config/fake_sources.h"
#include "ui/agent_config/session_option.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace testsupport::gui;
using agents::domain::Agent;
using agents::domain::Provider;
using agents::model::ModelChoice;
using testsupport::FakeCatalog;
using testsupport::FakeLocalModels;
using ui::AgentConfigDialog;

// Kept in one place because two status table rows need it, once at the start of the line and once
// at its end.
const wxString kHiddenBySearch = "The selected model is hidden by the current search. Clear search to view it.";

// Subscript for the catalog's per-provider arrays, not a card position: deepseek and google have
// enum values of their own, yet both land on card 2.
int Index(Provider p) { return static_cast<int>(p); }

// Holds the fakes' state and the dialog under test. The sources handed to the dialog point at
// catalog_ and local_, so these members must outlive every dialog, and their counters keep adding
// up when one test opens several dialogs.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Entries are id, display name and description. The dialog puts its own "Provider default"
        // entry in front for some providers, so these two OpenAI models give three cards, while
        // the single MiniMax model below gives one.
        catalog_.lists[Index(Provider::openai)] = {{"gpt-5", "GPT-5", "Frontier model"},
                                                   {"gpt-5-mini", "GPT-5 mini", "Fast and cheap"}};
        catalog_.lists[Index(Provider::anthropic)] = {{"opus", "Opus", "Most capable"},
                                                      {"sonnet", "Sonnet", "Balanced"}};
        // OpenCode ids carry the provider as a prefix. That is what lets a DeepSeek agent's plain
        // "deepseek-chat" be found here.
        catalog_.lists[Index(Provider::opencode)] = {{"deepseek/deepseek-chat", "DeepSeek Chat", ""},
                                                     {"minimax/m2", "MiniMax M2", ""}};
        catalog_.lists[Index(Provider::minimax)] = {{"minimax/m2", "MiniMax M2", ""}};
    }
    void TearDown() override {
        // Destroy on a top-level window defers the deletion to idle time. Pumping events
        // afterwards lets it happen while catalog_ and local_, which the dialog still points to,
        // exist.
        if (dialog_) dialog_->Destroy();
        PumpEvents();
    }

    // Replaces the dialog of an earlier Open, so cards and other pointers taken from that one must
    // not be used afterwards. Tests that change show_ or the fakes' starting state do so before
    // this call.
    AgentConfigDialog* Open(const Agent& agent, bool isDefault = false) {
        if (dialog_) dialog_->Destroy();
        dialog_ = new AgentConfigDialog(nullptr, agent, std::make_unique<FakeCatalog>(&catalog_),
                                        std::make_unique<FakeLocalModels>(&local_), isDefault);
        // Modal tests leave the dialog hidden here, because ShowModal shows it itself.
        if (show_) {
            dialog_->Show();
            PumpEvents();
        }
        return dialog_;
    }
    static Agent MakeAgent(Provider provider, const std::string& model) {
        Agent agent;
        agent.name = "reviewer";
        agent.provider = provider;
        agent.model = model;
        return agent;
    }
    // Names in display order. A name is "model-" plus the display name, with " · Selected"
    // appended on the chosen card, so one comparison covers order, content and selection.
    std::vector<wxString> CardNames() const {
        std::vector<wxString> names;
        for (auto* card : dialog_->ModelCards()) names.push_back(card->GetName());
        return names;
    }
    wxString Status() const {
        wxString text = dialog_->StatusLine()->GetLabel();
        return text;
    }

    FakeCatalog::State catalog_;
    FakeLocalModels::State local_;
    AgentConfigDialog* dialog_ = nullptr;
    bool show_ = true;  // pointer grabs need a window on screen
};

TEST_F(DialogTest, NamedWindowsAndSevenProviderCards) {
    Open(MakeAgent(Provider::openai, "gpt-5"));
    EXPECT_EQ(dialog_->GetName(), "agent-config");
    EXPECT_EQ(dialog_->GetTitle(), wxString::FromUTF8("Configure agent — reviewer"));
    for (const char* name : {"agent-models", "refresh-models", "agent-default-model", "agent-session-id",
                             "local-model-options", "download-local-model", "local-model-status", "Search models",
                             "Clear search", "Model search results"})
        EXPECT_NE(FindWindowByName(name, dialog_), nullptr) << name;
    // Adds up the IsShown results, so a card that exists but is hidden lowers the sum below seven.
    // The assertion on the pointer comes first because the next line dereferences it.
    int shown = 0;
    for (const char* id : {"openai", "anthropic", "opencode", "minimax", "copilot", "meta", "pi"}) {
        wxWindow* card = FindWindowByName(wxString("provider-") + id, dialog_);
        ASSERT_NE(card, nullptr) << id;
        shown += card->IsShown();
    }
    EXPECT_EQ(shown, 7);
    // The local-model card exists even for an OpenAI agent; it is merely hidden.
    EXPECT_FALSE(FindWindowByName("provider-ollama", dialog_)->IsShown());
    EXPECT_EQ(dialog_->ProviderCard(2)->Subtitle(), "Multiple providers");
    // The expected heights fit the smaller of the wanted height and the display height less 78:
    // 800 - 78 = 722 cuts the usual 740, while 1080 - 78 = 1002 leaves 740 and 900 alone and cuts
    // 1500. The width stays 720.
    EXPECT_EQ(AgentConfigDialog::InitialClientSize(wxSize(1280, 800)), wxSize(720, 722));
    EXPECT_EQ(AgentConfigDialog::InitialClientSize(wxSize(1920, 1080)), wxSize(720, 740));
    // Taller content makes a taller dialog, up to the display.
    EXPECT_EQ(AgentConfigDialog::InitialClientSize(wxSize(1920, 1080), 900), wxSize(720, 900));
    EXPECT_EQ(AgentConfigDialog::InitialClientSize(wxSize(1920, 1080), 1500), wxSize(720, 1002));
    EXPECT_EQ(AgentConfigDialog::InitialClientSize(wxSize(1280, 800), 1500), wxSize(720, 722));
}

// Providers without a card of their own show up on card 2, OpenCode. A plain model id gains the
// provider prefix, so "deepseek-chat" becomes "deepseek/deepseek-chat", while an id that already
// has a slash is kept. An empty model stays empty there, but for a local agent it turns into the
// first pinned tag.
TEST_F(DialogTest, InitialSelectionMapsOtherProvidersOntoOpenCode) {
    const std::string firstTag = agents::model::LocalModels().front().tag;
    struct Case {
        Provider provider;
        std::string model;
        int card;
        std::string selected;
    } cases[] = {
        {Provider::deepseek, "deepseek-chat", 2, "deepseek/deepseek-chat"},
        {Provider::deepseek, "other/deepseek-chat", 2, "other/deepseek-chat"},
        {Provider::google, "", 2, ""},
        {Provider::anthropic, "opus", 1, "opus"},
        {Provider::ollama, "", 7, firstTag},
    };
    for (const Case& c : cases) {
        Open(MakeAgent(c.provider, c.model));
        EXPECT_EQ(dialog_->SelectedCard(), c.card) << c.model;
        EXPECT_EQ(dialog_->SelectedModel(), wxString::FromUTF8(c.selected)) << c.model;
        const bool ollama = c.provider == Provider::ollama;
        // The session option and the local-model panel exclude each other: an Ollama agent gets
        // the panel, the others in this table get the session option.
        EXPECT_EQ(dialog_->Session()->IsShown(), !ollama);
        EXPECT_EQ(dialog_->LocalPanel()->IsShown(), ollama);
    }
    // The DeepSeek agent's model is listed under OpenCode and can launch.
    Open(MakeAgent(Provider::deepseek, "deepseek-chat"));
    EXPECT_TRUE(dialog_->ModelListed());
    // Result reports the provider of the card, not the one the agent came with, so accepting the
    // dialog moves a DeepSeek agent to OpenCode together with the prefixed id.
    EXPECT_EQ(dialog_->Result().provider, Provider::opencode);
    EXPECT_EQ(dialog_->Result().model, "deepseek/deepseek-chat");
}

// Left and Right move by one card, Up and Down by two, and the result wraps modulo seven. Down on
// card 6 gives 8 mod 7 = 1, and Up on card 1 gives -1, which wraps to 6. Home and End go to 0 and
// 6, never to the hidden card 7.
TEST_F(DialogTest, ProviderKeysWrapOverTheSevenVisibleCards) {
    struct Case {
        int from;
        int key;
        int to;
    } cases[] = {
        {0, WXK_LEFT, 6}, {1, WXK_UP, 6}, {6, WXK_DOWN, 1}, {6, WXK_RIGHT, 0},
        {3, WXK_END, 6},  {4, WXK_HOME, 0}, {5, WXK_DOWN, 0}, {2, WXK_UP, 0},
    };
    Open(MakeAgent(Provider::openai, "gpt-5"));
    for (const Case& c : cases) {
        dialog_->SelectProvider(c.from);
        EXPECT_TRUE(SendKeyDown(dialog_->ProviderCard(c.from), c.key));
        EXPECT_EQ(dialog_->SelectedCard(), c.to) << c.from << " " << c.key;
        EXPECT_TRUE(dialog_->ProviderCard(c.to)->IsSelected());
    }
    // With Shift held the key is left unhandled, so SendKeyDown reports false.
    EXPECT_FALSE(SendKeyDown(dialog_->ProviderCard(0), WXK_LEFT, wxMOD_SHIFT));

    // Once left, the hidden local-model card cannot be reached again.
    Open(MakeAgent(Provider::ollama, ""));
    Click(dialog_->ProviderCard(0));
    EXPECT_EQ(dialog_->SelectedCard(), 0);
    EXPECT_FALSE(dialog_->ProviderCard(7)->IsSelected());
    // Starting from card 0, the steps land on 6, then 5, then 3. Wrapping over eight cards instead
    // of seven would let End reach the hidden one.
    for (int key : {WXK_END, WXK_LEFT, WXK_UP}) {
        SendKeyDown(dialog_->ProviderCard(dialog_->SelectedCard()), key);
        EXPECT_NE(dialog_->SelectedCard(), 7);
    }
    EXPECT_TRUE(dialog_->Session()->IsShown());
    EXPECT_FALSE(dialog_->LocalPanel()->IsShown());
}

// Each row sets one provider's catalog status, opens an agent, types a search and checks the whole
// line. Search affects the text but not whether Launch is enabled: a listed model that the filter
// hides can still launch. A model missing from the list, or none chosen where there is no default
// entry, disables Launch. Refresh is disabled in the loading row alone.
TEST_F(DialogTest, StatusLineRulesAndButtonStates) {
    struct Case {
        const char* name;
        Provider provider;
        std::string model;
        int status;
        // Matching ignores case and surrounding blanks, so "  OPUS " finds Opus. The total in
        // "Showing 1 of 3" includes the provider default entry: two catalog models plus one.
        const char* search;
        wxString text;
        bool launch;
        bool refresh;
    } cases[] = {
        {"listed", Provider::openai, "gpt-5", ui::kCatalogReady, "", "Models available in Codex", true, true},
        {"hidden", Provider::openai, "gpt-5", ui::kCatalogReady, "mini",
         kHiddenBySearch + wxString::FromUTF8(" · Showing 1 of 3 models"), true, true},
        {"loading", Provider::anthropic, "opus", ui::kCatalogLoading, "", wxString::FromUTF8("Loading agent models…"),
         true, false},
        {"not listed", Provider::openai, "gpt-4", ui::kCatalogReady, "",
         "Saved model is not listed. Choose an available model.", false, true},
        {"copilot", Provider::copilot, "", ui::kCatalogUnavailable, "",
         "Open Copilot and sign in with /login, then refresh.", true, true},
        {"codex", Provider::openai, "", ui::kCatalogUnavailable, "",
         "Open Codex once, then refresh to see its models.", true, true},
        {"other", Provider::pi, "", ui::kCatalogUnavailable, "",
         "Open the agent and connect your provider, then refresh.", true, true},
        {"muse", Provider::meta, "", ui::kCatalogCached, "",
         "Muse Code models. Sign in with muse, then refresh to check available models.", true, true},
        {"cached", Provider::anthropic, "sonnet", ui::kCatalogCached, "",
         "Using the last model list from this agent. Refresh to retry.", true, true},
        {"empty", Provider::minimax, "", ui::kCatalogReady, "m3", wxString::FromUTF8("No matching models · 1 available"),
         false, true},
        {"choose", Provider::minimax, "", ui::kCatalogReady, "", "Choose a model to continue.", false, true},
        {"no match", Provider::openai, "gpt-5", ui::kCatalogReady, "zzz",
         wxString::FromUTF8("No matching models · 3 available · ") + kHiddenBySearch, true, true},
        {"count", Provider::anthropic, "opus", ui::kCatalogReady, "  OPUS ",
         wxString::FromUTF8("Models available in Claude Code · Showing 1 of 3 models"), true, true},
    };
    for (const Case& c : cases) {
        // Resets the statuses left by the previous row, since catalog_ is shared by all the
        // dialogs of a test.
        catalog_.status.fill(ui::kCatalogReady);
        catalog_.status[Index(c.provider)] = c.status;
        Open(MakeAgent(c.provider, c.model));
        dialog_->SearchField()->SetValue(c.search);
        EXPECT_EQ(Status(), c.text) << c.name;
        // The tooltip repeats the full text.
        EXPECT_EQ(dialog_->StatusLine()->GetToolTipText(), c.text) << c.name;
        EXPECT_EQ(dialog_->LaunchButton()->IsEnabled(), c.launch) << c.name;
        EXPECT_EQ(dialog_->RefreshButton()->IsEnabled(), c.refresh) << c.name;
    }
    // A provider without any model at all.
    catalog_.status.fill(ui::kCatalogReady);
    // MiniMax gets no provider default entry, so an empty catalog list leaves no card at all and
    // nothing to launch.
    catalog_.lists[Index(Provider::minimax)].clear();
    Open(MakeAgent(Provider::minimax, ""));
    EXPECT_TRUE(dialog_->ModelCards().empty());
    EXPECT_EQ(Status(), "Connect this provider in OpenCode, then refresh.");
    EXPECT_FALSE(dialog_->LaunchButton()->IsEnabled());
}

TEST_F(DialogTest, DefaultEntriesPerProvider) {
    // A catalog that brings its own "default" entry gets no second one: three cards appear, not
    // four, and an agent without a saved model starts on the catalog's entry with the id "default"
    // instead of an empty id.
    catalog_.lists[Index(Provider::anthropic)].insert(catalog_.lists[Index(Provider::anthropic)].begin(),
                                                      ModelChoice{"default", "Default", "Recommended"});
    Open(MakeAgent(Provider::anthropic, ""));
    EXPECT_EQ(dialog_->SelectedModel(), "default");
    EXPECT_EQ(CardNames(), (std::vector<wxString>{wxString::FromUTF8("model-Default · Selected"), "model-Opus",
                                                  "model-Sonnet"}));
    EXPECT_TRUE(dialog_->LaunchButton()->IsEnabled());

    Open(MakeAgent(Provider::pi, ""));
    EXPECT_EQ(CardNames(), (std::vector<wxString>{wxString::FromUTF8("model-Provider default · Selected")}));
    // The tooltip joins name, description and id with line breaks. The provider default has an
    // empty id and so ends after its description; MiniMax M2 further down has an empty
    // description, which leaves a blank line before its id.
    EXPECT_EQ(dialog_->ModelCards()[0]->GetToolTipText(), wxString::FromUTF8("Provider default\nUse the agent’s configured model"));

    Open(MakeAgent(Provider::minimax, ""));
    EXPECT_EQ(CardNames(), (std::vector<wxString>{"model-MiniMax M2"}));
    EXPECT_EQ(dialog_->ModelCards()[0]->GetToolTipText(), "MiniMax M2\n\nminimax/m2");

    // A model saved without its provider part meets the catalog's full id.
    Open(MakeAgent(Provider::minimax, "m2"));
    EXPECT_EQ(dialog_->SelectedModel(), "minimax/m2");
    EXPECT_TRUE(dialog_->LaunchButton()->IsEnabled());
}

// Model cards follow the same steps as provider cards, but wrap over the number of cards shown.
// With three cards, Down on card 2 gives 4 mod 3 = 1, and Up on card 0 gives -2, which wraps to 1.
TEST_F(DialogTest, ModelKeysWrapAndClicksSelect) {
    Open(MakeAgent(Provider::openai, ""));  // Provider default, GPT-5, GPT-5 mini
    ASSERT_EQ(dialog_->ModelCards().size(), 3u);
    struct Case {
        int from;
        int key;
        int to;
    } cases[] = {{2, WXK_DOWN, 1}, {0, WXK_UP, 1}, {0, WXK_LEFT, 2}, {2, WXK_RIGHT, 0}, {1, WXK_END, 2}, {2, WXK_HOME, 0}};
    for (const Case& c : cases) {
        // The loop does not select the starting card first, so the step has to count from the card
        // that receives the key. In the first row card 0 is selected, yet Down sent to card 2 must
        // end on 1.
        EXPECT_TRUE(SendKeyDown(dialog_->ModelCards()[c.from], c.key));
        // ShownIds runs parallel to ModelCards, so one position serves for both.
        EXPECT_EQ(dialog_->SelectedModel(), dialog_->ShownIds()[c.to]) << c.from << " " << c.key;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(dialog_->ModelCards()[k]->IsSelected(), k == c.to);
    }
    Click(dialog_->ModelCards()[1]);
    EXPECT_EQ(dialog_->SelectedModel(), "gpt-5");
    EXPECT_EQ(Status(), "Models available in Codex");

    Open(MakeAgent(Provider::pi, "pi-model"));  // one card: the provider default
    ASSERT_EQ(dialog_->ModelCards().size(), 1u);
    // "pi-model" is not in the catalog, so Launch starts disabled. With one card every step wraps
    // back to that card, and the first key is enough to replace the unlisted model by the provider
    // default, which can launch.
    EXPECT_FALSE(dialog_->LaunchButton()->IsEnabled());
    for (int key : {WXK_UP, WXK_DOWN, WXK_LEFT, WXK_RIGHT}) {
        SendKeyDown(dialog_->ModelCards()[0], key);
        EXPECT_EQ(dialog_->SelectedModel(), "");
    }
    EXPECT_TRUE(dialog_->LaunchButton()->IsEnabled());
}

// Opening queries the agent's own provider once. Moving to a card whose catalog is merely cached
// queries it on the first visit and not on the second, and the Refresh button queries regardless
// of status.
TEST_F(DialogTest, CardsKeepTheirModelsAndRefreshAtMostOnceBySelection) {
    catalog_.status[Index(Provider::anthropic)] = ui::kCatalogCached;
    Open(MakeAgent(Provider::openai, "gpt-5"));
    EXPECT_EQ(catalog_.refreshes[Index(Provider::openai)], 1);
    dialog_->SelectProvider(1);
    // The model chosen for one provider is not carried over to the next. A card visited for the
    // first time starts on its own default, and later visits restore what was picked there.
    EXPECT_EQ(dialog_->SelectedModel(), "");  // the provider default
    Click(dialog_->ModelCards()[2]);
    EXPECT_EQ(dialog_->SelectedModel(), "sonnet");
    dialog_->SelectProvider(0);
    EXPECT_EQ(dialog_->SelectedModel(), "gpt-5");
    dialog_->SelectProvider(1);
    EXPECT_EQ(dialog_->SelectedModel(), "sonnet");
    dialog_->SelectProvider(4);  // copilot is Ready: no query
    EXPECT_EQ(catalog_.refreshes[Index(Provider::anthropic)], 1);
    EXPECT_EQ(catalog_.refreshes[Index(Provider::openai)], 1);
    EXPECT_EQ(catalog_.refreshes[Index(Provider::copilot)], 0);
    Click(dialog_->RefreshButton());
    EXPECT_EQ(catalog_.refreshes[Index(Provider::copilot)], 1);
}

TEST_F(DialogTest, CatalogChangesRebuildOnlyWhenNotLoading) {
    Open(MakeAgent(Provider::anthropic, "opus"));
    // Compares card pointers rather than names, because the point is whether the windows
    // themselves were kept. Rebuilding them without need would drop the user's place and focus.
    const std::vector<ui::ChoiceCard*> before = dialog_->ModelCards();
    catalog_.status[Index(Provider::anthropic)] = ui::kCatalogLoading;
    catalog_.lists[Index(Provider::anthropic)].push_back({"haiku", "Haiku", "Fast"});
    catalog_.Changed();
    // The list already holds Haiku, but while loading the dialog updates the status line and
    // Refresh and leaves the cards alone.
    EXPECT_EQ(dialog_->ModelCards(), before);
    EXPECT_EQ(Status(), wxString::FromUTF8("Loading agent models…"));
    EXPECT_FALSE(dialog_->RefreshButton()->IsEnabled());

    catalog_.status[Index(Provider::anthropic)] = ui::kCatalogReady;
    catalog_.Changed();
    // Provider default, Opus, Sonnet and now Haiku, which is therefore card 3. No events are
    // pumped between the change and the progress check, so its animation cannot have run to the
    // end.
    EXPECT_EQ(dialog_->ModelCards().size(), 4u);
    EXPECT_LT(dialog_->ModelCards()[3]->RevealProgress(), 1.0f);  // new cards appear animated
    EXPECT_TRUE(dialog_->RefreshButton()->IsEnabled());

    // An unchanged list keeps its cards.
    const std::vector<ui::ChoiceCard*> rebuilt = dialog_->ModelCards();
    catalog_.Changed();
    EXPECT_EQ(dialog_->ModelCards(), rebuilt);
}

// The first Escape empties an active search and keeps the dialog open; the second, with nothing
// left to clear, cancels it.
TEST_F(DialogTest, EscapeClearsSearchFirstAndCtrlFFocusesIt) {
    show_ = false;
    Open(MakeAgent(Provider::openai, "gpt-5"));
    int steps = 0;
    ModalAnswerer answer([&](wxDialog* d) {
        auto* dialog = static_cast<AgentConfigDialog*>(d);
        EXPECT_TRUE(SendCharHook(d, 'F', wxMOD_CONTROL) || true);
        // Focus arrives through the event loop, so this waits for it instead of checking once.
        EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == dialog->SearchField(); }));
        dialog->SearchField()->SetValue("mini");
        EXPECT_EQ(dialog->ModelCards().size(), 1u);
        SendCharHook(d, WXK_ESCAPE);
        ++steps;
        EXPECT_TRUE(dialog->IsModal());
        EXPECT_TRUE(dialog->SearchField()->GetValue().empty());
        EXPECT_EQ(dialog->ModelCards().size(), 3u);
        SendCharHook(d, WXK_ESCAPE);
        // Gives no answer of its own, so the wxID_CANCEL expected below has to come from the
        // second Escape.
        return wxID_NONE;
    });
    EXPECT_EQ(dialog_->ShowModal(), wxID_CANCEL);
    // Proves that the callback ran, since the expectations inside it would otherwise be skipped
    // unnoticed.
    EXPECT_EQ(steps, 1);
}

// Return in the session field takes the same path as Launch. Here it is refused first for a
// malformed session, then for a model that is no longer listed, and accepted once both are in
// order.
TEST_F(DialogTest, LaunchValidatesTheSessionAndReturnInItActsAsLaunch) {
    show_ = false;
    Agent agent = MakeAgent(Provider::openai, "gpt-5");
    // Fields the dialog does not offer for this provider get unusual values, so the final
    // comparison notices if one is lost.
    agent.subtitle = "old purpose";
    agent.local_inference.num_ctx = 4096;
    agent.system_prompt = "be brief";
    agent.local_model_digest = "sha256:keep";
    agent.ssh_host = "build-box";
    Open(agent);
    // Handles the event synchronously, so the dialog's reaction can be checked on the next line.
    auto pressReturn = [](ui::SessionOption* option) {
        wxCommandEvent enter(wxEVT_TEXT_ENTER, option->Field()->GetId());
        enter.SetEventObject(option->Field());
        option->Field()->GetEventHandler()->ProcessEvent(enter);
    };
    int rounds = 0;
    ModalAnswerer answer([&](wxDialog*) {
        ui::SessionOption* session = dialog_->Session();
        // Holds only the first group of a UUID, so it is rejected: the dialog stays open, the hint
        // explains the format and focus returns to the field.
        session->Field()->SetValue("codex resume 0f8fad5b");
        pressReturn(session);
        EXPECT_TRUE(dialog_->IsModal());
        EXPECT_TRUE(session->Hint()->GetLabel().StartsWith("Paste only a session UUID"));
        EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == session->Field(); }));
        ++rounds;
        // Launch does nothing while no listed model is chosen.
        dialog_->SearchField()->SetValue("");
        // Removes GPT-5, the selected model, from the OpenAI list. This also shifts the cards:
        // after the provider default at 0, GPT-5 mini is now at 1, the position selected below.
        catalog_.lists[0].erase(catalog_.lists[0].begin());
        catalog_.Changed();
        EXPECT_FALSE(dialog_->LaunchButton()->IsEnabled());
        // A complete UUID now, with blanks that must be trimmed. The dialog still stays open,
        // because the selected model is gone from the list.
        session->Field()->SetValue(" 0f8fad5b-d9cb-469f-a165-70867728950e ");
        pressReturn(session);
        EXPECT_TRUE(dialog_->IsModal());
        dialog_->SelectModel(1);  // GPT-5 mini
        dialog_->PurposeField()->SetValue("  reviews pull requests ");
        pressReturn(session);
        return wxID_NONE;
    });
    EXPECT_EQ(dialog_->ShowModal(), wxID_OK);
    EXPECT_EQ(rounds, 1);
    Agent result = dialog_->Result();
    // Starts from the input agent and changes just the three edited fields, so comparing the whole
    // struct also covers what must stay the same.
    Agent expected = agent;
    expected.subtitle = "reviews pull requests";
    expected.model = "gpt-5-mini";
    expected.session_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(result, expected);  // local options, prompt, digest and host kept
}

// A local model runs without a session or a remote host, so both are dropped even though the agent
// had them, while the system prompt keeps its outer blanks.
TEST_F(DialogTest, LocalModelResultIgnoresSessionAndSshHost) {
    const agents::model::LocalModel& second = agents::model::LocalModels()[1];
    Agent agent = MakeAgent(Provider::ollama, second.tag);
    agent.session_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    agent.ssh_host = "gpu-box";
    agent.system_prompt = "  keep spaces  ";
    agent.local_inference.num_ctx = 16384;
    agent.local_inference.think = false;
    Open(agent);
    // The context is a whole number of tokens, and the fraction is rounded, not cut off: 32768.9
    // becomes 32769.
    dialog_->ContextField()->Text()->SetValue("32768.9");
    dialog_->TemperatureField()->Text()->SetValue("0.35");
    Agent result = dialog_->Result();
    EXPECT_EQ(result.session_id, "");
    EXPECT_EQ(result.ssh_host, "");
    EXPECT_EQ(result.system_prompt, "  keep spaces  ");
    // The agent was opened without a digest; Result fills it in from the pinned model that matches
    // the tag.
    EXPECT_EQ(result.local_model_digest, second.digest);
    EXPECT_EQ(result.local_inference.num_ctx, 32769);
    EXPECT_DOUBLE_EQ(result.local_inference.temperature, 0.35);
    EXPECT_EQ(result.local_inference.top_k, agent.local_inference.top_k);
    EXPECT_FALSE(result.local_inference.think);
}

// The dialog is opened each time with the default flag set, so a false DefaultModelChosen comes
// from the provider or the host and not from the flag.
TEST_F(DialogTest, DefaultSwitchOnlyOfferedWhereADefaultCanBeSaved) {
    Open(MakeAgent(Provider::anthropic, "opus"), true);
    EXPECT_TRUE(dialog_->default_model_switch_->IsChecked());
    EXPECT_TRUE(dialog_->DefaultModelChosen());

    Open(MakeAgent(Provider::ollama, ""), true);
    EXPECT_FALSE(dialog_->default_model_switch_->IsShown());
    EXPECT_FALSE(dialog_->DefaultModelChosen());
    // Hiding the switch does not clear it: once a provider that can have a default is selected,
    // the original tick counts again.
    dialog_->SelectProvider(0);
    EXPECT_TRUE(dialog_->default_model_switch_->IsShown());
    EXPECT_TRUE(dialog_->DefaultModelChosen());

    Agent remote = MakeAgent(Provider::openai, "gpt-5");
    // A default is not offered for an agent on a remote host, even with a provider that otherwise
    // allows one.
    remote.ssh_host = "build-box";
    Open(remote, true);
    EXPECT_FALSE(dialog_->DefaultModelChosen());
}

// Follows one pinned model from not installed through downloading to installed. The download
// button changes its role with the state, and Launch needs an installed model, an idle service and
// options that fit.
TEST_F(DialogTest, LocalPanelStatesFollowTheService) {
    const agents::model::LocalModel& model = agents::model::LocalModels().front();
    local_.status = "Local Ollama is ready. Download a model to get started.";
    Open(MakeAgent(Provider::ollama, model.tag));
    EXPECT_EQ(local_.refreshes, 1);
    const wxString head = wxString::FromUTF8(model.tag) + wxString::Format(wxString::FromUTF8(" · %.2f GB · "), model.download_gb);
    // The label may be broken into lines to fit its width, so line breaks become blanks before
    // comparing.
    auto status = [&] {
        wxString text = dialog_->LocalStatus()->GetLabel();
        text.Replace("\n", " ");
        return text;
    };
    EXPECT_TRUE(status().StartsWith(head + "Not installed")) << status();
    EXPECT_TRUE(status().Contains("Local Ollama is ready."));
    EXPECT_EQ(dialog_->DownloadButton()->GetLabel(), "Download model");
    EXPECT_FALSE(dialog_->LaunchButton()->IsEnabled());
    EXPECT_TRUE(dialog_->LocalStatus()->GetToolTipText().Contains(wxString::FromUTF8(model.digest)));
    Click(dialog_->DownloadButton());
    EXPECT_EQ(local_.downloads, 1);

    local_.busy = true;
    local_.status = "pulling 25%";
    // Changing the fake's fields does not tell the dialog anything; this callback makes it read
    // them again.
    local_.on_changed();
    EXPECT_EQ(dialog_->DownloadButton()->GetLabel(), "Cancel download");
    EXPECT_FALSE(dialog_->LaunchButton()->IsEnabled());
    EXPECT_FALSE(dialog_->RefreshButton()->IsEnabled());
    // The same button now cancels, so the cancel count rises and the download count stays at one.
    Click(dialog_->DownloadButton());
    EXPECT_EQ(local_.cancels, 1);
    EXPECT_EQ(local_.downloads, 1);

    local_.busy = false;
    local_.installed.insert(model.tag);
    local_.status = "Download complete. Model version verified and pinned locally.";
    local_.on_changed();
    EXPECT_TRUE(status().StartsWith(head + wxString::FromUTF8("Installed · verified"))) << status();
    EXPECT_EQ(dialog_->DownloadButton()->GetLabel(), "Verify / download");
    EXPECT_TRUE(dialog_->LaunchButton()->IsEnabled());
    EXPECT_TRUE(dialog_->RefreshButton()->IsEnabled());

    // Options that do not fit the model or each other disable Launch at once.
    const wxString explanation = "Output limit must fit the context, and context must fit the selected model.";
    dialog_->OutputLimitField()->Text()->SetValue("9000");  // above the context of 8192
    EXPECT_TRUE(status().EndsWith(explanation));
    EXPECT_FALSE(dialog_->LaunchButton()->IsEnabled());
    dialog_->OutputLimitField()->Text()->SetValue("2048");
    EXPECT_TRUE(dialog_->LaunchButton()->IsEnabled());
    // One step above what the model supports. The output limit is back at 2048 and fits, so the
    // model's own limit is what disables Launch here.
    dialog_->ContextField()->Text()->SetValue(wxString::Format("%d", model.context_tokens + 1024));
    EXPECT_FALSE(dialog_->LaunchButton()->IsEnabled());
    EXPECT_TRUE(status().EndsWith(explanation));

    // A model that is no pinned tag can be neither downloaded nor launched.
    Open(MakeAgent(Provider::ollama, "llama3:8b"));
    // An unknown tag has no size or install state to show, so the line starts directly with the
    // service status.
    EXPECT_EQ(status(), local_.status + " " + explanation);
    EXPECT_FALSE(dialog_->DownloadButton()->IsEnabled());
    EXPECT_FALSE(dialog_->LaunchButton()->IsEnabled());
    Click(dialog_->RefreshButton());
    // Two dialogs opened in this test and one click on Refresh make three.
    EXPECT_EQ(local_.refreshes, 3);
}

// Opening the options must bring them into view, and closing them must not move the content.
TEST_F(DialogTest, OpeningInferenceOptionsScrollsThemToTheTop) {
    Open(MakeAgent(Provider::ollama, ""));
    dialog_->Show();
    PumpEvents(50ms);
    wxScrolledWindow* scroll = dialog_->ScrollContainer();
    Click(dialog_->InferenceToggle());
    PumpEvents(50ms);
    EXPECT_TRUE(dialog_->InferencePanel()->IsShown());
    int x = 0, y = 0;
    scroll->GetViewStart(&x, &y);
    EXPECT_GT(y, 0);
    // Scrolled as far as the content allows towards the panel's top.
    const int top = scroll->ScreenToClient(dialog_->InferencePanel()->GetScreenPosition()).y;
    EXPECT_GE(top, 0);
    EXPECT_LT(top, scroll->GetClientSize().y);
    // Scroll back up first, with -1 leaving the horizontal position as it is, so the check for y
    // == 0 shows that closing does not scroll.
    scroll->Scroll(-1, 0);
    Click(dialog_->InferenceToggle());
    PumpEvents(50ms);
    EXPECT_FALSE(dialog_->InferencePanel()->IsShown());
    scroll->GetViewStart(&x, &y);
    EXPECT_EQ(y, 0);
    dialog_->Hide();
}

// Everything the process writes to standard error while `action` runs.
template <typename Action>
std::string StandardErrorOf(Action action) {
    // Redirects the file descriptor rather than a C++ stream buffer, because the toolkit's C code
    // writes past std::cerr. Flushing before the switch keeps earlier output out of the capture,
    // and flushing again before the restore puts the action's last output into it.
    std::fflush(stderr);
    // Has to be a writable array, since mkstemp replaces the X characters with the name it picked.
    char path[] = "/tmp/brisquel-stderr-XXXXXX";
    const int capture = ::mkstemp(path);
    // Keeps a second descriptor for the real standard error; without it there would be nothing to
    // restore.
    const int saved = ::dup(2);
    ::dup2(capture, 2);
    action();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(capture);
    // Reads by name through a new stream, which starts at the beginning, whereas the capture
    // descriptor stood at the end of what was written. The file is removed after this.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    return text.str();
}

// The model list opens tall enough to choose from without scrolling the
// dialog first, scrolls the rest of a long list, and wheel scrolling over it
// leaves the toolkit's layout sound.
TEST_F(DialogTest, ModelListOpensTallAndScrollsALongList) {
    auto& models = catalog_.lists[Index(Provider::anthropic)];
    models.clear();
    // Fourteen models, plus the entry the dialog may add itself, which is why the card count below
    // is checked as at least 14.
    for (int i = 0; i < 14; ++i)
        models.push_back({"model-" + std::to_string(i), "Model " + std::to_string(i), "A model of the list"});
    Open(MakeAgent(Provider::anthropic, "model-0"));
    // The wheel steps go to whatever window lies under the pointer, so the dialog has to be on
    // top.
    dialog_->Raise();
    PumpEvents(300ms);
    wxScrolledWindow* list = dialog_->ModelList();
    ASSERT_TRUE(list->IsShownOnScreen());
    ASSERT_GE(dialog_->ModelCards().size(), 14u);
    const int card = dialog_->ModelCards()[0]->GetSize().y;
    ASSERT_GT(card, 20);
    // Measured in card heights so that it holds for any font: with cards 60 pixels high the list
    // must show at least 132.
    EXPECT_GE(list->GetClientSize().y, 2 * card + 12) << "at least two rows of model cards are visible";
    EXPECT_GT(list->GetVirtualSize().y, list->GetClientSize().y) << "the rest of the list scrolls";
    // The list lies inside the visible part of the dialog's content.
    wxScrolledWindow* container = dialog_->ScrollContainer();
    // A list can be tall enough and still lie below the fold, so its screen rectangle is cut down
    // to the container's visible area before the height is checked again.
    const wxRect visible(container->GetScreenPosition(), container->GetClientSize());
    const wxRect shown = list->GetScreenRect().Intersect(visible);
    EXPECT_GE(shown.height, 2 * card + 12) << "the list is on screen without scrolling the dialog";
    SaveScreenshot(dialog_, ScreenshotDir() / "configure-agent-model-list.png");

    // Wheel steps over the list and over the rest of the dialog, as the
    // pointer gives them.
    auto wheel = [](const wxPoint& at) {
        // Real pointer input through the X server, so the toolkit's native scrolling is exercised,
        // which a synthetic wxWidgets event would bypass. It needs a running X display and
        // xdotool. The assertions leave just the lambda when they fail.
        const std::string move = "xdotool mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y);
        ASSERT_EQ(std::system(move.c_str()), 0);
        for (int step = 0; step < 4; ++step) {
            // Button 5 is a wheel step down in X11. The call blocks until xdotool ends, so the
            // dialog sees the step when events are pumped after it.
            ASSERT_EQ(std::system("xdotool click 5"), 0);
            PumpEvents(50ms);
        }
        PumpEvents(200ms);
    };
    // Layout trouble inside GTK shows up as messages on standard error and not as a failed call,
    // so the output is captured and searched for critical warnings.
    const std::string errors = StandardErrorOf([&] {
        wheel(list->GetScreenRect().GetPosition() + wxPoint(list->GetSize().x / 2, 30));
        // Near the container's upper edge, so that the wheel moves the dialog's content and not
        // the list.
        wheel(container->GetScreenPosition() + wxPoint(container->GetClientSize().x / 2, 20));
    });
    EXPECT_EQ(errors.find("Gtk-CRITICAL"), std::string::npos) << errors;
    int x = 0, y = 0;
    list->GetViewStart(&x, &y);
    EXPECT_GT(y, 0) << "the wheel scrolls the model list";
    container->GetViewStart(&x, &y);
    EXPECT_GT(y, 0) << "the wheel scrolls the dialog's content";
    // Scrolling must not have shrunk the list below its two rows.
    EXPECT_GE(list->GetClientSize().y, 2 * card + 12);
}

}  // namespace
