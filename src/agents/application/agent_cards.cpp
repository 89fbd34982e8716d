/*
 * Flattens the project tree into a list of cards, walking it depth first. An agent's card goes in
 * first and its subagents follow at once, each holding the index of an earlier card as parent.
 * That order fits TreeCardLayout, which accepts only parents with a lower index. An agent's status
 * is settled from the tree's marks and its terminal before its subagents are added.
 */
#include "agents/application/agent_cards.h"

#include <cstdio>
#include <set>

namespace agents::application {

using projects::model::ItemKind;
using projects::model::TreeNode;

std::string AgentCardStatus(AgentCardSource const& source) {
    std::string status = !source.running ? "stopped" : source.active ? "active" : "unverified";
    if (source.running && source.terminal && source.terminal->running) {
        // A remote agent's running terminal counts only as loading or connected; the terminal's
        // own status word is used for local agents alone.
        if (!source.config.ssh_host.empty()) status = source.terminal->loading ? "waiting" : "connected";
        else status = source.terminal->status;
        // The tree's working mark outweighs a terminal that cannot tell.
        if (status == "unverified" && source.active) status = "active";
    }
    return status;
}

namespace {

// The subagent cards of one agent card at `agentIndex`.
class SubagentCards {
public:
    SubagentCards(std::vector<AgentCard>& cards, std::size_t agentIndex, AgentCardSource const& source)
        : cards_(cards), agentIndex_(agentIndex), source_(source) {
        for (auto const& s : source.subagents) ids_.insert(s.id);
    }

    void Emit() {
        // Top-level subagents first; then whatever none of them reaches (a
        // parent cycle, for example), straight under the agent.
        for (auto const& s : source_.subagents)
            if (!ids_.count(s.parentId)) Add(s, static_cast<int>(agentIndex_));
        for (auto const& s : source_.subagents) Add(s, static_cast<int>(agentIndex_));
    }

private:
    void Add(agents::model::Subagent const& subagent, int parent) {
        // Marked before the recursion below, so a parent cycle or a repeated id ends here instead
        // of adding a second card.
        if (!emitted_.insert(subagent.id).second) return;
        // This reference points into the vector that push_back may reallocate, so it is read only
        // before the push.
        AgentCard const& agent = cards_[agentIndex_];
        AgentCard card;
        card.node = agent.node;
        card.id = agent.id + subagent.id;
        card.parent = parent;
        card.name = subagent.label;
        card.description = subagent.detail;
        card.model = subagent.model;
        card.status = subagent.status;
        // A subagent of a stopped agent cannot still be working, so its last reported state is not
        // shown as current.
        if (!source_.running && (card.status == "active" || card.status == "waiting")) card.status = "unknown";
        card.provider = agent.provider;
        card.trace = subagent.trace;
        card.subagentId = subagent.id;
        cards_.push_back(std::move(card));
        int const index = static_cast<int>(cards_.size() - 1);
        for (auto const& child : source_.subagents)
            if (child.parentId == subagent.id) Add(child, index);
    }

    std::vector<AgentCard>& cards_;
    std::size_t agentIndex_;
    AgentCardSource const& source_;
    std::set<std::string> ids_;
    std::set<std::string> emitted_;
};

void Visit(TreeNode const* node, std::map<TreeNode const*, AgentCardSource> const& agents,
           std::vector<AgentCard>& cards) {
    if (auto found = agents.find(node); found != agents.end()) {
        AgentCardSource const& source = found->second;
        char address[64];
        // The node's address keeps ids apart between agents of the same name; subagent ids are
        // appended after the slash.
        std::snprintf(address, sizeof address, "%p/", static_cast<void const*>(node));
        AgentCard card;
        card.node = const_cast<TreeNode*>(node);
        card.id = address;
        card.name = node->label;
        card.description = source.config.subtitle;
        card.model = source.config.model;
        card.status = AgentCardStatus(source);
        card.provider = source.config.provider;
        card.subagents = source.subagents.size();
        card.collapsed = source.collapsed;
        cards.push_back(std::move(card));
        if (!source.collapsed) SubagentCards(cards, cards.size() - 1, source).Emit();
    }
    // Children are visited even when this node has no card; rows of other kinds are skipped with
    // all below them.
    for (auto const& child : node->children)
        if (child->kind == ItemKind::Project || child->kind == ItemKind::Agent) Visit(child.get(), agents, cards);
}

}  // namespace

std::vector<AgentCard> BuildAgentCards(TreeNode const* project, std::map<TreeNode const*, AgentCardSource> const& agents) {
    std::vector<AgentCard> cards;
    if (project) Visit(project, agents, cards);
    return cards;
}

}  // namespace agents::application
