// The model half of the agent configuration dialog: the list of model cards
// for the selected provider, its search, selection keys and the status line.

#include "agents/domain/provider.h"
#include "shared/language.h"
#include "ui/agent_config/agent_config_dialog.h"
#include "ui/agent_config/choice_card.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace ui {
namespace {

using agents::domain::Provider;
using agents::model::ModelChoice;

// Turns the catalog's choices for the selected provider into cards and keeps the selection, the
// status line and the buttons in step with them. PopulateModels adjusts the saved id, adds a
// default entry where one is needed, applies the search and rebuilds the cards if the outcome
// differs from what is shown. Clicks and keys on a card lead to SelectModel by position, so
// modelCards_, shownIds_ and shownChoices_ must keep the same order and length. The choice itself
// is kept per provider card in models_, and both methods call UpdateModelStatus to refresh what
// depends on it.
wxString Utf8(const std::string& text) { return wxString::FromUTF8(text); }

// True when at least one modifier is held, so that key combinations are passed on and don't move
// the selection.
bool HasModifiers(const wxKeyEvent& event) {
    return (event.GetModifiers() &
            (wxMOD_CMD | wxMOD_CONTROL | wxMOD_RAW_CONTROL | wxMOD_SHIFT | wxMOD_ALT | wxMOD_META)) != 0;
}

// The tool that lists a provider's models, as the status line names it.
wxString ToolLabel(Provider provider) {
    switch (provider) {
        case Provider::openai: return "Codex";
        case Provider::anthropic: return "Claude Code";
        case Provider::copilot: return "Copilot CLI";
        // The middle dot is not ASCII, so the bytes are decoded explicitly as UTF-8 and don't
        // depend on the current locale.
        case Provider::ollama: return wxString::FromUTF8("Ollama \u00b7 on this computer");
        case Provider::meta: return "Muse Code";
        case Provider::pi: return "Pi coding agent";
        default: return "OpenCode";
    }
}

// Providers whose tool takes its model ids without a provider part.
bool TakesBareIds(Provider p) {
    return p == Provider::openai || p == Provider::anthropic || p == Provider::copilot || p == Provider::meta ||
           p == Provider::pi;
}

// The empty id is what marks this entry: an empty string in models_ means that the provider's
// default is chosen.
ModelChoice DefaultEntry() {
    return ModelChoice{std::string(), shared::Tr("Provider default").utf8_string(),
                       shared::Tr("Use the agent\u2019s configured model").utf8_string()};
}

bool HasId(const std::vector<ModelChoice>& entries, const std::string& id) {
    return std::any_of(entries.begin(), entries.end(), [&](const ModelChoice& c) { return c.id == id; });
}

}  // namespace

// Tells whether DefaultEntry has to be added to the catalog's list. It is not when the list
// already has an entry with an empty id or, for Anthropic, one called "default". Ollama is not
// among the providers below, so a local agent needs a named model. PopulateModels and the count in
// UpdateModelStatus both ask here, which keeps the cards and the shown total in agreement.
bool AgentConfigDialog::AddsDefaultEntry(Provider p, const std::vector<ModelChoice>& entries) const {
    if (HasId(entries, "")) return false;
    if (p == Provider::anthropic && HasId(entries, "default")) return false;
    return p == Provider::openai || p == Provider::anthropic || p == Provider::opencode || p == Provider::copilot ||
           p == Provider::meta || p == Provider::pi;
}

