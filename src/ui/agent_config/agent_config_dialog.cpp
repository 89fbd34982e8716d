/*
 * Builds and runs the modal dialog in which a user picks an agent's provider, model, purpose and
 * session. One index, `selectedCard_`, ties it together: it selects the provider, the card, the
 * remembered model and the flag for a catalog already refreshed. Build creates all the controls,
 * moves them into a scrolling container and only then connects the two model sources, whose
 * callbacks update the list and status. The caller reads the choice through Result, which lays the
 * edited fields over a copy of the agent passed in.
 */
#include "ui/agent_config/agent_config_dialog.h"

#include "agents/domain/default_eligibility.h"
#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/agent_config/choice_card.h"
#include "ui/agent_config/model_service_sources.h"
#include "ui/agent_config/session_option.h"
#include "ui/app_icons.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace ui {
namespace {

using agents::domain::Agent;
using agents::domain::Provider;

// Drops any transparency of a theme colour, for windows that need a solid background.
wxColour Opaque(const wxColour& c) { return wxColour(c.Red(), c.Green(), c.Blue(), 255); }

// Shift counts as a modifier here, so Shift with an arrow key does not move between the cards.
bool HasModifiers(const wxKeyEvent& event) {
    return (event.GetModifiers() &
            (wxMOD_CMD | wxMOD_CONTROL | wxMOD_RAW_CONTROL | wxMOD_SHIFT | wxMOD_ALT | wxMOD_META)) != 0;
}

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text); }

// Subtitles of the provider cards; only the OpenCode one is a text of ours,
// the others name tools.
wxString CardSubtitle(int index) {
    // Indexed like `providers_`, so both tables must change together. The null entry stands for
    // the one subtitle that is translated.
    static const char* const kSubtitles[] = {"Codex",       "Claude Code",     nullptr, "OpenCode", "Copilot CLI",
                                             "Muse Code",   "Pi coding agent", "Ollama \u00b7 on this computer"};
    return kSubtitles[index] ? wxString::FromUTF8(kSubtitles[index]) : shared::Tr("Multiple providers");
}


}  // namespace

// The position in this table is the card index used throughout the dialog. OpenCode has to stay at
// index 2, which ChooseInitialSelection falls back to, and ollama has to stay at `kOllamaCard`.
// The arrow keys wrap within the first `kVisibleCards` entries, so a hidden card belongs after
// them.
const Provider AgentConfigDialog::providers_[kCardCount] = {
    Provider::openai,  Provider::anthropic, Provider::opencode, Provider::minimax,
    Provider::copilot, Provider::meta,      Provider::pi,       Provider::ollama,
};

// Wraps the catalog options and the local model URL in the sources that talk to the real services,
// then hands over to the constructor below, which accepts any implementation of the two
// interfaces.
AgentConfigDialog::AgentConfigDialog(wxWindow* parent, const Agent& agent,
                                     agents::application::ModelCatalogService::Options options,
                                     const wxString& localModelUrl, bool isDefaultModel)
    : AgentConfigDialog(parent, agent, std::make_unique<CatalogServiceSource>(std::move(options)),
                        std::make_unique<LocalModelServiceSource>(localModelUrl.utf8_string()), isDefaultModel) {}

