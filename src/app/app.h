#pragma once

#include <wx/app.h>

// The application: loads the interface settings in a fixed order, then
// creates, places and shows the main window.
class App : public wxApp {
public:
    bool OnInit() override;
};

wxDECLARE_APP(App);
