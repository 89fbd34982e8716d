// A stand-in for the `codex` command-line tool, built for the bridge tests.
//
//   codex app-server --stdio         the server side: JSON-RPC lines on stdin/stdout
//   codex --remote unix://<path> ... the terminal side: a WebSocket client on <path>
//
// Both read the folder named by BRISQUEL_CODEX_SCENARIO. Each side writes what
// it was started with to "<side>.argv" (one argument a line),
// "<side>.proc" (umask, SIGPIPE disposition, standard error) and its process
// id to "<side>.pid", then runs the
// commands of "<side>.script", one a line:
//
//   line TEXT | raw TEXT          (server) write TEXT and "\n" / TEXT alone
//   flood N                       (server) write N small JSON lines
//   flood-window N W              (server) the same, waiting after each W lines
//                                 for one more line on stdin (an acknowledgement)
//   huge N                        (server) write N bytes without a newline
//   close                         (server) close stdout; (terminal) close the WebSocket
//   wait-lines N                  (server) wait until N lines came in on stdin
//   no-input                      (server, anywhere in the script) never read stdin
//   read-slowly B MS              (server, anywhere in the script) read stdin at most
//                                 B bytes at a time, pausing MS ms after each read
//   send TEXT | send-binary TEXT  (terminal) send one message
//   flood-send N                  (terminal) send N small JSON messages
//   send-big N                    (terminal) send one text message of N bytes
//   big-line N                    (server) write one line of N bytes and "\n"
//   read N                        (terminal) read N messages into terminal.in
//   drain N                       (terminal) read N messages, keep nothing
//   drain-ack N W                 (terminal) the same, acknowledging every W messages
//   read-all                      (terminal) read messages into terminal.in until the connection ends
//   touch FILE | wait-file FILE | sleep MS | hang | exit N | kill-self
//
// TEXT takes the escapes \n \r \t \\ and \xHH. The server copies every byte
// it reads to "server.in"; like the real app-server, it starts every thread
// ("thread/start", "thread/resume") with the request's developerInstructions,
// or else with the developer_instructions of its own "--config" overrides, and
// writes "<method> <instructions>" (or "<method> -" for none) to
// "server.threads", one line per thread, as the model would receive them;
// the terminal stores each message as
// "<T or B><length>:<bytes>\n" in "terminal.in" (T for a text message). At the end of its script the server
// waits for the end of its input and exits 0; the terminal exits 0.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>

namespace {

std::string g_dir;
char const* g_sigpipe_at_start = "default";

std::string InDir(std::string const& name) { return name.starts_with("/") ? name : g_dir + "/" + name; }

void WriteText(std::string const& name, std::string const& text, bool append = false) {
    std::ofstream out(InDir(name), append ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
    out << text;
}

std::string Unescape(std::string const& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

void RecordStart(std::string const& side, int argc, char** argv) {
    std::string args;
    for (int i = 0; i < argc; ++i) args += std::string(argv[i]) + "\n";
    WriteText(side + ".argv", args);
    mode_t mask = ::umask(0);
    ::umask(mask);
    char stderr_target[4096] = {};
    ssize_t n = ::readlink("/proc/self/fd/2", stderr_target, sizeof stderr_target - 1);
    if (n < 0) n = 0;
    char text[4300];
    std::snprintf(text, sizeof text, "umask=%04o\nsigpipe=%s\nstderr=%s\n", static_cast<unsigned>(mask),
                  g_sigpipe_at_start, stderr_target);
    WriteText(side + ".proc", text);
    WriteText(side + ".pid", std::to_string(::getpid()));
}

std::vector<std::string> ReadScript(std::string const& side) {
    std::vector<std::string> lines;
    std::ifstream in(InDir(side + ".script"), std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

void SplitCommand(std::string const& line, std::string& command, std::string& argument) {
    std::size_t space = line.find(' ');
    command = line.substr(0, space);
    argument = space == std::string::npos ? std::string() : line.substr(space + 1);
}

void WriteAll(int fd, std::string const& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(0);  // the bridge went away
        done += static_cast<std::size_t>(n);
    }
}

void WaitFor(auto&& ready) {
    for (int i = 0; i < 2000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Commands both sides know; false when `command` is not one of them.
bool CommonCommand(std::string const& command, std::string const& argument) {
    if (command == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argument)));
    } else if (command == "touch") {
        WriteText(argument, "");
    } else if (command == "wait-file") {
        WaitFor([&] { return ::access(InDir(argument).c_str(), F_OK) == 0; });
    } else if (command == "hang") {
        for (;;) ::pause();
    } else if (command == "exit") {
        std::_Exit(std::stoi(argument));
    } else if (command == "kill-self") {
        ::kill(::getpid(), SIGKILL);
    } else {
        return false;
    }
    return true;
}

// The value of a TOML basic string ("..." with backslash escapes), as codex
// reads a "--config key=value" override.
std::string TomlString(std::string const& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] != '\\' || i + 2 >= text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'b')
            out += '\b';
        else if (c == 'f')
            out += '\f';
        else if (c == 'r')
            out += '\r';
        else if (c == 'u' && i + 4 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else
            out += c;
    }
    return out;
}

// The developer instructions of the server's "--config" overrides; `found`
// tells whether there were any.
std::string ConfiguredInstructions(int argc, char** argv, bool& found) {
    std::string value;
    found = false;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string option = argv[i];
        std::string setting = argv[i + 1];
        if ((option == "--config" || option == "-c") && setting.starts_with("developer_instructions=")) {
            value = TomlString(setting.substr(23));
            found = true;
        }
    }
    return value;
}

