#pragma once

#include "agents/model/subagent_trace.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace agents::application {

// One execution step of an agent: the merged trace lines that share an id.
// Only the places of the lines are kept; their text is read with ReadAt.
struct SubagentTraceStep {
    std::string id;
    std::string timestamp;
    std::string kind;
    std::string title;
    std::string status;
    std::int64_t lineOffset = 0;
    std::uint64_t lineLength = 0;
    std::int64_t inputOffset = -1;
    std::uint64_t inputLength = 0;
    std::int64_t outputOffset = -1;
    std::uint64_t outputLength = 0;
};

// Follows one session's trace file for one agent id, a bounded amount per poll.
class SubagentTraceReader {
public:
    static constexpr std::uint64_t kPollBudget = 2 * 1024 * 1024;
    static constexpr std::size_t kReadChunk = 16 * 1024;
    static constexpr std::size_t kMaxLineBytes = 32u * 1024 * 1024;

    // Binds the reader to a file and an agent id and forgets every step.
    void Open(std::string const& path, std::string const& agentId);
    // Takes in what was appended since the last poll; true when the steps changed.
    bool Poll();
    // The event stored at a place of the file; all fields empty when it cannot be read.
    agents::model::SubagentTraceEvent ReadAt(std::int64_t offset, std::uint64_t length) const;

    // Trace timestamps of the form ...:SSZ or ...:SS.fZ get nine fraction digits.
    static std::string NormalizeTimestamp(std::string timestamp);
    static bool IsTerminalStatus(std::string const& status);

    std::vector<SubagentTraceStep> steps;  // by timestamp, stable
    bool missing = false;                  // the last poll could not open the file
    bool hasMore = false;                  // the last poll stopped before the end
    bool hasErrors = false;                // an unusable line was met since Open
    std::string path;
    std::string agentId;
    std::string partialLine;
    std::uint64_t consumed = 0;
    std::uint64_t lineStart = 0;
    std::unordered_map<std::string, std::size_t> index;

private:
    void Merge(agents::model::SubagentTraceEvent const& event, std::uint64_t start, std::uint64_t length);
};

}  // namespace agents::application
