/*
 * Applies the current theme to GTK's scroll bars and settings, and strips the native frame from
 * inputs. Two CSS providers are created on first use and kept for the life of the process. The
 * scroll bar sheet is attached to the whole screen and reloaded from shared::currentTheme, while
 * the fixed input sheet is attached widget by widget.
 */
#include "platform/native_looks.h"

#include "shared/theme.h"

#include <gtk/gtk.h>

namespace ui {
namespace {

GtkWidget* WidgetOf(wxWindow* window) {
    if (!window) return nullptr;
    return static_cast<GtkWidget*>(window->GetHandle());
}

// Alpha is a fraction from 0 to 1: white at 0.55 gives "rgba(255,255,255,0.55)".
wxString Rgba(const wxColour& c, double alpha) {
    return wxString::Format("rgba(%d,%d,%d,%.2f)", c.Red(), c.Green(), c.Blue(), alpha);
}

// First call this once GTK has a default screen: the lambda runs a single time, so a provider made
// without a screen is not attached later.
GtkCssProvider* ScrollbarProvider() {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        if (GdkScreen* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(p),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return p;
    }();
    return provider;
}

GtkCssProvider* NoFocusRingProvider() {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(
            p,
            "* { outline-style: none; outline-width: 0; box-shadow: none; }"
            "entry, entry:focus, textview, textview:focus { border: none; background-image: none; }",
            -1, nullptr);
        return p;
    }();
    return provider;
}

// A provider added to a style context styles that widget alone, not its children, hence the
// recursion. gtk_container_forall also visits a container's internal children. Widgets added
// afterwards are not covered.
void AddProviderToTree(GtkWidget* widget, GtkStyleProvider* provider) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), provider,
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                AddProviderToTree(child, static_cast<GtkStyleProvider*>(data));
            },
            provider);
    }
}

// Loading replaces the provider's earlier rules, so a theme change needs no second attachment.
void UpdateScrollbarCss() {
    const wxString css = ThemedScrollbarCss();
    gtk_css_provider_load_from_data(ScrollbarProvider(), css.utf8_str().data(), -1, nullptr);
}

}  // namespace

wxString ThemedScrollbarCss() {
    const shared::Theme& t = shared::currentTheme;
    return wxString::Format(
        "scrollbar, scrollbar trough { background-color: %s; border: none; }"
        "scrollbar slider { background-color: %s; border: none; border-radius: 3px;"
        " min-width: 6px; min-height: 6px; margin: 2px; }"
        "scrollbar slider:hover, scrollbar slider:active { background-color: %s; }",
        Rgba(t.windowBackground, 1.0), Rgba(t.mutedText, 0.55), Rgba(t.mutedText, 0.75));
}

void RemoveNativeInputChrome(wxWindow* window) {
    GtkWidget* widget = WidgetOf(window);
    if (!widget) return;
    AddProviderToTree(widget, GTK_STYLE_PROVIDER(NoFocusRingProvider()));
}

// The window serves only as a check; the bars change on the whole screen.
void ThemeScrollbars(wxWindow* window) {
    if (!WidgetOf(window)) return;
    UpdateScrollbarCss();
}

void ApplyWindowAppearance(wxWindow* window) {
    if (!WidgetOf(window)) return;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", shared::currentTheme.dark ? TRUE : FALSE,
                     nullptr);
    UpdateScrollbarCss();
}

bool PrefersReducedMotion() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    // Starts as TRUE and is inverted on return; like the missing-settings case above, the fallback
    // is normal motion.
    gboolean animations = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

void ApplyWindowBackdrop(wxWindow* window, const wxColour& tint, double cornerRadius,
                         bool fullSizeContent, bool vibrancy) {
    if (!WidgetOf(window)) return;
    if (vibrancy) ApplyWindowAppearance(window);
}

bool SetDefaultWindowIcons(const std::vector<wxString>& pngFiles) {
    GList* list = nullptr;
    for (const wxString& file : pngFiles) {
        // A file that cannot be loaded is skipped: with one bad file out of three, two icons are
        // set and the result is true. If none loads, the icons set before stay.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.utf8_str().data(), nullptr))
            list = g_list_append(list, pixbuf);
    }
    if (!list) return false;
    gtk_window_set_default_icon_list(list);
    // GTK keeps its own references to the icons, so ours are released together with the list.
    g_list_free_full(list, g_object_unref);
    return true;
}

void ApplyRoundedPanelBorder(wxWindow*, const wxColour&, double, bool) {}

void ApplyTerminalPanelShape(wxWindow*, double) {}

}  // namespace ui
