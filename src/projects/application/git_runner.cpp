/*
 * Runs git through one launcher and turns an unsuccessful result into a std::runtime_error, with
 * git's own text when there is any. RunGit merges both output streams and returns them untouched;
 * RunGitForOutput keeps them apart, so a warning cannot end up in a value the caller parses.
 */
#include "projects/application/git_runner.h"

#include "shared/core/process_runner.h"

#include <stdexcept>

namespace projects::application {
namespace {

using Outcome = shared::core::ProcessResult::Outcome;

shared::core::ProcessResult LaunchGit(const std::string& folder, const std::vector<std::string>& arguments,
                                      shared::core::ProcessOptions options) {
    std::vector<std::string> argv{"git", "-C", folder};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // There is no terminal to answer a credential prompt.
    options.env.push_back({"GIT_TERMINAL_PROMPT", "0"});
    return shared::core::RunProcess(argv, options);
}

// Removes one newline at most: "main\n" becomes "main", while "a\n\n" keeps its first.
std::string WithoutFinalLineEnd(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

std::string RunGit(const std::string& folder, const std::vector<std::string>& arguments) {
    shared::core::ProcessOptions options;
    options.input = shared::core::ChildInput::Inherit;
    // Puts git's error text into result.out, which is what the throw below reports.
    options.merge_stderr = true;
    shared::core::ProcessResult result = LaunchGit(folder, arguments, options);
    // The first three outcomes give no exit status to judge, so they throw fixed texts; the other
    // two go on to the success check.
    switch (result.outcome) {
        case Outcome::CaptureFailed: throw std::runtime_error("Cannot capture Git output.");
        case Outcome::LaunchFailed: throw std::runtime_error("Git could not be launched.");
        case Outcome::WaitFailed: throw std::runtime_error("Cannot wait for Git.");
        case Outcome::Exited:
        case Outcome::Signalled: break;
    }
    if (!result.Succeeded()) throw std::runtime_error(result.out.empty() ? "Git command failed." : result.out);
    return result.out;
}

std::string RunGitForOutput(const std::string& folder, const std::vector<std::string>& arguments) {
    shared::core::ProcessResult result = LaunchGit(folder, arguments, {});
    if (result.Succeeded()) return WithoutFinalLineEnd(std::move(result.out));
    std::string message = WithoutFinalLineEnd(std::move(result.err));
    // Without text from git, the outcome picks the message; capture and wait failures share the
    // launch wording here.
    if (message.empty())
        message = result.outcome == Outcome::Exited || result.outcome == Outcome::Signalled
                      ? "Git command failed."
                      : "Git could not be launched.";
    throw std::runtime_error(message);
}

}  // namespace projects::application
