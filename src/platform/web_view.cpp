#include "platform/web_view.h"

#include "shared/core/process_setup.h"
#include "shared/resource_paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/gtk/webview_webkit.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include <webkit2/webkit2.h>

namespace platform {
namespace {

class RoutedWebView : public wxWebViewWebKit {
public:
    explicit RoutedWebView(WebViewEditRoutes routes) : routes_(std::move(routes)) {}

    void SelectAll() override {
        if (routes_.select_all) routes_.select_all();
    }
    bool CanCut() const override { return false; }
    bool CanCopy() const override { return routes_.can_copy && routes_.can_copy(); }
    bool CanPaste() const override { return routes_.can_paste && routes_.can_paste(); }
    void Cut() override {}
    void Copy() override {
        if (routes_.copy) routes_.copy();
    }
    void Paste() override {
        if (routes_.paste) routes_.paste();
    }

private:
    WebViewEditRoutes routes_;
};

WebKitWebView* NativeView(wxWebView* view) {
    if (!view) return nullptr;
    void* native = view->GetNativeBackend();
    return native && WEBKIT_IS_WEB_VIEW(native) ? WEBKIT_WEB_VIEW(native) : nullptr;
}

using ViewCallback = std::function<void()>;

void OnTerminatedSignal(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    // Said here, not in a message box: the view's owner shows what it means.
    std::fprintf(stderr, "[web view] The page's web process ended (%s).\n",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit exceeded"
                 : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "ended on request"
                                                                    : "crashed");
    auto* callback = static_cast<ViewCallback*>(data);
    if (*callback) (*callback)();
}

void OnScaleSignal(GObject*, GParamSpec*, gpointer data) {
    auto* callback = static_cast<ViewCallback*>(data);
    if (*callback) (*callback)();
}

using KeyCallback = std::function<bool(const KeyPress&)>;

// Whether keys reach the page area with no input method that may compose
// them: GTK's own simple one (dead keys and the compose key are still its
// business, and the page hears of them) or none.
bool PlainInputMethod() {
    static const bool plain = [] {
        GtkIMContext* context = gtk_im_multicontext_new();
        const char* id = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(context));
        const bool simple = !id || !*id || std::strcmp(id, "gtk-im-context-simple") == 0 ||
                            std::strcmp(id, "gtk-im-context-none") == 0;
        g_object_unref(context);
        return simple;
    }();
    return plain;
}

KeyPress ToKeyPress(const GdkEventKey& event) {
    KeyPress key;
    key.shift = event.state & GDK_SHIFT_MASK;
    key.ctrl = event.state & GDK_CONTROL_MASK;
    key.alt = event.state & GDK_MOD1_MASK;
    key.super = event.state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);
    key.modifier_only = event.is_modifier;
    key.plain_input = PlainInputMethod();
    const guint value = event.keyval;
    key.keypad = value >= GDK_KEY_KP_Space && value <= GDK_KEY_KP_9;
    switch (value) {
        case GDK_KEY_Return:
            key.named = KeyPress::Named::Enter;
            return key;
        case GDK_KEY_BackSpace:
            key.named = KeyPress::Named::Backspace;
            return key;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab:
            key.named = KeyPress::Named::Tab;
            return key;
        case GDK_KEY_Escape:
            key.named = KeyPress::Named::Escape;
            return key;
        case GDK_KEY_Page_Up:
            key.named = KeyPress::Named::PageUp;
            return key;
        case GDK_KEY_Page_Down:
            key.named = KeyPress::Named::PageDown;
            return key;
        case GDK_KEY_Insert:
            key.named = KeyPress::Named::Insert;
            return key;
        default:
            break;
    }
    const gunichar character = gdk_keyval_to_unicode(value);
    if (character >= 0x20 && character != 0x7f && g_unichar_validate(character)) {
        char utf8[8] = {};
        key.text.assign(utf8, g_unichar_to_utf8(character, utf8));
    }
    return key;
}

gboolean OnKeyPressSignal(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* callback = static_cast<KeyCallback*>(data);
    if (!event || !*callback) return FALSE;
    return (*callback)(ToKeyPress(*event)) ? TRUE : FALSE;
}

void FreeKeyCallback(gpointer data, GClosure*) { delete static_cast<KeyCallback*>(data); }