AgentConfigDialog::AgentConfigDialog(wxWindow* parent, const Agent& agent,
                                     std::unique_ptr<ModelCatalogSource> catalog,
                                     std::unique_ptr<LocalModelSource> localModels, bool isDefaultModel)
    : ModalDialog(parent, wxID_ANY, shared::Tr("Configure agent"), wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      input_(agent),
      catalog_(std::move(catalog)),
      localModels_(std::move(localModels)) {
    Build(isDefaultModel);
}

AgentConfigDialog::~AgentConfigDialog() {
    // Neither source may call back into a dialog being torn down.
    if (catalog_) catalog_->SetOnChanged({});
    if (localModels_) localModels_->SetOnChanged({});
    localModels_.reset();
    catalog_.reset();
}

// Sets the starting card and the model remembered for it. It must run before the cards are
// created, since Build marks the selected one as it goes.
void AgentConfigDialog::ChooseInitialSelection() {
    const Provider provider = input_.provider;
    std::string model = input_.model;
    selectedCard_ = -1;
    for (int i = 0; i < kCardCount; ++i)
        if (providers_[i] == provider) selectedCard_ = i;
    if (selectedCard_ < 0) {
        // OpenCode reaches the other providers' models as "provider/model".
        selectedCard_ = 2;
        // A model "m" of a provider with the id "p" becomes "p/m". A name that already has a slash
        // is taken as qualified and left alone, and an empty one stays empty.
        if (!model.empty() && model.find('/') == std::string::npos)
            model = agents::domain::ProviderId(provider) + "/" + model;
    }
    models_[selectedCard_] = Utf8(model);
    // Gives the ollama card a model to start with when the agent brings none, as long as a local
    // model is known.
    if (models_[kOllamaCard].empty() && !agents::model::LocalModels().empty())
        models_[kOllamaCard] = Utf8(agents::model::LocalModels().front().tag);
}

// On a 1280 x 800 display area with content 900 high this gives 720 x 722: the width limit is
// below 1280 - 52, and the height is cut to 800 - 78.
wxSize AgentConfigDialog::InitialClientSize(const wxSize& area, int contentHeight) {
    // At least 740 px, taller when the content needs it (this toolkit's
    // fonts make every row taller), never past the display.
    return wxSize(std::min(720, area.x - 52), std::min(std::max(740, contentHeight), area.y - 78));
}

void AgentConfigDialog::Build(bool isDefaultModel) {
    const shared::Theme& theme = shared::currentTheme;
    if (!input_.name.empty())
        SetTitle(wxString::Format(shared::Tr("Configure agent \u2014 %s"), Utf8(input_.name)));
    SetName("agent-config");
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    SetBackgroundColour(Opaque(theme.windowBackground));
    SetForegroundColour(theme.text);

    auto* content = new wxBoxSizer(wxVERTICAL);
    // 1-2: heading and introduction.
    auto* heading = new wxStaticText(this, wxID_ANY, shared::Tr("Choose your agent"));
    heading->SetFont(shared::MakeUIFont(14, wxFONTWEIGHT_NORMAL, false));
    content->Add(heading, 0, wxTOP | wxLEFT | wxRIGHT, 26);
    auto* introBox = new wxBoxSizer(wxVERTICAL);
    auto* intro = new wxStaticText(this, wxID_ANY, shared::Tr("Pick a provider, then choose a model."));
    intro->SetForegroundColour(theme.dimText);
    introBox->Add(intro, 0, wxTOP, 8);
    content->Add(introBox, 0, wxLEFT | wxRIGHT, 26);
    // 3-4: purpose.
    content->Add(new wxStaticText(this, wxID_ANY, shared::Tr("Purpose")), 0, wxTOP | wxLEFT | wxRIGHT, 26);
    purposeField_ = new FormTextCtrl(this, wxID_ANY, Utf8(input_.subtitle), wxDefaultPosition, wxDefaultSize,
                                     wxBORDER_NONE);
    purposeField_->SetHint(shared::Tr("Briefly describe what this agent does"));
    purposeField_->SetMaxLength(240);
    content->Add(purposeField_, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 26);

    // 5: provider cards.
    ChooseInitialSelection();
    auto* providerGrid = new wxGridSizer(2, 12, 12);
    // A card is made for every provider, the hidden one included, because SelectProvider goes
    // through the whole `providerCards_` array without null checks.
    for (int i = 0; i < kCardCount; ++i) {
        const Provider p = providers_[i];
        wxBitmap icon = LoadProviderIcon(p, theme.text, 12).GetBitmapFor(this);
        auto* card = new ChoiceCard(this, Utf8(agents::domain::ProviderLabel(p)), CardSubtitle(i), icon);
        card->SetName("provider-" + Utf8(agents::domain::ProviderId(p)));
        card->SetMinSize(wxSize(0, 76));
        card->Select(i == selectedCard_, false);
        providerCards_[i] = card;
        if (i == kOllamaCard) {
            // Local models are reached only from an agent that already uses them.
            card->Hide();
            continue;
        }
        // The index is captured by value; the loop variable is gone by the time a card is pressed.
        card->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { SelectProvider(i); });
        BindProviderKeys(card, i);
        providerGrid->Add(card, 1, wxEXPAND);
    }
    content->Add(providerGrid, 0, wxEXPAND | wxALL, 26);

    // 6: model row.
    auto* modelRow = new wxBoxSizer(wxHORIZONTAL);
    auto* modelLabel = new wxStaticText(this, wxID_ANY, shared::Tr("Model"));
    modelLabel->SetFont(shared::MakeUIFont(12, static_cast<wxFontWeight>(500), false));
    modelRow->Add(modelLabel, 0, wxALIGN_CENTER_VERTICAL);
    searchField_ = new FormTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                    wxBORDER_NONE | wxTE_PROCESS_ENTER);
    searchField_->SetName(shared::Tr("Search models"));
    searchField_->SetHint(shared::Tr("Search models by name, ID, or description"));
    modelRow->Add(searchField_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    auto* clearButton = new ModernButton(this, wxString(), ModernButton::Style::Subtle);
    clearButton->SetIconGlyph(Glyph::Close);
    clearButton->SetName(shared::Tr("Clear search"));
    clearButton->SetToolTip(shared::Tr("Clear search"));
    modelRow->Add(clearButton, 0, wxALIGN_CENTER_VERTICAL);
    refreshButton_ = new ModernButton(this, shared::Tr("Refresh models"), ModernButton::Style::Subtle);
    refreshButton_->SetCompact(true);
    refreshButton_->SetName("refresh-models");
    modelRow->Add(refreshButton_, 0, wxALIGN_CENTER_VERTICAL);
    content->Add(modelRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 26);
    content->AddSpacer(12);

    // 7: model list.
    modelList_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE,
                                      "agent-models");
    modelList_->SetScrollRate(0, 12);
    // Keeps a usable height for the list, which otherwise takes whatever space the other rows
    // leave.
    modelList_->SetMinSize(wxSize(-1, kModelListMinHeight));
    modelList_->SetBackgroundColour(Opaque(theme.windowBackground));
    auto* listBox = new wxBoxSizer(wxVERTICAL);
    modelGrid_ = new wxGridSizer(2, 12, 12);
    listBox->Add(modelGrid_, 0, wxEXPAND);
    modelList_->SetSizer(listBox);
    content->Add(modelList_, 1, wxEXPAND | wxLEFT | wxRIGHT, 26);

    // 8: status line.
    statusLine_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END,
                                   shared::Tr("Model search results"));
    statusLine_->SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    statusLine_->SetForegroundColour(theme.dimText);
    // A minimum width of 0 lets a long status be shortened with an ellipsis instead of widening
    // the dialog.
    statusLine_->SetMinSize(wxSize(0, -1));
    content->Add(statusLine_, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 26);

    // 9: default switch.
    default_model_switch_ = new FormSwitch(this, wxID_ANY, shared::Tr("Use this model for new agents"));
    default_model_switch_->SetName("agent-default-model");
    default_model_switch_->SetChecked(isDefaultModel);
    default_model_switch_->SetToolTip(
        shared::Tr("Preselect this provider and model for new agents. You can still change it each time."));
    content->Add(default_model_switch_, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 26);

    // 10: session option.
    sessionOption_ = new SessionOption(this, "agent-session-id", 488, Utf8(input_.session_id));
    const Provider selected = providers_[selectedCard_];
    // Local providers take no session. SelectProvider repeats this rule, and Validate and Result
    // go by whether the option is shown, so visibility is what decides if a session counts.
    sessionOption_->Show(selected != Provider::local && selected != Provider::ollama);
    content->Add(sessionOption_, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 26);

    // 11: local model panel.
    localPanel_ = BuildLocalPanel(this);
    content->Add(localPanel_, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 26);

    // Handlers of the model row (the list itself is built below).
    searchField_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { PopulateModels(false); });
    searchField_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        // Return moves from the search to the first model found; with no match the focus stays in
        // the field.
        if (!modelCards_.empty()) modelCards_.front()->SetFocus();
    });
    clearButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // SetValue raises a text event, so the handler above fills the list again without the
        // filter.
        searchField_->SetValue(wxString());
        searchField_->SetFocus();
    });
    refreshButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        const Provider p = SelectedProvider();
        // Local models come from a source of their own; the catalog serves the other providers.
        if (p == Provider::ollama) localModels_->Refresh();
        else catalog_->Refresh(p);
    });

    // 7: Return in the session field acts as Launch.
    sessionOption_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        // Sends the button's own event so that Return passes through the same checks in OnLaunch
        // as a click. The button is created further down, which works because the member is read
        // only when the event arrives.
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        click.SetEventObject(launchButton_);
        launchButton_->GetEventHandler()->ProcessEvent(click);
    });

    // 8: everything above the buttons scrolls.
    scroll_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    scroll_->SetBackgroundColour(Opaque(theme.windowBackground));
    // Allows the container to become smaller than its content, which is what makes it scroll on a
    // low display.
    scroll_->SetMinSize(wxSize(0, 0));
    scroll_->SetScrollRate(0, 12);
    // The windows sit on one always-shown panel inside the container: the
    // toolkit moves every direct child of a scrolled window on each scroll
    // step, and moving a hidden one (the ollama card, the local panel) is an
    // error it reports each time.
    scrollContent_ = new wxPanel(scroll_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL,
                                 "agent-config-content");
    scrollContent_->SetBackgroundColour(Opaque(theme.windowBackground));
    // A copy of the list, because Reparent removes each window from the dialog's own list while
    // the loop runs.
    std::vector<wxWindow*> children(GetChildren().begin(), GetChildren().end());
    // Moves everything created so far. The buttons are made after this loop, so they stay children
    // of the dialog and remain visible while the rest scrolls. A control meant to scroll has to be
    // created before this point.
    for (wxWindow* child : children)
        if (child != scroll_) child->Reparent(scrollContent_);
    // Set after the move, since a sizer must manage windows that are children of the window it
    // belongs to.
    scrollContent_->SetSizer(content);
    auto* holder = new wxBoxSizer(wxVERTICAL);
    holder->Add(scrollContent_, 1, wxEXPAND);
    scroll_->SetSizer(holder);
    scroll_->Bind(wxEVT_CHILD_FOCUS, &AgentConfigDialog::OnChildFocus, this);
    // The content is fitted to each new size, and the event is skipped so that the toolkit's own
    // size handling still takes place.
    scroll_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        FitScrollContainer();
        e.Skip();
    });
    ThemeScrollbars(scroll_);
    ThemeScrollbars(modelList_);

    // 9: buttons.
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(scroll_, 1, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* cancel = new ModernButton(this, shared::Tr("Cancel"), ModernButton::Style::Secondary, wxID_CANCEL);
    buttons->Add(cancel, 0, wxRIGHT, 12);
    launchButton_ = new ModernButton(this, shared::Tr("Launch"), ModernButton::Style::Primary, wxID_OK);
    buttons->Add(launchButton_);
    outer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 26);
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    launchButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnLaunch(); });

    // 10-11: styling and size.
    StyleInputs(this);
    SetSizer(outer);
    FinishLayout(false);
    SetMinClientSize(wxSize(540, 600));
    // Asks for the parent's display, as the dialog itself has not been placed yet. If none is
    // found, the first display is used.
    int display = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
    if (display == wxNOT_FOUND) display = 0;
    const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
    // The scroll container asks for no height of its own: what it holds is
    // added to the rest of the dialog's minimum.
    const int contentHeight = GetSizer()->GetMinSize().y + content->GetMinSize().y;
    SetClientSize(InitialClientSize(area.GetSize(), contentHeight));

    // 12-16.
    PopulateModels(false);
    ApplyWindowAppearance(this);
    Centre(wxBOTH);
    // Connected once the list is filled and before the refreshes below, so that a callback finds
    // all controls in place and no result of those refreshes goes unnoticed.
    catalog_->SetOnChanged([this] { OnModelsChanged(); });
    localModels_->SetOnChanged([this] { UpdateModelStatus(); });
    if (SelectedProvider() == Provider::ollama) localModels_->Refresh();
    Bind(wxEVT_CHAR_HOOK, &AgentConfigDialog::OnDialogKey, this);
    // Marks the first provider as fetched, so that coming back to its card does not start another
    // refresh.
    refreshed_[selectedCard_] = true;
    catalog_->Refresh(SelectedProvider());
}

