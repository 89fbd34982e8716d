#pragma once

// The empty state of the content area: logo, product name, tagline and a
// "Start working" button that hands control back to the main window.

#include <wx/panel.h>

class wxStaticText;

#include <functional>

namespace ui {

class WelcomePane : public wxPanel {
public:
    WelcomePane(wxWindow* parent, std::function<void()> on_start);
    ~WelcomePane() override;

    // A line under the button about something the window waits for (the
    // workspace database held by another program); empty hides it.
    void SetStatus(const wxString& text);
    wxString Status() const;

    std::function<void()> on_start;

private:
    wxStaticText* status_ = nullptr;
};

}  // namespace ui