gboolean OnButtonPressSignal(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* callback = static_cast<ViewCallback*>(data);
    if (event && event->type == GDK_BUTTON_PRESS && event->button >= 1 && event->button <= 3 && *callback)
        (*callback)();
    return FALSE;  // the page still gets it
}

void FreeViewCallback(gpointer data, GClosure*) { delete static_cast<ViewCallback*>(data); }

// Where a registered handler's messages go.
struct MessageRoute {
    wxWebView* view;
    wxString name;
};

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto* route = static_cast<MessageRoute*>(data);
    wxWebView* view = route->view;
    wxWebViewEvent event(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, view->GetId(), view->GetCurrentURL(), wxString(),
                         wxWEBVIEW_NAV_ACTION_NONE, route->name);
    event.SetEventObject(view);
    // The result and its value belong to the signal; the text is ours.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = nullptr;
    if (value) text = jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : jsc_value_to_string(value);
    if (text) {
        event.SetString(wxString::FromUTF8(text));
        g_free(text);
    }
    view->HandleWindowEvent(event);
}

void FreeMessageRoute(gpointer data, GClosure*) { delete static_cast<MessageRoute*>(data); }

using ScriptDone = std::function<void(bool, const wxString&)>;

constexpr int kLateScriptErrorMs = 300;

using FinishScript = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);

void ScriptFinished(GObject* source, GAsyncResult* result, gpointer data, FinishScript finish) {
    std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
    GError* error = nullptr;
    JSCValue* value = finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!*done) {
        if (error) g_error_free(error);
        if (value) g_object_unref(value);
        return;
    }
    if (error) {
        const wxString text = wxString::FromUTF8(error->message ? error->message : "");
        const bool no_result =
            error->domain == WEBKIT_JAVASCRIPT_ERROR && error->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT;
        g_error_free(error);
        if (value) g_object_unref(value);
        if (no_result) {
            // Scripts in flight when the web process dies end like this, just
            // before the process's end is signalled: report them a moment
            // later so that the end of the process is what the owner hears first.
            wxTheApp->CallAfter([done = std::move(*done), text] {
                auto* timer = new wxTimer();
                timer->Bind(wxEVT_TIMER, [timer, done, text](wxTimerEvent&) {
                    done(false, text);
                    wxTheApp->CallAfter([timer] { delete timer; });
                });
                timer->StartOnce(kLateScriptErrorMs);
            });
            return;
        }
        (*done)(false, text);
        return;
    }
    wxString text;
    if (value) {
        if (!jsc_value_is_undefined(value)) {
            gchar* description = jsc_value_to_string(value);
            if (description) {
                text = wxString::FromUTF8(description);
                g_free(description);
            }
        }
        g_object_unref(value);
    }
    (*done)(true, text);
}

void OnScriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
    ScriptFinished(source, result, data, webkit_web_view_evaluate_javascript_finish);
}

void OnFunctionFinished(GObject* source, GAsyncResult* result, gpointer data) {
    ScriptFinished(source, result, data, webkit_web_view_call_async_javascript_function_finish);
}

// Sharing one web process. wx creates its WebKit view itself, with no way to
// name a related view, so the web view class's constructor is wrapped: while
// `g_relate_to` is set (only inside CreateRoutedWebView), a plain web view
// constructed without a related view gets that one, and WebKit then runs its
// page in the related view's process. Settings and user content (the script
// message handler) stay per view.
std::vector<WebKitWebView*> g_sharing_views;  // living views of the shared process, oldest first
WebKitWebView* g_relate_to = nullptr;
GObject* (*g_chained_constructor)(GType, guint, GObjectConstructParam*) = nullptr;

bool g_making_sharing_view = false;

// The shared process's own web context, made once and kept for the life of
// the program. Its pages are terminals: what a terminal keeps is its
// scrollback, some tens of MiB. Their garbage is kept down by the terminal
// extension loaded into the process (platform/web_extension: the engine's
// own collections made small and frequent) and by a collection when output
// stops (below). The process's memory pressure handler is the last resort:
// past a threshold it throws away the pages' compiled code and caches at
// every poll and asks for a collection, which costs a burst of processor
// time each time and frees little. Its thresholds lie above what twenty
// terminals with full scrollbacks take while they print (1.0 to 1.3 GiB),
// so that it stays out of the way of the collections that do the work.
constexpr guint kSharedProcessMemoryLimitMiB = 2048;
constexpr double kConservativeThreshold = 0.75;  // of the limit: caches are released
constexpr double kStrictThreshold = 0.9;         // of the limit: compiled code too
constexpr double kMemoryPollSeconds = 10;
constexpr const char* kWebExtensionsFolder = "web-extensions";  // beside the resources folder
constexpr const char* kCollectGarbageMessage = "brisquel:collect-garbage";

