// The local-model half of the agent configuration dialog: download state of
// the chosen pinned model, links, inference options and system prompt, and
// when Launch may be pressed for a local-model agent.

#include "agents/model/local_model.h"
#include "platform/browser.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/agent_config/agent_config_dialog.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/wrapsizer.h>

#include <algorithm>

namespace ui {
namespace {

using agents::model::LocalModel;

// Builds the panel of local-model controls once and afterwards keeps its texts and buttons in step
// with the model source and the option fields. BuildLocalPanel stores the controls in dialog
// members that the other methods here dereference, so it has to run first. The chosen tag is read
// from models_[selectedCard_] and resolved through PinnedModel, both for downloading and for the
// status. An edit in a number field goes through UpdateModelStatus, which for the Ollama provider
// ends up in UpdateLocalModelStatus, where the Launch button gets its final state.
const char kOllamaSite[] = "https://ollama.com";
const char kModelDocs[] = "https://ai.google.dev/gemma/docs";

// Drops any transparency of a theme colour by forcing alpha to 255, so the panels get a solid
// background.
wxColour Opaque(const wxColour& c) { return wxColour(c.Red(), c.Green(), c.Blue(), 255); }

// Looks for an exact match of the tag and returns null when there is none, so callers must check.
// The pointer refers to an element of the LocalModels() list; it is borrowed and must not be
// deleted.
const LocalModel* PinnedModel(const wxString& tag) {
    const std::string wanted = tag.utf8_string();
    for (const LocalModel& model : agents::model::LocalModels())
        if (model.tag == wanted) return &model;
    return nullptr;
}

}  // namespace

// The fields start from input_, the agent as it was handed to the dialog. The controls belong to
// their wx parents, so the stored pointers are plain references. Whether the panel is visible is
// decided later, in UpdateModelStatus, by the selected provider.
wxPanel* AgentConfigDialog::BuildLocalPanel(wxWindow* parent) {
    const shared::Theme& theme = shared::currentTheme;
    const agents::domain::LocalInference& options = input_.local_inference;
    auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "local-model-options");
    panel->SetBackgroundColour(Opaque(theme.windowBackground));
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* actions = new wxWrapSizer(wxHORIZONTAL, wxEXTEND_LAST_ON_EACH_LINE | wxREMOVE_LEADING_SPACES);
    downloadButton_ = new ModernButton(panel, shared::Tr("Download model"), ModernButton::Style::Primary);
    downloadButton_->SetName("download-local-model");
    actions->Add(downloadButton_, 0, wxRIGHT, 12);
    const std::pair<const char*, wxString> links[] = {
        {"Get Ollama", wxString(kOllamaSite) + "/download"},
        {"Official models", wxString(kOllamaSite) + "/library/gemma4/tags"},
        {"Google model details", wxString(kModelDocs)},
    };
    // The click handler copies `address`, because the links array is gone by the time a button is
    // pressed.
    for (const auto& [label, address] : links) {
        auto* link = new ModernButton(panel, shared::Tr(label), ModernButton::Style::Subtle);
        link->SetCompact(true);
        link->SetToolTip(address);
        // Through the one opener of the program (a child like any other);
        // it tells only a moment later that nothing opened.
        link->Bind(wxEVT_BUTTON, [this, address](wxCommandEvent&) {
            // The failure report can arrive after the dialog has closed. The weak reference then
            // reads as null and the callback does nothing, where a plain pointer would dangle. A
            // false return from OpenInBrowser is reported through the same callback at once.
            wxWeakRef<wxStaticText> status(localStatus_);
            const auto failed = [status] {
                if (status) status->SetLabel(shared::Tr("Could not open the browser for this link."));
            };
            if (!platform::OpenInBrowser(address, failed)) failed();
        });
        actions->Add(link, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    }
    sizer->Add(actions, 0, wxEXPAND);

    localStatus_ = new wxStaticText(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 48), 0,
                                    "local-model-status");
    // The minimum width of 0 lets the sizer make the text narrower than its label; the height
    // stays at least 48 px, so short and empty texts take the same room.
    localStatus_->SetMinSize(wxSize(0, 48));
    localStatus_->SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    localStatus_->SetForegroundColour(theme.dimText);
    sizer->Add(localStatus_, 0, wxEXPAND | wxTOP, 6);

