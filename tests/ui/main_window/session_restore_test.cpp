/*
 * Stores open-session rows beside a few projects and agents in an in-memory repository, then
 * checks which rows SessionsToRestore picks, in what order, and that the stored rows stay
 * unchanged.
 */
#include "ui/main_window/session_restore.h"

#include <gtest/gtest.h>

namespace {

using projects::model::ProjectRepository;

TEST(SessionRestore, AttachesKnownAgentsOncePerAgentInSavedOrderAndKeepsTheRest) {
    ProjectRepository repository(":memory:");
    ASSERT_TRUE(repository.AddProject("app", "/p/app"));
    ASSERT_TRUE(repository.AddProject("lib", "/p/lib"));
    agents::domain::Agent agent;
    agent.provider = agents::domain::Provider::anthropic;
    // Both agents get a configuration, so a row of theirs can only be dropped for its path or as a
    // repeat.
    for (const char* name : {"Builder", "Tester"}) {
        ASSERT_TRUE(repository.SaveAgent("/p/app", name));
        ASSERT_TRUE(repository.SaveAgentConfig("/p/app", name, agent, std::nullopt));
    }
    ASSERT_TRUE(repository.SaveAgent("/p/lib", "Bare"));  // a row without a configuration

    const std::vector<ProjectRepository::OpenSession> saved = {
        {"/p/app", "Tester", "/s/1"},
        {"/p/gone", "Builder", "/s/2"},  // project no longer listed
        {"/p/app", "Builder", "/s/3"},
        {"/p/app", "Tester", "/s/4"},    // the agent already has a session
        {"/p/lib", "Bare", "/s/5"},      // not configured
        {"/p/app", "Nobody", "/s/6"},    // no such agent
        {"/p/app/", "Builder", "/s/7"},  // paths compare exactly
    };
    for (const auto& row : saved) ASSERT_TRUE(repository.SaveOpenSession(row));

    auto restored = ui::main_window::SessionsToRestore(repository);
    // Of seven rows, indexes 0 (/s/1) and 2 (/s/3) pass; /s/4 repeats Tester, and the other four
    // match no configured agent.
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0].session, saved[0]);
    EXPECT_EQ(restored[0].agent.name, "Tester");
    EXPECT_EQ(restored[0].agent.provider, agents::domain::Provider::anthropic);
    // Builder was added before Tester but comes second here: the order follows the saved rows, not
    // the agents.
    EXPECT_EQ(restored[1].session, saved[2]);
    EXPECT_EQ(repository.LoadOpenSessions(), saved);  // nothing is deleted here

    ProjectRepository empty(":memory:");
    EXPECT_TRUE(ui::main_window::SessionsToRestore(empty).empty());
}

}  // namespace
