#include "platform/held_keys.h"

#include <deque>

#include <wx/gtk/webview_webkit.h>
#include <wx/webview.h>

#include <webkit2/webkit2.h>

namespace platform {

struct HeldKeys::State {
    GtkWidget* widget = nullptr;  // a reference of ours while held
    gulong press = 0;
    gulong release = 0;
    bool holding = true;
    bool overflowed = false;
    std::deque<GdkEvent*> events;  // copies, each freed here
};

namespace {

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* state = static_cast<HeldKeys::State*>(data);
    if (!state->holding) return FALSE;
    if (state->events.size() < HeldKeys::kMaxHeld)
        state->events.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    else
        state->overflowed = true;
    return TRUE;  // nobody else sees it now: it comes again on Release
}

void Disconnect(HeldKeys::State& state) {
    if (!state.widget) return;
    if (state.press) g_signal_handler_disconnect(state.widget, state.press);
    if (state.release) g_signal_handler_disconnect(state.widget, state.release);
    state.press = state.release = 0;
    g_object_unref(state.widget);
    state.widget = nullptr;
}

void FreeEvents(HeldKeys::State& state) {
    for (GdkEvent* event : state.events) gdk_event_free(event);
    state.events.clear();
}

}  // namespace

HeldKeys::HeldKeys(wxWebView* view) : state_(std::make_unique<State>()) {
    void* native = view ? view->GetNativeBackend() : nullptr;
    if (!native || !WEBKIT_IS_WEB_VIEW(native)) {
        state_->holding = false;
        return;
    }
    state_->widget = GTK_WIDGET(g_object_ref(native));
    // After the toolkit's own handlers (shortcuts, wx key events), before
    // the page area's: what reaches the page is what is held.
    state_->press = g_signal_connect(state_->widget, "key-press-event", G_CALLBACK(OnKey), state_.get());
    state_->release = g_signal_connect(state_->widget, "key-release-event", G_CALLBACK(OnKey), state_.get());
}

HeldKeys::~HeldKeys() {
    Disconnect(*state_);
    FreeEvents(*state_);
}

bool HeldKeys::Holding() const { return state_->holding; }

std::size_t HeldKeys::Count() const { return state_->events.size(); }

std::size_t HeldKeys::Presses() const {
    std::size_t presses = 0;
    for (const GdkEvent* event : state_->events) presses += event->type == GDK_KEY_PRESS && !event->key.is_modifier;
    return presses;
}

bool HeldKeys::Overflowed() const { return state_->overflowed; }

void HeldKeys::Release() {
    if (!state_->holding) return;
    state_->holding = false;
    GtkWidget* widget = state_->widget;
    std::deque<GdkEvent*> events;
    events.swap(state_->events);
    // The page area's own handling, as for a key typed now: the toolkit saw
    // each of these already when it was typed.
    for (GdkEvent* event : events) {
        if (widget && gtk_widget_get_realized(widget)) {
            GtkWidgetClass* klass = GTK_WIDGET_GET_CLASS(widget);
            if (event->type == GDK_KEY_PRESS && klass->key_press_event)
                klass->key_press_event(widget, &event->key);
            else if (event->type == GDK_KEY_RELEASE && klass->key_release_event)
                klass->key_release_event(widget, &event->key);
        }
        gdk_event_free(event);
    }
    Disconnect(*state_);
}

void HeldKeys::Discard() {
    state_->holding = false;
    FreeEvents(*state_);
    Disconnect(*state_);
}

}  // namespace platform
