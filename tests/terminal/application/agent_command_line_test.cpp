#include "terminal/application/agent_command_line.h"
#include "terminal/application/session_folder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include "shared/core/text_utils.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace {

using agents::domain::Agent;
using agents::domain::Provider;
using terminal::application::AgentCommand;
using terminal::application::PlainTail;
using terminal::application::ToolRefusal;
using terminal::application::ToolResources;
using Args = std::vector<std::string>;

const std::string kUuid = "0123abcd-0123-4567-89ab-0123456789ab";

Agent MakeAgent(Provider provider, std::string model = "", std::string systemPrompt = "", std::string sessionId = "") {
    Agent agent;
    agent.name = "Builder";
    agent.provider = provider;
    agent.model = std::move(model);
    agent.system_prompt = std::move(systemPrompt);
    agent.session_id = std::move(sessionId);
    return agent;
}

// Resource files that exist, and model services that answer.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::WriteFile(dir_ / "terminal/claude-hooks.json", "{}");
        testsupport::WriteFile(dir_ / "terminal/pi-notifications.mjs", "");
        testsupport::WriteFile(dir_ / "terminal/ollama-launch.sh", "");
        resources_.subagentHost = "/app/brisquel_subagent_host";
        resources_.claudeHooks = Hooks();
        resources_.piExtension = Pi();
        resources_.ollamaScript = Ollama();
        resources_.localModelRequest = [](const Agent&, std::string& runModel) {
            runModel = "brisquel/run-1";
            return std::string("{\"model\":\"x\"}");
        };
        resources_.localModelAlias = [](const Agent&) { return std::string("brisquel/gemma4-abc"); };
        resources_.catalogModels = [](Provider p) {
            return p == Provider::google ? Args{"gemini-2", "gemini-1"} : Args{};
        };
    }
    std::string Hooks() const { return (dir_ / "terminal/claude-hooks.json").string(); }
    std::string Pi() const { return (dir_ / "terminal/pi-notifications.mjs").string(); }
    std::string Ollama() const { return (dir_ / "terminal/ollama-launch.sh").string(); }

    testsupport::TempDir dir_;
    ToolResources resources_;
};

TEST_F(CommandLineTest, ToolCommandPerProviderWithResumeAndPrompt) {
    struct Case {
        const char* what;
        Agent agent;
        std::string prompt;
        AgentCommand expected;
    } cases[] = {
        {"codex bare", MakeAgent(Provider::openai), "", {"codex", {"--config", "tui.terminal_title=[\"status\"]"}}},
        {"codex full",
         MakeAgent(Provider::openai, "gpt-5", "Be brief", kUuid),
         "Fix it",
         {"codex",
          {"--config", "tui.terminal_title=[\"status\"]", "--model", "gpt-5", "--config",
           "developer_instructions=\"Be brief\"", "resume", kUuid, "--", "Fix it"}}},
        {"claude full",
         MakeAgent(Provider::anthropic, "opus", "Sys", "  " + kUuid + " "),
         "Go",
         {"claude",
          {"--settings", Hooks(), "--model", "opus", "--append-system-prompt", "Sys", "--name", "Builder", "--resume",
           kUuid, "--", "Go"}}},
        {"claude bare", MakeAgent(Provider::anthropic), "", {"claude", {"--settings", Hooks(), "--name", "Builder"}}},
        // copilot refuses --name with --resume and keeps only the last
        // --interactive: the system prompt leads the one first message.
        {"copilot resumed: no name, one first message",
         MakeAgent(Provider::copilot, "m", "Sys", kUuid),
         "Go",
         {"copilot", {"--model", "m", "--interactive", "Sys\n\nGo", "--resume", kUuid}}},
        {"copilot new: named",
         MakeAgent(Provider::copilot, "m", "Sys"),
         "",
         {"copilot", {"--model", "m", "--name", "Builder", "--interactive", "Sys"}}},
        {"copilot prompt only",
         MakeAgent(Provider::copilot),
         "Go",
         {"copilot", {"--name", "Builder", "--interactive", "Go"}}},
        {"copilot invalid session id: named",
         MakeAgent(Provider::copilot, "", "", "x y"),
         "",
         {"copilot", {"--name", "Builder"}}},
        {"ollama",
         MakeAgent(Provider::ollama, "gemma", "", kUuid),
         "Hi",
         {"/bin/sh", {Ollama(), "brisquel/run-1", "brisquel/gemma4-abc", "{\"model\":\"x\"}", "true", "--", "Hi"}}},
        {"muse prompt only", MakeAgent(Provider::meta), "Hi", {"muse", {"--", "Hi"}}},
        {"muse model only", MakeAgent(Provider::meta, "m"), "", {"muse", {"--model", "m"}}},
        {"muse system only", MakeAgent(Provider::meta, "", "Sys"), "", {"muse", {"--", "Sys"}}},
        {"muse both, resume after",
         MakeAgent(Provider::meta, "", "Sys", kUuid),
         "Hi",
         {"muse", {"--", "Sys\n\nHi", "resume", kUuid}}},
        {"pi provider split",
         MakeAgent(Provider::pi, "a/b/c", "Sys", kUuid),
         "Hi",
         {"pi",
          {"--extension", Pi(), "--provider", "a", "--model", "b/c", "--append-system-prompt", "Sys", "--name",
           "Builder", "--", "Hi", "--session", kUuid}}},
        {"pi model without slash",
         MakeAgent(Provider::pi, "m"),
         "",
         {"pi", {"--extension", Pi(), "--model", "m", "--name", "Builder"}}},
        // opencode joins two --prompt values with a comma and drops words
        // after "--": one --prompt carries both texts.
        {"opencode empty model",
         MakeAgent(Provider::opencode, "", "Sys", "ses_abc1"),
         "Hi",
         {"opencode", {"--prompt", "Sys\n\nHi", "--session", "ses_abc1"}}},
        {"opencode system prompt only",
         MakeAgent(Provider::opencode, "", "Sys"),
         "",
         {"opencode", {"--prompt", "Sys"}}},
        {"deepseek gets its prefix",
         MakeAgent(Provider::deepseek, "chat", "Sys"),
         "Hi",
         {"opencode", {"--model", "deepseek/chat", "--prompt", "Sys\n\nHi"}}},
        {"slash model unchanged", MakeAgent(Provider::minimax, "x/y"), "", {"opencode", {"--model", "x/y"}}},
        {"google from catalog", MakeAgent(Provider::google), "", {"opencode", {"--model", "google/gemini-2"}}},
        {"local: no resume",
         MakeAgent(Provider::local, "qwen", "", kUuid),
         "Hi",
         {"opencode", {"--model", "local/qwen", "--prompt", "Hi"}}},
        {"invalid session id dropped",
         MakeAgent(Provider::anthropic, "", "", "--resume x"),
         "",
         {"claude", {"--settings", Hooks(), "--name", "Builder"}}},
    };
    for (const Case& c : cases) {
        auto result = terminal::application::AgentLaunchCommand(c.agent, c.prompt, resources_);
        EXPECT_EQ(result.refusal, ToolRefusal::None) << c.what;
        EXPECT_EQ(result.command.program, c.expected.program) << c.what;
        EXPECT_EQ(result.command.arguments, c.expected.arguments) << c.what;
    }
}

