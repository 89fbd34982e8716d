/*
 * Lets the user choose a provider and one of its models, with a status line and a refresh button.
 * Populate() rebuilds the model list from the catalog, both when the provider changes and when the
 * catalog reports a change, and keeps the preferred model selected. model_ids_ runs parallel to
 * the rows of the model choice, and remembered_ holds one model for each provider row, so
 * switching back restores the earlier choice. Catalog and selection changes end in UpdateStatus()
 * and on_changed.
 */
#include "ui/new_agent/agent_model_picker.h"

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/agent_config/model_service_sources.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modal_text_entry_dialog.h"
#include "ui/modern_button.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace ui {
namespace {

using agents::domain::Provider;
using agents::model::ModelChoice;

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text); }

// An exact, case-sensitive match on the UTF-8 id; an empty list gives false.
bool Listed(const std::vector<ModelChoice>& choices, const wxString& id) {
    const std::string wanted = id.utf8_string();
    return std::any_of(choices.begin(), choices.end(), [&](const ModelChoice& c) { return c.id == wanted; });
}

}  // namespace

// This order is the row order of the provider choice, and index_ and remembered_ count by it. An
// entry added here needs kProviderRows raised too.
const std::array<Provider, AgentModelPicker::kProviderRows>& AgentModelPicker::Providers() {
    static const std::array<Provider, kProviderRows> providers{Provider::openai,  Provider::anthropic,
                                                               Provider::opencode, Provider::minimax,
                                                               Provider::copilot, Provider::meta,
                                                               Provider::pi};
    return providers;
}

AgentModelPicker::AgentModelPicker(wxWindow* parent, const agents::domain::AgentDefaults& defaults,
                                   agents::application::ModelCatalogService::Options options)
    : AgentModelPicker(parent, defaults, std::make_unique<CatalogServiceSource>(std::move(options))) {}

AgentModelPicker::AgentModelPicker(wxWindow* parent, const agents::domain::AgentDefaults& defaults,
                                   std::unique_ptr<ModelCatalogSource> catalog)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      catalog_(std::move(catalog)) {
    Build(defaults);
}

AgentModelPicker::~AgentModelPicker() {
    // No catalog change may reach a picker being destroyed.
    catalog_->SetOnChanged(nullptr);
    on_changed = nullptr;
}

void AgentModelPicker::Build(const agents::domain::AgentDefaults& defaults) {
    const shared::Theme& theme = shared::currentTheme;
    SetBackgroundColour(theme.windowBackground);
    SetForegroundColour(theme.text);

    // Stores the new control in the member passed by reference. The minimum width of 0 lets the
    // sizer divide the space 1 to 2, whatever the length of the entries.
    auto column = [this](const char* label, FormChoice*& choice, const char* name) {
        auto* box = new wxBoxSizer(wxVERTICAL);
        box->Add(new wxStaticText(this, wxID_ANY, shared::Tr(label)), 0, wxBOTTOM, 6);
        choice = new FormChoice(this, wxID_ANY);
        choice->SetName(name);
        choice->SetMinSize(wxSize(0, 38));
        box->Add(choice, 0, wxEXPAND);
        return box;
    };
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    columns->Add(column("Provider", provider_choice_, "new-agent-provider"), 1);
    columns->AddSpacer(10);
    columns->Add(column("Model", model_choice_, "new-agent-model"), 2);

    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    // Wrapped, not ellipsized: the longer (Spanish) hints lost their end.
    status_ =
        new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, "new-agent-model-status");
    // With no minimum width, a long message cannot force the dialog wider.
    status_->SetMinSize(wxSize(0, -1));
    status_->SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    status_->SetForegroundColour(theme.dimText);
    statusRow->Add(status_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    refresh_ = new ModernButton(this, shared::Tr("Refresh models"), ModernButton::Style::Subtle, wxID_ANY);
    refresh_->SetName("new-agent-refresh-models");
    refresh_->SetCompact(true);
    statusRow->Add(refresh_, 0, wxALIGN_CENTER_VERTICAL);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(columns, 0, wxEXPAND);
    sizer->Add(statusRow, 0, wxEXPAND | wxTOP, 6);
    SetSizer(sizer);

    for (Provider p : Providers()) provider_choice_->Append(Utf8(agents::domain::ProviderLabel(p)));
    if (defaults.valid) {
        const auto& providers = Providers();
        const auto found = std::find(providers.begin(), providers.end(), defaults.provider);
        if (found != providers.end()) index_ = static_cast<int>(found - providers.begin());
        remembered_[index_] = Utf8(defaults.model);
    }
    provider_choice_->SetSelection(index_);

    provider_choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { SelectProvider(e.GetInt()); });
    model_choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnModelChosen(); });
    refresh_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { catalog_->Refresh(CurrentProvider()); });
    // The callback holds `this`, so the destructor has to clear it. Passing the current model
    // keeps the selection when a new list arrives.
    catalog_->SetOnChanged([this] { Populate(CurrentModel()); });

    // Shows what the catalog already has; the refresh then updates it through the callback above.
    Populate(remembered_[index_]);
    RefreshUnlessFresh();
    StyleInputs(this);
}

Provider AgentModelPicker::CurrentProvider() const { return Providers()[index_]; }

// The "Provider default" row counts as a selection even though its id may be empty.
bool AgentModelPicker::HasModelSelection() const {
    const int selection = model_choice_->GetSelection();
    return selection >= 0 && static_cast<size_t>(selection) < model_ids_.size();
}