// Lets the arrow keys, Home and End move both the selection and the focus through the two-column
// grid. Left and Right step by one card, Up and Down by two, which is one row, and each wraps
// round at the ends.
void AgentConfigDialog::BindProviderKeys(ChoiceCard* card, int index) {
    card->Bind(wxEVT_KEY_DOWN, [this, index](wxKeyEvent& e) {
        if (HasModifiers(e)) {
            e.Skip();
            return;
        }
        int target;
        switch (e.GetKeyCode()) {
            case WXK_HOME: target = 0; break;
            case WXK_END: target = kVisibleCards - 1; break;
            // The count is added before the remainder because % keeps the sign of a negative
            // number in C++: from card 0 the sum is count - 1, the last visible card, where -1 %
            // count would be an index of -1.
            case WXK_LEFT: target = (index - 1 + kVisibleCards) % kVisibleCards; break;
            case WXK_RIGHT: target = (index + 1 + kVisibleCards) % kVisibleCards; break;
            case WXK_UP: target = (index - 2 + kVisibleCards) % kVisibleCards; break;
            // From the last visible card this gives (count - 1 + 2) % count = 1, the second card
            // of the first row.
            case WXK_DOWN: target = (index + 2 + kVisibleCards) % kVisibleCards; break;
            default: e.Skip(); return;
        }
        SelectProvider(target);
        providerCards_[target]->SetFocus();
    });
}

