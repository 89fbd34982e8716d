#pragma once

#include "agents/domain/provider.h"
#include "ui/agent_config/model_services.h"
#include "ui/modern_button.h"

#include <wx/panel.h>

#include <array>
#include <memory>

namespace ui {

class FormChoice;

// A square button that shows only a provider's icon.
class QuickProviderButton : public ModernButton {
public:
    explicit QuickProviderButton(wxWindow* parent);

    void SetProvider(agents::domain::Provider provider);
    agents::domain::Provider GetProvider() const { return provider_; }

protected:
    wxSize DoGetBestClientSize() const override;

private:
    void PaintIcon(wxPaintEvent& event);

    agents::domain::Provider provider_ = agents::domain::Provider::openai;
};

// The remembered provider and model of quick ideas (settings group
// QuickThought): a provider button with a menu of six providers, optionally
// followed by a choice of that provider's models.
class QuickModelPicker : public wxPanel {
public:
    static constexpr int kProviderCount = 6;
    static const agents::domain::Provider kProviders[kProviderCount];

    QuickModelPicker(wxWindow* parent, const wxString& settings_path, bool with_model_choice);
    // The same over another model source.
    QuickModelPicker(wxWindow* parent, const wxString& settings_path, bool with_model_choice,
                     std::unique_ptr<ModelCatalogSource> catalog);
    ~QuickModelPicker() override;

    // The chosen model, trimmed; empty for the provider's own default.
    wxString SelectedModel() const;
    agents::domain::Provider SelectedProvider() const { return kProviders[selected_]; }
    // Writes the choice to the settings file; false when that failed.
    bool Save();

    void SelectProvider(size_t index);
    void ShowProviderMenu();

    QuickProviderButton* ProviderButton() const { return button_; }
    FormChoice* ModelChoice() const { return choice_; }
    const wxString& RememberedModel(size_t index) const { return remembered_[index]; }

private:
    void FillModels(const wxString& selected);

    wxString settingsPath_;
    std::unique_ptr<ModelCatalogSource> catalog_;
    std::array<wxString, kProviderCount> remembered_;
    int selected_ = 0;
    QuickProviderButton* button_ = nullptr;
    FormChoice* choice_ = nullptr;
};

}  // namespace ui
