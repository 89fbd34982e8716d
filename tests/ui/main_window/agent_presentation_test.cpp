/*
 * Checks two texts worked out from an agent's configuration: its summary line and the branch of
 * its checkout. The summary cases are plain data compared in English, with one look at Spanish.
 * The branch cases need a real git repository with a linked worktree, built in a temporary
 * directory and queried through an environment service. The interface language is shared by the
 * whole process, so the first test sets it and ends on English again.
 */
#include "ui/main_window/agent_presentation.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "projects/application/environment_service.h"
#include "shared/core/text_utils.h"
#include "shared/language.h"
#include "support/temp_dir.h"

// The agent records below name only the fields a case needs; the rest keep
// their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using agents::domain::Agent;
using agents::domain::Provider;

TEST(AgentPresentation, SummaryNamesProviderModelHostAndCheckout) {
    shared::SetLanguage(shared::Language::English);
    struct Case {
        Agent agent;
        std::string summary;
    } cases[] = {
        {Agent{.provider = Provider::anthropic}, "Anthropic"},
        {Agent{.provider = Provider::openai, .model = "gpt-5"}, "OpenAI · gpt-5"},
        {Agent{.provider = Provider::openai, .model = "gpt-5", .configured = false}, "Not configured · gpt-5"},
        {Agent{.provider = Provider::openai, .checkout_path = "/w/feature-x/"}, "OpenAI · feature-x"},
        {Agent{.provider = Provider::openai, .model = "m", .ssh_host = "pi.local", .ssh_user = "pi"},
         "Local · pi@pi.local"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::main_window::AgentSummary(c.agent).utf8_string(), c.summary);
    shared::SetLanguage(shared::Language::Spanish);
    EXPECT_NE(ui::main_window::AgentSummary(Agent{.configured = false}), "Not configured");
    shared::SetLanguage(shared::Language::English);
}

TEST(AgentPresentation, BranchOfTheWorktreeTheAgentWorksIn) {
    testsupport::TempDir dir;
    // Git lists worktrees by their resolved paths, so a temporary directory reached through a
    // symbolic link, such as /tmp on macOS, must be resolved before paths are compared.
    const std::string root = std::filesystem::canonical(dir.path()).string();
    const std::string repo = root + "/repo", tree = root + "/tree";
    // The identity comes with each command, so the commit works on a machine without a git
    // configuration.
    const std::string git = "git -c user.name=t -c user.email=t@t -C " + shared::core::ShellQuote(repo);
    std::filesystem::create_directories(repo);
    // The empty commit comes first because the new worktree's branch needs a commit to start from.
    ASSERT_EQ(std::system((git + " init -q -b main && " + git + " commit -q --allow-empty -m init && " + git +
                           " worktree add -q -b feature " + shared::core::ShellQuote(tree))
                              .c_str()),
              0);
    projects::application::EnvironmentService environments(root + "/environments");
    using ui::main_window::AgentBranch;
    EXPECT_EQ(AgentBranch(environments, repo, Agent{}), "main");
    EXPECT_EQ(AgentBranch(environments, repo, Agent{.checkout_path = tree}), "feature");
    // The same path gives "feature" without a host: for an SSH agent the local checkout must not
    // be consulted.
    EXPECT_EQ(AgentBranch(environments, repo, Agent{.checkout_path = tree, .ssh_host = "pi"}), "");
    EXPECT_EQ(AgentBranch(environments, root, Agent{}), "") << "not a repository";
    EXPECT_EQ(AgentBranch(environments, repo, Agent{.checkout_path = root}), "") << "not one of its worktrees";
}

}  // namespace