// An empty result can mean the provider's default or no choice at all; HasModelSelection() tells
// them apart.
wxString AgentModelPicker::CurrentModel() const {
    if (HasModelSelection()) return model_ids_[model_choice_->GetSelection()];
    return remembered_[index_];
}

void AgentModelPicker::Populate(const wxString& preferredId) {
    const Provider p = CurrentProvider();
    const std::vector<ModelChoice>& choices = catalog_->Choices(p);
    wxString preferred = preferredId;

    // An id saved without the provider's prefix is matched to its full form: for provider id "p"
    // and saved "m", "p/m" is used if the catalog lists it.
    if ((p == Provider::opencode || p == Provider::minimax) && !preferred.empty()) {
        const wxString prefixed = Utf8(agents::domain::ProviderId(p)) + "/" + preferred;
        if (Listed(choices, prefixed)) preferred = prefixed;
    }

    // Rows and ids are cleared and appended in pairs; a row without its id would shift every later
    // selection.
    model_choice_->Clear();
    model_ids_.clear();
    wxString defaultId;
    // The catalog's own "default" entry is merged into the "Provider default" row, and the loop
    // below skips it. In other cases that row has an empty id.
    if (p == Provider::anthropic && Listed(choices, "default")) defaultId = "default";
    // Minimax gets no default row, so with nothing remembered no row is selected and Validate()
    // refuses.
    if (p != Provider::minimax) {
        model_choice_->Append(shared::Tr("Provider default"));
        model_ids_.Add(defaultId);
        if (preferred.empty()) preferred = defaultId;
    }
    for (const ModelChoice& choice : choices) {
        const wxString id = Utf8(choice.id);
        if (id.empty() || id == defaultId) continue;
        const wxString label = Utf8(choice.label);
        // Label "Big" with id "big-1" is shown as both, joined by a dot; a missing or identical
        // label shows the id alone.
        model_choice_->Append(!label.empty() && label != id ? label + " \u00b7 " + id : id);
        model_ids_.Add(id);
    }
    // A saved model the catalog does not list gets its own row, so it is not silently replaced.
    // UpdateStatus() then reports it.
    if (!preferred.empty() && model_ids_.Index(preferred, true) == wxNOT_FOUND) {
        model_choice_->Append(preferred);
        model_ids_.Add(preferred);
    }
    // An id that is not found gives -1, which leaves nothing selected.
    model_choice_->SetSelection(model_ids_.Index(preferred, true));

    // Set before UpdateStatus(), because CurrentModel() falls back to it when no row is selected.
    remembered_[index_] = preferred;
    UpdateStatus();
    Layout();
    if (on_changed) on_changed();
}

void AgentModelPicker::UpdateStatus() {
    const Provider p = CurrentProvider();
    const int status = catalog_->GetStatus(p);
    const wxString current = CurrentModel();
    const bool notListed = !current.empty() && !Listed(catalog_->Choices(p), current);

    wxString message;
    // The first match wins: loading hides every other hint, and an unlisted model is reported
    // before a cached or unavailable catalog. An empty id never counts as unlisted.
    if (status == kCatalogLoading) message = shared::Tr("Loading agent models\u2026");
    else if (notListed) message = shared::Tr("Saved model is not listed. Refresh to check availability.");
    else if (!HasModelSelection()) message = shared::Tr("Choose a model to continue.");
    else if (status == kCatalogCached) message = shared::Tr("Using the last model list from this agent. Refresh to retry.");
    else if (status == kCatalogUnavailable) message = shared::Tr("Open the agent and connect your provider, then refresh.");
    else message = shared::Tr("Select Provider default to use the provider\u2019s own model.");

    ShowStatus(message);
    model_choice_->SetToolTip(current.empty() ? shared::Tr("Provider default") : current);
    refresh_->Enable(status != kCatalogLoading);
}

void AgentModelPicker::SelectProvider(int row) {
    if (row < 0 || row >= kProviderRows || row == index_) return;
    // Must come before index_ changes, since CurrentModel() reads the old provider's row.
    remembered_[index_] = CurrentModel();
    index_ = row;
    provider_choice_->SetSelection(row);
    Populate(remembered_[row]);
    RefreshUnlessFresh();
}

void AgentModelPicker::OnModelChosen() {
    remembered_[index_] = CurrentModel();
    UpdateStatus();
    if (on_changed) on_changed();
}

// Any status but ready, a cached list included, asks the catalog again.
void AgentModelPicker::RefreshUnlessFresh() {
    if (catalog_->GetStatus(CurrentProvider()) != kCatalogReady) catalog_->Refresh(CurrentProvider());
}

bool AgentModelPicker::Validate() {
    if (HasModelSelection()) return true;
    ShowStatus(shared::Tr("Choose a model to continue."));
    model_choice_->SetFocus();
    return false;
}

void AgentModelPicker::SetContentWidth(int px) {
    content_width_ = px;
    // The tooltip holds the message without the line breaks that Wrap() puts into the label, so it
    // can be wrapped afresh.
    ShowStatus(status_->GetToolTipText());
}

void AgentModelPicker::ShowStatus(const wxString& message) {
    status_->SetLabel(message);
    status_->SetToolTip(message);
    // With a width of 400 and a 120 px button, the text wraps at 400 - 120 - 10 = 270, and never
    // below 80. Until a width is set, it is not wrapped.
    if (content_width_ > 0) status_->Wrap(std::max(content_width_ - refresh_->GetBestSize().x - 10, 80));
    // A hint that takes another line makes room for itself in the dialog.
    InvalidateBestSize();
    if (auto* entry = dynamic_cast<ModalTextEntryDialog*>(wxGetTopLevelParent(this))) entry->GrowToContent();
}

}  // namespace ui