TEST_F(CommandLineTest, MissingResourcesAndRefusals) {
    ToolResources none = resources_;
    none.claudeHooks = (dir_ / "absent.json").string();
    none.piExtension.clear();
    auto claude = terminal::application::AgentLaunchCommand(MakeAgent(Provider::anthropic), "", none);
    EXPECT_EQ(claude.command.arguments, (Args{"--name", "Builder"}));
    // The hooks call the subagent host: without it, no hook settings at all.
    ToolResources noHost = resources_;
    noHost.subagentHost.clear();
    EXPECT_EQ(terminal::application::AgentLaunchCommand(MakeAgent(Provider::anthropic), "", noHost).command.arguments,
              (Args{"--name", "Builder"}));
    auto pi = terminal::application::AgentLaunchCommand(MakeAgent(Provider::pi), "", none);
    EXPECT_EQ(pi.command.arguments, (Args{"--name", "Builder"}));

    ToolResources noScript = resources_;
    noScript.ollamaScript = (dir_ / "terminal/missing.sh").string();
    EXPECT_EQ(terminal::application::AgentLaunchCommand(MakeAgent(Provider::ollama, "g"), "", noScript).refusal,
              ToolRefusal::LocalModelUnavailable);
    ToolResources noBody = resources_;
    noBody.localModelRequest = [](const Agent&, std::string&) { return std::string(); };
    EXPECT_EQ(terminal::application::AgentLaunchCommand(MakeAgent(Provider::ollama, "g"), "", noBody).refusal,
              ToolRefusal::LocalModelUnavailable);
    EXPECT_EQ(terminal::application::AgentLaunchCommand(MakeAgent(Provider::deepseek), "", resources_).refusal,
              ToolRefusal::NoModel);

    Agent thinkOff = MakeAgent(Provider::ollama, "g");
    thinkOff.local_inference.think = false;
    EXPECT_EQ(terminal::application::AgentLaunchCommand(thinkOff, "", resources_).command.arguments.back(), "false");
}

TEST(CommandLine, ResumeArgumentsOnlyForValidSessionsOfLocalTools) {
    struct Case {
        Provider provider;
        std::string id;
        std::string sshHost;
        Args expected;
    } cases[] = {
        {Provider::openai, kUuid, "", {"resume", kUuid}},
        {Provider::meta, kUuid, "", {"resume", kUuid}},
        {Provider::copilot, "\t" + kUuid + "  ", "", {"--resume", kUuid}},
        {Provider::pi, kUuid, "", {"--session", kUuid}},
        {Provider::google, "ses_a1", "", {"--session", "ses_a1"}},
        {Provider::anthropic, kUuid, "pi.local", {}},
        {Provider::local, "ses_a1", "", {}},
        {Provider::ollama, kUuid, "", {}},
        {Provider::anthropic, "", "", {}},
        {Provider::anthropic, "not a uuid", "", {}},
        {Provider::deepseek, kUuid, "", {}},
    };
    for (const Case& c : cases) {
        Agent agent = MakeAgent(c.provider, "", "", c.id);
        agent.ssh_host = c.sshHost;
        EXPECT_EQ(terminal::application::ResumeArguments(agent), c.expected)
            << agents::domain::ProviderId(c.provider) << " '" << c.id << "'";
    }
}

