/*
 * Adapts the platform layer's web view hooks to the terminal's own types. The functions that
 * register a hook, or set the background, do nothing on a null view; the two that run scripts pass
 * the view on as it is. Callbacks are moved through to the platform calls, and only the key hook
 * does more than forward: it rebuilds each platform press as a model key before asking its
 * callback.
 */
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

void OnTerminalWebViewKeyPress(
    wxWebView* view, std::function<bool(const terminal::model::TypedKey& key, bool modifier_only)> on_pressed) {
    if (!view) return;
    platform::OnWebViewKeyPress(view, [on_pressed = std::move(on_pressed)](const platform::KeyPress& press) {
        terminal::model::TypedKey key;
        key.text = press.text;
        // The two flags are opposites: a press marked as plain input becomes a key that is not
        // composable.
        key.composable = !press.plain_input;
        // A name added to the platform enum needs a case here too; without one the switch matches
        // nothing and the key arrives unnamed.
        switch (press.named) {
            case platform::KeyPress::Named::Enter:
                key.named = terminal::model::TypedKey::Named::Enter;
                break;
            case platform::KeyPress::Named::Backspace:
                key.named = terminal::model::TypedKey::Named::Backspace;
                break;
            case platform::KeyPress::Named::Tab:
                key.named = terminal::model::TypedKey::Named::Tab;
                break;
            case platform::KeyPress::Named::Escape:
                key.named = terminal::model::TypedKey::Named::Escape;
                break;
            case platform::KeyPress::Named::PageUp:
                key.named = terminal::model::TypedKey::Named::PageUp;
                break;
            case platform::KeyPress::Named::PageDown:
                key.named = terminal::model::TypedKey::Named::PageDown;
                break;
            case platform::KeyPress::Named::Insert:
                key.named = terminal::model::TypedKey::Named::Insert;
                break;
            // Leaves `named` as TypedKey starts it, so text and modifiers alone describe the key.
            case platform::KeyPress::Named::Other:
                break;
        }
        key.shift = press.shift;
        key.ctrl = press.ctrl;
        key.alt = press.alt;
        key.super = press.super;
        key.keypad = press.keypad;
        // Calls `on_pressed` without testing it, so the caller must pass a set function; its
        // answer becomes the hook's answer.
        return on_pressed(key, press.modifier_only);
    });
}

void OnTerminalWebViewButtonPress(wxWebView* view, std::function<void()> on_pressed) {
    if (view) platform::OnWebViewButtonPress(view, std::move(on_pressed));
}

void ExecuteTerminalScript(wxWebView* view, const wxString& script,
                           std::function<void(bool ok, const wxString& text)> done) {
    platform::RunWebViewScript(view, script, std::move(done));
}

// The script is a view, not a copy: the caller's buffer must live at least until this call
// returns.
void ExecuteTerminalScriptUtf8(wxWebView* view, std::string_view script,
                               std::function<void(bool ok, const wxString& text)> done) {
    platform::RunWebViewScriptUtf8(view, script, std::move(done));
}

}  // namespace ui
