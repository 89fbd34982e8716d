/*
 * Turns JSON-lines transcripts into trace steps, a piece at a time. Capture resumes at a byte
 * offset kept in the state for each "session/agent" key, converts the complete lines after it, and
 * moves the offset only once a line has been dealt with. The search for an answer reads backwards
 * from that same offset, so it must run after capture to see the newest turn. Both use the same
 * conversion, so the answer is compared with exactly the text that went into the trace.
 */
#include "agents/application/claude_transcript.h"

#include "shared/core/private_files.h"

#include "agents/model/subagent_trace_file.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace agents::application {

namespace json = boost::json;
using agents::model::SubagentText;
using agents::model::SubagentTraceEvent;

namespace {

// The id becomes part of a file name, so only ASCII letters, digits, "-" and "_" pass; a slash or
// a dot would let it alter the path.
bool IsPlainAgentId(std::string const& id) {
    if (id.empty()) return false;
    for (unsigned char c : id) {
        bool const ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// <dir of session transcript>/<its file name without extension>/subagents/agent-<id>.jsonl
std::string DerivedTranscriptPath(std::string const& sessionTranscript, std::string const& agentId) {
    // With agent "a7", "/p/s1.jsonl" gives "/p/s1/subagents/agent-a7.jsonl", and a bare "s1.jsonl"
    // gives "s1/subagents/agent-a7.jsonl".
    std::string::size_type const slash = sessionTranscript.rfind('/');
    std::string const dir = slash == std::string::npos ? std::string() : sessionTranscript.substr(0, slash);
    std::string name = slash == std::string::npos ? sessionTranscript : sessionTranscript.substr(slash + 1);
    // Only the last extension goes ("a.b.jsonl" becomes "a.b"), and a name whose only dot comes
    // first is kept whole.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) name.resize(dot);
    // An empty `dir` can also mean the root directory: "/s1.jsonl" must keep its leading slash, so
    // the slash position is tested as well.
    std::string path = dir.empty() && slash == std::string::npos ? std::string() : dir + "/";
    return path + name + "/subagents/agent-" + agentId + ".jsonl";
}

// Opens a transcript for reading without following a final link and without
// blocking on a FIFO or device; only regular files are read.
int OpenTranscript(std::string const& path) { return shared::core::OpenRegularFileForReading(path); }

// Reads complete lines from an offset; text after the last newline is left.
class LineReader {
public:
    // The descriptor stays the caller's to close. After Next returns false, make a new reader to
    // go on: this one has already read past the start of the unfinished line.
    LineReader(int fd, std::uint64_t offset) : fd_(fd), offset_(offset), readAt_(offset) {}

    // The next complete line (without "\n"), or false at the end of the
    // complete lines. `tooLong` tells that the line went over the cap and
    // its text was dropped. `start` is the line's offset in the file.
    bool Next(std::string& line, bool& tooLong, std::uint64_t& start) {
        line.clear();
        tooLong = false;
        start = offset_;
        std::uint64_t scanned = 0;
        for (;;) {
            // True on the first call too, since the buffer starts out empty.
            if (pos_ == buffer_.size()) {
                if (!Fill()) {
                    // The end came before a newline: leave the line for later,
                    // and read it again from its start next time.
                    return false;
                }
            }
            std::size_t const nl = buffer_.find('\n', pos_);
            std::size_t const end = nl == std::string::npos ? buffer_.size() : nl;
            std::size_t const count = end - pos_;
            if (!tooLong) {
                // The cap is tested before each piece is added, so an overlong line never takes
                // more than the cap in `line`. A line of exactly the cap still passes.
                if (line.size() + count > kMaxTranscriptLineBytes) {
                    tooLong = true;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(buffer_, pos_, count);
                }
            }
            // Dropped bytes count as well, or the offset would land inside an overlong line. A
            // line of 40 bytes starting at 100 puts the next one at 141, the newline included.
            scanned += count;
            pos_ = end;
            if (nl != std::string::npos) {
                ++pos_;
                offset_ = start + scanned + 1;
                return true;
            }
        }
    }

    // Offset just after the last complete line returned.
    std::uint64_t Offset() const { return offset_; }

private:
    bool Fill() {
        buffer_.resize(65536);
        pos_ = 0;
        for (;;) {
            // pread leaves the descriptor's file position alone; `readAt_` is the only position
            // kept. An error other than EINTR ends the reading just as the end of the file does.
            ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(readAt_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                buffer_.clear();
                return false;
            }
            readAt_ += static_cast<std::uint64_t>(n);
            // Cut to the bytes really read, because Next takes `pos_` at the buffer's size as the
            // sign to refill.
            buffer_.resize(static_cast<std::size_t>(n));
            return true;
        }
    }

    int fd_;
    std::uint64_t offset_;      // start of the next line
    std::uint64_t readAt_;      // next byte to read from the file
    std::string buffer_;
    std::size_t pos_ = 0;
};

}  // namespace

void CaptureClaudeTranscript(std::string const& statePath, json::object const& event,
                             agents::model::SubagentState& state) {
    std::string path = SubagentText(event, "agent_transcript_path");
    std::string const sessionId = SubagentText(event, "session_id");
    std::string const agentId = SubagentText(event, "agent_id");
    if (path.empty()) {
        std::string const sessionTranscript = SubagentText(event, "transcript_path");
        // The id is checked only when the path has to be built from it; a path given by the event
        // is used as it is.
        if (IsPlainAgentId(agentId) && !sessionTranscript.empty())
            path = DerivedTranscriptPath(sessionTranscript, agentId);
    }
    if (path.empty() || sessionId.empty() || agentId.empty()) return;

    std::string const key = sessionId + "/" + agentId;
    // The entry and its path are stored before the file is opened, so a transcript that cannot be
    // opened yet is still known to later captures, such as the one at the session's end.
    agents::model::SubagentTranscript& entry = state.transcripts[key];
    // An offset means nothing in another file, so a changed path starts from the beginning.
    if (entry.path != path) {
        entry.path = path;
        entry.offset = 0;
    }

    int fd = OpenTranscript(path);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    // A file shorter than the offset was cut or replaced: with offset 900 and size 300, reading
    // starts again at 0.
    if (static_cast<std::uint64_t>(st.st_size) < entry.offset) entry.offset = 0;

    LineReader reader(fd, entry.offset);
    std::string line;
    bool tooLong = false;
    std::uint64_t start = 0;
    while (reader.Next(line, tooLong, start)) {
        if (!tooLong) {
            boost::system::error_code ec;
            json::value parsed = json::parse(json::string_view(line.data(), line.size()), ec);
            if (!ec && parsed.is_object()) {
                json::object& record = parsed.get_object();
                // The line's offset stands in for a missing uuid. It is unique within the file and
                // the same on a second reading, so a line at byte 2048 gives "message/2048/0" for
                // its first part each time.
                if (SubagentText(record, "uuid").empty()) record["uuid"] = std::to_string(start);
                // Leaves before the offset moves, so a line whose steps could not be written is
                // taken again by the next capture. Lines before it stay done.
                if (!AppendSubagentTrace(statePath, ClaudeTranscriptTrace(record, key))) break;
            }
        }
        // Also moves past lines that were too long or did not parse; otherwise each later capture
        // would stop at the same line.
        entry.offset = reader.Offset();
    }
    ::close(fd);
}

bool ClaudeTranscriptHasAnswer(agents::model::SubagentState const& state, std::string const& key,
                               std::string const& answer) {
    // The answer comes at the end of a turn: the last lines converted are
    // enough, and a long transcript is never read whole again.
    constexpr std::uint64_t kTailBytes = 4u * 1024 * 1024;
    constexpr int kTailLines = 64;
    auto entry = state.transcripts.find(key);
    // Offset 0 means that nothing has been converted yet, so there is no line to search.
    if (answer.empty() || entry == state.transcripts.end() || entry->second.offset == 0) return false;
    int fd = OpenTranscript(entry->second.path);
    if (fd < 0) return false;
    std::uint64_t const end = entry->second.offset;
    // An offset of 10 MiB reads the bytes from 6 to 10 MiB; an offset of 1 MiB reads from the
    // start of the file.
    std::uint64_t const begin = end > kTailBytes ? end - kTailBytes : 0;
    std::string tail(static_cast<std::size_t>(end - begin), '\0');
    std::size_t got = 0;
    // pread may return less than asked for, so it is repeated. If the file has become shorter, the
    // loop ends early and `tail` is cut to what was read.
    while (got < tail.size()) {
        ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, static_cast<off_t>(begin + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    tail.resize(got);
    // Complete lines only, from the last back; a line cut by the window's
    // start is not read. `stop` is one past the newline that ends a line.
    std::size_t stop = tail.size();
    // The search starts at `stop - 2` to step over the newline that ends the current line. In
    // "ab\ncd\n", stop 6 finds the newline at 2 and takes "cd"; stop 3 finds none and takes "ab".
    // A `stop` below 2 would make the subtraction wrap around.
    for (int lines = 0; lines < kTailLines && stop > 1; ++lines) {
        std::size_t const newline = tail.rfind('\n', stop - 2);
        // The line began before the window, so only its end is here and it cannot be parsed.
        if (newline == std::string::npos && begin > 0) break;
        std::size_t const from = newline == std::string::npos ? 0 : newline + 1;
        boost::system::error_code ec;
        json::value parsed = json::parse(json::string_view(tail.data() + from, stop - from), ec);
        if (!ec && parsed.is_object()) {
            for (auto const& step : ClaudeTranscriptTrace(parsed.get_object(), key))
                if (step.kind == "output" && step.output == answer) return true;
        }
        if (from == 0) break;
        stop = from;
    }
    return false;
}

std::vector<SubagentTraceEvent> ClaudeTranscriptTrace(json::object const& record, std::string const& agentId) {
    std::vector<SubagentTraceEvent> steps;
    // Only the conversation's turns: transcripts also keep other records with
    // message content, such as copies of the requests sent to the model (the
    // whole system prompt among them), which would show as answers and as
    // repeated prompts.
    std::string const recordType = SubagentText(record, "type");
    if (recordType != "user" && recordType != "assistant") return steps;
    if (auto meta = record.find("isMeta"); meta != record.end() && meta->value().is_bool() && meta->value().get_bool())
        return steps;
    if (SubagentText(record, "promptSource") == "system") return steps;
    json::object const& message = agents::model::SubagentObject(record, "message");
    auto content = message.find("content");
    if (content == message.end()) return steps;
    std::string const role = SubagentText(message, "role");
    std::string const uuid = SubagentText(record, "uuid");
    std::string const timestamp = SubagentText(record, "timestamp");

    auto convert = [&](json::value const& part, std::size_t index) {
        SubagentTraceEvent step;
        step.agentId = agentId;
        // The part's index keeps the ids of one record apart.
        step.id = "message/" + uuid + "/" + std::to_string(index);
        step.timestamp = timestamp;
        step.status = "completed";
        // Applies when the part is not an object, as with content that is a bare string; an
        // object's own type replaces it.
        std::string type = "text";
        json::object const* object = part.is_object() ? &part.get_object() : nullptr;
        if (object) type = SubagentText(*object, "type");
        if (type == "text") {
            std::string text = object ? SubagentText(*object, "text") : TraceContent(part);
            if (role == "user") {
                step.kind = "input";
                step.title = "Input";
                step.input = std::move(text);
            } else {
                step.kind = "output";
                step.title = "Response";
                step.output = std::move(text);
            }
        } else if (type == "tool_use") {
            step.kind = "tool";
            step.title = SubagentText(*object, "name");
            // A call and its result get the same id, "tool/" and the call's id, so the two can be
            // matched. The call is "active" and the result "completed" or "failed".
            step.id = "tool/" + SubagentText(*object, "id");
            step.input = TraceValue(*object, "input");
            step.status = "active";
        } else if (type == "tool_result") {
            step.kind = "tool-result";
            step.title = "Tool result";
            step.id = "tool/" + SubagentText(*object, "tool_use_id");
            auto result = object->find("content");
            if (result != object->end()) step.output = TraceContent(result->value());
            auto error = object->find("is_error");
            // Only a boolean true marks a failure; a missing member or another type leaves
            // "completed".
            if (error != object->end() && error->value().is_bool() && error->value().get_bool())
                step.status = "failed";
        } else {
            // Other part types, such as thinking, make no step but still use up their index: in a
            // record "u1" with thinking and then text, the text is "message/u1/1".
            return;
        }
        steps.push_back(std::move(step));
    };

    if (content->value().is_array()) {
        auto const& parts = content->value().get_array();
        for (std::size_t i = 0; i < parts.size(); ++i) convert(parts[i], i);
    } else {
        convert(content->value(), 0);
    }
    return steps;
}

std::string TraceContent(json::value const& value) {
    if (value.is_string()) return std::string(value.get_string().data(), value.get_string().size());
    if (!value.is_array()) return json::serialize(value);
    std::string text;
    bool first = true;
    for (auto const& element : value.get_array()) {
        // Elements that are not objects, plain strings included, add nothing to the text.
        if (!element.is_object()) continue;
        auto const& object = element.get_object();
        std::string const type = SubagentText(object, "type");
        if (type == "thinking" || type == "redacted_thinking" || type == "reasoning") continue;
        std::string piece = SubagentText(object, "text");
        // A part without text, such as an image, appears as its JSON instead of vanishing.
        if (piece.empty()) piece = json::serialize(object);
        // The newline goes before each later piece, so parts left out make no blank lines: "a", a
        // thinking part and "b" give "a\nb".
        if (!first) text += '\n';
        text += piece;
        first = false;
    }
    return text;
}

std::string TraceValue(json::object const& object, char const* name) {
    auto it = object.find(name);
    if (it == object.end() || it->value().is_null()) return {};
    if (it->value().is_string()) return std::string(it->value().get_string().data(), it->value().get_string().size());
    // Arrays stay JSON here, unlike in TraceContent, so a tool's input keeps its structure.
    return json::serialize(it->value());
}

}  // namespace agents::application
