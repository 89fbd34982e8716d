/*
 * Feeds terminal output to an SshReadyMatcher in chunks and checks what comes back, and when. Text
 * is held until the marker built from the token arrives or a question for the user ends the held
 * text. The marker turns the matcher ready: the held login text gives way to a clear-screen
 * sequence and later bytes pass straight through. A question makes the held text visible whole,
 * and ClearPrompt, called once it is answered, starts the holding again. The last tests cover the
 * cap on held text, the messages derived from it and the shape of a new token.
 */
#include "terminal/model/ssh_ready_matcher.h"

#include <gtest/gtest.h>

using terminal::model::SshReadyMatcher;

namespace {
const std::string kToken = "0123456789abcdef0123456789abcdef";
// Erases the scrollback, then the screen, then moves the cursor home. The matcher returns these
// bytes in place of the login text once the marker is found.
const std::string kClear = "\x1b[3J\x1b[2J\x1b[H";
}  // namespace

TEST(SshReadyMatcher, MarkerSplitAcrossChunksClearsTheLoginAndPassesTheRest) {
    SshReadyMatcher matcher(kToken, false);
    const std::string marker = SshReadyMatcher::Marker(kToken);
    // The marker is cut after 10 bytes, so neither chunk contains it whole and the search has to
    // carry over from one Feed to the next.
    auto first = matcher.Feed("Last login: Mon\r\nbanner\r\n" + marker.substr(0, 10));
    EXPECT_EQ(first.bytes, "");
    EXPECT_FALSE(first.ready || first.visible);
    auto second = matcher.Feed(marker.substr(10) + "$ ");
    EXPECT_TRUE(second.ready);
    EXPECT_FALSE(second.visible);
    EXPECT_EQ(second.bytes, kClear + "$ ");
    // Once ready, a matcher stays ready and hands bytes over unchanged, without a second clear
    // that would wipe the user's screen.
    auto after = matcher.Feed("ls\r\n");
    EXPECT_TRUE(after.ready);
    EXPECT_EQ(after.bytes, "ls\r\n");
}

TEST(SshReadyMatcher, PromptsAreShownAndKeepAPossibleMarkerStart) {
    struct Case {
        std::string output;
        // Passed to the matcher's constructor. With it set, a first plain password prompt stays
        // hidden, but one repeated after "Permission denied" is shown, since the given password
        // did not work.
        bool passwordGiven;
        bool visible;
    };
    const Case cases[] = {
        {"root@host's password: ", true, false},  // answered by askpass: hidden
        {"root@host's password: ", false, true},
        {"root@host's password: \r\nPermission denied, please try again.\r\nroot@host's password: ", true, true},
        {"Enter passphrase for key '/k': ", false, true},
        {"The authenticity of host ... Are you sure you want to continue connecting (yes/no)? ", true, true},
        {"Verification code: ", true, true},
        {"(root@host) Verification code password: ", true, true},
        {"\r\nAuthentication requires input.\r\nroot@host's password: ", true, true},
        {"Welcome to the server\r\n", false, false},
    };
    for (const Case& c : cases) {
        // A matcher carries held text from one Feed to the next, so a new one per case keeps the
        // rows independent.
        SshReadyMatcher matcher(kToken, c.passwordGiven);
        auto result = matcher.Feed(c.output);
        EXPECT_EQ(result.visible, c.visible) << c.output;
        EXPECT_EQ(result.bytes, c.visible ? c.output : std::string()) << c.output;
    }
    SshReadyMatcher matcher(kToken, false);
    // The chunk ends with the first 11 bytes of the marker. The prompt must be shown at once, yet
    // those bytes stay back: passing them on would put half an escape sequence on the terminal.
    auto shown = matcher.Feed("Enter passphrase: \x1b]777;brisq");
    EXPECT_EQ(shown.bytes, "Enter passphrase: ");
    auto rest = matcher.Feed("uel-ssh-ready-" + kToken + "\x07ok");
    EXPECT_TRUE(rest.ready);
    EXPECT_EQ(rest.bytes, kClear + "ok");
}

// The askpass helper writes its notice and then the question; a read can end
// between the two, or after any line of the question.
TEST(SshReadyMatcher, AQuestionIsShownWholeWhenItsLinesComeInReadsOfTheirOwn) {
    const std::string question =
        "The authenticity of host '[127.0.0.1]:2222' can't be established.\r\r\n"
        "ED25519 key fingerprint is SHA256:abc.\r\r\n"
        "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
    // A yes/no question needs the user whether or not a password was given, so both settings must
    // behave alike.
    for (bool passwordGiven : {false, true}) {
        SshReadyMatcher matcher(kToken, passwordGiven);
        auto notice = matcher.Feed("\r\r\nAuthentication requires input.\r\r\n");
        EXPECT_FALSE(notice.visible);
        EXPECT_EQ(notice.bytes, "");
        auto first = matcher.Feed(question.substr(0, question.find("ED25519")));
        EXPECT_FALSE(first.visible);
        auto rest = matcher.Feed(question.substr(question.find("ED25519")));
        EXPECT_TRUE(rest.visible);
        // The notice held since the first Feed comes out ahead of the question, so nothing the
        // user should read is lost.
        EXPECT_EQ(rest.bytes, "\r\r\nAuthentication requires input.\r\r\n" + question);
        // Once answered, what ssh prints next is held again.
        matcher.ClearPrompt();
        EXPECT_FALSE(matcher.Feed("yes\r\r\nWarning: Permanently added '[127.0.0.1]:2222'.\r\r\n").visible);
    }
}