WebKitWebContext* SharedProcessContext() {
    static WebKitWebContext* context = [] {
        WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(settings, kSharedProcessMemoryLimitMiB);
        // Each threshold must stay below the next one as it is set.
        webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictThreshold);
        webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeThreshold);
        webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryPollSeconds);
        // The property copies the settings.
        auto* made =
            WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
        webkit_memory_pressure_settings_free(settings);
        // The terminal extension (platform/web_extension): without it the
        // terminals work as before, only without its collections.
        wxFileName extensions = wxFileName::DirName(shared::ResourcesDir());
        extensions.RemoveLastDir();
        extensions.AppendDir(kWebExtensionsFolder);
        if (extensions.DirExists())
            webkit_web_context_set_web_extensions_directory(made, extensions.GetPath().utf8_string().c_str());
        return made;
    }();
    return context;
}

GObject* ConstructRelated(GType type, guint count, GObjectConstructParam* params) {
    if (g_making_sharing_view && type == WEBKIT_TYPE_WEB_VIEW) {
        // A related view shares its related view's context; the first view of
        // a process gets the shared process's context.
        GValue* context = nullptr;
        bool related = false;
        for (guint i = 0; i < count; ++i) {
            const char* name = g_param_spec_get_name(params[i].pspec);
            if (std::strcmp(name, "related-view") == 0) {
                if (g_relate_to && !g_value_get_object(params[i].value)) g_value_set_object(params[i].value, g_relate_to);
                related = g_value_get_object(params[i].value) != nullptr;
            } else if (std::strcmp(name, "web-context") == 0) {
                context = params[i].value;
            }
        }
        if (!related && context && !g_value_get_object(context)) g_value_set_object(context, SharedProcessContext());
    }
    return g_chained_constructor(type, count, params);
}

void WrapWebViewConstructor() {
    if (g_chained_constructor) return;
    // The class reference is kept for the life of the process.
    auto* web_view_class = G_OBJECT_CLASS(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    g_chained_constructor = web_view_class->constructor;
    web_view_class->constructor = ConstructRelated;
}

void ForgetSharingView(gpointer, GObject* gone) {
    auto& views = g_sharing_views;
    views.erase(std::remove(views.begin(), views.end(), reinterpret_cast<WebKitWebView*>(gone)), views.end());
}

// A view whose web process ended no longer stands for a living process: new
// views must not be related to it (they would share the dead one's fate).
void ForgetCrashedSharingView(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    ForgetSharingView(nullptr, G_OBJECT(view));
}

using CollectionDone = std::function<void(bool, double)>;

void OnCollectionReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CollectionDone> done(static_cast<CollectionDone*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    double ms = 0;
    bool ok = false;
    if (reply) {
        GVariant* parameters = webkit_user_message_get_parameters(reply);  // the reply's
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(d)"))) {
            g_variant_get(parameters, "(d)", &ms);
            ok = true;
        }
        g_object_unref(reply);
    }
    if (error) g_error_free(error);
    if (*done) (*done)(ok, ms);
}

void AskForCollection(WebKitWebView* native, bool full, CollectionDone done) {
    // The message and its parameters are floating: sending it takes both.
    WebKitUserMessage* message = webkit_user_message_new(kCollectGarbageMessage, g_variant_new("(b)", full));
    webkit_web_view_send_message_to_page(native, message, nullptr, OnCollectionReply,
                                         new CollectionDone(std::move(done)));
}

// Collections of the shared process's garbage once its pages go quiet. While
// they are written to, the engine's own collections keep their garbage down
// (the terminal extension makes them small and frequent); once output
// stops, what they made since the last of those collections would stay until
// output came again. One collection of it a few seconds after the last
// write gives it back.
constexpr auto kQuietBeforeCollection = std::chrono::seconds(3);
std::chrono::steady_clock::time_point g_last_shared_write;
guint g_quiet_check = 0;  // the pending check's source, 0 when none

