/*
 * Follows a growing trace file of JSON lines and merges the lines of one agent into steps sorted
 * by time. Open resets the reader, and each Poll continues at the byte where the last one stopped,
 * passing complete lines to Merge. Steps keep only file offsets, so memory stays small and ReadAt
 * fetches and parses a line again when its text is wanted. Poll and ReadAt open the file anew each
 * time.
 */
#include "agents/application/subagent_trace_reader.h"

#include "agents/model/subagent_state.h"

#include <boost/json/parse.hpp>

#include "shared/core/private_files.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace agents::application {

namespace {

// Leaves `event` untouched when the text is malformed or not a JSON object.
bool ParseEvent(char const* data, std::size_t size, agents::model::SubagentTraceEvent& event) {
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(boost::json::string_view(data, size), ec);
    if (ec || !value.is_object()) return false;
    event = agents::model::TraceEventFromObject(value.get_object());
    return true;
}

}  // namespace

// Does not touch the file; the next Poll reads it from the start. The partial line and both
// positions must be reset together, or an old tail would be joined to new bytes.
void SubagentTraceReader::Open(std::string const& newPath, std::string const& newAgentId) {
    path = newPath;
    agentId = newAgentId;
    steps.clear();
    index.clear();
    partialLine.clear();
    missing = hasMore = hasErrors = false;
    consumed = 0;
    lineStart = 0;
}

bool SubagentTraceReader::Poll() {
    // Read on the GUI thread: a FIFO or a link in place of the trace file
    // must neither block nor redirect the read.
    int const fd = shared::core::OpenRegularFileForReading(path);
    // Steps already collected stay, so a file that vanishes for a while does not empty the list.
    if (fd < 0) {
        missing = true;
        hasMore = false;
        return false;
    }
    missing = false;
    struct stat st {};
    std::uint64_t const size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    bool changed = false;
    // A file shorter than what was consumed has been cut or replaced, so its old offsets mean
    // nothing and everything is read again.
    if (size < consumed) {
        Open(path, agentId);
        changed = true;
    }

    // Bounds the work of one call: a 5 MiB file takes three polls, with `hasMore` true after the
    // first two.
    std::uint64_t budget = kPollBudget;
    char chunk[kReadChunk];
    while (budget > 0) {
        ssize_t got = ::pread(fd, chunk, static_cast<std::size_t>(std::min<std::uint64_t>(budget, sizeof chunk)),
                              static_cast<off_t>(consumed));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        budget -= static_cast<std::uint64_t>(got);
        for (ssize_t i = 0; i < got; ++i) {
            ++consumed;
            char const c = chunk[i];
            if (c != '\n') {
                // An overlong line stops growing in memory, but its bytes still count as consumed
                // so that later offsets stay right.
                if (partialLine.size() < kMaxLineBytes) partialLine.push_back(c);
                else hasErrors = true;
                continue;
            }
            agents::model::SubagentTraceEvent event;
            if (!ParseEvent(partialLine.data(), partialLine.size(), event)) {
                hasErrors = true;
            } else if (event.agentId == agentId) {
                Merge(event, lineStart, partialLine.size());
                changed = true;
            }
            partialLine.clear();
            // A 40-byte line at offset 0 is merged with start 0 and length 40; the next line
            // starts at 41, after the newline.
            lineStart = consumed;
        }
    }
    ::close(fd);

    if (changed) {
        // Normalized timestamps compare correctly as plain strings, and a stable sort keeps steps
        // with equal times in their existing order.
        std::stable_sort(steps.begin(), steps.end(), [](SubagentTraceStep const& a, SubagentTraceStep const& b) {
            return a.timestamp < b.timestamp;
        });
        // The index holds positions in `steps`, which the sort has just moved.
        index.clear();
        for (std::size_t i = 0; i < steps.size(); ++i) index[steps[i].id] = i;
    }
    hasMore = consumed < size;
    return changed;
}

