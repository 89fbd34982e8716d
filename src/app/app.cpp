#include "app/app.h"

#include "platform/gui_thread.h"
#include "platform/native_looks.h"
#include "platform/window_presence.h"
#include "shared/core/single_instance.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/phosphor.h"
#include "shared/theme.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal_web_view.h"

#include <memory>

#include <wx/image.h>
#include <wx/weakref.h>

App::~App() { Instance().reset(); }

std::unique_ptr<shared::core::SingleInstance>& App::Instance() {
    static std::unique_ptr<shared::core::SingleInstance> instance;
    return instance;
}

void App::SetSingleInstance(std::unique_ptr<shared::core::SingleInstance> instance) {
    Instance() = std::move(instance);
}

bool App::OnInit() {
    // The language, theme and fonts are read by every control the main
    // window builds, so they are loaded before it exists.
    shared::LoadLanguagePreference(wxString());
    shared::InitializeNativeTranslations();
    wxInitAllImageHandlers();
    shared::LoadThemePreference(wxString());
    shared::phosphor::Load();
    shared::LoadFontPreferences(wxString());

    auto* frame = new ui::MainFrame();
    frame->Centre(wxBOTH | wxCENTRE_ON_SCREEN);
    frame->Show(true);
    ui::ApplyWindowBackdrop(frame, shared::currentTheme.windowBackground, 0.0, true, true);
    frame->Maximize(true);
    frame->Layout();
    frame->Refresh(true);
    frame->Raise();
    if (Instance()) {
        // A later start asks for this window; the request comes on the
        // instance's own thread.
        wxWeakRef<ui::MainFrame> window(frame);
        Instance()->Listen([this, window] {
            CallAfter([window] {
                if (window) platform::PresentWindow(window.get());
            });
        });
    }
    // Once the window has drawn and nothing waits, WebKit is set up for the
    // first terminal, which would otherwise take seconds to show its prompt.
    auto prewarmed = std::make_shared<bool>(false);
    frame->Bind(wxEVT_IDLE, [frame, prewarmed](wxIdleEvent& event) {
        event.Skip();
        if (*prewarmed) return;
        *prewarmed = true;
        ui::PrewarmTerminalRenderer(frame);
    });
    return true;
}

int App::OnExit() {
    platform::EndGuiThreadCalls();
    return wxApp::OnExit();
}
