/*
 * Checks how a hardware connection is validated and turned into the argument list for ssh. The
 * tests start from one valid key-based connection, change a few fields, and compare either the
 * error message or the arguments. Order and count matter as much as content: shared options come
 * first, then port, user and sign-in options, then the host, and last the remote command if there
 * is one. An invalid connection or token gives an empty list.
 */
#include "terminal/application/hardware_arguments.h"

#include <gtest/gtest.h>

using terminal::application::HardwareArguments;
using terminal::application::ValidateHardware;
using terminal::model::HardwareConnection;

namespace {

// Sets only host and user; the rest stays at its defaults, which the tests below see as port 22,
// key sign-in and no remote command.
HardwareConnection Connection() {
    HardwareConnection c;
    c.host = "pi4.local";
    c.username = "pi";
    return c;
}

// Nine arguments that begin every list. -tt forces a terminal even when a remote command is given.
// Three unanswered keepalives 30 seconds apart end a dead connection after about 90 seconds.
const std::vector<std::string> kCommon = {"-tt", "-o", "StrictHostKeyChecking=ask", "-o", "ConnectTimeout=10",
                                          "-o", "ServerAliveInterval=30", "-o", "ServerAliveCountMax=3"};

// Takes `base` by value, so kCommon itself is never changed.
std::vector<std::string> With(std::vector<std::string> base, std::initializer_list<std::string> more) {
    base.insert(base.end(), more);
    return base;
}

}  // namespace