// Builds a step from the new line, then fills its gaps from the step already known under that id.
// What is not copied over, such as the line's own place, follows the newest line.
void SubagentTraceReader::Merge(agents::model::SubagentTraceEvent const& event, std::uint64_t start,
                                std::uint64_t length) {
    SubagentTraceStep next;
    // A line without an id is named by its offset, which keeps such lines apart from each other.
    next.id = event.id.empty() ? std::to_string(start) : event.id;
    next.timestamp = NormalizeTimestamp(event.timestamp);
    next.kind = event.kind;
    next.title = event.title;
    next.status = event.status;
    next.lineOffset = static_cast<std::int64_t>(start);
    next.lineLength = length;
    if (!event.input.empty()) {
        // The place is that of the whole line, not of the input field, because ReadAt parses
        // complete lines.
        next.inputOffset = static_cast<std::int64_t>(start);
        next.inputLength = length;
    }
    if (!event.output.empty()) {
        next.outputOffset = static_cast<std::int64_t>(start);
        next.outputLength = length;
    }

    auto found = index.find(next.id);
    if (found == index.end()) {
        index.emplace(next.id, steps.size());
        steps.push_back(std::move(next));
        return;
    }
    SubagentTraceStep& step = steps[found->second];
    // The earliest time wins, so a step keeps its place at its start when its result arrives
    // later.
    if (!step.timestamp.empty() && (next.timestamp.empty() || step.timestamp < next.timestamp))
        next.timestamp = step.timestamp;
    // copilot's tool completion names no tool: the start's title stays.
    if (next.title.empty()) next.title = step.title;
    // A result completes the tool step rather than replacing it: kind, title and input stay those
    // of the call.
    if (event.kind == "tool-result") {
        next.kind = "tool";
        next.title = step.title;
        next.inputOffset = step.inputOffset;
        next.inputLength = step.inputLength;
    } else if (next.inputOffset == -1) {
        next.inputOffset = step.inputOffset;
        next.inputLength = step.inputLength;
    }
    if (next.outputOffset == -1) {
        next.outputOffset = step.outputOffset;
        next.outputLength = step.outputLength;
    }
    // A finished step is not reopened: a "running" line after "completed" changes neither status
    // nor output. Another final status does replace the old one.
    if (IsTerminalStatus(step.status) && !IsTerminalStatus(next.status)) {
        next.status = step.status;
        next.outputOffset = step.outputOffset;
        next.outputLength = step.outputLength;
    }
    step = std::move(next);
}

agents::model::SubagentTraceEvent SubagentTraceReader::ReadAt(std::int64_t offset, std::uint64_t length) const {
    // The limit matches the cap on collected lines, so every length stored by Merge is accepted.
    if (length > kMaxLineBytes || offset < 0) return {};
    int const fd = shared::core::OpenRegularFileForReading(path);
    if (fd < 0) return {};
    // Bytes past the end of the file stay zero.
    std::string buffer(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    agents::model::SubagentTraceEvent event;
    // The zero bytes left by a short read are not valid JSON, so a cut line gives an empty event.
    if (!ParseEvent(buffer.data(), buffer.size(), event)) return {};
    return event;
}

// Without padding, "05.5Z" would sort before "05Z", as '.' precedes 'Z'. Here "05Z" becomes
// "05.000000000Z" and "05.5Z" gets eight zeros, both full stamps then being 30 characters. Other
// forms are returned unchanged.
std::string SubagentTraceReader::NormalizeTimestamp(std::string timestamp) {
    std::size_t const n = timestamp.size();
    if (n == 20 && timestamp[19] == 'Z') {
        timestamp.insert(19, ".000000000");
    } else if (n > 20 && n < 30 && timestamp[19] == '.' && timestamp.back() == 'Z') {
        timestamp.insert(n - 1, 30 - n, '0');
    }
    return timestamp;
}

// Any other status, an empty one included, counts as not final.
bool SubagentTraceReader::IsTerminalStatus(std::string const& status) {
    return status == "completed" || status == "failed" || status == "cancelled" || status == "interrupted" ||
           status == "declined";
}

}  // namespace agents::application
