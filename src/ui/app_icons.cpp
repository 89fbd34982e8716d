/*
 * Finds, tints and paints the program's pictures. File lookups try the resources directory before
 * the executable's, and the logo and provider icons fall back to assets under the working
 * directory. Provider icons go from file text through tinting to an SVG bundle, kept in a
 * process-wide cache keyed by provider, packed colour and size; provider 7 takes the built-in
 * server drawing instead. The two panels paint their whole area themselves, background first.
 */
#include "ui/app_icons.h"

#include "shared/theme.h"

#include "platform/native_looks.h"
#include "shared/resource_paths.h"

#include <wx/dcbuffer.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace ui {
namespace {

// Returns the first path that names an existing file, so the order of the candidates is the order
// of preference. The result is an empty string when none exists.
wxString FirstExisting(std::initializer_list<wxString> candidates) {
    for (const wxString& path : candidates)
        if (wxFileName::FileExists(path)) return path;
    return wxString();
}

using IconKey = std::tuple<int, std::uint32_t, int>;

std::map<IconKey, wxBitmapBundle>& IconCache() {
    static std::map<IconKey, wxBitmapBundle> cache;
    return cache;
}

// Empties the whole cache once it holds 256 entries instead of evicting one. Bundles already
// handed out are separate wxBitmapBundle objects and stay usable.
void Remember(const IconKey& key, const wxBitmapBundle& bundle) {
    auto& cache = IconCache();
    if (cache.size() >= 256) cache.clear();
    cache[key] = bundle;
}

// Puts red in the lowest byte and alpha in the highest, so colours that differ only in alpha get
// different keys: (1, 2, 3, 255) becomes 0xFF030201. The casts come before the shifts so that
// alpha << 24 can't overflow a signed int.
std::uint32_t Pack(const wxColour& c) {
    return static_cast<std::uint32_t>(c.Red()) + (static_cast<std::uint32_t>(c.Green()) << 8) +
           (static_cast<std::uint32_t>(c.Blue()) << 16) + (static_cast<std::uint32_t>(c.Alpha()) << 24);
}

const char kServerSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
    R"(stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<rect x="3" y="3" width="18" height="8" rx="2"/><rect x="3" y="13" width="18" height="8" rx="2"/>)"
    R"(<path d="M7 7h.1M7 17h.1M12 7h5M12 17h5"/></svg>)";

// Has no currentColor, so the requested colour leaves this drawing unchanged.
const char kRaspberrySvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path fill="#75b843" d="M11.8 7C9.2 6.3 5.6 4.6 4.4 1.5C7.6 1.5 10.9 3.6 11.8 7Z"/>)"
    R"(<path fill="#75b843" d="M12.2 7C14.8 6.3 18.4 4.6 19.6 1.5C16.4 1.5 13.1 3.6 12.2 7Z"/>)"
    R"(<g fill="#df3264" stroke="#78213c" stroke-width="0.7">)"
    R"(<ellipse cx="8" cy="9.3" rx="3.4" ry="2.8"/><ellipse cx="16" cy="9.3" rx="3.4" ry="2.8"/>)"
    R"(<ellipse cx="6.7" cy="14.3" rx="3.1" ry="3.2"/><ellipse cx="17.3" cy="14.3" rx="3.1" ry="3.2"/>)"
    R"(<ellipse cx="12" cy="13" rx="3.5" ry="3.6"/><ellipse cx="9" cy="19" rx="3" ry="3"/>)"
    R"(<ellipse cx="15" cy="19" rx="3" ry="3"/><ellipse cx="12" cy="21" rx="2.4" ry="2.5"/></g></svg>)";

// #RRGGBB, alpha dropped.
wxString Hex(const wxColour& colour) {
    return wxString::Format("#%02X%02X%02X", colour.Red(), colour.Green(), colour.Blue());
}

}  // namespace

void ApplyAppDockIcon() {
    std::vector<wxString> files;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        wxString name = wxString::Format("icons/brisquel-%d.png", size);
        wxString path = FirstExisting({shared::ResourcesDir() + "/" + name, shared::ExecutableDir() + "/" + name});
        if (!path.empty()) files.push_back(path);
    }
    // Missing sizes were skipped above; with no files at all the current icons are left alone.
    if (!files.empty()) SetDefaultWindowIcons(files);
}

