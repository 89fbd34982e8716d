#pragma once

#include <functional>

// Pictures the application does not draw with vector code: the window icon,
// the logo, provider icons and the two device icons, read from files beside
// the program (or built-in SVG) and tinted as asked.

#include <wx/bmpbndl.h>
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <type_traits>

namespace ui {

// Window icons of every window from resources/icons/brisquel-<size>.png.
void ApplyAppDockIcon();

// The logo (logo-vorrelin.png) scaled to size × size; invalid when missing.
wxImage LoadAppLogoImage(int size);
wxBitmap LoadAppLogoBitmap(int size);

// Provider icon by provider value (0-10, see the agents' Provider enum),
// tinted with `colour`, as an SVG bundle of nominal size × size; an empty
// bundle when it cannot be produced. Cached (at most 256 entries).
wxBitmapBundle LoadProviderIcon(int provider, const wxColour& colour, int size);
template <class Provider>
    requires std::is_enum_v<Provider>
wxBitmapBundle LoadProviderIcon(Provider provider, const wxColour& colour, int size) {
    return LoadProviderIcon(static_cast<int>(provider), colour, size);
}
std::size_t ProviderIconCacheSize();
// The icon file name (without ".svg") of a provider; empty for local (7)
// and unknown values.
wxString ProviderIconName(int provider);
// The tint applied to a provider SVG document.
wxString TintProviderSvg(const wxString& svg, const wxColour& colour);

// Server outline (tinted) or raspberry (own colours), size × size.
wxBitmapBundle LoadDeviceIcon(bool raspberryPi, const wxColour& colour, int size);
wxString DeviceIconSvg(bool raspberryPi, const wxColour& colour);

// A square logo widget.
class AppLogo : public wxPanel {
public:
    AppLogo(wxWindow* parent, int size);
    const wxBitmap& Bitmap() const { return bitmap_; }

    // Paints what lies behind the logo, for its transparent corners; without
    // one, the nearest ancestor's opaque colour.
    std::function<void(wxDC&)> paint_behind;

private:
    wxBitmap bitmap_;
};

// The mascot, drawn with ellipses.
class VandrelIcon : public wxPanel {
public:
    explicit VandrelIcon(wxWindow* parent);

private:
    void OnPaint(wxPaintEvent& event);
};

}  // namespace ui