gboolean CheckQuiet(gpointer) {
    g_quiet_check = 0;
    const auto quiet = std::chrono::steady_clock::now() - g_last_shared_write;
    if (quiet < kQuietBeforeCollection) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(kQuietBeforeCollection - quiet);
        g_quiet_check = g_timeout_add(static_cast<guint>(left.count()), CheckQuiet, nullptr);
    } else if (!g_sharing_views.empty()) {
        AskForCollection(g_sharing_views.front(), false, nullptr);
    }
    return G_SOURCE_REMOVE;
}

void NoteSharedPageWrite(WebKitWebView* native) {
    if (std::find(g_sharing_views.begin(), g_sharing_views.end(), native) == g_sharing_views.end()) return;
    g_last_shared_write = std::chrono::steady_clock::now();
    if (!g_quiet_check)
        g_quiet_check = g_timeout_add(static_cast<guint>(std::chrono::milliseconds(kQuietBeforeCollection).count()),
                                      CheckQuiet, nullptr);
}

}  // namespace

wxWebView* CreateRoutedWebView(wxWindow* parent, const wxString& url, long style, WebViewEditRoutes routes,
                               bool share_process) {
    auto* view = new RoutedWebView(std::move(routes));
    if (share_process) {
        WrapWebViewConstructor();
        g_relate_to = g_sharing_views.empty() ? nullptr : g_sharing_views.front();
        g_making_sharing_view = true;
    }
    const bool created = view->Create(parent, wxID_ANY, url, wxDefaultPosition, wxDefaultSize, style);
    g_relate_to = nullptr;
    g_making_sharing_view = false;
    if (!created) {
        delete view;
        return nullptr;
    }
    if (share_process) {
        if (WebKitWebView* native = NativeView(view)) {
            g_sharing_views.push_back(native);
            g_object_weak_ref(G_OBJECT(native), ForgetSharingView, nullptr);
            g_signal_connect(native, "web-process-terminated", G_CALLBACK(ForgetCrashedSharingView), nullptr);
        }
    }
    return view;
}

void CollectWebViewGarbage(wxWebView* view, GarbageCollection kind,
                           std::function<void(bool ok, double milliseconds)> done) {
    WebKitWebView* native = NativeView(view);
    if (!native) {
        if (done) wxTheApp->CallAfter([done = std::move(done)] { done(false, 0); });
        return;
    }
    AskForCollection(native, kind == GarbageCollection::Full, std::move(done));
}

void PreferProcessorPainting() { shared::core::SetOwnEnvironmentVariable("WEBKIT_DISABLE_COMPOSITING_MODE", "1"); }

void SetWebViewBackground(wxWebView* view, const wxColour& colour) {
    WebKitWebView* native = NativeView(view);
    if (!native) return;
    GdkRGBA rgba{colour.Red() / 255.0, colour.Green() / 255.0, colour.Blue() / 255.0, colour.Alpha() / 255.0};
    webkit_web_view_set_background_color(native, &rgba);
}

void OnWebProcessTerminated(wxWebView* view, std::function<void()> on_terminated) {
    WebKitWebView* native = NativeView(view);
    if (!native) return;
    g_signal_connect_data(native, "web-process-terminated", G_CALLBACK(OnTerminatedSignal),
                          new ViewCallback(std::move(on_terminated)), FreeViewCallback, GConnectFlags(0));
}

void OnWebViewKeyPress(wxWebView* view, std::function<bool(const KeyPress&)> on_pressed) {
    WebKitWebView* native = NativeView(view);
    if (!native) return;
    g_signal_connect_data(native, "key-press-event", G_CALLBACK(OnKeyPressSignal),
                          new KeyCallback(std::move(on_pressed)), FreeKeyCallback, GConnectFlags(0));
}

void OnWebViewButtonPress(wxWebView* view, std::function<void()> on_pressed) {
    WebKitWebView* native = NativeView(view);
    if (!native) return;
    g_signal_connect_data(native, "button-press-event", G_CALLBACK(OnButtonPressSignal),
                          new ViewCallback(std::move(on_pressed)), FreeViewCallback, GConnectFlags(0));
}