// What a thread of one incoming line would start with.
void RecordThreadStart(std::string const& line, std::string const& configured, bool has_configured) {
    if (line.find("\"thread/") == std::string::npos) return;
    boost::system::error_code error;
    auto value = boost::json::parse(line, error);
    if (error || !value.is_object()) return;
    auto const* method = value.as_object().if_contains("method");
    if (!method || !method->is_string()) return;
    std::string name(method->as_string());
    if (name != "thread/start" && name != "thread/resume") return;
    std::string instructions = has_configured ? configured : "-";
    if (auto const* params = value.as_object().if_contains("params"); params && params->is_object())
        if (auto const* given = params->as_object().if_contains("developerInstructions"); given && given->is_string())
            instructions = std::string(given->as_string());
    WriteText("server.threads", name + " " + instructions + "\n", true);
}

std::atomic<long> g_lines_in{0};
std::atomic<bool> g_input_ended{false};

int RunServer(int argc, char** argv) {
    RecordStart("server", argc, argv);
    WriteText("server.in", "");
    auto script = ReadScript("server");
    bool read_input = true;
    std::size_t read_size = 65536;
    long read_pause_ms = 0;
    for (auto const& line : script) {
        std::string command, argument;
        SplitCommand(line, command, argument);
        if (command == "no-input") read_input = false;
        if (command == "read-slowly") {
            read_size = std::stoul(argument);
            read_pause_ms = std::stol(argument.substr(argument.find(' ') + 1));
        }
    }
    bool has_configured = false;
    std::string configured = ConfiguredInstructions(argc, argv, has_configured);
    if (read_input)
        std::thread([read_size, read_pause_ms, configured, has_configured] {
            std::vector<char> storage(65536);
            char* buffer = storage.data();
            std::string pending;
            for (;;) {
                ssize_t n = ::read(STDIN_FILENO, buffer, std::min(read_size, storage.size()));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                if (read_pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(read_pause_ms));
                WriteText("server.in", std::string(buffer, static_cast<std::size_t>(n)), true);
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] != '\n') {
                        if (pending.size() < 65536) pending += buffer[i];
                        continue;
                    }
                    RecordThreadStart(pending, configured, has_configured);
                    pending.clear();
                    ++g_lines_in;
                }
            }
            g_input_ended = true;
        }).detach();
    for (auto const& line : script) {
        std::string command, argument;
        SplitCommand(line, command, argument);
        if (command == "line") {
            WriteAll(STDOUT_FILENO, Unescape(argument) + "\n");
        } else if (command == "raw") {
            WriteAll(STDOUT_FILENO, Unescape(argument));
        } else if (command == "flood" || command == "flood-window") {
            long count = std::stol(argument);
            long window = command == "flood" ? count : std::stol(argument.substr(argument.find(' ') + 1));
            long acknowledged = g_lines_in;
            std::string batch;
            for (long i = 0; i < count; ++i) {
                batch += "{\"jsonrpc\":\"2.0\",\"method\":\"noop\",\"params\":{\"n\":" + std::to_string(i) + "}}\n";
                bool window_full = (i + 1) % window == 0;
                if (batch.size() > 60000 || window_full) {
                    WriteAll(STDOUT_FILENO, batch);
                    batch.clear();
                }
                if (window_full && i + 1 < count) {
                    ++acknowledged;
                    while (g_lines_in < acknowledged && !g_input_ended)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }
            WriteAll(STDOUT_FILENO, batch);
        } else if (command == "big-line") {
            WriteAll(STDOUT_FILENO, std::string(std::stoul(argument), 'z') + "\n");
        } else if (command == "huge") {
            std::string chunk(1 << 20, 'x');
            for (long left = std::stol(argument); left > 0; left -= static_cast<long>(chunk.size()))
                WriteAll(STDOUT_FILENO, left >= static_cast<long>(chunk.size()) ? chunk : chunk.substr(0, left));
        } else if (command == "close") {
            ::close(STDOUT_FILENO);
        } else if (command == "wait-lines") {
            long wanted = std::stol(argument);
            WaitFor([&] { return g_lines_in >= wanted; });
        } else {
            CommonCommand(command, argument);
        }
    }
    while (!g_input_ended || !read_input) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

int RunTerminal(int argc, char** argv) {
    namespace websocket = boost::beast::websocket;
    using Socket = boost::asio::local::stream_protocol::socket;
    RecordStart("terminal", argc, argv);
    std::string url = argc > 2 ? argv[2] : "";
    if (!url.starts_with("unix://")) return 64;
    boost::asio::io_context context;
    websocket::stream<Socket> stream(context);
    boost::system::error_code error;
    stream.next_layer().connect(boost::asio::local::stream_protocol::endpoint(url.substr(7)), error);
    if (error) return 65;
    stream.read_message_max(0);
    stream.handshake("localhost", "/", error);
    if (error) return 66;
    WriteText("terminal.in", "");
    auto read_one = [&](bool keep) {
        boost::beast::flat_buffer buffer;
        stream.read(buffer, error);
        if (error) return false;
        if (keep) {
            std::string message = boost::beast::buffers_to_string(buffer.data());
            std::string type = stream.got_text() ? "T" : "B";
            WriteText("terminal.in", type + std::to_string(message.size()) + ":" + message + "\n", true);
        }
        return true;
    };
    for (auto const& line : ReadScript("terminal")) {
        std::string command, argument;
        SplitCommand(line, command, argument);
        if (command == "send" || command == "send-binary") {
            stream.text(command == "send");
            stream.write(boost::asio::buffer(Unescape(argument)), error);
            if (error) return 67;
        } else if (command == "send-big") {
            stream.text(true);
            stream.write(boost::asio::buffer(std::string(std::stoul(argument), 'y')), error);
            if (error) return 67;
        } else if (command == "flood-send") {
            stream.text(true);
            for (long i = std::stol(argument); i > 0; --i) {
                std::string message = "{\"jsonrpc\":\"2.0\",\"method\":\"noop\",\"params\":{\"n\":" + std::to_string(i) + "}}";
                stream.write(boost::asio::buffer(message), error);
                if (error) return 67;
            }
        } else if (command == "drain-ack") {
            long count = std::stol(argument);
            long window = std::stol(argument.substr(argument.find(' ') + 1));
            for (long i = 1; i <= count; ++i) {
                if (!read_one(false)) return 68;
                if (i % window == 0 && i < count) {
                    stream.text(true);
                    stream.write(boost::asio::buffer(std::string("{\"method\":\"ack\"}")), error);
                    if (error) return 67;
                }
            }
        } else if (command == "read" || command == "drain") {
            for (long i = std::stol(argument); i > 0; --i)
                if (!read_one(command == "read")) return 68;
        } else if (command == "read-all") {
            while (read_one(true)) {
            }
        } else if (command == "close") {
            stream.close(websocket::close_code::normal, error);
        } else {
            CommonCommand(command, argument);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    char const* dir = std::getenv("BRISQUEL_CODEX_SCENARIO");
    if (!dir) return 70;
    g_dir = dir;
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    if (current.sa_handler == SIG_IGN) g_sigpipe_at_start = "ignored";
    std::signal(SIGPIPE, SIG_IGN);  // report write errors instead of dying
    if (argc >= 3 && std::string(argv[1]) == "app-server") return RunServer(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--remote") return RunTerminal(argc, argv);
    return 71;
}
