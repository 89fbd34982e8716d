#pragma once

// Native window looks that follow the theme (GTK form). Every function does
// nothing for a null window or one without its native widget.

#include <wx/colour.h>
#include <wx/window.h>

#include <vector>

namespace ui {

// Removes the toolkit's focus ring from an input; our own frame replaces it.
void RemoveNativeInputChrome(wxWindow* window);

// Scroll bars in the theme: track in windowBackground, a thumb of at most
// 6 px in mutedText at 55 % opacity with round ends, 2 px short of each end.
void ThemeScrollbars(wxWindow* window);

// Light or dark toolkit look from the theme, and the themed scroll bars.
void ApplyWindowAppearance(wxWindow* window);

// The desktop's reduced-motion setting (animations turned off), read at
// every call.
bool PrefersReducedMotion();

// Translucent backdrops need a compositor; windows here keep their opaque
// theme fill. With vibrancy the window's appearance is refreshed.
void ApplyWindowBackdrop(wxWindow* window, const wxColour& tint, double cornerRadius,
                         bool fullSizeContent, bool vibrancy);

// Layer shapes are drawn by the panels themselves here: no effect.
void ApplyRoundedPanelBorder(wxWindow* window, const wxColour& colour, double radius, bool topOnly);
void ApplyTerminalPanelShape(wxWindow* window, double radius);

// Icons every window of the process shows (title bar, task switcher), from
// PNG files of several sizes. Returns whether any file could be used.
bool SetDefaultWindowIcons(const std::vector<wxString>& pngFiles);

// The style sheet ThemeScrollbars installs for the current theme.
wxString ThemedScrollbarCss();

}  // namespace ui