    inferenceToggle_ = new ModernButton(panel, shared::Tr("Inference options"), ModernButton::Style::Subtle);
    inferenceToggle_->SetLabelAlignment(0);
    // The dialog paints its buttons' faces 3 px beyond their windows: this
    // keeps the flush-left label whole.
    inferenceToggle_->SetLeftPadding(3);
    inferenceToggle_->SetTrailingGlyph(Glyph::ChevronRight);
    sizer->Add(inferenceToggle_, 0, wxEXPAND | wxTOP, 6);

    inferencePanel_ = new wxPanel(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    inferencePanel_->SetBackgroundColour(Opaque(theme.windowBackground));
    inferencePanel_->SetForegroundColour(theme.text);
    // Starts collapsed, which matches the right-pointing chevron set on the toggle above.
    // ToggleInference changes both together.
    inferencePanel_->Hide();
    auto* inference = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(3, 12, 12);
    for (int column = 0; column < 3; ++column) grid->AddGrowableCol(column, 1);
    // Adds a label and its field as the next grid cell, so the order of the calls below is the
    // reading order: six fields in three columns make two rows. Each edit refreshes the status,
    // since the numbers decide whether Launch is allowed, and Skip lets other handlers see the
    // event too.
    auto addCell = [&](const char* label, FormNumber* field) {
        auto* cell = new wxBoxSizer(wxVERTICAL);
        cell->Add(new wxStaticText(inferencePanel_, wxID_ANY, shared::Tr(label)), 0, wxBOTTOM, 4);
        // The window name is the untranslated label, so it stays the same in every interface
        // language.
        field->SetName(label);
        cell->Add(field, 0, wxEXPAND);
        grid->Add(cell, 1, wxEXPAND);
        field->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
            UpdateModelStatus();
            e.Skip();
        });
    };
    auto integer = [&](int min, int max, int value) {
        return new FormInteger(inferencePanel_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, min, max,
                               value);
    };
    auto number = [&](double min, double max, double value) {
        return new FormNumber(inferencePanel_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, min, max,
                              value, 0.05);
    };
    // The upper bound here is the same for all models. The limit of the chosen model is checked in
    // UpdateLocalModelStatus: for a model with 131072 context tokens, 200000 is within this
    // field's range but still keeps Launch disabled.
    contextField_ = integer(2048, 262144, options.num_ctx);
    addCell("Context tokens", contextField_);
    temperatureField_ = number(0, 2, options.temperature);
    addCell("Temperature", temperatureField_);
    topPField_ = number(0.01, 1, options.top_p);
    addCell("Top P", topPField_);
    topKField_ = integer(1, 1000, options.top_k);
    addCell("Top K", topKField_);
    outputLimitField_ = integer(1, 262144, options.num_predict);
    addCell("Output token limit", outputLimitField_);
    seedField_ = integer(0, 2147483647, options.seed);
    addCell("Seed", seedField_);
    inference->Add(grid, 0, wxEXPAND);

    thinkingBox_ = new FormCheckBox(inferencePanel_, wxID_ANY, shared::Tr("Enable thinking"));
    thinkingBox_->SetChecked(options.think);
    inference->Add(thinkingBox_, 0, wxTOP, 6);
    inference->Add(new wxStaticText(inferencePanel_, wxID_ANY, shared::Tr("System prompt")), 0, wxTOP, 6);
    systemPromptField_ = new FormTextCtrl(inferencePanel_, wxID_ANY, wxString::FromUTF8(input_.system_prompt),
                                          wxDefaultPosition, wxSize(-1, 50), wxTE_MULTILINE);
    inference->Add(systemPromptField_, 0, wxEXPAND);
    auto* note = new wxStaticText(
        inferencePanel_, wxID_ANY,
        shared::Tr("Ollama chooses hardware acceleration automatically. More context uses more RAM; download size "
                   "excludes runtime and context memory. Sessions run locally with Ollama's interactive chat."));
    note->SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    // Wrapped once to a fixed width, unlike localStatus_, which is wrapped again to the dialog's
    // width on each update.
    note->Wrap(488);
    inference->Add(note, 0, wxEXPAND | wxTOP, 6);
    inferencePanel_->SetSizer(inference);
    sizer->Add(inferencePanel_, 0, wxEXPAND | wxTOP, 6);
    panel->SetSizer(sizer);

    downloadButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDownload(); });
    inferenceToggle_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToggleInference(); });
    return panel;
}