wxImage LoadAppLogoImage(int size) {
    wxString path = FirstExisting({shared::ResourcesDir() + "/logo-vorrelin.png",
                                   shared::ExecutableDir() + "/logo-vorrelin.png"});
    // This last candidate hasn't been checked for existence, hence the FileExists test before
    // loading.
    if (path.empty()) path = wxGetCwd() + "/assets/logo-vorrelin.png";
    wxLogNull quiet;
    // LoadFile needs a registered PNG handler. The check avoids adding a second one, and wxImage
    // takes ownership of the new object.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image;
    if (size <= 0 || !wxFileName::FileExists(path) || !image.LoadFile(path, wxBITMAP_TYPE_PNG)) return wxImage();
    return image.Scale(size, size, wxIMAGE_QUALITY_HIGH);
}

wxBitmap LoadAppLogoBitmap(int size) {
    wxImage image = LoadAppLogoImage(size);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

// Provider 7 has an empty name because its picture is built in, and 4 and 8 share one file. The
// table has one entry per value from 0 to 10, so it and the range checks must change together.
wxString ProviderIconName(int provider) {
    static const char* const kNames[] = {"openai", "anthropic", "deepseek", "minimax", "gemini", "opencode",
                                         "copilot", "",          "gemini",   "meta",    "pi"};
    if (provider < 0 || provider > 10) return wxString();
    return kNames[provider];
}

// Hex drops the alpha, so transparency becomes an opacity on the root element instead: alpha 128
// gives 0.5020. Replacing 1em turns a font-relative size into a plain number.
wxString TintProviderSvg(const wxString& svg, const wxColour& colour) {
    wxString text = svg;
    text.Replace("currentColor", Hex(colour));
    text.Replace("1em", "24");
    text.Replace("<svg ", wxString::Format("<svg opacity=\"%.4f\" ", colour.Alpha() / 255.0));
    return text;
}

std::size_t ProviderIconCacheSize() { return IconCache().size(); }

wxBitmapBundle LoadProviderIcon(int provider, const wxColour& colour, int size) {
    if (size <= 0 || provider < 0 || provider > 10) return wxBitmapBundle();
    const IconKey key{provider, Pack(colour), size};
    auto& cache = IconCache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    if (provider == 7) {
        wxBitmapBundle bundle = LoadDeviceIcon(false, colour, size);
        Remember(key, bundle);
        return bundle;
    }
    const wxString file = "providers/" + ProviderIconName(provider) + ".svg";
    const wxString path = FirstExisting({shared::ResourcesDir() + "/" + file, shared::ExecutableDir() + "/" + file,
                                         wxGetCwd() + "/assets/" + file});
    if (path.empty()) return wxBitmapBundle();
    wxLogNull quiet;
    wxFFile in(path, "rb");
    wxString svg;
    if (!in.IsOpened() || !in.ReadAll(&svg, wxConvAuto())) return wxBitmapBundle();
    // FromSVG's const overload fails on wx 3.2.2: hand it a buffer it may parse in place.
    wxCharBuffer utf8(TintProviderSvg(svg, colour).utf8_str());
    wxBitmapBundle bundle = wxBitmapBundle::FromSVG(utf8.data(), wxSize(size, size));
    // On this path only a usable bundle is cached, so a failed parse is tried again on the next
    // call.
    if (bundle.IsOk()) Remember(key, bundle);
    return bundle;
}

wxString DeviceIconSvg(bool raspberryPi, const wxColour& colour) {
    wxString svg = raspberryPi ? kRaspberrySvg : kServerSvg;
    svg.Replace("currentColor", Hex(colour));
    return svg;
}

wxBitmapBundle LoadDeviceIcon(bool raspberryPi, const wxColour& colour, int size) {
    if (size <= 0) return wxBitmapBundle();
    wxCharBuffer utf8(DeviceIconSvg(raspberryPi, colour).utf8_str());
    return wxBitmapBundle::FromSVG(utf8.data(), wxSize(size, size));
}

AppLogo::AppLogo(wxWindow* parent, int size) {
    // Painted in full: the parent's colour around the logo.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The background style is set before the native window is created; wxAutoBufferedPaintDC
    // requires wxBG_STYLE_PAINT.
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    wxImage image = LoadAppLogoImage(size);
    if (image.IsOk()) bitmap_ = wxBitmap(image);
    SetMinSize(wxSize(size, size));
    SetSize(wxSize(size, size));
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        if (paint_behind) {
            paint_behind(dc);
        } else {
            // The nearest ancestor that paints an opaque colour shows around
            // the logo; see-through panels between would leave black corners.
            wxColour around = shared::currentTheme.Role(0);
            for (wxWindow* w = GetParent(); w; w = w->GetParent())
                if (const wxColour c = w->GetBackgroundColour(); c.IsOk() && c.Alpha() == wxALPHA_OPAQUE) {
                    around = c;
                    break;
                }
            dc.SetBackground(wxBrush(around));
            dc.Clear();
        }
        // The background is already painted here, so a missing logo leaves just that.
        if (!bitmap_.IsOk()) return;
        const wxSize client = GetClientSize();
        // Centres the logo: a 48-pixel bitmap in a 64-pixel client area starts at 8.
        dc.DrawBitmap(bitmap_, (client.x - bitmap_.GetWidth()) / 2, (client.y - bitmap_.GetHeight()) / 2, true);
    });
}

