/*
 * Checks how a project tree and a map of agent sources keyed by tree node become one flat list of
 * cards. A card refers to its parent by index in that list, with -1 for an agent, so the expected
 * shapes pin down both order and nesting. The last test covers the status word on its own.
 */
#include "agents/application/agent_cards.h"

#include <gtest/gtest.h>

#include <cstdio>

using agents::application::AgentCard;
using agents::application::AgentCardSource;
using agents::application::AgentCardStatus;
using agents::application::AgentTerminalState;
using agents::application::BuildAgentCards;
using agents::model::Subagent;
using projects::model::ItemKind;
using projects::model::TreeNode;

namespace {

// The parent owns the new node through a unique_ptr, so the returned pointer stays valid when more
// children are added and the vector moves its elements.
TreeNode* Add(TreeNode* parent, std::string const& label, ItemKind kind) {
    parent->children.push_back(std::make_unique<TreeNode>(label, kind, parent, ""));
    return parent->children.back().get();
}

// Expected card id of an agent: the node's address and a slash. A subagent's card appends its own
// id, as in the address followed by "/x1".
std::string IdOf(TreeNode const* node) {
    char text[64];
    std::snprintf(text, sizeof text, "%p/", static_cast<void const*>(node));
    return text;
}

// Derives the label, model and description from the id, so S("x1", "x") gives "Lx1", "mx1" and
// "dx1" and a mixed-up field shows in the comparison.
Subagent S(std::string id, std::string parent, std::string status = "active") {
    return Subagent{id, parent, "L" + id, "m" + id, "d" + id, status, "/s.agents.trace"};
}

// name:parent for every card, in order.
std::vector<std::string> Shape(std::vector<AgentCard> const& cards) {
    std::vector<std::string> out;
    for (auto const& c : cards) out.push_back(c.name + ":" + std::to_string(c.parent));
    return out;
}

// The root must stay declared before the project, because members are initialised in declaration
// order and Add writes into the root.
struct Project {
    TreeNode root{"Workspace", ItemKind::Workspace, nullptr, ""};
    TreeNode* project = Add(&root, "app", ItemKind::Project);
};

}  // namespace

TEST(AgentCards, NoProjectGivesNoCards) {
    Project p;
    std::map<TreeNode const*, AgentCardSource> agents;
    // The map does hold an agent, so the empty result comes from the null project alone.
    agents[Add(p.project, "a", ItemKind::Agent)] = {};
    EXPECT_TRUE(BuildAgentCards(nullptr, agents).empty());
}

TEST(AgentCards, AgentsInTreeOrderWithSubagentsDepthFirst) {
    Project p;
    TreeNode* first = Add(p.project, "first", ItemKind::Agent);
    // Has no entry in the map below, and so gets no card.
    Add(p.project, "unconfigured", ItemKind::Agent);
    TreeNode* folder = Add(p.project, "src", ItemKind::Folder);
    Add(folder, "hidden", ItemKind::Agent);  // below a folder: not visited
    TreeNode* nested = Add(p.project, "inner", ItemKind::Project);
    TreeNode* second = Add(nested, "second", ItemKind::Agent);

    std::map<TreeNode const*, AgentCardSource> agents;
    AgentCardSource a;
    a.config.subtitle = "writes code";
    a.config.model = "opus";
    a.config.provider = agents::domain::Provider::anthropic;
    a.running = true;
    a.active = true;
    // x and y top-level, x1 under x, x2 under x1, y1 under y; a duplicate x.
    a.subagents = {S("x", "session"), S("x1", "x"), S("y", ""), S("x2", "x1"), S("x", "other"), S("y1", "y")};
    agents[first] = a;
    agents[second] = AgentCardSource{};
    // This agent has a source as well, so its missing card can only come from the folder not being
    // entered.
    agents[folder->children[0].get()] = AgentCardSource{};

    std::vector<AgentCard> cards = BuildAgentCards(p.project, agents);
    // The parents "session" and "" match no subagent, so x and y hang from the agent at index 0.
    // Lx2 names index 2, where Lx1 stands, and Ly1 names index 4. The second x adds no card.
    EXPECT_EQ(Shape(cards), (std::vector<std::string>{"first:-1", "Lx:0", "Lx1:1", "Lx2:2", "Ly:0", "Ly1:4",
                                                      "second:-1"}));
    AgentCard const& agent = cards[0];
    EXPECT_EQ(agent.node, first);
    EXPECT_EQ(agent.id, IdOf(first));
    EXPECT_EQ(agent.description, "writes code");
    EXPECT_EQ(agent.model, "opus");
    // Six sources went in, though only five subagent cards came out.
    EXPECT_EQ(agent.subagents, 6u) << "the tree's count, duplicates included";
    EXPECT_TRUE(agent.trace.empty());
    AgentCard const& sub = cards[2];
    // A subagent's card carries the node and the provider of the agent it belongs to.
    EXPECT_EQ(sub.node, first);
    EXPECT_EQ(sub.id, IdOf(first) + "x1");
    EXPECT_EQ(sub.description, "dx1");
    EXPECT_EQ(sub.model, "mx1");
    EXPECT_EQ(sub.provider, agents::domain::Provider::anthropic);
    EXPECT_EQ(sub.subagents, 0u);
    EXPECT_EQ(sub.trace, "/s.agents.trace");
    EXPECT_EQ(sub.subagentId, "x1");
    EXPECT_EQ(cards[6].status, "stopped");
}

