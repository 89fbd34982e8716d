/*
 * Takes one hook event as JSON and folds it into the state and trace files while a lock is held.
 * The input is size-checked and parsed before the lock is taken, so bad input changes nothing. The
 * state is then loaded, changed and saved under that one lock, so hooks running at the same time
 * do not overwrite each other's changes. Transcripts are captured before a stop event is
 * converted, because the check for a repeated answer reads only lines that capture has already
 * passed.
 */
#include "agents/application/claude_subagent_event.h"

#include "agents/application/claude_hook.h"
#include "agents/application/claude_transcript.h"
#include "agents/model/subagent_state_file.h"
#include "agents/model/subagent_trace_file.h"

#include <boost/json/parse.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace agents::application {

namespace json = boost::json;
using agents::model::SubagentText;

namespace {

// The state lock, waited for at most `wait`. Invalid (-1) on failure.
class StateLock {
public:
    StateLock(std::string const& statePath, std::chrono::milliseconds wait) {
        std::string const path = statePath + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        // flock has no timeout of its own, so the lock is tried without blocking until the
        // deadline. The pauses grow from 0.2 ms by doubling (0.4, 0.8 ... 12.8 ms) and then stay
        // at 20 ms. A `wait` of zero still makes one try.
        auto const deadline = std::chrono::steady_clock::now() + wait;
        auto pause = std::chrono::microseconds(200);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(20000));
        }
        ::close(fd_);
        // Makes Held() false and keeps the destructor from closing the descriptor a second time.
        fd_ = -1;
    }
    ~StateLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    // A copy would unlock and close the same descriptor twice.
    StateLock(StateLock const&) = delete;
    StateLock& operator=(StateLock const&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Reads standard input to its end; false when it is larger than the limit.
bool ReadHookInput(std::string& text) {
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A read error counts as the end of input: what arrived so far is kept, and JSON that was
        // cut short then fails to parse.
        if (n <= 0) return true;
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > kMaxClaudeHookInputBytes) return false;
    }
}

// The stop event repeats the agent's last answer, which its transcript gave
// already: one answer per turn in the history. Only when the transcript does
// not hold it does the event's copy stay.
std::vector<agents::model::SubagentTraceEvent> WithoutRepeatedAnswer(
    std::vector<agents::model::SubagentTraceEvent> steps, agents::model::SubagentState const& state,
    std::string const& key) {
    std::erase_if(steps, [&](agents::model::SubagentTraceEvent const& step) {
        return step.kind == "output" && ClaudeTranscriptHasAnswer(state, key, step.output);
    });
    return steps;
}

}  // namespace

int ClaudeSubagentEvent(std::string const& statePath) {
    if (statePath.empty()) return 0;
    std::string input;
    if (!ReadHookInput(input)) return 0;
    ProcessClaudeEvent(statePath, input);
    return 0;
}

void ProcessClaudeEvent(std::string const& statePath, std::string_view input, std::chrono::milliseconds lockWait) {
    // The size is checked here too, because this function can be called without ReadHookInput.
    if (statePath.empty() || input.size() > kMaxClaudeHookInputBytes) return;
    boost::system::error_code ec;
    json::value parsed = json::parse(json::string_view(input.data(), input.size()), ec);
    if (ec || !parsed.is_object()) return;
    json::object const& event = parsed.get_object();

    StateLock lock(statePath, lockWait);
    if (!lock.Held()) return;

    agents::model::SubagentState state;
    LoadSubagentStateFile(statePath, state);

    std::string const hook = SubagentText(event, "hook_event_name");
    std::string const sessionId = SubagentText(event, "session_id");
    std::string const agentId = SubagentText(event, "agent_id");

    if (hook == "SessionEnd") {
        AppendSubagentTrace(statePath, DisconnectSubagents(state, sessionId));
        if (!sessionId.empty()) {
            // The slash is part of the prefix so that session "s1" matches "s1/a7" but not
            // "s10/a7".
            std::string const prefix = sessionId + "/";
            // Keys and paths are copied out first, because CaptureClaudeTranscript changes
            // state.transcripts, which must not happen while the loop walks it.
            std::vector<std::pair<std::string, std::string>> drains;
            for (auto const& [key, transcript] : state.transcripts)
                if (key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
                    drains.emplace_back(key.substr(prefix.size()), transcript.path);
            for (auto const& [agent, path] : drains) {
                // Holds just the fields that capture needs; the stored path stands in for the one
                // a subagent's own event would carry.
                json::object synthetic;
                synthetic["session_id"] = sessionId;
                synthetic["agent_id"] = agent;
                synthetic["agent_transcript_path"] = path;
                CaptureClaudeTranscript(statePath, synthetic, state);
            }
        }
    }

    ApplyClaudeHook(state, event);

    if (agentId.empty() && !sessionId.empty()) {
        // The main conversation is filed as an agent named "main", under the key "s1/main" for
        // session "s1". A copy is changed because the original event is still needed below.
        json::object main = event;
        main["agent_id"] = "main";
        main["agent_transcript_path"] = SubagentText(event, "transcript_path");
        CaptureClaudeTranscript(statePath, main, state);
        // Lets the end of a main turn go through the same conversion as a subagent's stop. Capture
        // has run by now, so an answer already in the transcript is dropped.
        if (hook == "Stop" || hook == "StopFailure") main["hook_event_name"] = "SubagentStop";
        for (auto const& step : WithoutRepeatedAnswer(ClaudeHookTrace(main), state, sessionId + "/main"))
            RecordAgentTrace(step);
        if (hook == "UserPromptSubmit") {
            agents::model::SubagentTraceEvent prompt;
            prompt.agentId = sessionId + "/main";
            prompt.kind = "input";
            prompt.title = "Prompt";
            prompt.input = SubagentText(event, "prompt");
            prompt.status = "completed";
            RecordAgentTrace(prompt);
        }
    }

    // Looked up after ApplyClaudeHook, so the records are seen as this event left them.
    if (agents::model::FindSubagent(state, sessionId + "/" + agentId)) {
        CaptureClaudeTranscript(statePath, event, state);
        AppendSubagentTrace(statePath, WithoutRepeatedAnswer(ClaudeHookTrace(event), state, sessionId + "/" + agentId));
    }

    // Saved last, with the lock still held. If the process ends before this, the old offsets
    // remain and the same transcript lines are converted again by the next hook, with the same
    // step ids.
    SaveSubagentState(statePath, state);
}

}  // namespace agents::application
