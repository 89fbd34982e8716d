/*
 * Runs an agent tool and, for Copilot and Muse, turns the session logs it writes into a state file
 * and a trace file for as long as it lives. RunProviderHost prepares the environment and
 * arguments, forks the tool, then loops: poll the logs, pass on a stop signal, check for the
 * child's end, sleep. Signals only leave a mark in two globals and a byte in a pipe, so the real
 * work happens in the loop. OpenCode takes another path: this process becomes its shell script and
 * follows nothing.
 */
#include "agents/application/provider_subagent_host.h"

#include "agents/application/provider_log_parsers.h"
#include "agents/application/provider_session_logs.h"
#include "agents/application/tool_start_failure.h"
#include "agents/model/subagent_state_file.h"
#include "agents/model/subagent_trace_file.h"
#include "shared/core/process_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace agents::application {

volatile std::sig_atomic_t providerSignalPipe = -1;
volatile std::sig_atomic_t providerStopSignal = 0;

namespace {

constexpr int kHandledSignals[] = {SIGCHLD, SIGTERM, SIGHUP, SIGINT};

std::string EnvText(char const* name) {
    char const* value = std::getenv(name);
    return value ? value : "";
}

// A session id that may stand in a path: no "/", not "." or "..", not empty.
bool PlainName(std::string const& id) {
    // An embedded NUL is refused too, since system calls would cut the path at that point.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

// The result borrows the strings' buffers, so `args` must stay alive and unchanged until exec. The
// closing null pointer is what execvp uses to find the end of the list.
std::vector<char*> ArgumentVector(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

struct Run {
    std::string mode;
    std::string statePath;
    std::string sessionId;
    pid_t child = -1;
    std::string copilotLog;
    ProviderLogCursor copilotCursor;
    std::string museRoot;
    MuseSessionFiles muse;
    agents::model::ProviderSubagentState state;
    std::string lastText;
};

// One pass over the logs, run before each sleep and once more after the child has ended. Both
// output files are written from here while the tool runs.
void PollProviderSessions(Run& run, ProviderFileWatch& watch) {
    if (run.mode == "muse") {
        FindProviderSessionFiles(run.muse, run.museRoot, static_cast<int>(run.child), watch, run.state);
    } else {
        std::string const folder = run.copilotLog.substr(0, run.copilotLog.rfind('/'));
        // Watches are set before the read: a line appended after the read then still wakes the
        // following wait. The folder is watched as well because the log may not exist yet.
        WatchPath(watch, folder);
        WatchPath(watch, run.copilotLog);
        std::string const session = run.sessionId;
        Read(run.copilotCursor, run.copilotLog, run.state,
             [&](boost::json::object const& record) { Copilot(run.state, record, session); });
    }
    std::vector<agents::model::SubagentTraceEvent> events;
    // The swap empties the pending list, so each event goes to the trace file once even though the
    // state lives on.
    events.swap(run.state.pending);
    AppendSubagentTrace(run.statePath, std::move(events));
    ShortenSubagentTexts(run.state);
    std::string text = agents::model::SubagentStateText(run.state);
    // Wakes are frequent and often change nothing here, so the state file is rewritten only when
    // its text differs from the last one saved.
    if (text != run.lastText) {
        SaveSubagentState(run.statePath, run.state);
        run.lastText = std::move(text);
    }
}

}  // namespace

// Runs as a signal handler, so it may only use async-signal-safe calls such as write. SIGCHLD and
// SIGINT just wake the loop; they are not passed on. The pipe is non-blocking: when it is full the
// write fails, which is harmless because unread bytes already guarantee a wake.
void ProviderSubagentSignal(int signal) {
    int const saved = errno;
    if (signal == SIGTERM || signal == SIGHUP) providerStopSignal = signal;
    int const fd = providerSignalPipe;
    if (fd != -1) {
        char const byte = 0;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    // The interrupted code may be about to read errno, which write can change.
    errno = saved;
}

std::string NewSessionId() {
    std::uint32_t v[6] = {};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::size_t got = 0;
        while (got < sizeof v) {
            ssize_t n = ::read(fd, reinterpret_cast<char*>(v) + got, sizeof v - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    char text[40];
    // The fixed 4 is the UUID version. The mask and 0x8000 set the variant bits, so the fourth
    // group lies between 8000 and bfff; 0xFFFFFFFF, for example, becomes bfff. The text takes 36
    // characters and a terminator, which fits in 40.
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%04x%08x", v[0], v[1] & 0xFFFF, v[2] & 0xFFF,
                  (v[3] & 0x3FFF) | 0x8000, v[4] & 0xFFFF, v[5]);
    return text;
}

void ShortenSubagentTexts(agents::model::SubagentState& state) {
    for (auto& record : state.agents) {
        record.label = agents::model::OneLineText(std::move(record.label), 100);
        record.model = agents::model::OneLineText(std::move(record.model), 100);
        record.detail = agents::model::OneLineText(std::move(record.detail), agents::model::kSubagentDetailBytes);
    }
}

// The last match wins: "--resume a --session-id=b" gives "b". A flag at the very end, with no
// value after it, does not count as found.
bool CopilotSessionIdFromArguments(std::vector<std::string> const& args, std::string& sessionId) {
    bool found = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string const& a = args[i];
        if (a == "--") break;
        if (a == "--resume" || a == "-r" || a == "--session-id") {
            if (i + 1 < args.size()) {
                sessionId = args[++i];
                found = true;
            }
            continue;
        }
        for (char const* prefix : {"--resume=", "--session-id="}) {
            std::size_t const length = std::strlen(prefix);
            if (a.compare(0, length, prefix) == 0) {
                sessionId = a.substr(length);
                found = true;
            }
        }
    }
    return found;
}

std::vector<std::string> CopilotArguments(std::vector<std::string> const& args, std::string const& sessionId,
                                          bool idFromArguments) {
    std::vector<std::string> out{"copilot"};
    if (!idFromArguments) {
        out.push_back("--session-id");
        out.push_back(sessionId);
    }
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

int RunProviderHost(std::string const& mode, std::string const& statePath, int argc, char** argv) {
    std::vector<std::string> const args(argv, argv + argc);
    std::string sessionId = NewSessionId();
    bool idFromArguments = false;
    if (mode == "copilot" && !args.empty()) {
        std::string given;
        if (CopilotSessionIdFromArguments(args, given)) {
            idFromArguments = true;
            // The id names a folder below the Copilot home: only a plain name is used there.
            if (PlainName(given)) sessionId = given;
        }
    }

    ::setenv("BRISQUEL_SUBAGENT_STATE", statePath.c_str(), 1);
    ::setenv("BRISQUEL_SUBAGENT_SESSION", sessionId.c_str(), 1);
    // Done in every mode and before any tool starts, so the state file begins without agents.
    SaveSubagentState(statePath, agents::model::SubagentState{});

    std::vector<std::string> toolArgs;
    if (mode == "copilot") toolArgs = CopilotArguments(args, sessionId, idFromArguments);
    else if (mode == "muse") {
        toolArgs = {"muse"};
        toolArgs.insert(toolArgs.end(), args.begin(), args.end());
    } else {
        if (args.empty()) return 2;
        // The first argument is the script and "opencode" becomes its $1: "run.sh -m x" runs as
        // "/bin/sh run.sh opencode -m x". Without a fork, the code after execvp is reached only
        // when it fails.
        toolArgs = {"/bin/sh", args[0], "opencode"};
        toolArgs.insert(toolArgs.end(), args.begin() + 1, args.end());
        auto vector = ArgumentVector(toolArgs);
        shared::core::PrepareChildForExec();
        ::execvp("/bin/sh", vector.data());
        return 127;
    }

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    // The pipe must be in place before the handlers, and the handlers before the fork, or the exit
    // of a very short-lived child could go unnoticed.
    providerSignalPipe = pipeEnds[1];
    providerStopSignal = 0;
    struct sigaction action {};
    action.sa_handler = ProviderSubagentSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kHandledSignals) ::sigaction(signal, &action, nullptr);

    Run run;
    run.mode = mode;
    run.statePath = statePath;
    run.sessionId = sessionId;
    // Taken before the fork, because session locks older than this are treated as belonging to
    // another process.
    run.muse.startTime = std::time(nullptr);

    // Built before the fork so that the child need not allocate memory.
    auto vector = ArgumentVector(toolArgs);
    pid_t const child = ::fork();
    if (child < 0) {
        // Cleared before the descriptors are closed, so that a late signal cannot write to a
        // closed or reused number.
        providerSignalPipe = -1;
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return 1;
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        shared::core::PrepareChildForExec();
        ::execvp(mode.c_str(), vector.data());
        ReportToolStartFailure(mode.c_str(), errno);
        ::_exit(127);
    }
    run.child = child;

    std::string copilotHome = EnvText("COPILOT_HOME");
    if (copilotHome.empty()) copilotHome = EnvText("HOME") + "/.copilot";
    run.copilotLog = copilotHome + "/session-state/" + sessionId + "/events.jsonl";
    std::string dataHome = EnvText("XDG_DATA_HOME");
    if (dataHome.empty()) dataHome = EnvText("HOME") + "/.local/share";
    run.museRoot = dataHome + "/muse/sessions";

    int status = 0;
    {
        ProviderFileWatch watch(CreateProviderWatchQueue());
        for (;;) {
            PollProviderSessions(run, watch);
            // The stop signal is only handed over. The loop keeps following the logs until the
            // child really ends, so its last records are still taken in.
            if (int const stop = providerStopSignal; stop != 0) {
                ::kill(child, stop);
                providerStopSignal = 0;
            }
            // Does not block. If the child ends just after this check, SIGCHLD leaves a byte in
            // the pipe and the wait below returns at once.
            pid_t const ended = ::waitpid(child, &status, WNOHANG);
            if (ended == child) break;
            // A wait without limit needs a log that is already being followed. Until Copilot's log
            // was opened once, or while Muse has none or expects another, the loop wakes at least
            // every 500 ms to look again.
            bool const unbounded = mode == "muse" ? !run.muse.followed.empty() && !run.muse.pending
                                                  : run.copilotCursor.inode != 0;
            WaitProviderEvents(watch, pipeEnds[0], unbounded);
        }
        // Catches lines written between the last poll and the child's exit. It must come before
        // the remaining agents are disconnected, which works on the final state.
        PollProviderSessions(run, watch);
        AppendSubagentTrace(statePath, DisconnectSubagents(run.state, ""));
        agents::model::NormalizeSubagentStatus(run.state);
        SaveSubagentState(statePath, run.state);
        providerSignalPipe = -1;
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
    }
    // A child killed by SIGTERM (15) gives 143, as a shell would report it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace agents::application