void OnWebViewScaleChanged(wxWebView* view, std::function<void()> on_changed) {
    WebKitWebView* native = NativeView(view);
    if (!native) return;
    g_signal_connect_data(native, "notify::scale-factor", G_CALLBACK(OnScaleSignal),
                          new ViewCallback(std::move(on_changed)), FreeViewCallback, GConnectFlags(0));
}

bool AddScriptMessageHandler(wxWebView* view, const wxString& name) {
    WebKitWebView* native = NativeView(view);
    if (!native || name.empty()) return false;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(native);
    const std::string handler = name.utf8_string();
    const std::string signal = "script-message-received::" + handler;
    const gulong connection = g_signal_connect_data(content, signal.c_str(), G_CALLBACK(OnScriptMessage),
                                                    new MessageRoute{view, name}, FreeMessageRoute, GConnectFlags(0));
    if (!webkit_user_content_manager_register_script_message_handler(content, handler.c_str())) {
        g_signal_handler_disconnect(content, connection);
        return false;
    }
    // The short name pages use, given to every page loaded from now on. The
    // page shown now is not told: views register before they load theirs.
    const std::string alias = "window." + handler + " = window.webkit.messageHandlers." + handler + ";";
    WebKitUserScript* script = webkit_user_script_new(alias.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return true;
}

void RemoveScriptMessageHandler(wxWebView* view, const wxString& name) {
    WebKitWebView* native = NativeView(view);
    if (!native || name.empty()) return;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(native);
    const std::string handler = name.utf8_string();
    webkit_user_content_manager_unregister_script_message_handler(content, handler.c_str());
    // Its route goes with the connection.
    g_signal_handlers_disconnect_matched(
        content, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DETAIL | G_SIGNAL_MATCH_FUNC),
        g_signal_lookup("script-message-received", WEBKIT_TYPE_USER_CONTENT_MANAGER),
        g_quark_try_string(handler.c_str()), nullptr, reinterpret_cast<gpointer>(OnScriptMessage), nullptr);
}

void FocusWebView(wxWebView* view) {
    WebKitWebView* native = NativeView(view);
    if (!native) return;
    view->SetFocus();
    gtk_widget_grab_focus(GTK_WIDGET(native));
}

bool WebViewHasFocus(wxWebView* view) {
    WebKitWebView* native = NativeView(view);
    return native && gtk_widget_has_focus(GTK_WIDGET(native));
}

void RunWebViewScript(wxWebView* view, const wxString& script, std::function<void(bool, const wxString&)> done) {
    const wxScopedCharBuffer utf8 = script.utf8_str();
    RunWebViewScriptUtf8(view, std::string_view(utf8.data(), utf8.length()), std::move(done));
}

void RunWebViewScriptUtf8(wxWebView* view, std::string_view script, std::function<void(bool, const wxString&)> done) {
    WebKitWebView* native = NativeView(view);
    if (!native) {
        if (done) wxTheApp->CallAfter([done = std::move(done)] { done(false, "The web view is unavailable."); });
        return;
    }
    webkit_web_view_evaluate_javascript(native, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, OnScriptFinished, new ScriptDone(std::move(done)));
}

void CallWebViewFunctionWithText(wxWebView* view, std::string_view function, const std::string& text, double number,
                                 std::function<void(bool, const wxString&)> done) {
    WebKitWebView* native = NativeView(view);
    if (!native) {
        if (done) wxTheApp->CallAfter([done = std::move(done)] { done(false, "The web view is unavailable."); });
        return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(text.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "number", g_variant_new_double(number));
    // The builder's result is a floating reference that WebKit only reads
    // (it copies the arguments into its own message before returning) and
    // never sinks: without an owner here, every call would leave the
    // variant, and the serialised copy of the text it keeps, behind.
    GVariant* values = g_variant_ref_sink(g_variant_builder_end(&arguments));
    NoteSharedPageWrite(native);
    const std::string body = "return " + std::string(function) + "(text, number);";
    webkit_web_view_call_async_javascript_function(native, body.c_str(), static_cast<gssize>(body.size()), values,
                                                   nullptr, nullptr, nullptr, OnFunctionFinished,
                                                   new ScriptDone(std::move(done)));
    g_variant_unref(values);
}

}  // namespace platform
