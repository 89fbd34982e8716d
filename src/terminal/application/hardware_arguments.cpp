/*
 * Turns connection settings into an ssh argument list, after refusing values that ssh or the
 * remote shell could misread. HardwareArguments runs ValidateHardware itself, so callers get an
 * empty list for bad input. Options come first, then the host, then an optional remote command
 * built up from folder change, ready signal and the command or login shell.
 */
#include "terminal/application/hardware_arguments.h"

#include "shared/core/text_utils.h"

namespace terminal::application {
namespace {

bool IsAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool OnlyOf(std::string const& text, std::string_view extra) {
    for (unsigned char c : text)
        if (!IsAlnum(c) && extra.find(static_cast<char>(c)) == std::string_view::npos) return false;
    return true;
}

bool HasControl(std::string const& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

bool ValidateHardware(terminal::model::HardwareConnection const& c, std::string& error) {
    error.clear();
    // A leading '-' would make ssh read the value as an option. The extra characters admit IPv6
    // addresses with a zone, such as fe80::1%eth0.
    if (c.host.empty() || c.host.front() == '-' || !OnlyOf(c.host, ".-:%_"))
        error = "Enter a hostname or IP address.";
    else if (c.username.empty() || c.username.front() == '-' || !OnlyOf(c.username, "._-"))
        error = "Enter your account name on the server.";
    else if (c.port < 1 || c.port > 65535)
        error = "Port must be between 1 and 65535.";
    else if (HasControl(c.identity_file) || HasControl(c.remote_directory) || HasControl(c.remote_command))
        error = "Connection fields cannot contain control characters.";
    return error.empty();
}

std::vector<std::string> HardwareArguments(terminal::model::HardwareConnection const& c, std::string const& token) {
    std::string error;
    if (!ValidateHardware(c, error) || !OnlyOf(token, "")) return {};

    std::vector<std::string> arguments = {"-tt", "-o", "StrictHostKeyChecking=ask", "-o", "ConnectTimeout=10",
                                          "-o",  "ServerAliveInterval=30", "-o", "ServerAliveCountMax=3",
                                          "-p",  std::to_string(c.port), "-l", c.username};
    if (c.password_auth) {
        arguments.insert(arguments.end(),
                         {"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password,keyboard-interactive"});
    } else {
        arguments.insert(arguments.end(), {"-o", "PreferredAuthentications=publickey", "-o", "PubkeyAuthentication=yes"});
        // IdentitiesOnly keeps ssh from offering other keys held by an agent.
        if (!c.identity_file.empty()) arguments.insert(arguments.end(), {"-i", c.identity_file, "-o", "IdentitiesOnly=yes"});
    }
    arguments.push_back(c.host);

    std::string command;
    if (!c.remote_directory.empty()) {
        const std::string& d = c.remote_directory;
        std::string quoted;
        // The tilde would not expand inside quotes, so $HOME takes its place. For "~/a b" the part
        // "/a b" is quoted and joined to it.
        if (d == "~")
            quoted = "\"$HOME\"";
        else if (d.rfind("~/", 0) == 0)
            quoted = "\"$HOME\"" + shared::core::ShellQuote(d.substr(1));
        else
            quoted = shared::core::ShellQuote(d);
        command = "cd -- " + quoted + " && ";
    } else if (c.remote_command.empty() && token.empty()) {
        // With no command at all ssh opens the normal login shell.
        return arguments;
    }
    if (!token.empty()) command += "{ printf '\\033]777;brisquel-ssh-ready-" + token + "\\007'; ";
    command += c.remote_command.empty() ? std::string("exec \"$SHELL\" -l") : c.remote_command;
    // The line feed before the brace ends a trailing comment in the remote command, which would
    // otherwise swallow the brace. Running it under /bin/sh makes the group independent of the
    // account's login shell.
    if (!token.empty()) command = "/bin/sh -c " + shared::core::ShellQuote(command + "\n}");
    arguments.push_back(std::move(command));
    return arguments;
}

}  // namespace terminal::application
