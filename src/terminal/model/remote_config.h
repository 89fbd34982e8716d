#pragma once

#include <string>

namespace terminal::model {

// Where and how one terminal is shared. The token serves one connection and
// is never written anywhere.
struct RemoteConfig {
    std::string serverUrl;  // ws:// or wss:// (UTF-8)
    std::string token;      // access token, empty for none
    std::string agent;
    std::string project;
    std::string provider;
    bool readOnly = false;  // the server may neither type nor resize
};

// The field a validation failure concerns.
enum class RemoteConfigField { None = 0, ServerUrl = 1, Token = 2 };

// Terminal bytes on the sharing wire: standard base64.
std::string EncodeTerminalBytes(std::string const& bytes);
// Strict base64 of at most 131,072 characters; `bytes` is emptied first and
// holds the result only when this returns true.
bool DecodeTerminalBytes(std::string const& text, std::string& bytes);
// 32 lower-case hexadecimal digits from the system's random device.
std::string NewRemoteSessionId();

}  // namespace terminal::model
