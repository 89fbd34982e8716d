#pragma once

#include <wx/frame.h>

class wxPanel;

namespace ui {

// The one top-level window of the application, titled "Brisquel". Built
// hidden; the caller places and shows it. It reads the process language,
// theme and fonts while it builds its controls, so those are loaded first.
class MainFrame : public wxFrame {
public:
    MainFrame();

    // The themed surface that holds the window's content.
    wxPanel* Content() const { return content_; }

private:
    wxPanel* content_ = nullptr;
};

}  // namespace ui