// One button both starts and stops: while the source is busy a click cancels and returns, so it
// can't start a second download. Otherwise the pinned model is downloaded, also when it is already
// installed, which is the "Verify / download" case. A tag that isn't pinned does nothing.
void AgentConfigDialog::OnDownload() {
    if (localModels_->Busy()) {
        localModels_->Cancel();
        return;
    }
    if (const LocalModel* model = PinnedModel(models_[selectedCard_])) localModels_->Download(*model);
}

void AgentConfigDialog::ToggleInference() {
    const bool show = !inferencePanel_->IsShown();
    inferencePanel_->Show(show);
    inferenceToggle_->SetTrailingGlyph(show ? Glyph::ChevronDown : Glyph::ChevronRight);
    // Layout goes from the inside out: the panel first, then the scrolled content and its
    // container, then the dialog. The position read below is valid only after that.
    localPanel_->Layout();
    scroll_->Layout();
    FitScrollContainer();
    Layout();
    if (show) {
        int vx = 0, vy = 0;
        scroll_->GetViewStart(&vx, &vy);
        // GetViewStart counts in scroll units, taken here as 12 px, so the scroll rate of scroll_
        // has to match. The visible position plus the scrolled distance gives the position in the
        // content: at y = 100 with 5 units scrolled, 100 + 60 = 160, and 160 / 12 scrolls to unit
        // 13, or 156 px, just above the panel. The -1 leaves the horizontal position alone.
        const int top = scroll_->ScreenToClient(inferencePanel_->GetScreenPosition()).y + vy * 12;
        scroll_->Scroll(-1, top / 12);
    }
}

void AgentConfigDialog::UpdateLocalModelStatus() {
    const LocalModel* model = PinnedModel(models_[selectedCard_]);
    const bool busy = localModels_->Busy();
    const bool installed = model && localModels_->Installed(*model);
    const agents::domain::LocalInference options = Result().local_inference;
    // The null test comes first because the last term reads the model. A context equal to the
    // model's limit still fits; one token more does not.
    const bool fits = model && options.Valid() && options.num_ctx <= model->context_tokens;

    wxString text = localModels_->Status();
    if (model) {
        // The model's own line goes in front of the source's status text; a size of 9.6 is shown
        // as "9.60 GB".
        text = wxString::Format("%s \u00b7 %.2f GB \u00b7 %s\n", wxString::FromUTF8(model->tag), model->download_gb,
                                installed ? shared::Tr("Installed \u00b7 verified") : shared::Tr("Not installed")) +
               text;
        localStatus_->SetToolTip(wxString::FromUTF8(model->tag) + "\n" + wxString::FromUTF8(model->digest) + "\n" +
                                 kOllamaSite + "/library/" + wxString::FromUTF8(model->tag));
    }
    if (!fits)
        text += "\n" + shared::Tr("Output limit must fit the context, and context must fit the selected model.");
    localStatus_->SetLabel(text);
    // Wrap puts line breaks into the current label, so it must follow SetLabel. The width never
    // falls below 300 px: a client width of 700 gives 660, one of 200 gives 340 - 40 = 300.
    localStatus_->Wrap(std::max(GetClientSize().x, 340) - 40);

    // Busy is tested before installed, because a click during a download cancels it whatever the
    // state of the chosen model.
    downloadButton_->SetLabel(busy        ? shared::Tr("Cancel download")
                              : installed ? shared::Tr("Verify / download")
                                          : shared::Tr("Download model"));
    downloadButton_->Enable(model != nullptr);
    refreshButton_->Enable(!busy);
    // Replaces the state UpdateModelStatus has just set: being listed is not enough for a local
    // model, it must be installed, fit its options and have no download running.
    launchButton_->Enable(installed && fits && !busy);
}

}  // namespace ui
