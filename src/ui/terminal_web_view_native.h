#pragma once

#include <functional>
#include <string_view>

#include <wx/colour.h>
#include <wx/string.h>

#include "terminal/model/typed_keys.h"

class wxWebView;

namespace ui {

// Makes the web view's page area transparent behind the page (with
// `background`, normally alpha 0) and calls `on_process_terminated` on the GUI
// thread whenever the page's web content process ends.
void ConfigureTerminalWebView(wxWebView* view, const wxColour& background, std::function<void()> on_process_terminated);

// Calls `on_pressed` for each key press the view gets, before its page does:
// the key, and whether it is a modifier alone. True from `on_pressed` keeps
// the press from the page.
void OnTerminalWebViewKeyPress(wxWebView* view,
                               std::function<bool(const terminal::model::TypedKey& key, bool modifier_only)> on_pressed);
// Calls `on_pressed` for each press of the left, middle or right button the
// view gets, before its page does.
void OnTerminalWebViewButtonPress(wxWebView* view, std::function<void()> on_pressed);

// Calls `on_changed` on the GUI thread whenever the page's device pixel ratio
// changes.
void OnTerminalWebViewScaleChanged(wxWebView* view, std::function<void()> on_changed);

// Runs `script` in the page of `view`; `done` (if set) is called once, later,
// with ok and the result's description, or not ok and the error's description.
void ExecuteTerminalScript(wxWebView* view, const wxString& script,
                           std::function<void(bool ok, const wxString& text)> done);
// The same for a script in UTF-8 (the bridge's scripts).
void ExecuteTerminalScriptUtf8(wxWebView* view, std::string_view script,
                               std::function<void(bool ok, const wxString& text)> done);

}  // namespace ui