void AgentConfigDialog::PopulateModels(bool animate) {
    const Provider p = SelectedProvider();
    // A copy, since the default entry and the search filter change the list below and the
    // catalog's own must stay whole.
    std::vector<ModelChoice> entries = catalog_->Choices(p);
    // A reference, so the adjustments to the id below are stored for this provider card and last
    // beyond this call.
    wxString& model = models_[selectedCard_];

    if (!model.empty() && !TakesBareIds(p)) {
        // A saved id may lack its provider part. If ProviderId gives "x" and the saved id is "m",
        // it becomes "x/m", but only when the catalog lists that. An id that is already complete
        // would give "x/x/m", which is normally not listed, and so stays as it is.
        const std::string candidate = agents::domain::ProviderId(p) + "/" + model.utf8_string();
        if (HasId(entries, candidate)) model = Utf8(candidate);
    }
    if (p == Provider::anthropic && (HasId(entries, "") || HasId(entries, "default"))) {
        if (model.empty()) model = "default";
    } else if (AddsDefaultEntry(p, entries)) {
        // Goes first, and its empty id matches an empty model, so an agent without a saved model
        // counts as listed and can be launched.
        entries.insert(entries.begin(), DefaultEntry());
    }
    const std::string selectedId = model.utf8_string();
    // Must be worked out before the search filter: a model hidden by the search is still listed,
    // and Launch stays available for it.
    modelListed_ = HasId(entries, selectedId);

    wxString query = searchField_->GetValue();
    // Trims both ends and ignores case. The query is looked up as one piece of text, so two words
    // match only when they stand next to each other in that order.
    query = query.Trim(true).Trim(false).Lower();
    if (!query.empty()) {
        std::vector<ModelChoice> kept;
        for (const ModelChoice& c : entries) {
            const wxString haystack = Utf8(c.id + " " + c.label + " " + c.description).Lower();
            if (haystack.Contains(query)) kept.push_back(c);
        }
        entries = std::move(kept);
    }

    // With the same provider and the same entries the cards stay, which keeps keyboard focus and
    // scroll position while typing a search that changes nothing. populatedCard_ starts at -1, so
    // the first call always builds.
    if (populatedCard_ == selectedCard_ && entries == shownChoices_) {
        UpdateModelStatus();
        return;
    }
    shownChoices_ = entries;
    populatedCard_ = selectedCard_;
    wxWindow* focus = wxWindow::FindFocus();
    // Has to be noted before the cards are destroyed, since the focus is lost with them.
    const bool focusOnCard = std::find(modelCards_.begin(), modelCards_.end(), focus) != modelCards_.end();

    modelList_->Freeze();
    for (ChoiceCard* card : modelCards_) {
        modelGrid_->Detach(card);
        card->Destroy();
    }
    modelCards_.clear();
    shownIds_.clear();
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const ModelChoice& entry = entries[k];
        const wxString label = Utf8(entry.label);
        auto* card = new ChoiceCard(modelList_, label, Utf8(entry.description), wxNullBitmap);
        card->SetMinSize(wxSize(0, 78));
        card->SetName("model-" + (label.empty() ? wxString("default") : label));
        wxString tip = label + "\n" + Utf8(entry.description);
        if (!entry.id.empty()) tip += "\n" + Utf8(entry.id);
        card->SetToolTip(tip);
        card->Select(entry.id == selectedId, false);
        // Captured by value as the index into the filtered list. It stays right for the card's
        // lifetime, because a rebuild destroys the cards together with their handlers.
        const int position = static_cast<int>(k);
        card->Bind(wxEVT_BUTTON, [this, position](wxCommandEvent&) { SelectModel(position); });
        card->Bind(wxEVT_KEY_DOWN, [this, position](wxKeyEvent& e) { OnModelKey(e, position); });
        modelCards_.push_back(card);
        shownIds_.push_back(Utf8(entry.id));
        modelGrid_->Add(card, 0, wxEXPAND);
        if (animate) card->Reveal(position);
    }
    // The scrollable area has to be measured again after the cards have changed; the list then
    // starts at its top.
    modelList_->FitInside();
    modelList_->Scroll(0, 0);
    modelList_->Thaw();

    // Gives the focus back if a card had it: to the selected model's card, or to the provider's
    // card when the search hides that model, or to the first provider card when the provider's own
    // is not visible.
    if (focusOnCard) {
        auto found = std::find(shownIds_.begin(), shownIds_.end(), model);
        if (found != shownIds_.end()) modelCards_[found - shownIds_.begin()]->SetFocus();
        else if (providerCards_[selectedCard_]->IsShown()) providerCards_[selectedCard_]->SetFocus();
        else providerCards_[0]->SetFocus();
    }
    UpdateModelStatus();
    scroll_->Layout();
    FitScrollContainer();
    Layout();
}

// The index counts the cards now shown, not the full catalog; one out of range is ignored. A shown
// card comes from the current list, so modelListed_ can be set without another lookup.
void AgentConfigDialog::SelectModel(int index) {
    if (index < 0 || index >= static_cast<int>(shownIds_.size())) return;
    models_[selectedCard_] = shownIds_[index];
    modelListed_ = true;
    for (std::size_t k = 0; k < modelCards_.size(); ++k) modelCards_[k]->Select(static_cast<int>(k) == index, true);

    int ux = 0, u = 0;
    modelList_->GetScrollPixelsPerUnit(&ux, &u);
    // The unit is 0 when the list doesn't scroll vertically; the test also guards the divisions
    // below.
    if (u > 0) {
        ChoiceCard* card = modelCards_[index];
        int vx = 0, vy = 0;
        modelList_->GetViewStart(&vx, &vy);
        const int t = vy * u;
        const int y = card->GetPosition().y + t;  // unscrolled
        const int h = card->GetSize().y;
        const int c = modelList_->GetClientSize().y;
        // Scrolls just far enough to show the whole card. Upwards the unit is rounded down, so the
        // card's top isn't cut; downwards it is rounded up, so its bottom isn't. With 12 px units,
        // a view 168 px high and a card at y = 180 that is 78 px high, 90 px are needed: (90 + 11)
        // / 12 = 8 units, or 96 px.
        if (t > y) modelList_->Scroll(-1, y / u);
        else if (y + h > t + c) modelList_->Scroll(-1, (y + h - c - 1 + u) / u);
    }
    UpdateModelStatus();
}

