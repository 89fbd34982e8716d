#include "ui/main_frame.h"

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/app_icons.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace ui {

MainFrame::MainFrame()
    : wxFrame(nullptr, wxID_ANY, "Brisquel", wxDefaultPosition, wxSize(1280, 800), wxDEFAULT_FRAME_STYLE,
              "brisquel-main") {
    ApplyAppDockIcon();
    const shared::Theme& theme = shared::g_theme;
    SetBackgroundColour(theme.windowBackground);
    SetMinSize(wxSize(720, 480));

    content_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL,
                           "main-content");
    content_->SetBackgroundColour(theme.windowBackground);
    content_->SetForegroundColour(theme.text);

    auto* title = new wxStaticText(content_, wxID_ANY, shared::Tr("Get started with Brisquel"),
                                   wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "welcome-title");
    title->SetFont(shared::MakeUIFont(20, wxFONTWEIGHT_BOLD, false));
    title->SetForegroundColour(theme.text);
    auto* subtitle =
        new wxStaticText(content_, wxID_ANY, shared::Tr("Your agents, working in harmony."), wxDefaultPosition,
                         wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "welcome-subtitle");
    subtitle->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    subtitle->SetForegroundColour(theme.dimText);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddStretchSpacer(1);
    column->Add(title, 0, wxALIGN_CENTRE_HORIZONTAL);
    column->Add(subtitle, 0, wxALIGN_CENTRE_HORIZONTAL | wxTOP, 8);
    column->AddStretchSpacer(1);
    content_->SetSizer(column);

    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(content_, 1, wxEXPAND);
    SetSizer(frameSizer);
}

}  // namespace ui
