#include "projects/application/git_runner.h"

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

std::string RunGit(const std::string& folder, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"git", "-C", folder};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    shared::core::ProcessOptions options;
    // Never wait for a credential or editor prompt: there is no terminal.
    options.environment = {{"GIT_TERMINAL_PROMPT", "0"}};
    shared::core::ProcessResult result = shared::core::RunProcess(argv, options);
    if (result.Succeeded()) return JoinedLines(std::move(result.output));
    std::string message = JoinedLines(std::move(result.error));
    if (message.empty()) message = result.launched ? "Git command failed." : "Git could not be launched.";
    throw std::runtime_error(message);
}

}  // namespace projects::application
