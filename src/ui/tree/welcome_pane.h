#pragma once

// The empty state of the content area: logo, product name, tagline and a
// "Start working" button that hands control back to the main window.

#include <wx/panel.h>

#include <functional>

namespace ui {

class WelcomePane : public wxPanel {
public:
    WelcomePane(wxWindow* parent, std::function<void()> on_start);
    ~WelcomePane() override;

    std::function<void()> on_start;
};

}  // namespace ui