TEST(AgentCards, CyclesCollapsedAndStoppedAgents) {
    Project p;
    TreeNode* agent = Add(p.project, "a", ItemKind::Agent);
    std::map<TreeNode const*, AgentCardSource> agents;
    // A reference into the map, so the later changes to source reach the next BuildAgentCards call
    // without storing it again.
    AgentCardSource& source = agents[agent];
    // Two subagents naming each other: the first under the agent, the
    // second under the first.
    source.subagents = {S("p", "q", "active"), S("q", "p", "waiting"), S("r", "", "completed")};
    std::vector<AgentCard> cards = BuildAgentCards(p.project, agents);
    // r comes first although it is last in the input: it hangs from the agent directly, while p
    // and q are reached only once the cycle is broken at p.
    EXPECT_EQ(Shape(cards), (std::vector<std::string>{"a:-1", "Lr:0", "Lp:0", "Lq:2"}));
    // The agent does not run: its working and waiting subagents are unknown.
    EXPECT_EQ(cards[1].status, "completed");
    EXPECT_EQ(cards[2].status, "unknown");
    EXPECT_EQ(cards[3].status, "unknown");

    source.running = true;
    cards = BuildAgentCards(p.project, agents);
    EXPECT_EQ(cards[2].status, "active");
    EXPECT_EQ(cards[3].status, "waiting");

    source.collapsed = true;
    cards = BuildAgentCards(p.project, agents);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].collapsed);
    // Collapsing drops the subagent cards but keeps their count on the agent's card.
    EXPECT_EQ(cards[0].subagents, 3u);
}

TEST(AgentCards, AgentStatusWords) {
    struct Case {
        bool running, active;
        std::optional<AgentTerminalState> terminal;
        bool ssh;
        std::string expected;
    };
    // A stopped agent is "stopped" whatever its terminal says, and a terminal whose first flag is
    // false counts as none. Otherwise the terminal's own word is used, except "unverified": a
    // local active agent then shows "active", and an agent with an SSH host shows "waiting" or
    // "connected" depending on the second flag.
    const Case cases[] = {
        {false, false, std::nullopt, false, "stopped"},
        {false, true, AgentTerminalState{true, false, "ready"}, false, "stopped"},
        {true, false, std::nullopt, false, "unverified"},
        {true, true, std::nullopt, false, "active"},
        {true, false, AgentTerminalState{false, false, "ready"}, false, "unverified"},
        {true, false, AgentTerminalState{true, false, "ready"}, false, "ready"},
        {true, true, AgentTerminalState{true, false, "unverified"}, false, "active"},
        {true, false, AgentTerminalState{true, false, "unverified"}, false, "unverified"},
        {true, true, AgentTerminalState{true, false, "waiting"}, false, "waiting"},
        {true, false, AgentTerminalState{true, true, "unverified"}, true, "waiting"},
        {true, false, AgentTerminalState{true, false, "unverified"}, true, "connected"},
    };
    for (auto const& c : cases) {
        AgentCardSource source;
        source.running = c.running;
        source.active = c.active;
        source.terminal = c.terminal;
        if (c.ssh) source.config.ssh_host = "pi.local";
        EXPECT_EQ(AgentCardStatus(source), c.expected)
            << c.running << c.active << bool(c.terminal) << c.ssh << (c.terminal ? c.terminal->status : "");
    }
}