// The askpass program writes its banner and ssh's question separately, and
// the terminal may hand over any line of the question on its own: the
// question is passed on only once its prompt line is there, so that the
// caller sees what ssh asks (a host key question is answered, not failed).
TEST(SshReadyMatcher, QuestionInPiecesIsShownWhole) {
    const std::string banner = "\r\r\nAuthentication requires input.\r\r\n";
    const std::string hostKey =
        "The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\r\n"
        "ED25519 key fingerprint is SHA256:h+x97ifzx+LRitB4HPamvv5sd/ztAodbP5Iwn174z5M.\r\n"
        "This key is not known by any other names.\r\n"
        "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
    const std::string password = "root@127.0.0.1's password: ";
    // Each inner list is one run of reads. The cut at 20 falls inside the banner, 88 is two
    // characters into the fingerprint line (the first line takes 86 bytes), and 160 lies inside
    // the fingerprint itself.
    const std::vector<std::vector<std::string>> pieces = {
        {banner, hostKey},
        {banner.substr(0, 20), banner.substr(20), hostKey},
        {banner, hostKey.substr(0, 88), hostKey.substr(88)},
        {banner + hostKey.substr(0, 160), hostKey.substr(160)},
        {banner, password},
    };
    for (const auto& chunks : pieces) {
        // A password is given here, yet the last row's password prompt must still be shown: the
        // banner ahead of it says that input is needed. The same prompt without the banner stays
        // hidden in the test of prompts above.
        SshReadyMatcher matcher(kToken, true);
        std::string whole;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            whole += chunks[i];
            auto result = matcher.Feed(chunks[i]);
            const bool last = i + 1 == chunks.size();
            EXPECT_EQ(result.visible, last) << whole;
            EXPECT_EQ(result.bytes, last ? whole : std::string()) << whole;
        }
        EXPECT_TRUE(matcher.PromptSeen());
    }
    // After the answer, what follows is held back again until the marker.
    SshReadyMatcher matcher(kToken, true);
    EXPECT_TRUE(matcher.Feed(banner + hostKey).visible);
    matcher.ClearPrompt();
    EXPECT_FALSE(matcher.Feed("\r\r\nWarning: Permanently added '[127.0.0.1]:2222' (ED25519).\r\n").visible);
    auto ready = matcher.Feed(SshReadyMatcher::Marker(kToken) + "$ ");
    EXPECT_TRUE(ready.ready);
    EXPECT_EQ(ready.bytes, kClear + "$ ");
}

TEST(SshReadyMatcher, HoldsAtMostTheLimit) {
    SshReadyMatcher matcher(kToken, false);
    // Fills the buffer exactly, so the four bytes of "tail" have to push out the four oldest. The
    // end of the output is what survives, and that is where ssh prints its errors.
    matcher.Feed(std::string(SshReadyMatcher::kHeldLimit, 'a'));
    matcher.Feed("tail");
    std::string held = matcher.TakeHeld();
    EXPECT_EQ(held.size(), SshReadyMatcher::kHeldLimit);
    EXPECT_EQ(held.substr(held.size() - 4), "tail");
    // TakeHeld hands the text over and leaves the buffer empty.
    EXPECT_EQ(matcher.TakeHeld(), "");
}

TEST(SshReadyMatcher, FailureTextFromHeldOutput) {
    const std::pair<std::string, std::string> cases[] = {
        {"short", "SSH could not connect. Check your password, server address, and SSH settings, then retry."},
        {"root@127.0.0.1: Permission denied (publickey,password).",
         "Authentication failed. Check your password or SSH key and try again."},
        {"root@127.0.0.1: permission denied (publickey,password).",
         "SSH could not connect. Check your password, server address, and SSH settings, then retry."},
        {"ssh: connect to host 127.0.0.1 port 1: Connection refused",
         "The server refused the connection. Check that SSH is enabled and the port is correct."},
        {"ssh: Could not resolve hostname nowhere.invalid: Name or service not known",
         "Server not found. Check its address and your network connection."},
        {"Host key verification failed.\r\n",
         "Server identity verification failed. Review its SSH host key before reconnecting."},
    };
    // The match is case-sensitive: "Permission denied" gives the authentication message, while
    // "permission denied" falls back to the general one, as does text that matches nothing.
    for (const auto& [held, text] : cases) EXPECT_EQ(terminal::model::SshFailureText(held), text) << held;
    const std::string token = terminal::model::NewSshReadyToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
}
