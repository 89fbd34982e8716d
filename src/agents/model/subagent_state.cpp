/*
 * Converts the agent state between memory and JSON text, and looks up or edits its records.
 * Parsing resets the state and passes the root object to Load, which reads members through
 * SubagentText so that a wrong type counts as missing; saving builds the object and serialises it.
 * FindSubagent and EnsureSubagent search the same vector linearly by id, and what they return
 * points into it.
 */
#include "agents/model/subagent_state.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace agents::model {

namespace json = boost::json;

std::string SubagentText(json::object const& object, char const* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->value().is_string()) return {};
    auto const& s = it->value().get_string();
    return std::string(s.data(), s.size());
}

// The result refers into `object` or to the static empty object, so it must not be used after
// `object` is gone. The static lets callers chain lookups through missing members.
json::object const& SubagentObject(json::object const& object, char const* name) {
    static json::object const empty;  // initialised once, thread-safe
    auto it = object.find(name);
    if (it == object.end() || !it->value().is_object()) return empty;
    return it->value().get_object();
}

void Load(SubagentState& state, json::object const& root) {
    state.agents.clear();
    state.transcripts.clear();

    if (auto it = root.find("transcripts"); it != root.end() && it->value().is_object()) {
        for (auto const& member : it->value().get_object()) {
            if (!member.value().is_object()) continue;
            auto const& entry = member.value().get_object();
            auto off = entry.find("offset");
            if (off == entry.end()) continue;
            // Boost.JSON parses 4096 as int64 and uses uint64 only for values above the int64
            // range, so both kinds are read. A negative, fractional or non-numeric offset drops
            // the whole entry.
            std::uint64_t offset = 0;
            if (off->value().is_uint64()) offset = off->value().get_uint64();
            else if (off->value().is_int64() && off->value().get_int64() >= 0)
                offset = static_cast<std::uint64_t>(off->value().get_int64());
            else continue;
            SubagentTranscript transcript{SubagentText(entry, "path"), offset};
            state.transcripts[std::string(member.key())] = std::move(transcript);
        }
    }

    if (auto it = root.find("agents"); it != root.end() && it->value().is_array()) {
        for (auto const& element : it->value().get_array()) {
            if (!element.is_object()) continue;
            // Only kept records count toward the cap, so elements that are not objects or have no
            // id take up no place.
            if (state.agents.size() >= kMaxSubagentRecords) continue;
            auto const& object = element.get_object();
            std::string id = SubagentText(object, "id");
            // Repeated ids are not filtered out here; FindSubagent then returns the first of them.
            if (id.empty()) continue;
            Subagent record;
            record.id = std::move(id);
            record.parentId = SubagentText(object, "parentId");
            record.label = SubagentText(object, "label");
            record.model = SubagentText(object, "model");
            record.detail = SubagentText(object, "detail");
            record.status = SubagentText(object, "status");
            state.agents.push_back(std::move(record));
        }
    }
}

json::object SerializeSubagentState(SubagentState const& state) {
    json::array agents;
    agents.reserve(state.agents.size());
    for (auto const& record : state.agents) {
        json::object object;
        object["id"] = record.id;
        object["parentId"] = record.parentId;
        object["label"] = record.label;
        object["model"] = record.model;
        object["detail"] = record.detail;
        object["status"] = record.status;
        agents.emplace_back(std::move(object));
    }
    json::object transcripts;
    for (auto const& [key, transcript] : state.transcripts) {
        json::object entry;
        entry["path"] = transcript.path;
        entry["offset"] = transcript.offset;
        transcripts[key] = std::move(entry);
    }
    json::object root;
    root["version"] = 1;
    root["agents"] = std::move(agents);
    root["transcripts"] = std::move(transcripts);
    return root;
}

std::string SubagentStateText(SubagentState const& state) {
    return json::serialize(SerializeSubagentState(state));
}

bool ParseSubagentState(std::string_view text, SubagentState& state) {
    state = SubagentState{};
    boost::system::error_code ec;
    // With an error code the parser reports bad syntax through `ec` instead of throwing.
    json::value root = json::parse(json::string_view(text.data(), text.size()), ec);
    if (ec || !root.is_object()) return false;
    Load(state, root.get_object());
    return true;
}

void NormalizeSubagentStatus(SubagentState& state) {
    for (auto& record : state.agents)
        if (record.status == "active" || record.status == "waiting") record.status = "unknown";
}

// The pointer goes into the vector: a later EnsureSubagent that appends may move the records and
// leave it dangling.
Subagent* FindSubagent(SubagentState& state, std::string const& id) {
    for (auto& record : state.agents)
        if (record.id == id) return &record;
    return nullptr;
}

Subagent& EnsureSubagent(SubagentState& state, std::string const& id) {
    if (Subagent* found = FindSubagent(state, id)) return *found;
    Subagent record;
    record.id = id;
    record.label = "Subagent";
    record.status = "active";
    state.agents.push_back(std::move(record));
    return state.agents.back();
}

std::string OneLineText(std::string text, std::size_t maxBytes) {
    // The cast matters where char is signed: UTF-8 bytes from 128 up would otherwise be negative,
    // pass the test and turn into spaces.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    if (text.size() <= maxBytes) return text;
    // text[cut] is the first byte to go. While it is a continuation byte (10xxxxxx) the cut moves
    // back to its lead byte: "abcé" with maxBytes 4 steps from 4 to 3 and keeps "abc". The
    // three-byte ellipsis is added on top of maxBytes.
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "\xE2\x80\xA6";
    return text;
}

}  // namespace agents::model
