#pragma once

#include "terminal/model/hardware_connection.h"

#include <string>
#include <vector>

namespace terminal::application {

// Checks a connection before it is used. Clears `error`, leaves the first
// failing rule's (untranslated) message in it, and is true when it stays empty.
bool ValidateHardware(terminal::model::HardwareConnection const& connection, std::string& error);

// The arguments after /usr/bin/ssh for an interactive terminal connection.
// With a token (ASCII letters and digits) the remote side prints
// ESC ]777;brisquel-ssh-ready-<token> BEL once the login (and the change of
// folder) succeeded. Empty when the connection or the token is refused.
std::vector<std::string> HardwareArguments(terminal::model::HardwareConnection const& connection,
                                           std::string const& token);

}  // namespace terminal::application
