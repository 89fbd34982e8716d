/*
 * Lets the user pick a provider and, if asked for, one of its models, and keeps one remembered
 * model per provider. selected_ indexes both kProviders and remembered_. While the model choice
 * exists, it holds the current provider's model, and remembered_ takes it over only when the
 * provider changes. Catalog updates refill the choice around the current selection. Settings are
 * read in the constructor and written only by Save.
 */
#include "ui/agent_config/quick_model_picker.h"

#include "shared/language.h"
#include "shared/settings_file.h"
#include "shared/theme.h"
#include "ui/agent_config/model_service_sources.h"
#include "ui/app_icons.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"

#include <wx/dcbuffer.h>
#include <wx/menu.h>
#include <wx/sizer.h>

namespace ui {
namespace {

using agents::domain::Provider;

// This id goes into the settings keys and values, while Label is for display only.
wxString Id(Provider provider) { return wxString::FromUTF8(agents::domain::ProviderId(provider)); }
wxString Label(Provider provider) { return wxString::FromUTF8(agents::domain::ProviderLabel(provider)); }

}  // namespace

QuickProviderButton::QuickProviderButton(wxWindow* parent) : ModernButton(parent, wxString(), Style::Secondary, -1) {
    SetMinSize(wxSize(44, 44));
    SetMaxSize(wxSize(44, 44));
    SetCornerRadius(4);
    // The base bound its painter with itself as the handler: only the same
    // method on the same base pointer unbinds it.
    Unbind(wxEVT_PAINT, &QuickProviderButton::OnPaint, static_cast<ModernButton*>(this));
    Bind(wxEVT_PAINT, &QuickProviderButton::PaintIcon, this);
    Refresh();
}

wxSize QuickProviderButton::DoGetBestClientSize() const { return wxSize(44, 44); }

void QuickProviderButton::SetProvider(Provider provider) {
    provider_ = provider;
    SetToolTip(shared::Tr("Quick idea provider") + ": " + Label(provider) + " \u00b7 " + shared::Tr("Choose provider"));
    Refresh();
}

// Paints the parent's background first, as the rounded corners leave part of the rectangle
// uncovered. The clipping is removed before the icon so that none left on the dc can cut it. An
// icon 20 wide starts at (44 - 20) / 2 = 12.
void QuickProviderButton::PaintIcon(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxRect client(GetClientSize());
    PaintParentBackground(dc, client);
    Render(dc, client, true, false, 1.0f);
    dc.DestroyClippingRegion();
    wxBitmap icon = LoadProviderIcon(provider_, shared::currentTheme.text, 12).GetBitmapFor(this);
    if (icon.IsOk()) {
        const int w = static_cast<int>(icon.GetLogicalWidth()), h = static_cast<int>(icon.GetLogicalHeight());
        dc.DrawBitmap(icon, (client.width - w) / 2, (client.height - h) / 2, true);
    }
}

// The order is that of the menu and of remembered_. Settings store ids, not positions, so
// reordering keeps saved choices valid; the number of entries must match kProviderCount.
const Provider QuickModelPicker::kProviders[kProviderCount] = {Provider::openai,   Provider::anthropic,
                                                               Provider::copilot,  Provider::opencode,
                                                               Provider::meta,     Provider::pi};

QuickModelPicker::QuickModelPicker(wxWindow* parent, const wxString& settings_path, bool with_model_choice)
    : QuickModelPicker(parent, settings_path, with_model_choice,
                       std::make_unique<CatalogServiceSource>(agents::application::ModelCatalogService::Options{})) {}

// The catalog may be null only without a model choice, since the list is then neither read nor
// refreshed. An empty settings path selects the shared default file.
QuickModelPicker::QuickModelPicker(wxWindow* parent, const wxString& settings_path, bool with_model_choice,
                                   std::unique_ptr<ModelCatalogSource> catalog)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL),
      settingsPath_(settings_path.empty() ? shared::FontSettingsPath() : settings_path),
      catalog_(std::move(catalog)) {
    const shared::Theme& theme = shared::currentTheme;
    SetBackgroundColour(theme.windowBackground);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    button_ = new QuickProviderButton(this);
    button_->SetName("quick-thought-provider");
    if (with_model_choice) {
        choice_ = new FormChoice(this, wxID_ANY);
        choice_->SetName("quick-thought-model");
        choice_->SetBackgroundColour(theme.windowBackground);
        choice_->SetForegroundColour(theme.text);
        StyleInputs(choice_);
    }

    {
        auto config = shared::OpenSettings(settingsPath_);
        const wxString provider = config->Read("QuickThought/Provider", "openai");
        // A stored provider that matches none of the six leaves the first one selected.
        selected_ = 0;
        for (int i = 0; i < kProviderCount; ++i)
            if (Id(kProviders[i]) == provider) selected_ = i;
        for (int i = 0; i < kProviderCount; ++i) {
            // The general model key serves only the selected provider, and only if that has no key
            // of its own. With provider anthropic, model "m" and no key per provider, anthropic
            // starts with "m" and the others start empty.
            const wxString fallback = i == selected_ ? config->Read("QuickThought/Model", wxString()) : wxString();
            remembered_[i] = config->Read("QuickThought/Models/" + Id(kProviders[i]), fallback);
        }
    }

    // Shows the saved model at once, before the catalog has answered.
    FillModels(remembered_[selected_]);
    button_->SetProvider(kProviders[selected_]);
    button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowProviderMenu(); });
    if (choice_) {
        // Set before Refresh so that no change is missed. SelectedModel returns its own string,
        // which stays valid while FillModels clears the choice it came from.
        catalog_->SetOnChanged([this] { FillModels(SelectedModel()); });
        catalog_->Refresh(kProviders[selected_]);
    }

    sizer->Add(button_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    if (choice_) sizer->Add(choice_, 1, wxALIGN_CENTER_VERTICAL);
    SetSizer(sizer);
}

