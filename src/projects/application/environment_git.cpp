/*
 * Runs git through the shared process runner and turns each way it can fail into an exception, so
 * that a returned string means success.
 */
#include "projects/application/environment_git.h"

#include "shared/core/process_runner.h"

#include <stdexcept>

namespace projects::application {

std::string RunGit(const std::string& repository, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"git", "-C", repository};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    shared::core::ProcessOptions options;
    options.input = shared::core::ChildInput::Inherit;
    // Git reports errors on stderr; merged into the output, they become the text of the exception
    // below.
    options.merge_stderr = true;
    shared::core::ProcessResult result = shared::core::RunProcess(argv, options);
    using Outcome = shared::core::ProcessResult::Outcome;
    switch (result.outcome) {
        case Outcome::CaptureFailed: throw std::runtime_error("Cannot capture Git output.");
        case Outcome::LaunchFailed: throw std::runtime_error("Git could not be launched.");
        case Outcome::WaitFailed: throw std::runtime_error("Cannot wait for Git.");
        case Outcome::Exited:
        // A git ended by a signal also leaves the switch here and is left to the Succeeded test.
        case Outcome::Signalled: break;
    }
    if (!result.Succeeded()) throw std::runtime_error(result.out.empty() ? "Git command failed." : result.out);
    return result.out;
}

}  // namespace projects::application
