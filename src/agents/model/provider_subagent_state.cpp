/*
 * Keeps a bounded memory of applied records: the set answers lookups, and the deque holds the same
 * keys in arrival order for eviction.
 */
#include "agents/model/provider_subagent_state.h"

namespace agents::model {

bool RememberProviderRecord(ProviderSubagentState& state, std::string const& sessionId, std::string const& recordId) {
    if (recordId.empty()) return true;
    if (recordId.size() > kMaxProviderRecordIdBytes) return false;
    std::string key = sessionId + "/" + recordId;
    if (!state.seen.insert(key).second) return false;
    state.seenOrder.push_back(std::move(key));
    if (state.seenOrder.size() > kMaxRememberedProviderRecords) {
        // Erased before the pop, because the key is read from the front element.
        state.seen.erase(state.seenOrder.front());
        state.seenOrder.pop_front();
    }
    return true;
}

}  // namespace agents::model
