#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <wx/colour.h>
#include <wx/string.h>

class wxWebView;
class wxWindow;

namespace platform {

// Where a web view's standard edit commands (the Edit menu's Copy, Paste and
// Select All and their shortcuts) go instead of WebKit's own editing. Cut is
// never offered.
struct WebViewEditRoutes {
    std::function<bool()> can_copy;
    std::function<bool()> can_paste;
    std::function<void()> copy;
    std::function<void()> paste;
    std::function<void()> select_all;
};

// A WebKitGTK web view (from a fresh configuration) whose edit commands follow
// `routes`. Null when the web view cannot be created. Views created with
// `share_process` run their pages in one web content process while any of
// them lives (each web process costs well over 100 MiB).
wxWebView* CreateRoutedWebView(wxWindow* parent, const wxString& url, long style, WebViewEditRoutes routes,
                               bool share_process = false);

// What a collection of a web process's JavaScript garbage takes in.
enum class GarbageCollection {
    Recent,  // what was made since the last collection: quick
    Full,    // everything, after which the freed memory goes back to the system at once
};

// Asks the web process of `view`, through the terminal extension, for a
// collection of its JavaScript garbage now (every page of that process
// shares one heap). `done` is called once, later, on the GUI thread: ok and
// the milliseconds the collection took, or not ok when the process has no
// extension to do it, its engine offers no such collection, or the view is
// gone. The terminals' shared process is
// also collected on its own a few seconds after its pages' output stops.
void CollectWebViewGarbage(wxWebView* view, GarbageCollection kind,
                           std::function<void(bool ok, double milliseconds)> done);

// Has WebKit paint pages on the processor, only the parts that changed,
// instead of compositing their layers through OpenGL: for pages that draw
// text and little else, such as the terminal, a fraction of the cost (on a
// machine without a graphics driver OpenGL runs in software on every core).
// WebKit reads this from the environment (WEBKIT_DISABLE_COMPOSITING_MODE);
// a value the user set stays theirs, and the terminals the application starts
// do not inherit ours. Call before any thread starts and before the first web
// view is created.
void PreferProcessorPainting();

// The page area's background colour behind the page, alpha included (alpha 0:
// the web view draws no background of its own).
void SetWebViewBackground(wxWebView* view, const wxColour& colour);

// Calls `on_terminated` on the GUI thread each time the page's web content
// process ends (crash, kill or exceeded memory).
void OnWebProcessTerminated(wxWebView* view, std::function<void()> on_terminated);

// A key press as the page area gets it.
struct KeyPress {
    std::string text;  // the character it types (UTF-8); empty for none
    enum class Named { Other, Enter, Backspace, Tab, Escape, PageUp, PageDown, Insert } named = Named::Other;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;          // Super, Hyper or Meta
    bool keypad = false;         // a key of the numeric keypad
    bool modifier_only = false;  // Shift, Ctrl, Caps Lock and the like
    // Typed with no input method that might compose it with other keys
    // (the toolkit's own simple one, or none).
    bool plain_input = false;
};

// Calls `on_pressed` on the GUI thread for every key press the page area
// gets, before the page hears of it. True from `on_pressed` keeps the press
// from the page (its release still reaches it).
void OnWebViewKeyPress(wxWebView* view, std::function<bool(const KeyPress&)> on_pressed);

// Calls `on_pressed` on the GUI thread for every press of the left, middle
// or right button the page area gets, before the page hears of it.
void OnWebViewButtonPress(wxWebView* view, std::function<void()> on_pressed);

// Calls `on_changed` on the GUI thread each time the page area's scale (the
// page's device pixel ratio) changes: the desktop's scaling changed, or the
// window went to a screen of another scale.
void OnWebViewScaleChanged(wxWebView* view, std::function<void()> on_changed);

// Registers the script message handler `name`: what a page posts to
// window.webkit.messageHandlers.<name>, or to window.<name> (which every page
// loaded afterwards gets), arrives as a wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED
// event of `view` with the message as its string (JSON for an object), the
// page's address as its URL and `name` as its handler. Unlike the toolkit's
// own registration it runs no script, so a web process that dies meanwhile
// cannot put up a message box. False when the page area refuses the name.
bool AddScriptMessageHandler(wxWebView* view, const wxString& name);
// Unregisters it; call before the view goes.
void RemoveScriptMessageHandler(wxWebView* view, const wxString& name);

// Gives the page area itself the keyboard focus (wx's own focus call lands on
// a wrapper widget on GTK, so keys would not reach the page).
void FocusWebView(wxWebView* view);

// Whether the page area has the keyboard focus.
bool WebViewHasFocus(wxWebView* view);

// Runs `script` in the page; `done` is called once, later, on the GUI thread
// with ok and the result's text, or not ok and the error's description. An
// empty `done` still runs the script.
void RunWebViewScript(wxWebView* view, const wxString& script, std::function<void(bool ok, const wxString& text)> done);
// The same for a script already in UTF-8 (the terminal bridge's scripts),
// without converting its text twice.
void RunWebViewScriptUtf8(wxWebView* view, std::string_view script,
                          std::function<void(bool ok, const wxString& text)> done);
// Calls `function` in the page with `text` (well-formed UTF-8 without NUL)
// and `number` as its arguments, passed as values rather than written into
// a script. `done` as for RunWebViewScript.
void CallWebViewFunctionWithText(wxWebView* view, std::string_view function, const std::string& text, double number,
                                 std::function<void(bool ok, const wxString& text)> done);

}  // namespace platform