void AgentConfigDialog::OnModelKey(wxKeyEvent& event, int k) {
    const int n = static_cast<int>(modelCards_.size());
    if (n == 0 || HasModifiers(event)) {
        event.Skip();
        return;
    }
    int target;
    switch (event.GetKeyCode()) {
        // Adding n keeps the value from going negative: with five cards, Left on the first gives
        // (0 + 5 - 1) % 5 = 4, the last.
        case WXK_LEFT: target = (k + n - 1) % n; break;
        case WXK_RIGHT: target = (k + n + 1) % n; break;
        // Up and Down move by two places and wrap by index, not by column: with five cards, Up
        // from index 1 gives 4 and Down from 4 gives 1.
        case WXK_UP: target = ((k + n - 2) % n + n) % n; break;
        case WXK_DOWN: target = (k + n + 2) % n; break;
        case WXK_HOME: target = 0; break;
        case WXK_END: target = n - 1; break;
        default: event.Skip(); return;
    }
    // The selection follows the focus, so moving with the keys already chooses the model.
    SelectModel(target);
    modelCards_[target]->SetFocus();
}

// While the catalog is loading the present cards stay and just the status changes; once loading
// has ended the list is compared and, if it differs, rebuilt.
void AgentConfigDialog::OnModelsChanged() {
    if (catalog_->GetStatus(SelectedProvider()) == kCatalogLoading) UpdateModelStatus();
    else PopulateModels(true);
}

void AgentConfigDialog::UpdateModelStatus() {
    if (!launchButton_) return;  // still being built
    const Provider p = SelectedProvider();
    const int s = catalog_->GetStatus(p);
    const wxString& model = models_[selectedCard_];
    // Looks at the filtered ids, while modelListed_ refers to the whole list. Listed but not shown
    // therefore means hidden by the search.
    const bool shown = std::find(shownIds_.begin(), shownIds_.end(), model) != shownIds_.end();
    const wxString hidden = shared::Tr("The selected model is hidden by the current search. Clear search to view it.");

    wxString text;
    // The order sets the priority. Loading comes before "not listed", because the missing model
    // may still arrive, and the provider-specific hints come before the general one for the same
    // status.
    if (!model.empty() && modelListed_ && !shown) text = hidden;
    else if (s == kCatalogLoading) text = shared::Tr("Loading agent models\u2026");
    else if (!modelListed_ && !model.empty()) text = shared::Tr("Saved model is not listed. Choose an available model.");
    else if (p == Provider::copilot && s == kCatalogUnavailable)
        text = shared::Tr("Open Copilot and sign in with /login, then refresh.");
    else if (s == kCatalogUnavailable && p == Provider::openai)
        text = shared::Tr("Open Codex once, then refresh to see its models.");
    else if (s == kCatalogUnavailable) text = shared::Tr("Open the agent and connect your provider, then refresh.");
    else if (p == Provider::meta && s == kCatalogCached)
        text = shared::Tr("Muse Code models. Sign in with muse, then refresh to check available models.");
    else if (s == kCatalogCached) text = shared::Tr("Using the last model list from this agent. Refresh to retry.");
    else if (modelCards_.empty()) text = shared::Tr("Connect this provider in OpenCode, then refresh.");
    else if (!modelListed_) text = shared::Tr("Choose a model to continue.");
    else text = wxString::Format(shared::Tr("Models available in %s"), ToolLabel(p));

    wxString query = searchField_->GetValue();
    if (!query.Trim(true).Trim(false).empty()) {
        const auto& entries = catalog_->Choices(p);
        // The total before the search, including the added default entry: 12 catalog entries plus
        // the default make 13, and three matches read "Showing 3 of 13 models".
        const int n = static_cast<int>(entries.size()) + (AddsDefaultEntry(p, entries) ? 1 : 0);
        if (modelCards_.empty()) {
            text = n == 1 ? shared::Tr("No matching models \u00b7 1 available")
                          : wxString::Format(shared::Tr("No matching models \u00b7 %d available"), n);
            // The text was replaced just above, so the note that the selected model is hidden has
            // to be added again.
            if (!model.empty() && modelListed_) text += " \u00b7 " + hidden;
        } else {
            text +=
                " \u00b7 " + wxString::Format(shared::Tr(n == 1 ? "Showing %d of %d model" : "Showing %d of %d models"),
                                              static_cast<int>(modelCards_.size()), n);
        }
    }
    statusLine_->SetLabel(text);
    statusLine_->SetToolTip(text);

    refreshButton_->Enable(s != kCatalogLoading);
    // Must come before UpdateLocalModelStatus, which sets this button and the refresh button anew
    // for a local model.
    launchButton_->Enable(modelListed_);
    modelList_->SetMinSize(wxSize(-1, kModelListMinHeight));
    localPanel_->Show(p == Provider::ollama);
    UpdateDefaultSwitch();
    if (p == Provider::ollama) UpdateLocalModelStatus();
    scroll_->Layout();
    FitScrollContainer();
    Layout();
}

}  // namespace ui