VandrelIcon::VandrelIcon(wxWindow* parent) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    SetMinSize(wxSize(48, 48));
    Bind(wxEVT_PAINT, &VandrelIcon::OnPaint, this);
}

// Draws from back to front, so later shapes cover earlier ones: ears, head, muzzle, then the
// features. Offsets from the centre are fixed pixels, so a larger panel gives more margin, not a
// bigger face. At 48 by 48 the left ear starts at x = 24 - 21 = 3.
void VandrelIcon::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    const wxSize size = GetSize();
    if (size.x <= 0 || size.y <= 0) return;
    const int cx = size.x / 2, cy = size.y / 2;
    const wxColour fur(200, 155, 108), darkFur(138, 106, 71), muzzle(230, 201, 163), nose(42, 34, 31),
        eyes(26, 24, 22);
    auto ellipse = [&](const wxColour* brush, const wxPen& pen, int x, int y, int w, int h) {
        dc.SetBrush(brush ? wxBrush(*brush) : *wxTRANSPARENT_BRUSH);
        dc.SetPen(pen);
        dc.DrawEllipse(x, y, w, h);
    };
    const wxPen furPen(darkFur, 2);
    ellipse(&fur, furPen, cx - 21, cy - 19, 14, 14);
    ellipse(&fur, furPen, cx + 7, cy - 19, 14, 14);
    ellipse(&darkFur, *wxTRANSPARENT_PEN, cx - 17, cy - 14, 6, 6);
    ellipse(&darkFur, *wxTRANSPARENT_PEN, cx + 11, cy - 14, 6, 6);
    ellipse(&fur, furPen, cx - 16, cy - 14, 32, 32);
    ellipse(&muzzle, *wxTRANSPARENT_PEN, cx - 9, cy, 18, 18);
    ellipse(&nose, *wxTRANSPARENT_PEN, cx - 3, cy + 2, 6, 6);
    ellipse(&eyes, *wxTRANSPARENT_PEN, cx - 8, cy - 3, 4, 4);
    ellipse(&eyes, *wxTRANSPARENT_PEN, cx + 4, cy - 3, 4, 4);
    const wxColour white(255, 255, 255);
    ellipse(&white, *wxTRANSPARENT_PEN, cx - 6, cy - 3, 2, 2);
    ellipse(&white, *wxTRANSPARENT_PEN, cx + 6, cy - 3, 2, 2);
    dc.SetPen(wxPen(nose, 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // Both ends lie 5 pixels from the centre point (4 across, 3 up), as a circular arc needs. The
    // transparent brush keeps it from being filled.
    dc.DrawArc(cx - 4, cy + 10, cx + 4, cy + 10, cx, cy + 13);
}

}  // namespace ui
