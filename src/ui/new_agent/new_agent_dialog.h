#pragma once

#include "agents/application/model_catalog_service.h"
#include "agents/domain/agent.h"
#include "ui/modal_text_entry_dialog.h"

#include <wx/panel.h>

#include <memory>

namespace ui {

class AgentModelPicker;
class FormCheckBox;
class FormSwitch;
class ModelCatalogSource;
class SessionOption;

// The "Use workspace (Git worktree)" check box with its hint; checked at start.
class WorkspaceOption : public wxPanel {
public:
    WorkspaceOption(wxWindow* parent, const wxString& checkName, int wrapWidth);
    FormCheckBox* Check() const { return check_; }

private:
    FormCheckBox* check_ = nullptr;
};

// Creates an agent: its name, provider and model, an optional session to
// resume, whether it gets its own worktree and whether the model becomes the
// preset for new agents.
class NewAgentDialog : public ModalTextEntryDialog {
public:
    NewAgentDialog(wxWindow* parent, const agents::domain::AgentDefaults& defaults,
                   agents::application::ModelCatalogService::Options options);
    // The same over any model catalog (tests, previews).
    NewAgentDialog(wxWindow* parent, const agents::domain::AgentDefaults& defaults,
                   std::unique_ptr<ModelCatalogSource> catalog);

    // The model must be chosen and the session id must suit the provider.
    bool Validate() override;

    AgentModelPicker* Picker() const { return picker_; }
    SessionOption* Session() const { return session_; }
    WorkspaceOption* Workspace() const { return workspace_; }
    FormSwitch* DefaultModelSwitch() const { return default_model_; }

    // Read-outs after ShowModal() returned wxID_OK.
    agents::domain::Provider Provider() const;
    wxString Model() const;
    wxString SessionId() const;
    bool UseWorkspace() const;
    bool MakeDefault() const;

private:
    void Build(const agents::domain::AgentDefaults& defaults, std::unique_ptr<ModelCatalogSource> catalog);

    AgentModelPicker* picker_ = nullptr;
    SessionOption* session_ = nullptr;
    WorkspaceOption* workspace_ = nullptr;
    FormSwitch* default_model_ = nullptr;
};

}  // namespace ui