TEST(CommandLine, CodexDeveloperInstructionsEscapeEveryControlCharacter) {
    struct Case {
        std::string prompt;
        std::string value;
    } cases[] = {
        {"a\"b\\c\n\rd", "\"a\\\"b\\\\c\\nd\""},
        {std::string("t\tb\bf\fz\x01y\x1f\x7fx", 13), "\"t\\tb\\bf\\fz\\u0001y\\u001f\\u007fx\\u0000\""},
        {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\x94\""},
        {"", "\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminal::application::CodexDeveloperInstructions(c.prompt), "developer_instructions=" + c.value);
}

TEST(CommandLine, LoginShellWrapperAndSessionHostCommands) {
    using terminal::application::LoginShellCommand;
    AgentCommand plain = LoginShellCommand("claude", {"--name", "A"}, "", "", false, "/bin/zsh");
    EXPECT_EQ(plain, (AgentCommand{"/bin/zsh", {"-lic", PlainTail(), "agent-runner", "claude", "--name", "A"}}));

    AgentCommand captured = LoginShellCommand("claude", {"--name", "A"}, "", "", true, "/bin/zsh");
    AgentCommand expected = plain;
    expected.arguments[0] = "-fc";
    EXPECT_EQ(captured, expected);

    AgentCommand scripted =
        LoginShellCommand("opencode", {"--model", "x/y"}, "/r/opencode-launch.sh", "export A='1'\n", false, "/bin/zsh");
    EXPECT_EQ(scripted.arguments, (Args{"-lic", "export A='1'\nexec /bin/sh \"$@\"", "agent-runner",
                                        "/r/opencode-launch.sh", "opencode", "--model", "x/y"}));

    const std::string socket = "/tmp/brisquel-sessions-1/00112233445566778899aabbccddeeff";
    AgentCommand observed = terminal::application::ObservedCommand(
        {"claude", {"--settings", "/r/h.json", "--model", "m", "--name", "A", "--", "P"}}, "",
        "/app/brisquel_subagent_host", socket, "", false, "/bin/zsh");
    AgentCommand start = terminal::application::SessionStartCommand("/app/brisquel_session_host", socket, observed);
    EXPECT_EQ(start, (AgentCommand{"/app/brisquel_session_host",
                                   {"start", socket, "/bin/zsh", "-lic", PlainTail(), "agent-runner",
                                    "/app/brisquel_subagent_host", "claude", socket + ".agents", "--settings",
                                    "/r/h.json", "--model", "m", "--name", "A", "--", "P"}}));

    struct Case {
        const char* what;
        AgentCommand tool;
        std::string script;
        std::string subagentHost;
        Args expectedTail;  // arguments after "agent-runner"
        std::string scriptText;
    } cases[] = {
        {"opencode observed with its script",
         {"opencode", {"--model", "a/b"}},
         "/r/oc.sh",
         "/app/sub",
         {"/app/sub", "opencode", socket + ".agents", "/r/oc.sh", "--model", "a/b"},
         PlainTail()},
        {"opencode without script: not observed",
         {"opencode", {"--model", "a/b"}},
         "",
         "/app/sub",
         {"opencode", "--model", "a/b"},
         PlainTail()},
        {"opencode script, no subagent host",
         {"opencode", {}},
         "/r/oc.sh",
         "",
         {"/r/oc.sh", "opencode"},
         "exec /bin/sh \"$@\""},
        {"codex without subagent host", {"codex", {"-x"}}, "", "", {"codex", "-x"}, PlainTail()},
        {"pi never observed", {"pi", {"--name", "A"}}, "", "/app/sub", {"pi", "--name", "A"}, PlainTail()},
        {"local models never observed",
         {"/bin/sh", {"/r/ollama-launch.sh"}},
         "",
         "/app/sub",
         {"/bin/sh", "/r/ollama-launch.sh"},
         PlainTail()},
        {"a script is ignored for other tools",
         {"muse", {}},
         "/r/oc.sh",
         "/app/sub",
         {"/app/sub", "muse", socket + ".agents"},
         PlainTail()},
    };
    for (const Case& c : cases) {
        AgentCommand wrapper =
            terminal::application::ObservedCommand(c.tool, c.script, c.subagentHost, socket, "", false, "/bin/zsh");
        ASSERT_GE(wrapper.arguments.size(), 3u) << c.what;
        EXPECT_EQ(wrapper.arguments[1], c.scriptText) << c.what;
        EXPECT_EQ(Args(wrapper.arguments.begin() + 3, wrapper.arguments.end()), c.expectedTail) << c.what;
    }

    EXPECT_EQ(terminal::application::SessionAttachCommand("/app/brisquel_session_host", socket),
              (AgentCommand{"/app/brisquel_session_host", {"attach", socket}}));
}

TEST(CommandLine, SessionSocketPathsAreFreshAndFitASocketAddress) {
    const std::regex shape("/tmp/brisquel-sessions-" + std::to_string(::getuid()) + "/[0-9a-f]{32}");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string path = terminal::application::NewSessionSocketPath(terminal::application::UsualSessionFolder());
        EXPECT_TRUE(std::regex_match(path, shape)) << path;
        EXPECT_LE(path.size() + 7, 103u);  // room for ".agents" too
        seen.insert(path);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(terminal::application::SubagentStateFile("/s/x"), "/s/x.agents");
}

TEST(CommandLine, TerminalResourcePrefersTheResourcesFolder) {
    testsupport::TempDir resources, exe;
    testsupport::WriteFile(resources / "terminal/claude-hooks.json", "{}");
    EXPECT_EQ(terminal::application::TerminalResource("claude-hooks.json", resources.str(), exe.str()),
              resources.str() + "/terminal/claude-hooks.json");
    EXPECT_EQ(terminal::application::TerminalResource("pi-notifications.mjs", resources.str(), exe.str()),
              exe.str() + "/terminal/pi-notifications.mjs");
    EXPECT_EQ(terminal::application::LocalModelAlias("sha256:" + std::string(64, 'a')),
              "brisquel/gemma4-" + std::string(64, 'a'));
}

// The wrapper runs for real: a quoted export value holding shell syntax stays
// text, and arguments reach the program exactly as given.
TEST(CommandLine, WrapperPassesArgumentsUntouchedThroughTheShell) {
    testsupport::TempDir dir;
    const std::string marker = (dir / "ran").string();
    const std::string checkout = dir.str() + "/co'$(touch " + marker + ")";
    const std::string exports = "export BRISQUEL_ENV_DIR=" + shared::core::ShellQuote(checkout) + "\n";
    const std::string out = (dir / "out").string();
    const Args tricky = {"$HOME", "a b", "'\"`x`\"'", "", "line\nbreak", "--", "caf\xc3\xa9"};

    Args printArgs = {"-c", "printf '%s\\0' \"$BRISQUEL_ENV_DIR\" \"$@\" > \"$0\"", out};
    printArgs.insert(printArgs.end(), tricky.begin(), tricky.end());
    AgentCommand command =
        terminal::application::LoginShellCommand("/bin/sh", printArgs, "", exports, true, "/bin/zsh");

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(command.program.c_str()));
        for (auto& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string written = testsupport::ReadFile(out);
    Args received;
    std::size_t start = 0;
    for (std::size_t nul; (nul = written.find('\0', start)) != std::string::npos; start = nul + 1)
        received.push_back(written.substr(start, nul - start));
    Args expected{checkout};
    expected.insert(expected.end(), tricky.begin(), tricky.end());
    EXPECT_EQ(received, expected);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The options our Codex command lines use, as both pinned codex versions
// print them: the terminal's and, since the bridge hands the configuration
// overrides to the server too, the app-server's. The newer codex calls
// --config deprecated but still takes it; no other option sets the developer
// instructions.
TEST(CommandLine, CodexOptionsWeUseAreTakenByBothPinnedVersions) {
    const auto fixtures = testsupport::SourceDir() / "tests" / "agents" / "fixtures" / "tools";
    for (const char* help : {"codex-help.txt", "codex-new-help.txt"}) {
        const std::string text = testsupport::ReadFile(fixtures / help);
        for (const char* option : {"-c, --config <key=value>", "-m, --model <MODEL>", "--remote <ADDR>"})
            EXPECT_NE(text.find(option), std::string::npos) << help << ": " << option;
    }
    const std::string server = testsupport::ReadFile(fixtures / "codex-app-server-help.txt");
    for (const char* option : {"-c, --config <key=value>", "--stdio"})
        EXPECT_NE(server.find(option), std::string::npos) << option;
    EXPECT_NE(testsupport::ReadFile(fixtures / "codex-developer-instructions.txt").find("4 of 4"), std::string::npos);
}

// Stand-ins that read their arguments the way the real tools do (from their
// own --help and a run of each): copilot refuses --name together with
// --resume and keeps only the last --interactive; opencode joins repeated
// --prompt values with a comma and drops words after "--". Each writes the
// first message it would send to $STAND_IN_DIR/first-message.
constexpr const char* kCopilotStandIn = R"PY(#!/usr/bin/env python3
import os, sys
args, first, named, resumed = sys.argv[1:], None, False, False
i = 0
while i < len(args):
    a = args[i]
    if a in ("--name", "-n"): named = True; i += 1
    elif a in ("--resume", "-r") or a.startswith("--resume="): resumed = True; i += 0 if "=" in a else 1
    elif a in ("--interactive", "-i"): first = args[i + 1]; i += 1
    i += 1
if named and resumed:
    sys.stderr.write("error: the argument '--name <name>' cannot be used with '--resume [<value>]'\n")
    sys.exit(1)
open(os.path.join(os.environ["STAND_IN_DIR"], "first-message"), "w").write(first or "")
)PY";

// opencode 1.19.5 also ignores --prompt when --session continues a session
// (its interface opens on the session and sends nothing); `opencode run
// --session <id>` sends a message to a session. Its stand-in is shared with
// the window's tests; it keeps its sessions under $STAND_IN_DIR/sessions.
const std::filesystem::path kOpenCodeStandIn = testsupport::SourceDir() / "tests" / "support" / "stand_in_opencode.py";

struct EndToEnd {
    testsupport::TempDir dir;
    std::string socket = (dir / "s").string();
    // The stand-ins first, then the test's own PATH.
    std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
    // The interface language the window passes on; none when empty.
    std::string language;

    void StandIn(const std::string& name, const std::string& text) {
        testsupport::WriteFile(dir / "bin" / name, text);
        std::filesystem::permissions(dir / "bin" / name, std::filesystem::perms::owner_all);
    }
    // Runs the wrapper as the session would, on `path`, its standard error
    // going to the file "err"; the exit status.
    int Run(const AgentCommand& wrapper) { return Wait(Start(wrapper)); }
    // The same, started in a process group of its own; its pid.
    pid_t Start(const AgentCommand& wrapper) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::setenv("PATH", path.c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            if (!std::freopen((dir / "err").c_str(), "w", stderr)) ::_exit(125);
            if (!std::freopen("/dev/null", "r", stdin)) ::_exit(125);
            ::setenv("HOME", dir.str().c_str(), 1);
            ::setenv("STAND_IN_DIR", dir.str().c_str(), 1);
            ::setenv("COPILOT_HOME", (dir / "copilot").c_str(), 1);
            ::unsetenv("BRISQUEL_ACTIVITY_DB");
            if (language.empty())
                ::unsetenv("BRISQUEL_LANGUAGE");
            else
                ::setenv("BRISQUEL_LANGUAGE", language.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(wrapper.program.c_str())};
            for (auto& a : wrapper.arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(126);
        }
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Stops the group `pid` leads as the session host stops its command
    // (SIGHUP, SIGTERM 200 ms later, SIGKILL 100 ms after that) and reaps
    // its leader.
    static void StopGroup(pid_t pid) {
        ::kill(-pid, SIGHUP);
        ::usleep(200000);
        ::kill(-pid, SIGTERM);
        ::usleep(100000);
        ::kill(-pid, SIGKILL);
        Wait(pid);
    }
    // The lines the OpenCode launch script said ("Brisquel: ..."), without the
    // one it adds while a run takes long: whether that shows depends on the
    // machine's speed, never on what became of the run.
    std::string Said() {
        std::istringstream lines(testsupport::ReadFile(dir / "err"));
        std::string said;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Brisquel: ", 0) == 0 &&
                line.find("opencode's run has not ended yet") == std::string::npos &&
                line.find("la ejecuci\u00f3n de opencode a\u00fan no ha terminado") == std::string::npos)
                said += line + "\n";
        return said;
    }
    // The messages that reached the model service through the opencode
    // stand-in, in order.
    std::vector<std::string> ModelReceived() {
        std::istringstream lines(testsupport::ReadFile(dir / "model-received"));
        std::vector<std::string> received;
        for (std::string line; std::getline(lines, line);) received.emplace_back(boost::json::parse(line).as_string());
        return received;
    }
    std::string FirstMessage() { return testsupport::ReadFile(dir / "first-message"); }
    // What the opencode stand-in keeps of a session: "role: text" lines, an
    // answer that failed as "assistant failed".
    std::string Session(const std::string& id) {
        const std::string text = testsupport::ReadFile(dir / "sessions" / (id + ".json"));
        if (text.empty()) return "(no session)";
        std::string kept;
        const boost::json::value messages = boost::json::parse(text);
        for (const boost::json::value& message : messages.as_array()) {
            const boost::json::object& m = message.as_object();
            kept += std::string(m.at("role").as_string()) + ": ";
            kept += m.contains("error") ? "failed" : std::string(m.at("text").as_string());
            kept += "\n";
        }
        return kept;
    }
};

// A tool that runs without the subagent host (Pi) and is not on the login
// shell's PATH: the shell says which command is missing and how to fix it,
// in the same words as the subagent host and in the interface language the
// window passed on. The OpenCode launch script says the same.
TEST(CommandLineEndToEnd, WrapperSaysWhichToolIsMissingFromThePath) {
    const std::string english =
        "Brisquel: command not found: %s. Agent tools are found on your login shell's PATH: add the folder that "
        "holds %s to PATH in ~/.zprofile or ~/.zshrc, then start the agent again.\r\n";
    const std::string spanish =
        "Brisquel: no se encontr\u00F3 el comando: %s. Las herramientas de los agentes se buscan en el PATH de tu "
        "shell de inicio de sesi\u00F3n: a\u00F1ade la carpeta que contiene %s al PATH en ~/.zprofile o ~/.zshrc y "
        "vuelve a iniciar el agente.\r\n";
    const std::string script = terminal::application::TerminalResource(
        terminal::application::kOpenCodeLaunchScript, (testsupport::BinDir() / "resources").string(), "");
    ASSERT_TRUE(std::filesystem::exists(script)) << script;
    struct Case {
        const char* language;
        const std::string& line;
    } const cases[] = {{"", english}, {"en", english}, {"es", spanish}, {"fr", english}};
    for (const Case& c : cases) {
        for (const char* tool : {"pi", "opencode"}) {
            SCOPED_TRACE(std::string(tool) + " with language \"" + c.language + "\"");
            EndToEnd e;
            e.path = e.dir.str();
            e.language = c.language;
            const std::string launchScript = tool == std::string("opencode") ? script : "";
            EXPECT_EQ(e.Run(terminal::application::LoginShellCommand(tool, {"--name", "A"}, launchScript, "", true,
                                                                     "/bin/zsh")),
                      127);
            std::string expected = c.line;
            for (std::size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, tool);
            EXPECT_EQ(testsupport::ReadFile(e.dir / "err"), expected);
        }
    }
}

TEST(CommandLineEndToEnd, ResumedCopilotAgentStartsWithBothTexts) {
    EndToEnd e;
    e.StandIn("copilot", kCopilotStandIn);
    ToolResources resources;
    resources.subagentHost = (testsupport::BinDir() / "brisquel_subagent_host").string();
    for (const std::string& session : {kUuid, std::string()}) {
        SCOPED_TRACE(session.empty() ? "new session" : "resumed session");
        auto tool = terminal::application::AgentLaunchCommand(MakeAgent(Provider::copilot, "m", "Sys", session), "Go",
                                                              resources);
        AgentCommand wrapper = terminal::application::ObservedCommand(tool.command, "", resources.subagentHost,
                                                                      e.socket, "", true, "/bin/sh");
        EXPECT_EQ(e.Run(wrapper), 0);
        EXPECT_EQ(e.FirstMessage(), "Sys\n\nGo");
    }
}

TEST(CommandLineEndToEnd, OpenCodeAgentWithASystemPromptGetsBothTextsAsWritten) {
    EndToEnd e;
    e.StandIn("opencode", testsupport::ReadFile(kOpenCodeStandIn));
    ToolResources resources;
    resources.subagentHost = (testsupport::BinDir() / "brisquel_subagent_host").string();
    const std::string script = (testsupport::BinDir() / "resources" / "terminal" / "opencode-launch.sh").string();
    ASSERT_TRUE(std::filesystem::exists(script));
    struct Case {
        Provider provider;
        std::string session;
        std::string kept;
    };
    for (const Case& c : {Case{Provider::opencode, "ses_abc1", "user: Sys prompt\n\nHi there\nassistant: ok\n"},
                          Case{Provider::deepseek, "ses_abc2", "user: Sys prompt\n\nHi there\nassistant: ok\n"},
                          Case{Provider::opencode, "", "user: Sys prompt\n\nHi there\n"}}) {
        SCOPED_TRACE(agents::domain::ProviderId(c.provider) + " " + c.session);
        if (!c.session.empty()) testsupport::WriteFile(e.dir / "sessions" / (c.session + ".json"), "[]");
        auto tool = terminal::application::AgentLaunchCommand(MakeAgent(c.provider, "x/y", "Sys prompt", c.session),
                                                              "Hi there", resources);
        AgentCommand wrapper = terminal::application::ObservedCommand(tool.command, script, resources.subagentHost,
                                                                      e.socket, "", true, "/bin/sh");
        EXPECT_EQ(e.Run(wrapper), 0);
        EXPECT_EQ(e.Session(c.session.empty() ? "ses_new1" : c.session), c.kept);
    }
}

// The opencode stand-in does what the real tool did in the captured runs:
// run wraps a message argument that holds a space in quotes, takes standard
// input as it stands, and with the model service down prints the tool's
// error, keeps the message with a failed answer and ends with 1.
TEST(CommandLineEndToEnd, OpenCodeStandInRunsAsTheCapturedTool) {
    const std::string capture = testsupport::ReadFile(testsupport::SourceDir() / "tests" / "agents" / "fixtures" /
                                                      "tools" / "opencode-run.txt");
    std::vector<std::string> sent;
    std::string failure;
    std::istringstream lines(capture);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("sent: ", 0) == 0) sent.push_back(std::string(boost::json::parse(line.substr(6)).as_string()));
        if (line.find("Error: ") != std::string::npos) failure = line;
    }
    ASSERT_EQ(sent.size(), 2u) << capture;
    ASSERT_NE(capture.find("exit status: 1\n"), std::string::npos) << capture;
    ASSERT_NE(capture.find("kept: user \"FIXTURE-PLAIN service down\"\nkept: assistant (no text) error APIError\n"),
              std::string::npos)
        << capture;

    EndToEnd e;
    e.StandIn("opencode", testsupport::ReadFile(kOpenCodeStandIn));
    testsupport::WriteFile(e.dir / "sessions" / "ses_fixture.json", "[]");
    const std::string words = "FIXTURE-PLAIN one argument, \"quoted\"  words";
    const std::string input = "FIXTURE-PLAIN on standard input, \"quoted\"  words";
    const std::string down = "OPENCODE_STAND_IN_RETRY=1 OPENCODE_STAND_IN_SERVICE=127.0.0.1:" +
                             std::to_string(testsupport::FreeLoopbackPort());
    EXPECT_EQ(e.Run({"/bin/sh", {"-c", "opencode run --session ses_fixture '" + words + "' >/dev/null"}}), 0);
    EXPECT_EQ(e.Run({"/bin/sh", {"-c", "printf %s '" + input + "' | opencode run --session ses_fixture >/dev/null"}}),
              0);
    EXPECT_EQ(e.Run({"/bin/sh",
                     {"-c", "printf %s 'FIXTURE-PLAIN service down' | " + down +
                                " opencode run --session ses_fixture > '" + (e.dir / "out").string() + "'"}}),
              1);
    EXPECT_EQ(e.Session("ses_fixture"), "user: " + sent[0] + "\nassistant: ok\nuser: " + sent[1] +
                                            "\nassistant: ok\nuser: FIXTURE-PLAIN service down\nassistant: failed\n");
    EXPECT_NE(testsupport::ReadFile(e.dir / "out").find(failure), std::string::npos) << failure;
}