Provider AgentConfigDialog::SelectedProvider() const { return providers_[selectedCard_]; }

wxString AgentConfigDialog::SelectedModel() const { return models_[selectedCard_]; }

// Makes another card current. An index out of range or the current one changes nothing, so
// pressing the selected card again starts no refresh.
void AgentConfigDialog::SelectProvider(int index) {
    if (index < 0 || index >= kCardCount || index == selectedCard_) return;
    // Changed before anything else, because SelectedProvider and SelectedModel read it. The model
    // of the card left behind stays in `models_` and is there again on return.
    selectedCard_ = index;
    const Provider p = providers_[index];
    sessionOption_->Show(p != Provider::local && p != Provider::ollama);
    for (int i = 0; i < kCardCount; ++i) providerCards_[i]->Select(i == index, true);
    PopulateModels(true);
    // Local models are asked for again at each switch to this card, unless a request is still
    // running; the catalog below is asked at most once per card from here.
    if (p == Provider::ollama && !localModels_->Busy()) localModels_->Refresh();
    if (!refreshed_[index]) {
        // Set even when the catalog is already ready, so the status is checked only on the first
        // visit.
        refreshed_[index] = true;
        if (catalog_->GetStatus(p) != kCatalogReady) catalog_->Refresh(p);
    }
}

