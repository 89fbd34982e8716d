#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "agents/domain/agent.h"
#include "agents/model/subagent_state.h"
#include "agents/model/subagent_trace.h"
#include "shared/model/activity_store.h"
#include "support/temp_dir.h"
#include "terminal/application/agent_command_line.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Gives up after 1000 tries of 5 ms, about 5 s, so a host that never gets there fails the test
// instead of hanging it.
bool WaitForPath(std::string const& path) {
    for (int i = 0; i < 1000; ++i) {
        if (::access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The mask can only be read by setting another one, so it is changed for the whole process for a
// moment and then put back.
mode_t CurrentUmask() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Text after the last newline is dropped, so a line still being written is not returned. Empty
// lines are kept: "a\n\nb" gives "a" and "".
std::vector<std::string> Lines(std::string const& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The messages the stand-in terminal received, in order; every one must have
// come as a text message.
std::vector<std::string> TerminalMessages(std::string const& text) {
    // Each message is stored as T, its length, a colon, the bytes and one separator byte. The
    // length is needed because a message may itself contain newlines. For "T5:hello\n" the colon
    // is at 2, the text starts at 3 and the next message at 2 + 1 + 5 + 1 = 9.
    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at < text.size()) {
        EXPECT_EQ(text[at], 'T') << "message " << messages.size() << " was not sent as text";
        std::size_t colon = text.find(':', at);
        std::size_t length = std::stoul(text.substr(at + 1, colon - at - 1));
        messages.push_back(text.substr(colon + 1, length));
        at = colon + 1 + length + 1;
    }
    return messages;
}

// Runs `brisquel_subagent_host codex <state> <arguments...>` with the stand-in
// codex first on PATH (or `path` when given) and the scenario in `dir`.
class CodexBridge : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the folder must come before the
    // paths built from it, and the state path before the socket path.
    TempDir dir{"codex-bridge"};
    std::string state = (dir / "s.agents").string();
    std::string socket = state + ".rpc";

    void Server(std::string const& script) { WriteFile(dir / "server.script", script); }
    void Terminal(std::string const& script) { WriteFile(dir / "terminal.script", script); }

    // Extra variables for the host. They are set in the child after the fixed ones, so the test
    // process keeps its own environment.
    std::vector<std::pair<std::string, std::string>> environment;

    pid_t Start(std::vector<std::string> arguments = {}, std::string path = "") {
        if (path.empty()) path = std::string(CODEX_STAND_IN_DIR) + ":" + std::getenv("PATH");
        std::string err = (dir / "host.err").string();
        std::string statePath = state;
        pid_t pid = ::fork();
        // The parent leaves here. All that follows runs in the child, which must end in execv or
        // _exit and never return into the test runner.
        if (pid != 0) return pid;
        ::setpgid(0, 0);  // so that a hung session can be ended as a whole
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("BRISQUEL_CODEX_SCENARIO", dir.str().c_str(), 1);
        for (auto const& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        int null_fd = ::open("/dev/null", O_RDWR);
        // Truncated at each start, so in a test with several runs host.err holds the output of the
        // latest one only.
        int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(err_fd, 2);
        std::string host = (testsupport::BinDir() / "brisquel_subagent_host").string();
        std::vector<std::string> command = {host, "codex", statePath};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // These pointers lead into the strings of the command, which must not change or go away
        // before execv.
        std::vector<char*> argv;
        for (auto& argument : command) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only when execv failed. Standard error already goes to host.err, so the message
        // ends up there, and _exit skips the cleanup that belongs to the test process.
        std::fprintf(stderr, "could not run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(126);
    }

    // The host's exit status; -1 when it had not ended after 20 s (it and its
    // children are then killed).
    static int Wait(pid_t pid) {
        // A host that itself dies from a signal gives 1000 plus its number, so it cannot be
        // mistaken for one that exits with 128 plus a signal on behalf of the session: 1015
        // against 143 for SIGTERM. The kill after the time limit reaches the children because the
        // host leads its own process group.
        int status = 0;
        for (int i = 0; i < 4000; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }

    int RunHost(std::vector<std::string> arguments = {}, std::string path = "") {
        return Wait(Start(std::move(arguments), std::move(path)));
    }

    std::string File(std::string const& name) { return ReadFile(dir / name); }

    // Parsed from disk at each call, so it can also be polled while the host is running.
    agents::model::SubagentState FinalState() {
        agents::model::SubagentState loaded;
        agents::model::ParseSubagentState(ReadFile(state), loaded);
        return loaded;
    }

    // A line that is not a JSON object throws and so fails the test, which makes every use of this
    // also a check of the trace format.
    std::vector<boost::json::object> Trace() {
        std::vector<boost::json::object> lines;
        for (auto const& line : Lines(ReadFile(state + ".trace")))
            lines.push_back(boost::json::parse(line).as_object());
        return lines;
    }
};

TEST_F(CodexBridge, StartsBothChildrenWithExactArgumentsAndOwnSetup) {
    struct Case {
        std::vector<std::string> arguments;
        std::string terminal_argv;
    };
    // The argv files hold one argument per line, so "two words" on a single line shows that it was
    // passed on unsplit.
    for (auto const& c : std::vector<Case>{{{}, "codex\n--remote\nunix://" + socket + "\n"},
                                           {{"--model", "m", "--", "two words"},
                                            "codex\n--remote\nunix://" + socket + "\n--model\nm\n--\ntwo words\n"}}) {
        SCOPED_TRACE(c.terminal_argv);
        // The case before left its marker: the terminal would not wait for this server.
        std::filesystem::remove(dir / "server-started");
        // The terminal may not leave before the server has run; otherwise the session could end
        // before server.argv and server.proc are written.
        Server("touch server-started\n");
        Terminal("wait-file server-started\nexit 0\n");
        EXPECT_EQ(RunHost(c.arguments), 0);
        EXPECT_EQ(File("terminal.argv"), c.terminal_argv);
        EXPECT_EQ(File("server.argv"), "codex\napp-server\n--stdio\n");
        char umask_text[16];
        std::snprintf(umask_text, sizeof umask_text, "%04o", static_cast<unsigned>(CurrentUmask()));
        // The 077 mask is only for the socket; SIGPIPE is back to default.
        EXPECT_EQ(File("server.proc"), std::string("umask=") + umask_text + "\nsigpipe=default\nstderr=/dev/null\n");
        // A search from the end limited to position 0 is a test for a prefix. Only the start is
        // compared, as the rest of the terminal's record is not fixed here.
        EXPECT_EQ(File("terminal.proc").rfind(std::string("umask=") + umask_text + "\nsigpipe=default\n", 0), 0u)
            << File("terminal.proc");
        EXPECT_EQ(File("host.err"), "");
    }
}

// The terminal keeps every argument; the server gets the configuration
// overrides, in every form codex takes them, and nothing after "--".
TEST_F(CodexBridge, ServerGetsTheConfigurationOverridesOfTheAgentArguments) {
    struct Case {
        std::vector<std::string> arguments;
        std::string server_argv;
    };
    // Whatever the form, the server receives --config and the value as two arguments. Of "-cb=2"
    // the value is b=2, and "-c=c=3" loses only its first equals sign and gives c=3. Other options
    // such as --model and -m stay with the terminal, and a final --config without a value is
    // dropped.
    for (auto const& c : std::vector<Case>{
             {{"--config", "tui.terminal_title=[\"status\"]", "--model", "m", "--config",
               "developer_instructions=\"Be brief\"", "resume", "abc", "--", "--config", "x=1"},
              "codex\napp-server\n--stdio\n--config\ntui.terminal_title=[\"status\"]\n--config\n"
              "developer_instructions=\"Be brief\"\n"},
             {{"-c", "a=1", "-cb=2", "-c=c=3", "--config=d=4", "-m", "m", "-c", "e=5"},
              "codex\napp-server\n--stdio\n--config\na=1\n--config\nb=2\n--config\nc=3\n--config\nd=4\n"
              "--config\ne=5\n"},
             {{"--config"}, "codex\napp-server\n--stdio\n"},
         }) {
        SCOPED_TRACE(c.server_argv);
        Server("touch server-started\n");
        Terminal("wait-file server-started\nexit 0\n");
        EXPECT_EQ(RunHost(c.arguments), 0);
        EXPECT_EQ(File("server.argv"), c.server_argv);
        // The terminal's expected arguments are the given ones unchanged, including the forms that
        // the server gets rewritten.
        std::string terminal_argv = "codex\n--remote\nunix://" + socket + "\n";
        for (auto const& argument : c.arguments) terminal_argv += argument + "\n";
        EXPECT_EQ(File("terminal.argv"), terminal_argv);
        ::unlink((dir / "server-started").c_str());
    }
}

// The real Codex terminal starts and resumes threads without developer
// instructions of its own (developerInstructions null): the agent's system
// prompt reaches the model only through the server's configuration.
TEST_F(CodexBridge, SystemPromptReachesNewAndResumedThreads) {
    agents::domain::Agent agent;
    agent.provider = agents::domain::Provider::openai;
    agent.model = "gpt-5";
    // The newline, double quotes, backslash and apostrophe must all survive being written into a
    // configuration value and read back by the server.
    agent.system_prompt = "Use the checkout's environment.\nSay \"done\" at the end; keep C:\\paths.";
    terminal::application::ToolResources resources;
    // The arguments come from the program's own launch command, so this covers the whole way from
    // the agent's settings to the server.
    auto const command = terminal::application::AgentLaunchCommand(agent, "Fix the build", resources);
    ASSERT_EQ(command.command.program, "codex");

    Terminal(
        "send {\"id\":1,\"method\":\"thread/start\",\"params\":{\"model\":\"gpt-5\",\"developerInstructions\":null}}\n"
        "send {\"id\":2,\"method\":\"thread/resume\",\"params\":{\"threadId\":\"T\",\"developerInstructions\":null}}\n"
        "wait-file got-both\n"
        "exit 0\n");
    // Both requests must have arrived before the terminal is allowed to exit, or the second could
    // be cut off by the end of the session.
    Server("wait-lines 2\ntouch got-both\n");
    EXPECT_EQ(RunHost(command.command.arguments), 0);
    EXPECT_EQ(File("server.threads"),
              "thread/start " + agent.system_prompt + "\nthread/resume " + agent.system_prompt + "\n");
}

TEST_F(CodexBridge, RelaysBytesBothWaysInOrder) {
    // Four messages: JSON, text that is not JSON, an empty one and a binary one with bytes that
    // are not UTF-8. Each must reach the server as one line.
    Terminal(
        "send {\"method\":\"turn/start\",\"params\":{\"threadId\":\"M\",\"input\":\"hi\"}}\n"
        "send not json\n"
        "send\n"
        "send-binary \\xff\\x01bin\n"
        "read 6\n"
        "exit 3\n");
    // Only a newline ends a message. The single write "a\nb\n" becomes two messages and a carriage
    // return stays part of its text, which makes the six that the terminal waits for. The odd
    // spaces in the first line show that JSON is passed on as it came and not written anew.
    Server(
        "wait-lines 4\n"
        "line {\"id\":1, \"result\" : {}}\n"
        "line garbage {\n"
        "line\n"
        "raw a\\nb\\n\n"
        "raw cr\\r\\n\n");
    EXPECT_EQ(RunHost(), 3);
    // The literal is split after \x01 because the b of "bin" is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(File("server.in"), std::string("{\"method\":\"turn/start\",\"params\":{\"threadId\":\"M\",\"input\":\"hi\"}}\n"
                                             "not json\n"
                                             "\n"
                                             "\xff\x01") + "bin\n");
    EXPECT_EQ(TerminalMessages(File("terminal.in")),
              (std::vector<std::string>{"{\"id\":1, \"result\" : {}}", "garbage {", "", "a", "b", "cr\r"}));
}

TEST_F(CodexBridge, RelaysMessagesAboveTheWebSocketDefaultLimit) {
    // Above the WebSocket library's default limit of 16 MiB.
    constexpr std::size_t kBig = 17u * 1024 * 1024;
    Terminal("send-big " + std::to_string(kBig) + "\nread 1\nexit 0\n");
    Server("wait-lines 1\nbig-line " + std::to_string(kBig) + "\n");
    EXPECT_EQ(RunHost(), 0);
    // The extra byte is the newline that the bridge adds after a message for the server.
    EXPECT_EQ(std::filesystem::file_size(dir / "server.in"), kBig + 1);
    auto messages = TerminalMessages(File("terminal.in"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::string(kBig, 'z'));
}

TEST_F(CodexBridge, SocketIsOwnerOnlyServesOneClientAndIsRemovedAfterwards) {
    // Leaves an active record from an earlier session, which the new session has to clear.
    WriteFile(state, R"({"version":1,"agents":[{"id":"old","status":"active"}],"transcripts":{}})");
    // The terminal connects and then waits, which keeps the session open while the socket and the
    // state file are looked at.
    Terminal("touch connected\nwait-file go\nexit 0\n");
    Server("");
    pid_t host = Start();
    ASSERT_TRUE(WaitForPath((dir / "connected").string()));

    struct stat info {};
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Every session starts from no records.
    EXPECT_EQ(ReadFile(state), R"({"version":1,"agents":[],"transcripts":{}})");

    int second = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    ::connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A complete WebSocket handshake, so a bridge that did serve a second client would have
    // something to answer.
    std::string request =
        "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ::send(second, request.data(), request.size(), MSG_NOSIGNAL);
    // Zero means that 150 ms passed with neither a reply nor a hang-up on this connection.
    pollfd wait_reply{second, POLLIN, 0};
    EXPECT_EQ(::poll(&wait_reply, 1, 150), 0) << "a second client was answered";

    WriteFile(dir / "go", "");
    EXPECT_EQ(Wait(host), 0);
    ::close(second);
    EXPECT_NE(::access(socket.c_str(), F_OK), 0);
}

TEST_F(CodexBridge, ObservesSubagentsIntoStateAndTraceAndEndsThemUnknown) {
    // The reads and waits fix the order: the terminal sends its input for S only after the
    // server's three messages, and the server starts S's turn only after that input. Without them
    // the order of the steps checked below would depend on timing.
    Terminal(
        "read 3\n"
        "send "
        "{\"method\":\"turn/"
        "start\",\"params\":{\"threadId\":\"S\",\"input\":[{\"type\":\"text\",\"text\":\"more\"}]}}\n"
        "read 1\n"
        "exit 0\n");
    // One spawn names two receivers, S and D, and so makes two subagents. The second message gives
    // S its name, and the third finishes D's turn.
    Server(
        "line "
        "{\"method\":\"item/"
        "completed\",\"params\":{\"threadId\":\"M\",\"turnId\":\"t\",\"item\":{\"type\":\"collabAgentToolCall\",\"id\":"
        "\"x\",\"tool\":\"spawnAgent\",\"receiverThreadIds\":[\"S\",\"D\"],\"model\":\"m\",\"prompt\":\"look\"}}}\n"
        "line "
        "{\"method\":\"thread/"
        "started\",\"params\":{\"thread\":{\"id\":\"S\",\"parentThreadId\":\"M\",\"agentNickname\":\"Scout\",\"model\":"
        "\"m\"}}}\n"
        "line "
        "{\"method\":\"turn/"
        "completed\",\"params\":{\"threadId\":\"D\",\"turn\":{\"id\":\"1\",\"status\":\"completed\"}}}\n"
        "wait-lines 1\n"
        "line {\"method\":\"turn/started\",\"params\":{\"threadId\":\"S\",\"turn\":{\"id\":\"2\"}}}\n");
    EXPECT_EQ(RunHost(), 0);

    auto final_state = FinalState();
    ASSERT_EQ(final_state.agents.size(), 2u);
    EXPECT_EQ(final_state.agents[0].id, "S");
    EXPECT_EQ(final_state.agents[0].label, "Scout");
    // S had a turn running when the session ended, so its outcome cannot be known. D had finished
    // before and keeps its status.
    EXPECT_EQ(final_state.agents[0].status, "unknown");
    EXPECT_EQ(final_state.agents[1].id, "D");
    EXPECT_EQ(final_state.agents[1].status, "completed");

    std::vector<std::string> steps;
    for (auto const& line : Trace())
        steps.push_back(std::string(line.at("agentId").as_string()) + " " +
                        std::string(line.at("title").as_string()) + " " +
                        std::string(line.at("status").as_string()));
    // The two delegated steps come from the one spawn. The message that names S changes its label
    // but adds no step, and the last step is added for S alone because D was no longer active.
    EXPECT_EQ(steps, (std::vector<std::string>{"S Delegated task completed", "D Delegated task completed",
                                               "D Finished completed", "S Input completed", "S Started active",
                                               "S Session disconnected unknown"}));
    for (auto const& line : Trace()) {
        EXPECT_FALSE(line.at("id").as_string().empty());
        EXPECT_FALSE(line.at("timestamp").as_string().empty());
    }
}

TEST_F(CodexBridge, RecordsOtherThreadsInTheActivityDatabaseOnly) {
    std::string db = (dir / "activity.db").string();
    std::string owner;
    {
        // The braces close this store before the host is started on the same database.
        shared::model::ActivityStore store(db);
        owner = store.Owner("/p", "agent");
        shared::model::ActivityRun run;
        run.id = "run1";
        run.owner = owner;
        ASSERT_TRUE(store.Begin(run));
    }
    // The host learns of the database and the run through these two variables.
    environment = {{"BRISQUEL_ACTIVITY_DB", db}, {"BRISQUEL_ACTIVITY_RUN", "run1"}};
    // Both prompts must have reached the server before the terminal exits. The acked marker is
    // made only after two lines have arrived there.
    Terminal(
        "read 2\n"
        "send {\"method\":\"turn/start\",\"params\":{\"threadId\":\"M\",\"input\":\"hi\"}}\n"
        "send {\"method\":\"turn/start\",\"params\":{\"threadId\":\"S\",\"input\":\"sub\"}}\n"
        "wait-file acked\n"
        "exit 0\n");
    Server(
        "line "
        "{\"method\":\"item/"
        "completed\",\"params\":{\"threadId\":\"M\",\"turnId\":\"t\",\"item\":{\"type\":\"collabAgentToolCall\",\"id\":"
        "\"x\",\"tool\":\"spawnAgent\",\"receiverThreadIds\":[\"S\"],\"prompt\":\"go\"}}}\n"
        "line {\"method\":\"turn/started\",\"params\":{\"threadId\":\"M\",\"turn\":{\"id\":\"1\"}}}\n"
        "wait-lines 2\n"
        "touch acked\n");
    EXPECT_EQ(RunHost(), 0);

    shared::model::ActivityStore store(db);
    auto events = store.Events(owner, "run1", "", 0, 200);
    std::vector<std::string> seen;
    // The store returns the newest event first, so it is walked backwards to get the order in
    // which things happened.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        seen.push_back(it->actor + " " + it->kind + " " + it->title);
    EXPECT_EQ(seen, (std::vector<std::string>{"S input Delegated task", "M tool spawnAgent", "M lifecycle Started",
                                              "M input Input", "S input Input", "S lifecycle Session disconnected"}));
    // Guards the index used next. With six events, newest first, position 2 is the fourth to
    // happen, which is the main thread's input.
    ASSERT_EQ(events.size(), 6u);
    // The main thread's prompt is recorded exactly as built: no id, no timestamp.
    EXPECT_EQ(agents::model::TraceEventFromObject(boost::json::parse(store.Read(events[2].id).payload).as_object()),
              (agents::model::SubagentTraceEvent{"M", "", "", "input", "Input", "hi", "", "completed"}));
    std::vector<std::string> trace_agents;
    for (auto const& line : Trace()) trace_agents.push_back(std::string(line.at("agentId").as_string()));
    // The three entries are the task, the input and the disconnection of S. Nothing from the main
    // thread M gets into the trace file, although the database has its events.
    EXPECT_EQ(trace_agents, (std::vector<std::string>{"S", "S", "S"}));
}

TEST_F(CodexBridge, ExitStatusFollowsHowTheSessionEnded) {
    struct Case {
        char const* name;
        std::string terminal;
        std::string server;
        int status;
    };
    // When the terminal ends first its status is passed on, with a signal counted as 128 plus its
    // number: SIGKILL, 9, gives 137. When the server goes first, or the terminal drops its
    // connection but keeps running, the session ends with 1.
    for (auto const& c : std::vector<Case>{
             {"terminal exit code", "exit 3\n", "", 3},
             {"terminal killed", "kill-self\n", "", 137},
             {"server ends first", "hang\n", "exit 0\n", 1},
             {"server closes its output", "hang\n", "close\n", 1},
             // Both gone by the next check: the terminal's status is the one kept.
             {"terminal and server end together", "touch ending\nexit 4\n", "wait-file ending\nexit 0\n", 4},
             {"terminal closes the connection", "close\nhang\n", "", 1},
         }) {
        SCOPED_TRACE(c.name);
        ::unlink((dir / "ending").c_str());
        Terminal(c.terminal);
        Server(c.server);
        EXPECT_EQ(RunHost(), c.status);
        // The socket file must be gone however the session ended.
        EXPECT_NE(::access(socket.c_str(), F_OK), 0);
    }
}

TEST_F(CodexBridge, MissingCodexSaysSoOnceAndExits127) {
    EXPECT_EQ(RunHost({}, "/nonexistent-bin"), 127);
    // Comparing the whole output also proves that the message appears once, although two children
    // are to be started from the same command.
    EXPECT_EQ(File("host.err"),
              "Brisquel: command not found: codex. Agent tools are found on your login shell's PATH: add the folder "
              "that holds codex to PATH in ~/.zprofile or ~/.zshrc, then start the agent again.\r\n");
    EXPECT_EQ(ReadFile(state), R"({"version":1,"agents":[],"transcripts":{}})");
    EXPECT_NE(::access(socket.c_str(), F_OK), 0);
}

// A stop of the session hangs up the whole process group; a termination
// request may reach the bridge alone. Either way the session ends as when the
// terminal ends: children ended, subagents settled, the socket removed.
TEST_F(CodexBridge, HangUpOrTerminationEndsTheSessionAndRemovesTheSocket) {
    // The signal goes to the host alone, not to its group, so the children end only if the bridge
    // ends them. The expected results are 129 for SIGHUP and 143 for SIGTERM.
    for (int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        ::unlink((dir / "connected").c_str());
        Terminal("touch connected\nhang\n");
        Server(
            "line {\"method\":\"thread/started\",\"params\":{\"thread\":{\"id\":\"S\",\"parentThreadId\":\"M\"}}}\n");
        pid_t host = Start();
        ASSERT_TRUE(WaitForPath((dir / "connected").string()));
        ASSERT_TRUE(WaitForPath(socket));
        // Waits up to 2 s for S to appear in the state file. A signal sent sooner could end the
        // session before the subagent was seen, and there would be none to settle.
        for (int i = 0; i < 400 && FinalState().agents.empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(host, signal);
        EXPECT_EQ(Wait(host), 128 + signal);
        EXPECT_NE(::access(socket.c_str(), F_OK), 0);
        for (char const* side : {"terminal.pid", "server.pid"}) {
            // Signal 0 delivers nothing and only asks whether the process exists. A child that has
            // ended but was not yet collected still counts as existing.
            pid_t child = std::stoi(File(side));
            EXPECT_NE(::kill(child, 0), 0) << side << " still runs";
        }
        auto const final_state = FinalState();
        ASSERT_EQ(final_state.agents.size(), 1u);
        EXPECT_EQ(final_state.agents[0].status, "unknown");
        EXPECT_EQ(File("host.err"), "");
    }
}

TEST_F(CodexBridge, SetupFailureExits1AndStartsNothing) {
    struct Case {
        char const* name;
        std::string state;
    };
    // The first path cannot be created because its folder is missing. In the second, the name
    // alone has 127 characters, more than the address of a Unix socket can hold.
    for (auto const& c : std::vector<Case>{
             {"missing folder", (dir / "missing" / "s.agents").string()},
             {"path too long for a socket", (dir / (std::string(120, 'x') + ".agents")).string()},
         }) {
        SCOPED_TRACE(c.name);
        // Start passes this member to the host. The socket member keeps its old value, so it says
        // nothing about these cases and is not looked at.
        state = c.state;
        Terminal("exit 0\n");
        EXPECT_EQ(RunHost(), 1);
        EXPECT_EQ(File("host.err").rfind("Brisquel: Codex observation failed: ", 0), 0u) << File("host.err");
        EXPECT_EQ(File("host.err").substr(File("host.err").size() - 2), "\r\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "terminal.argv"));
        EXPECT_FALSE(std::filesystem::exists(dir / "server.argv"));
    }
}

TEST_F(CodexBridge, SocketPathInUseIsLeftAlone) {
    // An ordinary file takes the socket's place. The bridge may remove only a socket that it made
    // itself, so this must survive both the failure and the cleanup after it.
    WriteFile(socket, "someone else's");
    Terminal("exit 0\n");
    EXPECT_EQ(RunHost(), 1);
    EXPECT_NE(File("host.err").find("Codex observation failed"), std::string::npos);
    EXPECT_EQ(ReadFile(socket), "someone else's");
}

TEST_F(CodexBridge, ABurstBelowTheLimitWaitsForASlowTerminal) {
    // The terminal starts reading only after the server has written all 1000 messages, so the
    // burst has to fit into what lies between them. If the server were held back before its end,
    // the marker would never come and the run would time out with -1.
    Terminal("wait-file flooded\nsleep 200\ndrain 1000\nexit 0\n");
    Server("flood 1000\ntouch flooded\n");
    EXPECT_EQ(RunHost(), 0);
}

TEST_F(CodexBridge, ASlowTerminalHoldsTheServerBackInsteadOfEndingTheSession) {
    // Here the terminal does not wait for the end of the flood, as the server may be stopped in
    // the middle of it until reading starts. All 200000 messages must still arrive, since the
    // terminal exits only after taking that many.
    Terminal("touch connected\nsleep 300\ndrain 200000\nexit 0\n");
    Server("flood 200000\n");
    EXPECT_EQ(RunHost(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "connected"));
    EXPECT_EQ(File("host.err"), "");
}

// The numbers that the stand-in terminal's flood gives its messages, in the
// order in which they reached the server.
std::vector<long> FloodNumbers(std::string const& server_in) {
    std::vector<long> numbers;
    for (auto const& line : Lines(server_in)) {
        auto at = line.find("\"n\":");
        // The number starts 4 characters after the match, the length of "n": with its quotes and
        // colon. A line without it gives -1, which matches no expected number, so a damaged line
        // shows up in the comparison.
        numbers.push_back(at == std::string::npos ? -1 : std::atol(line.c_str() + at + 4));
    }
    return numbers;
}

// The flood counts down to 1: Countdown(3) is 3, 2, 1.
std::vector<long> Countdown(long from) {
    std::vector<long> numbers;
    for (long n = from; n > 0; --n) numbers.push_back(n);
    return numbers;
}

TEST_F(CodexBridge, ABurstFromTheTerminalWaitsForASlowServerAndArrivesWhole) {
    constexpr long kLines = 100000;
    // The terminal stays until the server has everything. If it left right after sending, the
    // session would end with messages still on their way.
    Terminal("flood-send " + std::to_string(kLines) + "\ntouch sent\nwait-file all-in\nexit 0\n");
    Server("read-slowly 8192 1\nwait-lines " + std::to_string(kLines) + "\ntouch all-in\n");
    EXPECT_EQ(RunHost(), 0);
    EXPECT_EQ(File("host.err"), "");
    // Comparing the whole sequence shows a lost, repeated or reordered message, which a count
    // alone could miss.
    EXPECT_EQ(FloodNumbers(File("server.in")), Countdown(kLines));
}

TEST_F(CodexBridge, WhileTheServerDoesNotReadTheTerminalIsHeldBack) {
    constexpr long kLines = 100000;
    Terminal("flood-send " + std::to_string(kLines) + "\ntouch sent\nwait-file all-in\nexit 0\n");
    // The server reads nothing: its pipe fills, then the bridge's queue, and
    // then the terminal's own writes block.
    Server("no-input\n");
    pid_t host = Start();
    ASSERT_TRUE(WaitForPath((dir / "terminal.pid").string()));
    // Gives the terminal time to fill the buffers. The sent marker is made after the last message,
    // so its absence shows that the writes are blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(dir / "sent")) << "the whole burst was taken in";
    // Zero means that the host is still running. The call does not collect it, so the later Wait
    // still gets its status.
    EXPECT_EQ(::waitpid(host, nullptr, WNOHANG), 0) << "the session ended";

    // The user quits the Codex terminal: the session ends although the server
    // still reads nothing and a write to it is pending.
    pid_t terminal = std::stoi(File("terminal.pid"));
    // Process ids of 1 and below have special meanings for kill, such as a whole group, so a bad
    // value must stop the test before the signal is sent.
    ASSERT_GT(terminal, 1);
    ::kill(terminal, SIGTERM);
    EXPECT_EQ(Wait(host), 128 + SIGTERM);
    EXPECT_EQ(File("host.err"), "");
    EXPECT_NE(::access(socket.c_str(), F_OK), 0);
}

TEST_F(CodexBridge, UnfinishedLastServerLineIsNotRelayed) {
    Terminal("read-all\nhang\n");
    // The second write has no newline when the output closes, so it cannot be known to be a whole
    // message and is left out.
    Server("line {\"a\":1}\nraw partial\nclose\n");
    EXPECT_EQ(RunHost(), 1);
    EXPECT_EQ(TerminalMessages(File("terminal.in")), std::vector<std::string>{"{\"a\":1}"});
}

TEST_F(CodexBridge, ServerLineOverTheLimitEndsTheSessionWithOneMessage) {
    Terminal("read-all\nhang\n");
    // One byte above 128 MiB, as 128 * 1024 * 1024 is 134217728. The short line before it must
    // still reach the terminal.
    Server("line {\"a\":1}\nhuge 134217729\n");
    EXPECT_EQ(RunHost(), 1);
    // The exact comparison also rules out a second message about the connection that ends as a
    // result.
    EXPECT_EQ(File("host.err"), "\r\nBrisquel: Codex response exceeded the 128 MiB connection limit.\r\n");
    EXPECT_EQ(TerminalMessages(File("terminal.in")), std::vector<std::string>{"{\"a\":1}"});
}

// Sessions recorded from the real app-server (a turn that spawned one
// subagent, then a resumed thread), replayed by the stand-in server through
// the bridge. The first generation of codex's subagent tools reports the spawn
// as a tool call with the task; the second only as sub-agent activity, and
// never shows the task (the model gets it encrypted). Either way the card ends
// with what the subagent answered.
TEST_F(CodexBridge, RecordedSubagentSessionsOfTheRealAppServer) {
    struct Case {
        char const* fixture;
        char const* label;
        char const* model;
        std::vector<std::string> steps;  // the subagent's history: kind, title, text
    };
    std::string const task = "FIXTURE-SUBAGENT: read the notes file and report its first line.";
    std::string const answer = "The first line is: fixture notes.";
    for (auto const& c : std::vector<Case>{
             {"codex-subagent-session.jsonl",
              "Subagent",
              "gpt-5.1",
              {"input Delegated task " + task, "lifecycle Started ", "input Input " + task, "output Response " + answer,
               "lifecycle Finished "}},
             {"codex-subagent-v2-session.jsonl",
              "read_notes",
              "gpt-5.1",
              {"lifecycle Started ", "output Response " + answer, "lifecycle Finished "}},
         }) {
        SCOPED_TRACE(c.fixture);
        // The state file is emptied by each session. The trace is removed by hand, so the second
        // case reads only its own steps.
        std::filesystem::remove(state + ".trace");
        std::string script;
        std::size_t count = 0;
        std::string spawned;
        for (auto const& line : Lines(ReadFile(testsupport::SourceDir() / "tests/agents/fixtures/tools" / c.fixture))) {
            auto const record = boost::json::parse(line).as_object();
            // Replays only what the first recorded server sent; the other directions and servers
            // in the recording are skipped.
            if (record.at("dir") != "out" || record.at("server").as_int64() != 1) continue;
            std::string text = boost::json::serialize(record.at("message"));
            std::string escaped;
            // Backslashes are doubled for the script, so that an escape inside the JSON, such as a
            // quote within a string, reaches the bridge still escaped.
            for (char ch : text) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
            script += "line " + escaped + "\n";
            ++count;
        }
        // Keeps a missing or nearly empty recording from passing as a session.
        ASSERT_GT(count, 10u);
        Server(script);
        // The terminal leaves only after all replayed messages have come through, so none is cut
        // off by the end of the session.
        Terminal("read " + std::to_string(count) + "\nexit 0\n");
        EXPECT_EQ(RunHost(), 0);

        auto const final_state = FinalState();
        ASSERT_EQ(final_state.agents.size(), 1u);
        auto const& sub = final_state.agents[0];
        EXPECT_EQ(sub.label, c.label);
        EXPECT_EQ(sub.model, c.model);
        EXPECT_EQ(sub.status, "completed");
        EXPECT_EQ(sub.detail, answer);
        std::vector<std::string> steps;
        for (auto const& line : Trace()) {
            auto const step = agents::model::TraceEventFromObject(line);
            EXPECT_EQ(step.agentId, sub.id);
            // Tool steps are left out of the comparison, but their agent has been checked above
            // like that of the others.
            if (step.kind == "tool") continue;
            // Input and output are joined because the expected steps have at most one of them. A
            // lifecycle step has neither, hence the space at the end of "lifecycle Started ".
            steps.push_back(step.kind + " " + step.title + " " + step.input + step.output);
        }
        // One step per item: its start and end share the id; the reader shows one.
        std::vector<std::string> shown;
        // Keeps the first of equal texts and their order. The comparison is by text and not by id,
        // so steps whose text differs all remain.
        for (auto const& step : steps)
            if (std::find(shown.begin(), shown.end(), step) == shown.end()) shown.push_back(step);
        EXPECT_EQ(shown, c.steps);
    }
}

}  // namespace
