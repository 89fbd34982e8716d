#pragma once

#include "agents/application/model_catalog_service.h"
#include "agents/domain/agent.h"
#include "agents/model/model_catalog.h"
#include "ui/agent_config/model_services.h"
#include "ui/modal_dialog.h"

#include <array>
#include <memory>
#include <vector>

class wxGridSizer;
class wxScrolledWindow;
class wxStaticText;
class wxPanel;

namespace ui {

class ChoiceCard;
class FormCheckBox;
class FormInteger;
class FormNumber;
class FormSwitch;
class FormTextCtrl;
class ModernButton;
class SessionOption;

// The modal dialog in which one agent is configured: purpose, provider
// cards, the provider's models with search and status, the default switch,
// the session to resume and, for local models, download state, inference
// options and system prompt. Launch ends it with wxID_OK; the caller then
// reads Result() and DefaultModelChosen().
class AgentConfigDialog : public ModalDialog {
public:
    static constexpr int kCardCount = 8;
    static constexpr int kVisibleCards = 7;
    static constexpr int kOllamaCard = 7;
    static const agents::domain::Provider providers_[kCardCount];

    // The catalog runs in `options.working_directory` (the agent's checkout or
    // project folder); `localModelUrl` is the local model server's base
    // address (plain HTTP on loopback).
    AgentConfigDialog(wxWindow* parent, const agents::domain::Agent& agent,
                      agents::application::ModelCatalogService::Options options, const wxString& localModelUrl,
                      bool isDefaultModel);
    // The same over other model sources.
    AgentConfigDialog(wxWindow* parent, const agents::domain::Agent& agent,
                      std::unique_ptr<ModelCatalogSource> catalog, std::unique_ptr<LocalModelSource> localModels,
                      bool isDefaultModel);
    ~AgentConfigDialog() override;

    agents::domain::Agent Result() const;
    agents::domain::Provider SelectedProvider() const;
    wxString SelectedModel() const;
    bool Validate() override;

    // Whether the user asked to make this provider and model the default for
    // new agents: the switch is on and offered (only for providers whose
    // default can be saved, and never for a remote agent).
    bool DefaultModelChosen() const;
    // Whether the switch is offered for the chosen provider at all.
    bool DefaultModelOffered() const;

    // For an agent whose session runs: saving does not restart it, so the
    // launch button says what it does (the settings apply at its next start).
    void ForRunningAgent();

    void SelectProvider(int index);
    void OnDialogKey(wxKeyEvent& event);

    void PopulateModels(bool animate);
    void SelectModel(int index);
    void UpdateModelStatus();
    void OnModelsChanged();

    FormSwitch* default_model_switch_ = nullptr;

    // Read access for the owner's checks and for tests.
    int SelectedCard() const { return selectedCard_; }
    ChoiceCard* ProviderCard(int index) const { return providerCards_[index]; }
    const std::vector<ChoiceCard*>& ModelCards() const { return modelCards_; }
    const std::vector<wxString>& ShownIds() const { return shownIds_; }
    bool ModelListed() const { return modelListed_; }
    wxStaticText* StatusLine() const { return statusLine_; }
    wxStaticText* LocalStatus() const { return localStatus_; }
    ModernButton* LaunchButton() const { return launchButton_; }
    ModernButton* RefreshButton() const { return refreshButton_; }
    ModernButton* DownloadButton() const { return downloadButton_; }
    ModernButton* InferenceToggle() const { return inferenceToggle_; }
    wxPanel* LocalPanel() const { return localPanel_; }
    wxPanel* InferencePanel() const { return inferencePanel_; }
    wxScrolledWindow* ScrollContainer() const { return scroll_; }
    wxScrolledWindow* ModelList() const { return modelList_; }
    FormTextCtrl* SearchField() const { return searchField_; }
    SessionOption* Session() const { return sessionOption_; }
    FormInteger* ContextField() const { return contextField_; }
    FormInteger* OutputLimitField() const { return outputLimitField_; }
    FormInteger* TopKField() const { return topKField_; }
    FormInteger* SeedField() const { return seedField_; }
    FormNumber* TemperatureField() const { return temperatureField_; }
    FormNumber* TopPField() const { return topPField_; }
    FormCheckBox* ThinkingBox() const { return thinkingBox_; }
    FormTextCtrl* SystemPromptField() const { return systemPromptField_; }
    FormTextCtrl* PurposeField() const { return purposeField_; }

    // The client size the dialog opens with on a display client area.
    static wxSize InitialClientSize(const wxSize& displayArea, int contentHeight = 0);
    // The model list always shows two rows of model cards (78 px each, 12 px
    // apart); longer lists scroll inside it.
    static constexpr int kModelListMinHeight = 2 * 78 + 12;

private:
    void Build(bool isDefaultModel);
    void ChooseInitialSelection();
    wxPanel* BuildLocalPanel(wxWindow* parent);
    void BindProviderKeys(ChoiceCard* card, int index);
    void OnModelKey(wxKeyEvent& event, int position);
    void OnLaunch();
    void OnChildFocus(wxChildFocusEvent& event);
    void ScrollIntoView(wxWindow* window);
    void FitScrollContainer();
    void ToggleInference();
    void OnDownload();
    void UpdateLocalModelStatus();
    void UpdateDefaultSwitch();
    bool AddsDefaultEntry(agents::domain::Provider provider,
                          const std::vector<agents::model::ModelChoice>& entries) const;

    agents::domain::Agent input_;
    std::array<ChoiceCard*, kCardCount> providerCards_{};
    std::array<wxString, kCardCount> models_;
    std::array<bool, kCardCount> refreshed_{};
    int selectedCard_ = 0;
    wxScrolledWindow* scroll_ = nullptr;
    wxPanel* scrollContent_ = nullptr;
    wxScrolledWindow* modelList_ = nullptr;
    FormTextCtrl* searchField_ = nullptr;
    wxGridSizer* modelGrid_ = nullptr;
    std::vector<ChoiceCard*> modelCards_;
    std::vector<wxString> shownIds_;
    std::vector<agents::model::ModelChoice> shownChoices_;
    int populatedCard_ = -1;
    bool modelListed_ = false;
    wxStaticText* statusLine_ = nullptr;
    ModernButton* refreshButton_ = nullptr;
    ModernButton* launchButton_ = nullptr;
    std::unique_ptr<ModelCatalogSource> catalog_;
    std::unique_ptr<LocalModelSource> localModels_;
    wxPanel* localPanel_ = nullptr;
    wxStaticText* localStatus_ = nullptr;
    ModernButton* downloadButton_ = nullptr;
    wxPanel* inferencePanel_ = nullptr;
    ModernButton* inferenceToggle_ = nullptr;
    FormInteger* contextField_ = nullptr;
    FormInteger* outputLimitField_ = nullptr;
    FormInteger* topKField_ = nullptr;
    FormInteger* seedField_ = nullptr;
    FormNumber* temperatureField_ = nullptr;
    FormNumber* topPField_ = nullptr;
    FormCheckBox* thinkingBox_ = nullptr;
    FormTextCtrl* systemPromptField_ = nullptr;
    FormTextCtrl* purposeField_ = nullptr;
    SessionOption* sessionOption_ = nullptr;
};

}  // namespace ui
