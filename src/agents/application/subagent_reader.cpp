#include "agents/application/subagent_reader.h"

#include "shared/core/private_files.h"

#include <boost/json/parse.hpp>

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

namespace agents::application {

namespace {

// The whole file behind `fd` when it holds at most the size limit.
bool ReadStateText(int fd, std::string& text) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxSubagentStateFileBytes)
        return false;
    text.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return true;
}

}  // namespace

bool ReadSubagents(std::string const& statePath, std::string& signature,
                   std::vector<agents::model::Subagent>& subagents, bool running) {
    // Read on the GUI thread every 100 ms: a FIFO or a link planted in place
    // of the state file must neither block nor redirect the read.
    int const fd = shared::core::OpenRegularFileForReading(statePath);
    if (fd < 0) return false;
    std::string text;
    bool const read = ReadStateText(fd, text);
    ::close(fd);
    if (!read) return false;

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