TEST(ValidateHardware, FirstFailingRuleGivesItsMessage) {
    const std::string host = "Enter a hostname or IP address.";
    const std::string user = "Enter your account name on the server.";
    const std::string port = "Port must be between 1 and 65535.";
    const std::string control = "Connection fields cannot contain control characters.";
    struct Case { const char* name; void (*edit)(HardwareConnection&); std::string message; };
    // Host is checked before user, as the case with both wrong shows. A leading dash is refused
    // because ssh could take the value for an option. The port cases sit on both sides of each
    // limit. Bytes above 0x7F must pass: where char is signed they are negative, so a plain "less
    // than 0x20" test would wrongly refuse the UTF-8 folder.
    const Case cases[] = {
        {"valid", [](HardwareConnection&) {}, ""},
        {"empty host", [](HardwareConnection& c) { c.host.clear(); }, host},
        {"host with leading dash", [](HardwareConnection& c) { c.host = "-oProxyCommand=x"; }, host},
        {"host with space", [](HardwareConnection& c) { c.host = "pi local"; }, host},
        {"host with slash", [](HardwareConnection& c) { c.host = "a/b"; }, host},
        {"IPv6 with zone", [](HardwareConnection& c) { c.host = "fe80::1%en0"; }, ""},
        {"underscore name", [](HardwareConnection& c) { c.host = "pi_4.local"; }, ""},
        {"empty user", [](HardwareConnection& c) { c.username.clear(); }, user},
        {"user with leading dash", [](HardwareConnection& c) { c.username = "-l"; }, user},
        {"user with @", [](HardwareConnection& c) { c.username = "a@b"; }, user},
        {"bad host wins over bad user", [](HardwareConnection& c) { c.host = "-x"; c.username = "-y"; }, host},
        {"port 0", [](HardwareConnection& c) { c.port = 0; }, port},
        {"port 65536", [](HardwareConnection& c) { c.port = 65536; }, port},
        {"port 1", [](HardwareConnection& c) { c.port = 1; }, ""},
        {"port 65535", [](HardwareConnection& c) { c.port = 65535; }, ""},
        {"tab in command", [](HardwareConnection& c) { c.remote_command = "a\tb"; }, control},
        {"DEL in command", [](HardwareConnection& c) { c.remote_command = "a\x7f"; }, control},
        {"newline in identity", [](HardwareConnection& c) { c.identity_file = "/k\n"; }, control},
        {"escape in folder", [](HardwareConnection& c) { c.remote_directory = "\x1b[2J"; }, control},
        {"UTF-8 folder", [](HardwareConnection& c) { c.remote_directory = "/srv/caf\xc3\xa9"; }, ""},
    };
    for (const Case& c : cases) {
        HardwareConnection connection = Connection();
        c.edit(connection);
        // The old text proves that a valid connection clears the message and does not just leave
        // it alone.
        std::string error = "stale";
        EXPECT_EQ(ValidateHardware(connection, error), c.message.empty()) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
}

TEST(HardwareArguments, SignInOptionsAndHost) {
    HardwareConnection password = Connection();
    password.password_auth = true;
    password.port = 2222;
    // Public keys are switched off for password sign-in, so ssh does not offer any before asking.
    EXPECT_EQ(HardwareArguments(password, ""),
              With(kCommon, {"-p", "2222", "-l", "pi", "-o", "PubkeyAuthentication=no", "-o",
                             "PreferredAuthentications=password,keyboard-interactive", "pi4.local"}));

    HardwareConnection key = Connection();
    EXPECT_EQ(HardwareArguments(key, ""),
              With(kCommon, {"-p", "22", "-l", "pi", "-o", "PreferredAuthentications=publickey", "-o",
                             "PubkeyAuthentication=yes", "pi4.local"}));

    HardwareConnection identity = Connection();
    identity.identity_file = "/home/me/.ssh/id pi";
    // The path with a space stays one argument and needs no quotes, since no local shell splits
    // the list. IdentitiesOnly keeps ssh from offering other keys held by an agent.
    EXPECT_EQ(HardwareArguments(identity, ""),
              With(kCommon, {"-p", "22", "-l", "pi", "-o", "PreferredAuthentications=publickey", "-o",
                             "PubkeyAuthentication=yes", "-i", "/home/me/.ssh/id pi", "-o", "IdentitiesOnly=yes",
                             "pi4.local"}));
}

TEST(HardwareArguments, RemoteCommandText) {
    // Opens a brace group that first prints an escape sequence containing the token, then runs the
    // command. The group is closed by a newline and "}", because the shell recognises the brace
    // only at the start of a command.
    const std::string ready = "{ printf '\\033]777;brisquel-ssh-ready-abc123\\007'; ";
    // A single-quoted shell string cannot contain a single quote, so each one closes the string,
    // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    struct Case { const char* name; std::string directory, command, token, last; };
    // A leading "~" alone or before "/" becomes "$HOME" in double quotes, which the remote shell
    // expands; the remaining path is single-quoted and stays literal. "&&" keeps the command from
    // running in the wrong folder if cd fails. Without a command a login shell is started, and
    // with a token everything is wrapped in /bin/sh, so the syntax does not depend on the
    // account's own shell.
    const Case cases[] = {
        {"nothing", "", "", "", "pi4.local"},
        {"token only", "", "", "abc123", "/bin/sh -c " + quoted(ready + "exec \"$SHELL\" -l\n}")},
        {"home with command", "~", "htop", "", "cd -- \"$HOME\" && htop"},
        {"below home", "~/work/it's", "", "", "cd -- \"$HOME\"'/work/it'\\''s' && exec \"$SHELL\" -l"},
        {"other user's home is not expanded", "~bob/x", "ls", "", "cd -- '~bob/x' && ls"},
        {"absolute folder with token", "/srv/app", "make run", "abc123",
         "/bin/sh -c " + quoted("cd -- '/srv/app' && " + ready + "make run\n}")},
        {"command only", "", "uptime", "", "uptime"},
    };
    for (const Case& c : cases) {
        HardwareConnection connection = Connection();
        connection.remote_directory = c.directory;
        connection.remote_command = c.command;
        auto arguments = HardwareArguments(connection, c.token);
        ASSERT_FALSE(arguments.empty()) << c.name;
        EXPECT_EQ(arguments.back(), c.last) << c.name;
        // The host is the last argument before the command, when there is one.
        EXPECT_EQ(arguments.size(), c.last == "pi4.local" ? 18u : 19u) << c.name;
    }
}

TEST(HardwareArguments, RefusesInvalidConnectionsAndTokens) {
    HardwareConnection connection = Connection();
    // The token becomes part of the remote shell text, so a hyphen or a space is enough to refuse
    // the whole list, while letters and digits pass.
    EXPECT_TRUE(HardwareArguments(connection, "ab-12").empty());
    EXPECT_TRUE(HardwareArguments(connection, "ab 12").empty());
    EXPECT_TRUE(HardwareArguments(connection, "0123456789ab").size() > 0);
    connection.host = "-oProxyCommand=touch /tmp/x";
    // An empty token is acceptable, as earlier tests show, so this refusal comes from the host
    // alone.
    EXPECT_TRUE(HardwareArguments(connection, "").empty());
}