// The callback captures this picker and must be gone before its members are destroyed.
QuickModelPicker::~QuickModelPicker() {
    if (catalog_) catalog_->SetOnChanged({});
}

// Rebuilds the list with the provider default at position 0, which stands for an empty model.
void QuickModelPicker::FillModels(const wxString& selected) {
    if (!choice_) return;
    choice_->Clear();
    choice_->Append(shared::Tr("Provider default"));
    for (const auto& entry : catalog_->Choices(kProviders[selected_])) choice_->Append(wxString::FromUTF8(entry.id));
    if (selected.empty()) {
        choice_->SetSelection(0);
        return;
    }
    // Ignores case: if the catalog lists "Model-A", a saved "model-a" selects that entry and takes
    // its spelling. A model not listed, perhaps because the list is still loading, is appended, so
    // the second search finds it and the user's choice is kept.
    auto find = [&] {
        for (unsigned int i = 0; i < choice_->GetCount(); ++i)
            if (choice_->GetString(i).IsSameAs(selected, false)) return static_cast<int>(i);
        return -1;
    };
    if (find() < 0) choice_->Append(selected);
    choice_->SetSelection(find());
}

// Without a choice control the remembered model is the answer. The translated default label maps
// back to an empty string, so it must be the same text that FillModels appends.
wxString QuickModelPicker::SelectedModel() const {
    wxString text = choice_ ? choice_->GetStringSelection() : remembered_[selected_];
    text.Trim(true).Trim(false);
    if (text == shared::Tr("Provider default")) return wxString();
    return text;
}

// PopupMenu returns only after the menu closes, so the menu can live on the stack. Each handler
// copies its index i, and the position is relative to this panel, just below the button.
void QuickModelPicker::ShowProviderMenu() {
    wxMenu menu;
    for (int i = 0; i < kProviderCount; ++i) {
        auto* item = new wxMenuItem(&menu, wxID_ANY, Label(kProviders[i]));
        wxBitmapBundle icon = LoadProviderIcon(kProviders[i], shared::currentTheme.text, 12);
        if (icon.IsOk()) item->SetBitmap(icon.GetBitmapFor(this));
        menu.Append(item);
        menu.Bind(wxEVT_MENU, [this, i](wxCommandEvent&) { SelectProvider(static_cast<size_t>(i)); }, item->GetId());
    }
    PopupMenu(&menu, button_->GetPosition() + wxPoint(0, button_->GetClientSize().y));
}

// The old provider's model must be stored before selected_ moves, or it would end up under the new
// provider. Going from openai with model "a" to another provider and back shows "a" again. An
// index out of range or already selected does nothing.
void QuickModelPicker::SelectProvider(size_t index) {
    if (index >= static_cast<size_t>(kProviderCount) || static_cast<int>(index) == selected_) return;
    remembered_[selected_] = SelectedModel();
    selected_ = static_cast<int>(index);
    button_->SetProvider(kProviders[selected_]);
    FillModels(remembered_[selected_]);
    if (choice_) catalog_->Refresh(kProviders[selected_]);
}

// Takes the current model from SelectedModel, because remembered_ may be out of date for the
// selected provider. Empty models are written too: an existing empty key reads back as the default
// instead of falling back to the general key. Stops at the first failed write.
bool QuickModelPicker::Save() {
    if (!shared::PrepareSettingsFolder(settingsPath_)) return false;
    auto config = shared::OpenSettings(settingsPath_);
    for (int i = 0; i < kProviderCount; ++i) {
        const wxString value = i == selected_ ? SelectedModel() : remembered_[i];
        if (!config->Write("QuickThought/Models/" + Id(kProviders[i]), value)) return false;
    }
    if (!config->Write("QuickThought/Provider", Id(kProviders[selected_]))) return false;
    if (!config->Write("QuickThought/Model", SelectedModel())) return false;
    return shared::FlushSettings(*config);
}

}  // namespace ui
