/*
 * Builds a vertically centred column of child windows and keeps one of them, the status line, for
 * later updates. A click on the button travels through a copy of on_start that runs from the event
 * loop. SetStatus and Status share one label, whose shown flag records whether there is a status.
 */
#include "ui/tree/welcome_pane.h"

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/app_icons.h"
#include "ui/modern_button.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace ui {

WelcomePane::WelcomePane(wxWindow* parent, std::function<void()> start) : on_start(std::move(start)) {
    // The transparent style has to be set before the window exists, hence the default-constructed
    // base and the separate Create call.
    SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    SetBackgroundColour(wxColour(0, 0, 0, 0));

    AppLogo* logo = nullptr;
    {
        // Silences wx log messages while the logo is constructed; the braces end that as soon as
        // it is done.
        wxLogNull quiet;
        logo = new AppLogo(this, 180);
        logo->SetName("welcome-logo");
    }
    auto* name = new wxStaticText(this, wxID_ANY, "Brisquel");
    name->SetFont(shared::MakeUIFont(30, wxFONTWEIGHT_BOLD, false));
    name->SetForegroundColour(shared::currentTheme.text);
    auto* tagline = new wxStaticText(this, wxID_ANY, shared::Tr("Your agents, working in harmony."));
    tagline->SetFont(shared::MakeUIFont(12, wxFONTWEIGHT_NORMAL, false));
    tagline->SetForegroundColour(shared::currentTheme.dimText);
    auto* button = new ModernButton(this, shared::Tr("Start working"), ModernButton::Style::Hero);
    button->SetName("welcome-start");
    button->SetFont(shared::MakeUIFont(12, wxFONTWEIGHT_MEDIUM, false));
    button->SetMinSize(wxSize(190, 44));
    button->SetCornerRadius(14);
    button->Refresh();
    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (!on_start) return;
        // The deferred call holds its own copy and not the pane, so the callback may destroy the
        // pane or replace on_start.
        auto callback = on_start;
        wxTheApp->CallAfter([callback] { callback(); });
    });

    auto* inner = new wxBoxSizer(wxVERTICAL);
    inner->Add(logo, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 18);
    inner->Add(name, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 8);
    inner->Add(tagline, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 34);
    inner->Add(button, 0, wxALIGN_CENTER_HORIZONTAL);
    // Starts hidden, and a hidden sizer item takes no space, so the column is centred without it.
    status_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL,
                               "welcome-status");
    status_->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    status_->SetForegroundColour(shared::currentTheme.dimText);
    status_->Hide();
    inner->Add(status_, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 22);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->AddStretchSpacer();
    outer->Add(inner, 0, wxALIGN_CENTER_HORIZONTAL);
    outer->AddStretchSpacer();
    SetSizer(outer);
}

WelcomePane::~WelcomePane() = default;

void WelcomePane::SetStatus(const wxString& text) {
    // Repeating the current text, or clearing an already hidden line, skips the relayout and
    // repaint.
    if (status_->GetLabel() == text && status_->IsShown() == !text.empty()) return;
    status_->SetLabel(text);
    status_->Show(!text.empty());
    Layout();
    Refresh();
}

wxString WelcomePane::Status() const { return status_->IsShown() ? status_->GetLabel() : wxString(); }

}  // namespace ui
