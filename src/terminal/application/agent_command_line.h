#pragma once

// Builders of the process command that a terminal pane runs for an agent: the
// agent tool with its arguments per provider, the login-shell wrapper, the
// subagent host in front of observed tools, and the session host's start and
// attach command lines. All texts are UTF-8 byte strings. Nothing here starts
// a process; the only side effects are drawing random digits and testing
// whether files exist.

#include <functional>
#include <string>
#include <vector>

#include "agents/domain/agent.h"

namespace terminal::application {

// One process to start: `program` is also what the process sees as argv[0].
struct AgentCommand {
    std::string program;
    std::vector<std::string> arguments;

    bool operator==(const AgentCommand&) const = default;
};

inline constexpr const char* kLoginShell = "/bin/zsh";
// What an agent's terminal says when its tool is not on the login shell's
// PATH ("%s" twice: the command), without the line end.
inline constexpr const char* kMissingToolText =
    "Brisquel: command not found: %s. Agent tools are found on your login shell's PATH: add the folder that holds "
    "%s to PATH in ~/.zprofile or ~/.zshrc, then start the agent again.";
// kMissingToolText in the interface language the program was started with
// (shared::kLanguageVariable). Allocates nothing.
const char* MissingToolLine();
// The login shell's command after the exports: the program must be found
// before the shell replaces itself with it, and a tool missing from the
// login shell's PATH gets the missing-tool line in the interface language
// of the shell's environment (the same line the subagent host prints for the
// tools it starts).
std::string PlainTail();
inline constexpr const char* kShTail = "exec /bin/sh \"$@\"";
inline constexpr const char* kScriptName = "agent-runner";
inline constexpr const char* kSessionHostName = "brisquel_session_host";
inline constexpr const char* kSubagentHostName = "brisquel_subagent_host";

// Resource files the launch passes to the tools.
inline constexpr const char* kClaudeHooksFile = "claude-hooks.json";
inline constexpr const char* kPiExtensionFile = "pi-notifications.mjs";
inline constexpr const char* kOllamaLaunchScript = "ollama-launch.sh";
inline constexpr const char* kOpenCodeLaunchScript = "opencode-launch.sh";

// <resourcesDir>/terminal/<name> when that file exists, else
// <executableDir>/terminal/<name> whether or not it exists.
std::string TerminalResource(const std::string& name, const std::string& resourcesDir,
                             const std::string& executableDir);

// The shell that wraps every agent: /bin/zsh, or the user's login shell from
// the password database when /bin/zsh is missing (then /bin/sh as a last
// resort).
std::string LoginShellProgram();

// "developer_instructions=" followed by the system prompt as a double-quoted
// TOML string: line feed as \n, carriage returns dropped, backslash and
// double quote escaped, every other control character escaped too.
std::string CodexDeveloperInstructions(const std::string& systemPrompt);

// The system prompt, a blank line and the prompt, for tools whose first
// message must carry both (either may be empty).
std::string SystemPromptThenPrompt(const std::string& systemPrompt, const std::string& prompt);

std::vector<std::string> MuseArguments(const agents::domain::Agent& agent, const std::string& prompt);
std::vector<std::string> PiArguments(const agents::domain::Agent& agent, const std::string& prompt,
                                     const std::string& extensionPath);

// The pair that resumes the agent's saved session, or nothing.
std::vector<std::string> ResumeArguments(const agents::domain::Agent& agent);

// The pair that hands the first prompt to the tool; nothing for an empty
// prompt and for the tools whose own arguments already carry it (Muse, Pi,
// Copilot and the OpenCode family).
std::vector<std::string> PromptArguments(agents::domain::Provider provider, const std::string& prompt);

// The tool of the OpenCode family (every provider but openai, anthropic,
// copilot, ollama, meta and pi).
bool UsesOpenCode(agents::domain::Provider provider);

// "brisquel/gemma4-" + the digest without its "sha256:" prefix.
std::string LocalModelAlias(const std::string& expectedDigest);

// What the tool command needs from outside: resource files (empty path when
// absent) and the model services.
struct ToolResources {
    // The subagent host that will stand in front of the tool; empty when it
    // is absent. The Claude hook settings are passed only with it.
    std::string subagentHost;
    std::string claudeHooks;
    std::string piExtension;
    std::string ollamaScript;
    // Request body of a local-model run for the agent; fills the run-model
    // name. Empty body: no model can run.
    std::function<std::string(const agents::domain::Agent&, std::string& runModel)> localModelRequest;
    // Base-model alias of the pinned model that matches the agent's model.
    std::function<std::string(const agents::domain::Agent&)> localModelAlias;
    // Model ids the provider offers in the project folder, best first.
    std::function<std::vector<std::string>(agents::domain::Provider)> catalogModels;
};

enum class ToolRefusal {
    None,
    LocalModelUnavailable,  // no request body or no launch script
    NoModel,                // OpenCode family: no model and an empty catalog
};

struct ToolCommand {
    AgentCommand command;
    ToolRefusal refusal = ToolRefusal::None;
};

// The agent tool and its own arguments, without resume and prompt arguments.
ToolCommand AgentToolCommand(const agents::domain::Agent& agent, const std::string& prompt,
                             const ToolResources& resources);

// AgentToolCommand followed by ResumeArguments and PromptArguments.
ToolCommand AgentLaunchCommand(const agents::domain::Agent& agent, const std::string& prompt,
                               const ToolResources& resources);

// The login shell running `script`: the export text (quoted by its producer)
// then "exec" of its arguments, which reach the program only as "$@".
// `capturedEnvironment` skips the start-up files ("-fc" instead of "-lic").
AgentCommand LoginShellCommand(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& launchScript, const std::string& exportText,
                               bool capturedEnvironment, const std::string& shell = LoginShellProgram());

// `folder` (see ChooseSessionFolder), '/' and 32 lower-case hex digits.
std::string NewSessionSocketPath(const std::string& folder);
// The subagent state file of a session.
std::string SubagentStateFile(const std::string& socketPath);
// <executableDir>/brisquel_subagent_host when that file exists, else empty.
std::string SubagentHostPath(const std::string& executableDir);

// The tool names the subagent host observes.
bool IsObservedTool(const std::string& program, bool openCodeScriptFound);

// The wrapper for a tool command: the subagent host in front when
// `subagentHost` is non-empty and the tool is observed, else the tool itself
// (with the OpenCode launch script when one was found).
AgentCommand ObservedCommand(const AgentCommand& tool, const std::string& openCodeScript,
                             const std::string& subagentHost, const std::string& socketPath,
                             const std::string& exportText, bool capturedEnvironment,
                             const std::string& shell = LoginShellProgram());

AgentCommand SessionStartCommand(const std::string& sessionHost, const std::string& socketPath,
                                 const AgentCommand& wrapper);
AgentCommand SessionAttachCommand(const std::string& sessionHost, const std::string& socketPath);

}  // namespace terminal::application
