#pragma once

#include "agents/application/model_catalog_service.h"
#include "agents/domain/agent.h"
#include "agents/domain/provider.h"

#include <wx/arrstr.h>
#include <wx/panel.h>

#include <array>
#include <functional>
#include <memory>

class wxStaticText;

namespace ui {

class FormChoice;
class ModelCatalogSource;
class ModernButton;

// Chooses the provider and the model of a new agent. Lists come from the
// picker's own model catalog; the model chosen for each provider is
// remembered while the picker lives, so switching back restores it.
class AgentModelPicker : public wxPanel {
public:
    static constexpr int kProviderRows = 7;
    // The providers offered, in display order.
    static const std::array<agents::domain::Provider, kProviderRows>& Providers();

    AgentModelPicker(wxWindow* parent, const agents::domain::AgentDefaults& defaults,
                     agents::application::ModelCatalogService::Options options);
    // The same over any model catalog (tests, previews).
    AgentModelPicker(wxWindow* parent, const agents::domain::AgentDefaults& defaults,
                     std::unique_ptr<ModelCatalogSource> catalog);
    ~AgentModelPicker() override;

    // Whether a model is selected; otherwise says so and focuses the list.
    bool Validate() override;

    // Rebuilds the model list of the current provider and selects `preferred`.
    void Populate(const wxString& preferred);
    // Status line, model tooltip and refresh button from the catalog's state.
    void UpdateStatus();
    // Switches to a row of Providers(); out-of-range and current rows are ignored.
    void SelectProvider(int row);

    agents::domain::Provider CurrentProvider() const;
    wxString CurrentModel() const;
    int ProviderRow() const { return index_; }
    bool HasModelSelection() const;

    FormChoice* ProviderControl() const { return provider_choice_; }
    FormChoice* ModelControl() const { return model_choice_; }
    const wxArrayString& ModelIds() const { return model_ids_; }
    wxStaticText* Status() const { return status_; }
    // The width the picker is laid out in; its status line wraps to fit
    // beside the refresh button.
    void SetContentWidth(int px);
    ModernButton* RefreshButton() const { return refresh_; }
    ModelCatalogSource& Catalog() const { return *catalog_; }

    // Called after every repopulation and every model choice by the user.
    std::function<void()> on_changed;

private:
    void ShowStatus(const wxString& message);
    void Build(const agents::domain::AgentDefaults& defaults);
    void OnModelChosen();
    void RefreshUnlessFresh();

    std::unique_ptr<ModelCatalogSource> catalog_;
    std::array<wxString, kProviderRows> remembered_;
    int index_ = 0;
    FormChoice* provider_choice_ = nullptr;
    FormChoice* model_choice_ = nullptr;
    wxArrayString model_ids_;
    wxStaticText* status_ = nullptr;
    int content_width_ = 0;
    ModernButton* refresh_ = nullptr;
};

}  // namespace ui
