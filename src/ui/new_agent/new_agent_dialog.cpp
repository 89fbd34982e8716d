/*
 * Builds the dialog that gathers what a new agent needs, on top of a base dialog that supplies the
 * name field and the buttons. Both constructors turn their argument into a model catalog and pass
 * it to Build, which adds the picker, the default-model switch, the session field and the
 * workspace option to the base's content sizer. The picker's callback keeps the Create button in
 * step with the model selection. The read-outs ask the controls directly, so they must be called
 * while the dialog still exists.
 */
#include "ui/new_agent/new_agent_dialog.h"

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/agent_config/model_service_sources.h"
#include "ui/agent_config/session_option.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/new_agent/agent_model_picker.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

namespace ui {
namespace {

// Shared by the picker, the session field and the workspace hint so that their texts break at the
// same edge; it is 52 less than the width given to FitToDisplay.
constexpr int kWrapWidth = 524;
const char kWorkspaceHint[] =
    "Creates an isolated branch from the current commit. Uncommitted changes are not copied.";

}  // namespace

WorkspaceOption::WorkspaceOption(wxWindow* parent, const wxString& checkName, int wrapWidth)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE) {
    const shared::Theme& theme = shared::currentTheme;
    SetBackgroundColour(theme.windowBackground);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    check_ = new FormCheckBox(this, wxID_ANY, shared::Tr("Use workspace (Git worktree)"), false);
    check_->SetName(checkName);
    check_->SetChecked(true);
    check_->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    check_->SetForegroundColour(theme.text);
    check_->SetBackgroundColour(theme.windowBackground);
    check_->SetToolTip(shared::Tr(kWorkspaceHint));
    sizer->Add(check_, 0);
    auto* hint = new wxStaticText(this, wxID_ANY, shared::Tr(kWorkspaceHint));
    hint->SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    hint->SetForegroundColour(theme.mutedText);
    // Wrap measures the text with the current font and inserts the line breaks then, so it has to
    // follow SetFont.
    hint->Wrap(wrapWidth);
    sizer->Add(hint, 0, wxEXPAND | wxTOP, 6);
    SetSizer(sizer);
}

NewAgentDialog::NewAgentDialog(wxWindow* parent, const agents::domain::AgentDefaults& defaults,
                               agents::application::ModelCatalogService::Options options)
    : ModalTextEntryDialog(parent, shared::Tr("Agent name"), shared::Tr("Create agent"), wxString(),
                           shared::Tr("Create")) {
    // Wrapping the options in a source lets Build work with one catalog interface, whichever
    // constructor was used.
    Build(defaults, std::make_unique<CatalogServiceSource>(std::move(options)));
}

NewAgentDialog::NewAgentDialog(wxWindow* parent, const agents::domain::AgentDefaults& defaults,
                               std::unique_ptr<ModelCatalogSource> catalog)
    : ModalTextEntryDialog(parent, shared::Tr("Agent name"), shared::Tr("Create agent"), wxString(),
                           shared::Tr("Create")) {
    Build(defaults, std::move(catalog));
}

void NewAgentDialog::Build(const agents::domain::AgentDefaults& defaults,
                           std::unique_ptr<ModelCatalogSource> catalog) {
    SetName("new-agent-dialog");
    text_->SetName("new-agent-name");
    cancel_->SetName("new-agent-cancel");
    confirm_->SetName("new-agent-create");

    picker_ = new AgentModelPicker(this, defaults, std::move(catalog));
    picker_->SetContentWidth(kWrapWidth);
    content_->Add(picker_, 0, wxEXPAND | wxTOP, 12);
    StyleControls(picker_);
    picker_->on_changed = [this] { confirm_->Enable(picker_->HasModelSelection()); };
    // The callback did not exist while the picker's constructor ran, so the button's starting
    // state is set by hand.
    confirm_->Enable(picker_->HasModelSelection());

    default_model_ = new FormSwitch(this, wxID_ANY, shared::Tr("Use this model for new agents"));
    default_model_->SetName("new-agent-default-model");
    default_model_->SetChecked(defaults.valid);
    default_model_->SetToolTip(
        shared::Tr("Preselect this provider and model for new agents. You can still change it each time."));
    content_->Add(default_model_, 0, wxEXPAND | wxTOP, 12);

    session_ = new SessionOption(this, "new-agent-session-id", kWrapWidth, wxString());
    content_->Add(session_, 0, wxEXPAND | wxTOP, 12);
    StyleControls(session_);
    // Enter in the session field sends a button event with the Create button's id and object, so
    // it runs through the same handlers as a click.
    session_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        wxCommandEvent click(wxEVT_BUTTON, confirm_->GetId());
        click.SetEventObject(confirm_);
        confirm_->GetEventHandler()->ProcessEvent(click);
    });

    workspace_ = new WorkspaceOption(this, "new-agent-workspace", kWrapWidth);
    content_->Add(workspace_, 0, wxEXPAND | wxTOP, 12);

    Layout();
    FitToDisplay(576, 260);
}

bool NewAgentDialog::Validate() {
    // The picker is asked first: a missing model stops here, and the session id is then checked
    // against the provider chosen at this moment.
    if (!picker_->Validate()) return false;
    return session_->Validate(picker_->CurrentProvider());
}

agents::domain::Provider NewAgentDialog::Provider() const { return picker_->CurrentProvider(); }
wxString NewAgentDialog::Model() const { return picker_->CurrentModel(); }
wxString NewAgentDialog::SessionId() const { return session_->Value(); }
bool NewAgentDialog::UseWorkspace() const { return workspace_->Check()->IsChecked(); }
bool NewAgentDialog::MakeDefault() const { return default_model_->IsChecked(); }

}  // namespace ui
