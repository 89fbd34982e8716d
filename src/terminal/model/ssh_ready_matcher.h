#pragma once

#include <cstddef>
#include <string>

namespace terminal::model {

// Watches ssh's output for the ready marker the remote side prints once the
// login reached the shell or command. Until then the output is held back:
// the login conversation is never shown, except a question ssh asks on the
// terminal, which the caller turns into a dialog or a failure. A question is
// passed on whole, once its prompt line has arrived, whatever pieces its
// text came in.
class SshReadyMatcher {
public:
    static constexpr std::size_t kHeldLimit = 65536;

    struct Result {
        std::string bytes;     // to pass on
        bool ready = false;    // the marker was found in this call
        bool visible = false;  // a prompt is showing: the bytes must be shown
    };

    SshReadyMatcher(std::string const& token, bool passwordGiven);

    Result Feed(std::string const& bytes);
    bool Matched() const { return matched_; }
    bool PromptSeen() const { return promptSeen_; }
    // After the user answered a question on the terminal.
    void ClearPrompt() { promptSeen_ = false; }
    // What was held back, for choosing a failure text; leaves the buffer empty.
    std::string TakeHeld();
    std::string const& Held() const { return buffer_; }

    static std::string Marker(std::string const& token);

private:
    std::string marker_;
    std::string buffer_;
    bool passwordGiven_;
    bool promptSeen_ = false;
    bool matched_ = false;
};

// 32 lower-case hexadecimal digits from /dev/urandom.
std::string NewSshReadyToken();

// The failure text (untranslated) for an ssh that ended before the marker,
// chosen from what it printed.
std::string SshFailureText(std::string const& held);

}  // namespace terminal::model
