#include "ui/terminal_web_view_native.h"

#include <utility>

#include "platform/web_view.h"

namespace ui {

void ConfigureTerminalWebView(wxWebView* view, const wxColour& background,
                              std::function<void()> on_process_terminated) {
    if (!view) return;
    platform::SetWebViewBackground(view, background);
    platform::OnWebProcessTerminated(view, std::move(on_process_terminated));
}

void OnTerminalWebViewScaleChanged(wxWebView* view, std::function<void()> on_changed) {
    if (view) platform::OnWebViewScaleChanged(view, std::move(on_changed));
}

void OnTerminalWebViewKeyPress(wxWebView* view, std::function<void()> on_pressed) {
    if (view) platform::OnWebViewKeyPress(view, std::move(on_pressed));
}

void ExecuteTerminalScript(wxWebView* view, const wxString& script,
                           std::function<void(bool ok, const wxString& text)> done) {
    platform::RunWebViewScript(view, script, std::move(done));
}

void ExecuteTerminalScriptUtf8(wxWebView* view, std::string_view script,
                               std::function<void(bool ok, const wxString& text)> done) {
    platform::RunWebViewScriptUtf8(view, script, std::move(done));
}

}  // namespace ui