// What the OpenCode launch script says of the agent's instructions before
// the session opens, in the interface language, and what it sends: it says
// first that it asks opencode whether the session keeps the text (opencode
// takes seconds to answer), and sends it only when it does not. Answered, or kept without an answer (the model service down): never
// sent again. A session opencode does not have: said so.
TEST(CommandLineEndToEnd, OpenCodeLaunchSaysWhatBecameOfTheInstructionsInTheInterfaceLanguage) {
    struct Case {
        const char* language;
        const char* checking;
        const char* sending;
        const char* holds;
        const char* unanswered;
        const char* missing;
    } const cases[] = {
        {"en", "Brisquel: checking whether session %s already holds the agent's instructions\u2026\r\n",
         "Brisquel: sending the agent's instructions to session %s before opening it.\r\n",
         "Brisquel: session %s already holds the agent's instructions; opening it.\r\n",
         "Brisquel: session %s holds the agent's instructions, but opencode run ended with 1; opening the session.\r\n",
         "Brisquel: opencode has no session %s: the agent's instructions were not sent. Check the session ID in the "
         "agent's settings.\r\n"},
        {"es", "Brisquel: comprobando si la sesi\u00f3n %s ya tiene las instrucciones del agente\u2026\r\n",
         "Brisquel: enviando las instrucciones del agente a la sesi\u00f3n %s antes de abrirla.\r\n",
         "Brisquel: la sesi\u00f3n %s ya tiene las instrucciones del agente; se abre.\r\n",
         "Brisquel: la sesi\u00f3n %s tiene las instrucciones del agente, pero opencode run termin\u00f3 con 1; se "
         "abre "
         "la sesi\u00f3n.\r\n",
         "Brisquel: opencode no tiene la sesi\u00f3n %s: no se enviaron las instrucciones del agente. Revisa el ID "
         "de sesi\u00f3n en los ajustes del agente.\r\n"},
    };
    const std::string script = (testsupport::BinDir() / "resources" / "terminal" / "opencode-launch.sh").string();
    const auto line = [](const char* text, const std::string& session) {
        std::string filled = text;
        if (const std::size_t at = filled.find("%s"); at != std::string::npos) filled.replace(at, 2, session);
        return filled;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        EndToEnd e;
        e.language = c.language;
        e.StandIn("opencode", testsupport::ReadFile(kOpenCodeStandIn));
        const auto launch = [&](const std::string& session) {
            auto tool = terminal::application::AgentLaunchCommand(
                MakeAgent(Provider::opencode, "x/y", "Sys prompt", session), "", ToolResources{});
            return e.Run(terminal::application::LoginShellCommand("opencode", tool.command.arguments, script, "", true,
                                                                  "/bin/sh"));
        };

        // The model service answers: sent once, and not again.
        testsupport::WriteFile(e.dir / "sessions" / "ses_up.json", "[]");
        EXPECT_EQ(launch("ses_up"), 0);
        EXPECT_EQ(e.Said(), line(c.checking, "ses_up") + line(c.sending, "ses_up"));
        EXPECT_EQ(e.Session("ses_up"), "user: Sys prompt\nassistant: ok\n");
        EXPECT_EQ(launch("ses_up"), 0);
        EXPECT_EQ(e.Said(), line(c.checking, "ses_up") + line(c.holds, "ses_up"));
        EXPECT_EQ(e.ModelReceived(), std::vector<std::string>{"Sys prompt"});

        // The model service is down: opencode keeps the text without an
        // answer, and the next launch does not send it again.
        testsupport::WriteFile(e.dir / "sessions" / "ses_down.json", "[]");
        ::setenv("OPENCODE_STAND_IN_SERVICE", ("127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())).c_str(),
                 1);
        ::setenv("OPENCODE_STAND_IN_RETRY", "1", 1);
        EXPECT_EQ(launch("ses_down"), 0);
        EXPECT_EQ(e.Said(),
                  line(c.checking, "ses_down") + line(c.sending, "ses_down") + line(c.unanswered, "ses_down"));
        EXPECT_EQ(launch("ses_down"), 0);
        EXPECT_EQ(e.Said(), line(c.checking, "ses_down") + line(c.holds, "ses_down"));
        EXPECT_EQ(e.Session("ses_down"), "user: Sys prompt\nassistant: failed\n");
        ::unsetenv("OPENCODE_STAND_IN_SERVICE");
        ::unsetenv("OPENCODE_STAND_IN_RETRY");

        // A session opencode does not have: said so (the interface then
        // refuses the session itself).
        EXPECT_NE(launch("ses_none"), 0);
        EXPECT_EQ(e.Said(),
                  line(c.checking, "ses_none") + line(c.sending, "ses_none") + line(c.missing, "ses_none"));
        EXPECT_EQ(e.Session("ses_none"), "(no session)");
        EXPECT_EQ(e.ModelReceived(), std::vector<std::string>{"Sys prompt"});
    }
}

// A run that fails before opencode has kept the text (its configuration is
// not valid JSON, or the run is stopped while opencode starts) leaves the
// text to the next launch, which sends it: the model gets the instructions
// once, and the text opencode keeps is never sent twice.
TEST(CommandLineEndToEnd, InstructionsThatNeverReachedTheSessionGoWithTheNextLaunch) {
    EndToEnd e;
    e.StandIn("opencode", testsupport::ReadFile(kOpenCodeStandIn));
    const std::string script = (testsupport::BinDir() / "resources" / "terminal" / "opencode-launch.sh").string();
    const auto wrapper = [&](const std::string& session) {
        auto tool = terminal::application::AgentLaunchCommand(
            MakeAgent(Provider::opencode, "x/y", "Sys \"prompt\"\n\tsecond line", session), "", ToolResources{});
        return terminal::application::LoginShellCommand("opencode", tool.command.arguments, script, "", true,
                                                        "/bin/sh");
    };
    const std::string instructions = "Sys \"prompt\"\n\tsecond line";
    const auto checking = [](const std::string& session) {
        return "Brisquel: checking whether session " + session + " already holds the agent's instructions\u2026\r\n";
    };
    const std::string sending =
        checking("ses_a") + "Brisquel: sending the agent's instructions to session ses_a before opening it.\r\n";
    const std::filesystem::path config = e.dir / ".config" / "opencode" / "opencode.json";

    testsupport::WriteFile(e.dir / "sessions" / "ses_a.json", "[]");
    testsupport::WriteFile(config, "{\"provider\": {\"anthropic\": {}");
    EXPECT_NE(e.Run(wrapper("ses_a")), 0) << "the interface cannot start either";
    EXPECT_EQ(e.Said(), sending +
                            "Brisquel: the agent's instructions did not reach session ses_a (opencode run ended with "
                            "1); the next launch sends them again.\r\n");
    EXPECT_NE(testsupport::ReadFile(e.dir / "err").find("is not valid JSON(C)"), std::string::npos)
        << testsupport::ReadFile(e.dir / "err");
    EXPECT_EQ(e.Session("ses_a"), "");

    // Repaired: this launch sends the text, and the next one does not.
    testsupport::WriteFile(config, "{\"provider\": {\"anthropic\": {}}}");
    EXPECT_EQ(e.Run(wrapper("ses_a")), 0);
    EXPECT_EQ(e.Said(), sending);
    EXPECT_EQ(e.Run(wrapper("ses_a")), 0);
    EXPECT_EQ(e.Said(),
              checking("ses_a") + "Brisquel: session ses_a already holds the agent's instructions; opening it.\r\n");
    EXPECT_EQ(e.Session("ses_a"), "user: " + instructions + "\nassistant: ok\n");
    EXPECT_EQ(e.ModelReceived(), std::vector<std::string>{instructions});

    // Stopped while opencode's run starts, before it kept anything, as a
    // tab's Stop stops a session's command: a hang-up, then SIGTERM and
    // SIGKILL for what is left of its group. The run starts for a minute:
    // beside a second test run on two processors this test was once held for
    // longer than a start of three seconds between seeing the message and
    // stopping. The hang-up alone can miss the run: the script holds its own
    // trapped hang-up until its foreground pipeline ends, and a process it
    // forks at that instant starts after the signal (seen once beside busy
    // processes); the rest of the stop reaches it.
    testsupport::WriteFile(e.dir / "sessions" / "ses_b.json", "[]");
    ::setenv("OPENCODE_STAND_IN_RUN_STARTUP", "60", 1);
    const pid_t launch = e.Start(wrapper("ses_b"));
    const auto said = [&] { return e.Said().find("sending") != std::string::npos; };
    for (int i = 0; i < 2000 && !said(); ++i) ::usleep(5000);
    ASSERT_TRUE(said()) << e.Said();
    EndToEnd::StopGroup(launch);
    ::unsetenv("OPENCODE_STAND_IN_RUN_STARTUP");
    EXPECT_EQ(e.Session("ses_b"), "");
    EXPECT_EQ(e.Run(wrapper("ses_b")), 0);
    EXPECT_EQ(e.Said(),
              checking("ses_b") + "Brisquel: sending the agent's instructions to session ses_b before opening it.\r\n");
    EXPECT_EQ(e.Session("ses_b"), "user: " + instructions + "\nassistant: ok\n");
    EXPECT_EQ(e.ModelReceived(), (std::vector<std::string>{instructions, instructions}));
}

}  // namespace
