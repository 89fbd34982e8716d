#pragma once

// Reading the device agent's replies: absent or mistyped members read as
// false or empty, never as an error.

#include <boost/json/object.hpp>

#include <string>
#include <string.h>

#include <wx/string.h>

namespace ui::device_replies {

inline bool Flag(boost::json::object const& object, const char* key) {
    const auto* value = object.if_contains(key);
    return value && value->is_bool() && value->get_bool();
}

inline std::string Text(boost::json::object const& object, const char* key) {
    const auto* value = object.if_contains(key);
    if (!value || !value->is_string()) return {};
    return std::string(value->get_string());
}

inline wxString Utf8(std::string const& text) { return wxString::FromUTF8(text.data(), text.size()); }

// A label with its first letter upper-case (the rest kept as it is).
inline wxString Capitalised(wxString text) {
    if (!text.empty()) text[0] = wxToupper(text[0]);
    return text;
}

inline std::string ItemKey(boost::json::object const& item, std::string const& section) {
    if (section == "Bluetooth") return Text(item, "id");
    if (section == "Wi-Fi") return Text(item, "ssid") + "\n" + Text(item, "interface");
    return Text(item, "name");
}

inline bool IsReadAction(std::string const& action) {
    return action == "identity" || action == "status" || action == "wifi_list" || action == "bluetooth_list" ||
           action == "bluetooth_scan" || action == "services" || action == "services_catalog";
}

// What the user typed, as the UTF-8 that device requests carry.
inline std::string Typed(wxString const& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

// Puts a typed secret into `request` without leaving a converted copy behind.
inline void PutSecret(boost::json::object& request, const char* key, wxString const& text) {
    wxScopedCharBuffer buffer = text.utf8_str();
    request[key] = boost::json::string_view(buffer.data(), buffer.length());
    if (buffer.length() > 0) ::explicit_bzero(buffer.data(), buffer.length());
}

}  // namespace ui::device_replies
