/*
 * Turns an agent record into the full argument vector of the process a pane runs, one layer at a
 * time. AgentLaunchCommand picks the tool and its options by provider, then adds the resume and
 * prompt arguments, unless a refusal stops it first. ObservedCommand takes that command, puts the
 * subagent host in front where it applies, and has LoginShellCommand wrap the result in a shell.
 * SessionStartCommand wraps it once more, and SessionAttachCommand later needs the same socket
 * path. Arguments stay separate vector elements through all layers, so none of them needs shell
 * quoting.
 */
#include "terminal/application/agent_command_line.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include "agents/domain/session_id.h"
#include "shared/core/text_utils.h"
#include "shared/shell_text.h"
#include "shared/text_table.h"

namespace terminal::application {
namespace {

using agents::domain::Agent;
using agents::domain::Provider;

bool FileExists(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

bool IsExecutable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

void AddPair(std::vector<std::string>& out, const char* flag, const std::string& value) {
    out.emplace_back(flag);
    out.push_back(value);
}

// An empty value drops the flag too; a flag left alone would take the next argument as its value.
void AddPairIfSet(std::vector<std::string>& out, const char* flag, const std::string& value) {
    if (!value.empty()) AddPair(out, flag, value);
}

// `more` must not be `out` itself, since insert may not read from the vector it grows.
void Append(std::vector<std::string>& out, const std::vector<std::string>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// The model an OpenCode-family agent runs: its own, or the first of the
// catalog; "<provider id>/" in front of a model without a slash.
ToolRefusal CompleteOpenCodeModel(const Agent& agent, const ToolResources& resources, std::string& model) {
    model = agent.model;
    // Provider::opencode may go on without a model: the text stays empty and AgentToolCommand then
    // leaves out --model.
    if (model.empty() && agent.provider != Provider::opencode) {
        std::vector<std::string> listed;
        // Calling an unset std::function throws, so a missing catalog service counts as an empty
        // list and ends in NoModel.
        if (resources.catalogModels) listed = resources.catalogModels(agent.provider);
        if (listed.empty() || listed.front().empty()) return ToolRefusal::NoModel;
        model = listed.front();
    }
    // Applies to catalog entries as well as the agent's own model. With a provider id of p, "m1"
    // becomes "p/m1", while "q/m1" stays as it is.
    if (!model.empty() && model.find('/') == std::string::npos)
        model = agents::domain::ProviderId(agent.provider) + "/" + model;
    return ToolRefusal::None;
}

}  // namespace

const char* MissingToolLine() { return shared::TextInStartedLanguage(kMissingToolText); }

std::string PlainTail() {
    // "$1" is the program, because LoginShellCommand fills "$0" with kScriptName. The two "$1"
    // words fill the two %s of the message, which goes to stderr, and 127 is the shell's usual
    // status for a command not found.
    return "command -v \"$1\" >/dev/null 2>&1 || { " +
           shared::ShellPrintfInLanguage(kMissingToolText, "\\r\\n", "\"$1\" \"$1\"") +
           " >&2; exit 127; }; exec \"$@\"";
}

std::string TerminalResource(const std::string& name, const std::string& resourcesDir,
                             const std::string& executableDir) {
    // An empty folder would turn into the absolute path "/terminal/<name>", so it is skipped.
    if (!resourcesDir.empty()) {
        std::string inResources = resourcesDir + "/terminal/" + name;
        if (FileExists(inResources)) return inResources;
    }
    // Not tested here; AgentToolCommand checks the resource paths it gets with FileExists before
    // using them.
    return executableDir + "/terminal/" + name;
}

std::string LoginShellProgram() {
    if (IsExecutable(kLoginShell)) return kLoginShell;
    // getpwuid returns null for a user without an entry, and its result lives in static storage
    // that a later call may overwrite; returning a std::string copies the path out in time.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_shell && IsExecutable(entry->pw_shell))
        return entry->pw_shell;
    return "/bin/sh";
}

std::string CodexDeveloperInstructions(const std::string& systemPrompt) {
    std::string out = "developer_instructions=\"";
    for (char c : systemPrompt) {
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative, pass the
        // test below 0x20 and be escaped by mistake.
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': out += "\\n"; break;
            // A CR LF pair therefore ends up as a single \n escape.
            case '\r': break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// "A" and "B" give "A", an empty line, "B". With one of them empty the other stands alone without
// a separator, and with both empty the result is empty, which lets AddPairIfSet drop the flag.
std::string SystemPromptThenPrompt(const std::string& systemPrompt, const std::string& prompt) {
    std::string text = systemPrompt;
    if (!prompt.empty()) {
        if (!text.empty()) text += "\n\n";
        text += prompt;
    }
    return text;
}

std::vector<std::string> MuseArguments(const Agent& agent, const std::string& prompt) {
    std::vector<std::string> out;
    AddPairIfSet(out, "--model", agent.model);
    AddPairIfSet(out, "--", SystemPromptThenPrompt(agent.system_prompt, prompt));
    return out;
}

std::vector<std::string> PiArguments(const Agent& agent, const std::string& prompt, const std::string& extensionPath) {
    std::vector<std::string> out;
    AddPairIfSet(out, "--extension", extensionPath);
    if (!agent.model.empty()) {
        // Only the first slash splits: "p/m/x" gives provider "p" and model "m/x".
        std::size_t slash = agent.model.find('/');
        if (slash == std::string::npos) {
            AddPair(out, "--model", agent.model);
        } else {
            AddPair(out, "--provider", agent.model.substr(0, slash));
            AddPair(out, "--model", agent.model.substr(slash + 1));
        }
    }
    AddPairIfSet(out, "--append-system-prompt", agent.system_prompt);
    AddPairIfSet(out, "--name", agent.name);
    AddPairIfSet(out, "--", prompt);
    return out;
}

// An empty result means that a new session starts. AgentToolCommand relies on this to decide
// whether copilot gets a name, so both must keep using the same test.
std::vector<std::string> ResumeArguments(const Agent& agent) {
    std::string id = shared::core::TrimmedAscii(agent.session_id);
    // The id comes from the saved agent and ends up on a command line, so it is trimmed and must
    // have the form its provider uses.
    if (id.empty() || !agents::domain::ValidSessionId(agent.provider, id)) return {};
    // Agents with an SSH host and those of the two local providers start anew even with a valid
    // id.
    if (!agent.ssh_host.empty() || agent.provider == Provider::local || agent.provider == Provider::ollama) return {};
    switch (agent.provider) {
        case Provider::openai:
        // codex and muse take resume as a subcommand, the others as an option.
        case Provider::meta: return {"resume", id};
        case Provider::anthropic:
        case Provider::copilot: return {"--resume", id};
        default: return {"--session", id};
    }
}

std::vector<std::string> PromptArguments(Provider provider, const std::string& prompt) {
    if (prompt.empty()) return {};
    // Muse, Pi, Copilot and OpenCode get the prompt from their tool
    // arguments, together with the system prompt.
    if (provider == Provider::meta || provider == Provider::pi || provider == Provider::copilot ||
        UsesOpenCode(provider))
        return {};
    // The "--" ends the options, so a prompt that begins with a dash is not read as one.
    return {"--", prompt};
}

// A provider added to the enum counts as OpenCode until it is listed here. The default branch of
// AgentToolCommand makes the same choice, so both switches must change together.
bool UsesOpenCode(Provider provider) {
    switch (provider) {
        case Provider::openai:
        case Provider::anthropic:
        case Provider::copilot:
        case Provider::ollama:
        case Provider::meta:
        case Provider::pi: return false;
        default: return true;
    }
}

std::string LocalModelAlias(const std::string& expectedDigest) {
    // Cuts seven characters by position: "sha256:ab12" gives "brisquel/gemma4-ab12". A digest of
    // seven characters or fewer leaves just "brisquel/gemma4-".
    return "brisquel/gemma4-" + (expectedDigest.size() > 7 ? expectedDigest.substr(7) : std::string());
}

ToolCommand AgentToolCommand(const Agent& agent, const std::string& prompt, const ToolResources& resources) {
    ToolCommand result;
    AgentCommand& command = result.command;
    // Both references point into `result`, so filling `args` fills the value that is returned.
    std::vector<std::string>& args = command.arguments;
    switch (agent.provider) {
        case Provider::openai:
            command.program = "codex";
            // The brackets and inner quotes belong to the value, which is a TOML array.
            AddPair(args, "--config", "tui.terminal_title=[\"status\"]");
            AddPairIfSet(args, "--model", agent.model);
            if (!agent.system_prompt.empty()) AddPair(args, "--config", CodexDeveloperInstructions(agent.system_prompt));
            break;
        case Provider::anthropic:
            command.program = "claude";
            // The hooks call the subagent host back: without it in front of
            // claude they could only fail on every turn.
            if (!resources.subagentHost.empty() && FileExists(resources.claudeHooks))
                AddPair(args, "--settings", resources.claudeHooks);
            AddPairIfSet(args, "--model", agent.model);
            AddPairIfSet(args, "--append-system-prompt", agent.system_prompt);
            AddPair(args, "--name", agent.name);
            break;
        case Provider::copilot:
            command.program = "copilot";
            AddPairIfSet(args, "--model", agent.model);
            // copilot refuses a name for a resumed session, and keeps only the
            // last of several --interactive values: the system prompt has no
            // option of its own, so it leads the one first message.
            if (ResumeArguments(agent).empty()) AddPair(args, "--name", agent.name);
            AddPairIfSet(args, "--interactive", SystemPromptThenPrompt(agent.system_prompt, prompt));
            break;
        case Provider::ollama: {
            std::string runModel;
            std::string body;
            // The callback also fills runModel, so it must run before the argument list is built.
            if (resources.localModelRequest) body = resources.localModelRequest(agent, runModel);
            if (body.empty() || !FileExists(resources.ollamaScript)) {
                // On a refusal the program is still empty, so a caller must look at `refusal`
                // before it uses the command.
                result.refusal = ToolRefusal::LocalModelUnavailable;
                return result;
            }
            command.program = "/bin/sh";
            // The script gets its arguments by position. A missing alias is passed as an empty
            // string, so that the body and the think flag keep their places.
            args = {resources.ollamaScript, runModel,
                    resources.localModelAlias ? resources.localModelAlias(agent) : std::string(), body,
                    agent.local_inference.think ? "true" : "false"};
            break;
        }
        case Provider::meta:
            command.program = "muse";
            args = MuseArguments(agent, prompt);
            break;
        case Provider::pi:
            command.program = "pi";
            // A missing extension file becomes an empty path, which PiArguments drops together
            // with its flag.
            args = PiArguments(agent, prompt, FileExists(resources.piExtension) ? resources.piExtension : std::string());
            break;
        default: {
            std::string model;
            result.refusal = CompleteOpenCodeModel(agent, resources, model);
            if (result.refusal != ToolRefusal::None) return result;
            command.program = "opencode";
            AddPairIfSet(args, "--model", model);
            // opencode takes one --prompt (two are joined with a comma) and
            // drops words after "--"; it has no system prompt option.
            AddPairIfSet(args, "--prompt", SystemPromptThenPrompt(agent.system_prompt, prompt));
            break;
        }
    }
    return result;
}

ToolCommand AgentLaunchCommand(const Agent& agent, const std::string& prompt, const ToolResources& resources) {
    ToolCommand result = AgentToolCommand(agent, prompt, resources);
    // A refused command is returned as it is, without resume or prompt arguments.
    if (result.refusal != ToolRefusal::None) return result;
    // The resume words come before the prompt: a saved codex session gives codex, its options,
    // resume, the id, "--" and the prompt.
    Append(result.command.arguments, ResumeArguments(agent));
    Append(result.command.arguments, PromptArguments(agent.provider, prompt));
    return result;
}

AgentCommand LoginShellCommand(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& launchScript, const std::string& exportText,
                               bool capturedEnvironment, const std::string& shell) {
    AgentCommand command;
    command.program = shell;
    // As a login and interactive shell, zsh reads ~/.zprofile and ~/.zshrc, the two files that the
    // missing-tool line names.
    command.arguments.emplace_back(capturedEnvironment ? "-fc" : "-lic");
    // Nothing is put between the two texts, so a non-empty export text must end with its own
    // separator.
    command.arguments.push_back(exportText + (launchScript.empty() ? PlainTail() : kShTail));
    // The first word after the -c text becomes "$0". Without this one the program would land there
    // and be missing from "$@".
    command.arguments.emplace_back(kScriptName);
    // The script comes before the program: kShTail then runs /bin/sh with the script, which
    // receives the program and its arguments.
    if (!launchScript.empty()) command.arguments.push_back(launchScript);
    command.arguments.push_back(program);
    Append(command.arguments, arguments);
    return command;
}

std::string NewSessionSocketPath(const std::string& folder) { return folder + "/" + shared::core::RandomHexId(); }

std::string SubagentStateFile(const std::string& socketPath) { return socketPath + ".agents"; }

std::string SubagentHostPath(const std::string& executableDir) {
    std::string path = executableDir + "/" + kSubagentHostName;
    // An empty path switches observation off: ObservedCommand then runs the tool directly, and
    // AgentToolCommand leaves out the Claude hooks.
    return FileExists(path) ? path : std::string();
}

// Expects the bare names that AgentToolCommand sets. pi and the /bin/sh of a local model are not
// observed, and opencode is only when its launch script exists.
bool IsObservedTool(const std::string& program, bool openCodeScriptFound) {
    if (program == "codex" || program == "claude" || program == "muse" || program == "copilot") return true;
    return program == "opencode" && openCodeScriptFound;
}

AgentCommand ObservedCommand(const AgentCommand& tool, const std::string& openCodeScript,
                             const std::string& subagentHost, const std::string& socketPath,
                             const std::string& exportText, bool capturedEnvironment, const std::string& shell) {
    const bool isOpenCode = tool.program == "opencode";
    // Other tools ignore a script path the caller passes, so they run through PlainTail and its
    // check for a missing tool.
    const std::string script = isOpenCode ? openCodeScript : std::string();
    if (subagentHost.empty() || !IsObservedTool(tool.program, !script.empty()))
        return LoginShellCommand(tool.program, tool.arguments, script, exportText, capturedEnvironment, shell);
    // The order is fixed: tool name, state file, for opencode the launch script, then the tool's
    // own arguments.
    std::vector<std::string> arguments{tool.program, SubagentStateFile(socketPath)};
    if (isOpenCode) arguments.push_back(script);
    Append(arguments, tool.arguments);
    // The launch script is already among the host's arguments, so the shell gets none and starts
    // the host itself.
    return LoginShellCommand(subagentHost, arguments, "", exportText, capturedEnvironment, shell);
}

AgentCommand SessionStartCommand(const std::string& sessionHost, const std::string& socketPath,
                                 const AgentCommand& wrapper) {
    // The wrapper's program and arguments follow the socket path unchanged, as separate words.
    AgentCommand command{sessionHost, {"start", socketPath, wrapper.program}};
    Append(command.arguments, wrapper.arguments);
    return command;
}

AgentCommand SessionAttachCommand(const std::string& sessionHost, const std::string& socketPath) {
    return {sessionHost, {"attach", socketPath}};
}

}  // namespace terminal::application