// Sees keys before the focused control does, so both shortcuts work from anywhere in the dialog.
// Keys not handled here must be skipped, or the controls would never receive them.
void AgentConfigDialog::OnDialogKey(wxKeyEvent& event) {
    const int modifiers = event.GetModifiers();
    // wxMOD_CMD is Command on macOS and Ctrl elsewhere. With Shift or Alt held the key is passed
    // on.
    if (event.GetKeyCode() == 'F' && (modifiers & wxMOD_CMD) && !(modifiers & (wxMOD_SHIFT | wxMOD_ALT))) {
        searchField_->SetFocus();
        searchField_->SelectAll();
        return;
    }
    // The first Escape only empties the search. Once the field is empty the key goes on to the
    // dialog's usual handling.
    if (event.GetKeyCode() == WXK_ESCAPE && !HasModifiers(event) && !searchField_->GetValue().empty()) {
        searchField_->SetValue(wxString());
        searchField_->SetFocus();
        return;
    }
    event.Skip();
}

// Changes only the wording of the launch button, which still runs OnLaunch and ends the dialog
// with wxID_OK. Telling the two cases apart is left to the caller.
void AgentConfigDialog::ForRunningAgent() {
    launchButton_->SetLabel(shared::Tr("Save for next start"));
    launchButton_->SetToolTip(shared::Tr("This agent is running: the new settings apply when it starts again."));
    // Measured again for the longer label; the button row takes its width.
    StyleModalButton(launchButton_);
    Layout();
}

void AgentConfigDialog::OnLaunch() {
    // Brings the status up to date before the button's state is read. That state has to be tested
    // here, because Return in the session field sends the event directly and a disabled button
    // does not stop it.
    UpdateModelStatus();
    if (launchButton_->IsEnabled() && Validate()) EndModal(wxID_OK);
}

bool AgentConfigDialog::Validate() {
    // A hidden session option holds nothing to check, and Result leaves its value out as well.
    if (!sessionOption_->IsShown()) return true;
    return sessionOption_->Validate(SelectedProvider());
}

bool AgentConfigDialog::DefaultModelChosen() const {
    // The switch keeps its tick while hidden, so the tick counts only when the switch is shown.
    return default_model_switch_->IsShown() && default_model_switch_->IsChecked();
}

bool AgentConfigDialog::DefaultModelOffered() const { return default_model_switch_->IsShown(); }

