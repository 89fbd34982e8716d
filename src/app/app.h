#pragma once

#include <memory>

#include <wx/app.h>

namespace shared::core {
class SingleInstance;
}

// The application: loads the interface settings in a fixed order, then
// creates, places and shows the main window.
class App : public wxApp {
public:
    ~App() override;
    bool OnInit() override;
    // The teardown begins: threads that finish from now on hand nothing to
    // the GUI thread.
    int OnExit() override;

    // The claim of the only window of this user, taken before the toolkit
    // starts; the window answers later starts through it.
    static void SetSingleInstance(std::unique_ptr<shared::core::SingleInstance> instance);

private:
    static std::unique_ptr<shared::core::SingleInstance>& Instance();
};

wxDECLARE_APP(App);
