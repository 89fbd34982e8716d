#include "agents/application/subagent_reader.h"

#include <boost/json/parse.hpp>

#include <fstream>

namespace agents::application {

bool ReadSubagents(std::string const& statePath, std::string& signature,
                   std::vector<agents::model::Subagent>& subagents, bool running) {
    std::ifstream in(statePath, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff const size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxSubagentStateFileBytes) return false;
    in.seekg(0);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), size);
    text.resize(static_cast<std::size_t>(in.gcount()));

    std::string next = text + (running ? "running" : "stopped");
    if (next == signature) return false;

    boost::system::error_code ec;
    boost::json::value root = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
    if (ec || !root.is_object()) return false;
    agents::model::SubagentState state;
    agents::model::Load(state, root.get_object());
    if (!running) agents::model::NormalizeSubagentStatus(state);
    for (auto& record : state.agents) record.trace = statePath + ".trace";

    signature = std::move(next);
    subagents = std::move(state.agents);
    return true;
}

}  // namespace agents::application