void AgentConfigDialog::UpdateDefaultSwitch() {
    // A default the store would refuse (local models, remote agents) is not
    // offered: saving it would roll back the whole configuration.
    Agent candidate = input_;
    // The question is put for the agent as it would be with the current choice; the fields not
    // edited here, such as the remote host, come from `input_`.
    candidate.provider = SelectedProvider();
    candidate.configured = true;
    const bool offered = agents::domain::EligibleAsDefault(candidate);
    if (default_model_switch_->IsShown() != offered) default_model_switch_->Show(offered);
}

// Starts from the agent passed in, so fields without a control keep their values. It changes
// nothing in the dialog and does not validate; OnLaunch has done that before the dialog ends with
// wxID_OK.
Agent AgentConfigDialog::Result() const {
    Agent result = input_;
    wxString purpose = purposeField_->GetValue();
    // Trim(true) cuts blanks at the right end and Trim(false) at the left, both on the local copy
    // and not in the field.
    result.subtitle = purpose.Trim(true).Trim(false).utf8_string();
    result.provider = SelectedProvider();
    result.model = models_[selectedCard_].utf8_string();
    // Switching to a provider without sessions clears the id the agent had.
    result.session_id = sessionOption_->IsShown() ? sessionOption_->Value().utf8_string() : std::string();
    if (result.provider == Provider::ollama) {
        // Ollama models run on this computer, so a remote host from the earlier configuration must
        // not remain.
        result.ssh_host.clear();
        result.local_inference.num_ctx = contextField_->Value();
        result.local_inference.temperature = temperatureField_->Value();
        result.local_inference.top_p = topPField_->Value();
        result.local_inference.top_k = topKField_->Value();
        result.local_inference.num_predict = outputLimitField_->Value();
        result.local_inference.seed = seedField_->Value();
        result.local_inference.think = thinkingBox_->IsChecked();
        result.system_prompt = systemPromptField_->GetValue().utf8_string();
        // The digest belongs to the chosen tag, so it is looked up among the known local models by
        // exact name.
        for (const auto& local : agents::model::LocalModels())
            if (local.tag == result.model) {
                result.local_model_digest = local.digest;
                break;
            }
    }
    return result;
}

// Gives the content its full height and the container's width. It runs at each resize of the
// container, and does nothing while the container, the panel or its sizer does not exist.
void AgentConfigDialog::FitScrollContainer() {
    if (!scroll_ || !scrollContent_ || !scrollContent_->GetSizer()) return;
    const int height = scrollContent_->GetSizer()->GetMinSize().y;
    scrollContent_->SetMinSize(wxSize(0, height));
    // The virtual width equals the visible one, so only vertical scrolling can arise.
    scroll_->SetVirtualSize(scroll_->GetClientSize().x, height);
    scroll_->Layout();
    scrollContent_->Layout();
}

// Brings the control that got the focus into view. The event is not skipped, so this takes the
// place of the toolkit's own scrolling to a focused child.
void AgentConfigDialog::OnChildFocus(wxChildFocusEvent& event) {
    wxWindow* focused = event.GetWindow();
    if (!focused || focused == scroll_) return;
    wxWindow* target = focused;
    // Walks up from the focused window; if it lies inside the session option, the whole option is
    // brought into view and not just its inner field.
    for (wxWindow* w = focused; w && w != scroll_; w = w->GetParent())
        if (w == sessionOption_) target = sessionOption_;
    // The text field inside a FormNumber is likewise widened to the complete control.
    if (target == focused && focused->GetParent() && dynamic_cast<FormNumber*>(focused->GetParent()))
        target = focused->GetParent();
    ScrollIntoView(target);
}

void AgentConfigDialog::ScrollIntoView(wxWindow* window) {
    // Converted through screen coordinates because the window may be nested several levels deep,
    // where its own position is relative to its direct parent.
    const wxPoint topLeft = scroll_->ScreenToClient(window->GetScreenPosition());
    const int y = topLeft.y, h = window->GetSize().y, c = scroll_->GetClientSize().y;
    int x0 = 0, units = 0;
    scroll_->GetViewStart(&x0, &units);
    // One scroll unit is 12 pixels, and adding 11 rounds up so that no edge stays cut off: 30
    // pixels above the top gives 41 / 12 = 3 units. The -1 leaves the horizontal position alone.
    if (y < 0) scroll_->Scroll(-1, std::max(0, units - (-y + 11) / 12));
    else if (y + h > c) scroll_->Scroll(-1, units + (y + h - c + 11) / 12);
}

}  // namespace ui
