/*
 * Relays newline-ended JSON on the server's pipes and WebSocket messages of the terminal into each
 * other, and records what passes. Run calls Setup, which binds the socket, starts the server and
 * then the terminal, and queues one accept; the accept leads to the handshake, and the handshake
 * starts one read loop per direction. A message is observed first and then queued, and a queue has
 * one write in flight, whose completion starts the next. A read or write error, a signal or an
 * ended child leads to Stop, which ends the loop so that Run can reap the children.
 */
#include "agents/application/codex_subagent_bridge.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "agents/application/codex_child_process.h"
#include "agents/application/codex_subagent_observation.h"
#include "agents/application/codex_subagent_trace.h"
#include "agents/model/subagent_state_file.h"
#include "agents/model/subagent_trace_file.h"

namespace agents::application {
namespace {

// Parses like the rest of the host: strict JSON, at most 32 levels deep.
// False when the text is not a JSON object.
bool ParseObject(std::string const& text, boost::json::value& value) {
    // Bad syntax is reported through `error` instead of thrown, so a malformed message is left out
    // of the observation but is still relayed.
    boost::system::error_code error;
    value = boost::json::parse(text, error);
    return !error && value.is_object();
}

// An interrupted nanosleep writes the time left back into `pause`, so the loop sleeps the
// remainder and not a fresh 10 ms.
void SleepTenMilliseconds() {
    timespec pause{0, 10 * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void MarkCloseOnExec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

// The limit on server_buffer_ bounds one server line, newline included: when the buffer is full
// without a newline, the read fails with not_found.
CodexSubagentBridge::CodexSubagentBridge(std::string state_path)
    : acceptor_(context_),
      terminal_(context_),
      server_input_(context_),
      server_output_(context_),
      child_timer_(context_),
      signals_(context_),
      server_buffer_(kMessageLimit),
      state_path_(std::move(state_path)) {}

// exit_status_ starts at 1, so a failed Setup returns 1 unless the terminal was started and its
// own status is reaped below.
int CodexSubagentBridge::Run(int argc, char** argv) {
    try {
        Setup(argc, argv);
        context_.run();
    } catch (std::exception const& error) {
        std::fprintf(stderr, "Brisquel: Codex observation failed: %s\r\n", error.what());
        Stop();
    }
    // A terminal that is still running gets up to 20 polls of 10 ms to end by itself, so its own
    // status can replace the one OnSignal set. A pid of -1 means it was already reaped.
    if (terminal_pid_ > 0) {
        for (int poll = 0; poll < 20; ++poll) {
            if (PollChild(terminal_pid_, exit_status_)) {
                terminal_pid_ = -1;
                break;
            }
            SleepTenMilliseconds();
        }
    }
    // A reaped child has its pid set to -1, which makes these calls do nothing; a stale pid could
    // by now belong to another process.
    TerminateChild(terminal_pid_);
    TerminateChild(server_pid_);
    if (socket_bound_) ::unlink(socket_path_.c_str());
    return exit_status_;
}

// Steps throw on failure and leave the cleanup to Run, so each pid and socket_bound_ must be
// stored as soon as its step has succeeded.
void CodexSubagentBridge::Setup(int argc, char** argv) {
    socket_path_ = state_path_ + ".rpc";
    // The socket file is read-write for its owner only (0600); the host keeps
    // an owner-only mask, and the children get the user's own mask back.
    ::umask(0177);
    // bind creates the file, so the mask must be in force here: 0777 without 0177 leaves 0600. The
    // mask belongs to the whole process and is put back on both paths.
    try {
        boost::asio::local::stream_protocol::endpoint endpoint(socket_path_);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
    } catch (...) {
        ::umask(077);
        throw;
    }
    ::umask(077);
    // Only a file this bridge created is removed at the end.
    socket_bound_ = true;
    // Listening starts before the terminal is forked, so an early connection waits in the backlog
    // until the accept below is queued.
    acceptor_.listen(1);
    MarkCloseOnExec(acceptor_.native_handle());

    int input_pipe[2];
    int output_pipe[2];
    // Close-on-exec keeps these ends out of the terminal, which is forked later. A copy of the
    // write end there would keep the server from seeing the end of its input.
    if (::pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("could not open Codex input");
    if (::pipe2(output_pipe, O_CLOEXEC) != 0) {
        ::close(input_pipe[0]);
        ::close(input_pipe[1]);
        throw std::runtime_error("could not open Codex output");
    }
    std::vector<std::string> agent_arguments;
    for (int index = 0; index < argc; ++index) agent_arguments.emplace_back(argv[index]);
    // The bridge's copies of the child's ends are closed right after the fork; with output_pipe[1]
    // still open here, the server's exit would never show as end of file.
    server_pid_ = StartCodexServer(input_pipe[0], output_pipe[1], CodexServerArguments(agent_arguments));
    ::close(input_pipe[0]);
    ::close(output_pipe[1]);
    // The stream descriptors take ownership before the pid is checked, so a failed fork throws
    // with no loose descriptor.
    server_input_.assign(input_pipe[1]);
    server_output_.assign(output_pipe[0]);
    if (server_pid_ < 0) throw std::runtime_error("could not start Codex server");

    // A failed exec does not show in the pid: that child ends with 127, and the child timer finds
    // it.
    terminal_pid_ = StartCodexTerminal(socket_path_, agent_arguments);
    if (terminal_pid_ < 0) throw std::runtime_error("could not start Codex terminal");

    // Only now: a signal that reached a child between its fork and its exec
    // would otherwise be taken for the bridge's own.
    signals_.add(SIGHUP);
    signals_.add(SIGTERM);
    signals_.async_wait([this](boost::system::error_code error, int signal) { OnSignal(error, signal); });

    // Every session starts from no records, whatever an earlier run left.
    SaveState();
    acceptor_.async_accept(terminal_.socket(), [this](boost::system::error_code error) { OnAccept(error); });
    CheckChildren();
}

void CodexSubagentBridge::OnAccept(boost::system::error_code error) {
    if (error) return Stop();
    terminal_.SetReadMessageMax(kMessageLimit);
    terminal_.AsyncAccept([this](boost::system::error_code error, std::size_t) { OnHandshake(error); });
}

// Reading starts only after the handshake, so no server line can be written to a WebSocket that is
// not open yet.
void CodexSubagentBridge::OnHandshake(boost::system::error_code error) {
    if (error) return Stop();
    ReadTerminal();
    ReadServer();
}

// Terminal to server.

void CodexSubagentBridge::ReadTerminal() {
    terminal_.AsyncReadMessage(
        [this](boost::system::error_code error, std::size_t bytes) { OnTerminalRead(error, bytes); });
}

void CodexSubagentBridge::OnTerminalRead(boost::system::error_code error, std::size_t) {
    if (error) return Stop();
    std::string line = terminal_.TakeMessage();
    ObserveTerminalMessage(line);
    line += '\n';
    // An empty queue means no write is in flight, so this message must start one. Otherwise
    // OnServerWritten reaches it in turn.
    bool idle = server_queue_.empty();
    server_queue_.push_back(std::move(line));
    if (idle) WriteServer();
    if (server_queue_.size() >= kQueueLimit) {
        terminal_paused_ = true;
        return;
    }
    ReadTerminal();
}

// The buffer points into the front string, which must stay queued until the write completes.
// Adding to the back of a deque does not move it.
void CodexSubagentBridge::WriteServer() {
    boost::asio::async_write(
        server_input_, boost::asio::buffer(server_queue_.front()),
        [this](boost::system::error_code error, std::size_t bytes) { OnServerWritten(error, bytes); });
}

void CodexSubagentBridge::OnServerWritten(boost::system::error_code error, std::size_t) {
    if (error) return Stop();
    server_queue_.pop_front();
    if (!server_queue_.empty()) WriteServer();
    // The flag keeps one read outstanding at most: a pause at 1024 lines ends after 512 writes,
    // and later writes do not start further reads.
    if (terminal_paused_ && server_queue_.size() <= kQueueResume) {
        terminal_paused_ = false;
        ReadTerminal();
    }
}

// Server to terminal.

void CodexSubagentBridge::ReadServer() {
    boost::asio::async_read_until(
        server_output_, server_buffer_, '\n',
        [this](boost::system::error_code error, std::size_t bytes) { OnServerRead(error, bytes); });
}

void CodexSubagentBridge::OnServerRead(boost::system::error_code error, std::size_t bytes) {
    if (error) {
        if (error == boost::asio::error::not_found)
            std::fprintf(stderr, "\r\nBrisquel: Codex response exceeded the 128 MiB connection limit.\r\n");
        return Stop();
    }
    auto data = server_buffer_.data();  // one contiguous block
    // `bytes` counts through the newline: for `{}` and its newline it is 3, the line gets 2
    // characters and 3 are consumed. Anything read beyond that stays buffered for the next read.
    std::string line(static_cast<char const*>(data.data()), bytes - 1);
    server_buffer_.consume(bytes);
    ObserveServerMessage(line);
    bool idle = terminal_queue_.empty();
    terminal_queue_.push_back(std::move(line));
    if (idle) WriteTerminal();
    if (terminal_queue_.size() >= kQueueLimit) {
        server_paused_ = true;
        return;
    }
    ReadServer();
}

void CodexSubagentBridge::WriteTerminal() {
    terminal_.AsyncWriteText(terminal_queue_.front(), [this](boost::system::error_code error, std::size_t bytes) {
        OnTerminalWritten(error, bytes);
    });
}

void CodexSubagentBridge::OnTerminalWritten(boost::system::error_code error, std::size_t) {
    if (error) return Stop();
    terminal_queue_.pop_front();
    if (!terminal_queue_.empty()) WriteTerminal();
    if (server_paused_ && terminal_queue_.size() <= kQueueResume) {
        server_paused_ = false;
        ReadServer();
    }
}

// Observation.

void CodexSubagentBridge::ObserveTerminalMessage(std::string const& text) {
    boost::json::value value;
    if (!ParseObject(text, value)) return;
    auto const& message = value.get_object();
    // Terminal messages are traced but do not change the records, so nothing is saved here. This
    // call covers threads with a record and the next one those without.
    AppendSubagentTrace(state_path_, CodexSubagentTrace(message, state_, false));
    RecordCodexActivity(message, state_);
}

void CodexSubagentBridge::ObserveServerMessage(std::string const& text) {
    boost::json::value value;
    if (!ParseObject(text, value)) return;
    auto const& message = value.get_object();
    // The records come first: a spawn creates the receiver's record here, and the trace below then
    // finds it and can add the delegated task.
    Codex(state_, message);
    AppendSubagentTrace(state_path_, CodexSubagentTrace(message, state_, false));
    RecordCodexActivity(message, state_);
    SaveState();
}

void CodexSubagentBridge::SaveState() {
    std::string text = agents::model::SubagentStateText(state_);
    // This runs after every server message that is an object, so an unchanged state must not cost
    // a file write.
    if (text == last_saved_text_) return;
    last_saved_text_ = std::move(text);
    SaveSubagentState(state_path_, state_);
}

// Children and the end of the session.

void CodexSubagentBridge::CheckChildren() {
    // Cancelling completes a pending wait with an error, which OnCheckTimer ignores, so only one
    // chain of checks goes on.
    child_timer_.cancel();
    child_timer_.expires_after(std::chrono::milliseconds(100));
    child_timer_.async_wait([this](boost::system::error_code error) { OnCheckTimer(error); });
}

void CodexSubagentBridge::OnCheckTimer(boost::system::error_code error) {
    if (error) return;
    if (PollChild(terminal_pid_, exit_status_)) {
        terminal_pid_ = -1;
        return Stop();
    }
    // The server's status is dropped; the host reports the terminal's if that ends during Run's
    // final wait.
    int ignored = 0;
    if (PollChild(server_pid_, ignored)) {
        server_pid_ = -1;
        return Stop();
    }
    CheckChildren();
}

// SIGTERM, 15, gives 143 and SIGHUP, 1, gives 129, as a shell would report.
void CodexSubagentBridge::OnSignal(boost::system::error_code error, int signal) {
    if (error) return;
    // The terminal is asked to end the same way; its own status wins when it
    // ends within the final wait.
    exit_status_ = 128 + signal;
    if (terminal_pid_ > 0) ::kill(terminal_pid_, signal);
    Stop();
}

void CodexSubagentBridge::Stop() {
    // Several handlers can fail in one session, but the closing steps run once.
    if (stopped_) return;
    stopped_ = true;
    AppendSubagentTrace(state_path_, DisconnectSubagents(state_, ""));
    agents::model::NormalizeSubagentStatus(state_);
    SaveState();
    // run() returns without calling the handlers still pending, so queued lines not yet written
    // are dropped. The state is therefore saved before this.
    context_.stop();
}

}  // namespace agents::application
