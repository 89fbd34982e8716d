#pragma once

#include <string>

namespace terminal::model {

// One SSH target: a saved device, a server picked in the device dialog or an
// agent that runs on a remote host. Strings are bytes (UTF-8 in practice).
struct HardwareConnection {
    std::string host;               // host name or address literal
    std::string username;
    int port = 22;
    std::string identity_file;      // empty: the client's default keys
    bool password_auth = false;     // sign in with a password
    std::string remote_directory;   // empty: the remote home folder
    std::string remote_command;     // empty: an interactive login shell
    bool raspberry_pi = false;
};

}  // namespace terminal::model
