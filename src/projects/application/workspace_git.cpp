#include "projects/application/workspace_git.h"

#include <stdexcept>

#include "shared/core/process_runner.h"

namespace projects::application {
namespace {

// Output as lines joined with line feeds: the last line end goes.
std::string JoinedLines(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

std::string RunGitForOutput(const std::string& folder, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"git", "-C", folder};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    shared::core::ProcessOptions options;
    // Never wait for a credential prompt: there is no terminal to answer it.
    options.env = {{"GIT_TERMINAL_PROMPT", "0"}};
    shared::core::ProcessResult result = shared::core::RunProcess(argv, options);
    if (result.Succeeded()) return JoinedLines(std::move(result.out));
    using Outcome = shared::core::ProcessResult::Outcome;
    std::string message = JoinedLines(std::move(result.err));
    if (message.empty())
        message = result.outcome == Outcome::Exited || result.outcome == Outcome::Signalled
                      ? "Git command failed."
                      : "Git could not be launched.";
    throw std::runtime_error(message);
}

}  // namespace projects::application
