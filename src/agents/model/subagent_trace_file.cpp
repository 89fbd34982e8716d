/*
 * Appends agent steps to the trace file beside a state file and keeps that file bounded. A batch
 * is stamped, completed and turned into text first, each event also going to RecordAgentTrace, and
 * only then is the file opened and locked. Writing and trimming happen under that one lock, so
 * batches from several processes do not mix. DisconnectSubagents only builds events, leaving id
 * and timestamp empty for AppendSubagentTrace to fill.
 */
#include "agents/model/subagent_trace_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace agents::application {

namespace {

// Atomic because the whole process shares it; it tells apart ids generated within the same
// millisecond.
std::atomic<std::uint64_t> g_sequence{0};

struct Stamp {
    std::string text;
    long long epochMillis = 0;
};

// One clock reading feeds both forms, so they agree: 1700000000123456 microseconds give ".123Z" in
// the text and 1700000000123 as epochMillis.
Stamp TakeStamp() {
    auto const now = std::chrono::system_clock::now();
    long long const micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    std::time_t const seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[16];
    std::snprintf(millis, sizeof millis, ".%03lldZ", (micros / 1000) % 1000);
    return {std::string(date) + millis, micros / 1000};
}

bool WriteAll(int fd, std::string const& text) {
    char const* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // An interrupted call wrote nothing and is repeated; a short write moves on by the bytes
        // taken.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Cuts the file (locked by the caller) down to its newest whole lines once it
// passes the cap. In place, so writers waiting for the lock on this very file
// append to what is kept.
void CapTrace(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) <= kTraceCapBytes) return;
    // Cannot be negative, as the file is past the 16 MiB cap: at 20 MiB, reading starts at 12 MiB.
    const off_t from = st.st_size - static_cast<off_t>(kTraceKeepBytes);
    std::string tail(kTraceKeepBytes, '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        // Leaving before the truncation keeps the file whole when the tail cannot be read.
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
    }
    // Start after the first line end, so no line is kept half.
    const std::size_t lineEnd = tail.find('\n');
    // Without a line end the tail is part of one huge line, and the file stays as it is.
    if (lineEnd == std::string::npos) return;
    tail.erase(0, lineEnd + 1);
    if (::ftruncate(fd, 0) != 0) return;
    WriteAll(fd, tail);  // appended at the new end, which is 0
}

}  // namespace

std::string SubagentTracePath(std::string const& statePath) { return statePath + ".trace"; }

bool AppendSubagentTrace(std::string const& statePath,
                         std::vector<agents::model::SubagentTraceEvent> events) {
    if (events.empty()) return true;
    Stamp const stamp = TakeStamp();
    // Generated ids look like "4242/1700000000123/7": process, batch time, sequence number.
    std::string const idPrefix =
        std::to_string(::getpid()) + "/" + std::to_string(stamp.epochMillis) + "/";
    std::string buffer;
    for (auto& event : events) {
        if (event.timestamp.empty()) event.timestamp = stamp.text;
        if (event.id.empty()) event.id = idPrefix + std::to_string(++g_sequence);
        buffer += agents::model::TraceEventLine(event);
        buffer += '\n';
        // Recorded after the fill-ins, so the database gets the same id and timestamp as the file,
        // and before the file is opened, so a failing file does not hold it back.
        RecordAgentTrace(event);
    }

    std::string const path = SubagentTracePath(statePath);
    // Reading is needed too, because CapTrace fetches the tail through this descriptor; append
    // mode puts each write at the current end.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    bool const written = WriteAll(fd, buffer);
    // Trimmed while still locked, so no other batch can land between reading the tail and
    // rewriting it. Its outcome does not change the result.
    if (written) CapTrace(fd);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return written;
}

std::vector<agents::model::SubagentTraceEvent> DisconnectSubagents(
    agents::model::SubagentState const& state, std::string const& sessionId) {
    // The slash ends the session name: "s1" matches "s1/a" but not "s10/a".
    std::string const prefix = sessionId.empty() ? std::string() : sessionId + "/";
    std::vector<agents::model::SubagentTraceEvent> events;
    for (auto const& record : state.agents) {
        if (!prefix.empty() && record.id.compare(0, prefix.size(), prefix) != 0) continue;
        if (record.status != "active" && record.status != "waiting") continue;
        agents::model::SubagentTraceEvent event;
        event.agentId = record.id;
        event.kind = "lifecycle";
        event.title = "Session disconnected";
        event.status = "unknown";
        events.push_back(std::move(event));
    }
    return events;
}

}  // namespace agents::application
