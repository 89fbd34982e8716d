#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/system/error_code.hpp>

#include "agents/application/codex_bridge_websocket.h"
#include "agents/model/subagent_state.h"

namespace agents::application {

// Runs Codex as two processes, `codex app-server --stdio` and the interactive
// `codex --remote unix://<state>.rpc ...` in the agent's terminal, and relays
// every JSON-RPC message between them unchanged while observing it: server
// messages move the subagent records and the state file, messages of both
// directions become trace steps. One event loop on the calling thread.
class CodexSubagentBridge {
public:
    // Largest message accepted in either direction.
    static constexpr std::size_t kMessageLimit = 128u * 1024u * 1024u;
    // Lines waiting in one direction at which the bridge stops reading from
    // the side that fills that queue, and the level at which it reads again.
    // A burst then waits in the sender's socket or pipe instead of ending the
    // session or growing the host without bound.
    static constexpr std::size_t kQueueLimit = 1024;
    static constexpr std::size_t kQueueResume = 512;

    explicit CodexSubagentBridge(std::string state_path);
    CodexSubagentBridge(const CodexSubagentBridge&) = delete;
    CodexSubagentBridge& operator=(const CodexSubagentBridge&) = delete;

    // Starts both children and relays until the session ends; returns the
    // host's exit status. Called once, with the agent arguments.
    int Run(int argc, char** argv);

private:
    void Setup(int argc, char** argv);
    void ReadTerminal();
    void ReadServer();
    void WriteServer();
    void WriteTerminal();
    void CheckChildren();
    void SaveState();
    void Stop();

    void OnAccept(boost::system::error_code error);
    void OnHandshake(boost::system::error_code error);
    void OnTerminalRead(boost::system::error_code error, std::size_t bytes);
    void OnServerWritten(boost::system::error_code error, std::size_t bytes);
    void OnServerRead(boost::system::error_code error, std::size_t bytes);
    void OnTerminalWritten(boost::system::error_code error, std::size_t bytes);
    void OnCheckTimer(boost::system::error_code error);
    void OnSignal(boost::system::error_code error, int signal);

    // Observation of one message that parsed to a JSON object.
    void ObserveTerminalMessage(std::string const& text);
    void ObserveServerMessage(std::string const& text);

    boost::asio::io_context context_{1};
    boost::asio::local::stream_protocol::acceptor acceptor_;
    CodexBridgeWebSocket terminal_;
    boost::asio::posix::stream_descriptor server_input_;
    boost::asio::posix::stream_descriptor server_output_;
    boost::asio::steady_timer child_timer_;
    // A hang-up or termination request ends the session like the end of the
    // terminal does, so the bridge socket never outlives it.
    boost::asio::signal_set signals_;
    boost::asio::streambuf server_buffer_;
    std::deque<std::string> server_queue_;
    std::deque<std::string> terminal_queue_;
    agents::model::SubagentState state_;
    std::string state_path_;
    std::string socket_path_;
    bool socket_bound_ = false;
    std::string last_saved_text_;
    int server_pid_ = -1;
    int terminal_pid_ = -1;
    int exit_status_ = 1;
    bool stopped_ = false;
    bool terminal_paused_ = false;  // no read of the terminal outstanding
    bool server_paused_ = false;    // no read of the server outstanding
};

}  // namespace agents::application
