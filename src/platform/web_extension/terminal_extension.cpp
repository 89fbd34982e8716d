// Runs inside the terminals' web process: WebKit loads it from the
// web-extensions folder beside the resources (platform/web_view.cpp names
// the folder on the terminals' own web context only).
//
// All terminal pages share this process's JavaScript heap. Left to its own
// rules, JavaScriptCore lets that heap grow to several times what the pages
// keep before it collects, and WebKit collects on its own when idle only
// while every page of the process is shown. This module makes the engine's
// collections small and frequent for this process alone, and lets the
// application ask for a collection at a moment it chooses (when output
// stops, and for measurements).
//
// Messages (WebKitUserMessage, sent to any page of the process):
//   "brisquel:collect-garbage" "(b)"  a collection of the process's JavaScript
//       heap now: with true a full one, after which the freed memory goes
//       back to the system at once; with false one of what was made since
//       the last collection (JavaScriptCore's young generation), which is
//       quick. The reply carries "(d)": the milliseconds it took. Left
//       unhandled (the sender hears so) when the engine lacks the collection.
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>

#include <JavaScriptCore/JavaScript.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

// The engine's private names this module uses are looked up as it runs: an
// engine without them (they are no part of its public interface) leaves the
// module loaded and the pages working, with no collections on request. A
// test build looks them up with a prefix no library exports, as on such an
// engine.
#ifndef BRISQUEL_ENGINE_NAME_PREFIX
#define BRISQUEL_ENGINE_NAME_PREFIX ""
#endif

namespace {

constexpr const char* kCollectMessage = "brisquel:collect-garbage";

// How far the heap may grow, as a multiple of what the last collection left,
// before the next collection. JavaScriptCore's own rule lets it reach three
// to four times that on a machine of 16 GiB or more, twice that on smaller
// ones: with twenty terminals the garbage ran to gigabytes between
// collections, and each collection freed so much at once that handing it
// back to the system stalled the process, once for minutes (the allocator
// and the thread that returns its pages fight over one lock). With a growth
// this small every other collection is a full one, so nothing old piles up.
constexpr double kHeapGrowth = 1.25;

// Sets the heap's growth for this process. The engine reads these when it
// makes its heap and at each collection; this runs as the process starts,
// before it has made its heap.
void TightenHeapGrowth() {
    // Machines of 16 GiB and more: 1 + increase × e^(-steepness × heap / RAM).
    jsc_options_set_double("heapGrowthMaxIncrease", kHeapGrowth - 1);
    // Smaller machines: a factor by the heap's share of memory.
    for (const char* factor : {"smallHeapGrowthFactor", "mediumHeapGrowthFactor"})
        jsc_options_set_double(factor, kHeapGrowth);
}

template <typename Function>
Function FindEngineFunction(const char* name) {
    const std::string prefixed = std::string(BRISQUEL_ENGINE_NAME_PREFIX) + name;
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, prefixed.c_str()));
}

// JavaScriptCore's JSSynchronousGarbageCollectForDebugging (a full
// collection, marking and sweeping, before it returns) and
// JSSynchronousEdenCollectForDebugging (a collection of the young generation
// before it returns). Null when the engine has none.
using Collect = void (*)(JSContextRef);
Collect FindCollectAll() {
    static const auto collect = FindEngineFunction<Collect>("JSSynchronousGarbageCollectForDebugging");
    return collect;
}
Collect FindCollectYoung() {
    static const auto collect = FindEngineFunction<Collect>("JSSynchronousEdenCollectForDebugging");
    return collect;
}

// WTF::releaseFastMallocFreeMemory(): hands the allocator's free pages back
// to the system at once rather than when its scavenger gets to them. Without
// it the pages go back later on their own.
using ReleaseFreeMemory = void (*)();
ReleaseFreeMemory FindReleaseFreeMemory() {
    static const auto release = FindEngineFunction<ReleaseFreeMemory>("_ZN3WTF27releaseFastMallocFreeMemoryEv");
    return release;
}

// Run inside a call from JavaScript's side, so with the engine's lock held
// (a collection needs it). Only made once the function was found.
JSValueRef CollectAllFromScript(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                JSValueRef*) {
    FindCollectAll()(context);
    return JSValueMakeUndefined(context);
}

JSValueRef CollectYoungFromScript(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                  JSValueRef*) {
    FindCollectYoung()(context);
    return JSValueMakeUndefined(context);
}

// A collection of the heap all pages of this process share; false when the
// engine has no function for it or the page has no script context to reach
// it through.
bool CollectGarbage(WebKitWebPage* page, bool full) {
    if (!(full ? FindCollectAll() : FindCollectYoung())) return false;
    // Both belong to the page. The engine's GLib wrapper of a context offers
    // no way to the raw one, which the collection call takes; these older
    // calls are the way there.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!context) return false;
    // Found on the stack by the collector's conservative scan, so it stays
    // alive for the call.
    JSObjectRef collect =
        JSObjectMakeFunctionWithCallback(context, nullptr, full ? CollectAllFromScript : CollectYoungFromScript);
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(context, collect, nullptr, 0, nullptr, &exception);
    if (exception) return false;
    if (full)
        if (ReleaseFreeMemory release = FindReleaseFreeMemory()) release();
    return true;
}

gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::strcmp(name, kCollectMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);  // the message's
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return FALSE;
    gboolean full = FALSE;
    g_variant_get(parameters, "(b)", &full);
    const auto began = std::chrono::steady_clock::now();
    if (!CollectGarbage(page, full)) return FALSE;  // the sender hears that nobody handled it
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    // The reply is floating; sending it takes it.
    webkit_user_message_send_reply(message, webkit_user_message_new(kCollectMessage, g_variant_new("(d)", ms)));
    return TRUE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    TightenHeapGrowth();
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
