#!/usr/bin/env bash
# Installs the real agent command-line tools into a scratch folder and records
# what they print and write, as fixtures for the agent tests:
#
#   sudo bash scripts/capture-agent-tool-fixtures.sh [output folder]
#
# Only npm talks to the network (the registry, through npm itself, with every
# install script switched off). Every tool runs inside a fresh network
# namespace that has nothing but loopback, with its telemetry and update
# checks off and its home folders in the scratch folder, so a tool can reach
# nothing but 127.0.0.1 whatever it tries. Needs root for the namespace.
#
# What is captured: each tool's --help texts and version, the Codex app-server
# schema's subagent activity kinds and its offline model/list answer, and for
# each of our command lines whether the tool's argument parser accepts it
# (first lines of its output, exit status), and one claude turn with a
# subagent against a loopback stand-in of its model API (hook events and
# transcripts, long texts cut); the same for copilot (its session log) and
# for the Codex app-server of both pinned codex versions, driven as the Codex
# terminal drives it under the bridge (every message both ways, with the first
# and the second generation of codex's subagent tools, and whether the
# developer instructions given to the server reach the model on new and
# resumed threads); and what opencode's run sends the model for a message
# given as one argument and on standard input, and what it prints and keeps
# while the model service is down. The tests read only the files written
# here; they never need the tools.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/tests/agents/fixtures/tools}"
scratch="$(mktemp -d /tmp/agent-tools.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

CLAUDE_VERSION=2.1.346
CODEX_VERSION=0.172.0
# The newer codex, for what changed since: its help and the app-server runs.
CODEX_NEW_VERSION=0.177.3
COPILOT_VERSION=1.0.102
OPENCODE_VERSION=1.19.5

[ "$(id -u)" = 0 ] || { echo "run as root (a network namespace is needed)" >&2; exit 1; }

# AGENT_TOOLS_PREFIX may name an earlier install of the same versions.
prefix="${AGENT_TOOLS_PREFIX:-$scratch/npm}"
if [ ! -d "$prefix/node_modules" ]; then
  npm install --prefix "$prefix" --ignore-scripts --no-audit --no-fund --loglevel=error \
    "@anthropic-ai/claude-code@$CLAUDE_VERSION" "@openai/codex@$CODEX_VERSION" \
    "@github/copilot@$COPILOT_VERSION" "opencode-ai@$OPENCODE_VERSION" >/dev/null
fi

prefix_new="${AGENT_TOOLS_NEW_PREFIX:-$scratch/npm-new}"
if [ ! -d "$prefix_new/node_modules" ]; then
  npm install --prefix "$prefix_new" --ignore-scripts --no-audit --no-fund --loglevel=error \
    "@openai/codex@$CODEX_NEW_VERSION" >/dev/null
fi

# The platform packages hold the programs themselves; the wrappers' install
# scripts (which only pick one of them) are never run.
nm="$prefix/node_modules"
mkdir -p "$scratch/bin" "$scratch/bin-new"
ln -s "$nm/@anthropic-ai/claude-code-linux-x64/claude" "$scratch/bin/claude"
ln -s "$(ls "$nm"/@openai/codex-linux-x64/vendor/*/bin/codex)" "$scratch/bin/codex"
ln -s "$(ls "$prefix_new"/node_modules/@openai/codex-linux-x64/vendor/*/bin/codex)" "$scratch/bin-new/codex"
ln -s "$nm/@github/copilot-linux-x64/copilot" "$scratch/bin/copilot"
ln -s "$nm/opencode-linux-x64/bin/opencode" "$scratch/bin/opencode"

mkdir -p "$scratch/home/.codex" "$scratch/home/.copilot" "$scratch/home/.config" \
  "$scratch/home/.local/share" "$scratch/home/.local/state" "$scratch/home/.cache" "$scratch/work" "$out"

# Runs "$@" with the scratch tools first on PATH, offline, for at most 20 s.
# Output: stdout and stderr together.
# PATH_FIRST names a folder searched before the scratch tools (the newer codex).
offline() {
  unshare --net env -i \
    PATH="${PATH_FIRST:+$PATH_FIRST:}$scratch/bin:/usr/sbin:/usr/bin:/sbin:/bin" HOME="$scratch/home" TERM=dumb LANG=C.UTF-8 \
    XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
    XDG_CACHE_HOME="$scratch/home/.cache" XDG_STATE_HOME="$scratch/home/.local/state" \
    CODEX_HOME="$scratch/home/.codex" COPILOT_HOME="$scratch/home/.copilot" \
    DISABLE_TELEMETRY=1 DISABLE_AUTOUPDATER=1 DISABLE_ERROR_REPORTING=1 \
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 OPENCODE_DISABLE_AUTOUPDATE=1 \
    OPENCODE_DISABLE_SHARE=1 NO_UPDATE_NOTIFIER=1 DO_NOT_TRACK=1 CI=1 \
    bash -c 'ip link set lo up; cd "$0"; timeout -k 2 20 "$@"' "$scratch/work" "$@" 2>&1 || true
}

# Like offline, with the exit status on a last line of its own.
offline_status() {
  unshare --net env -i \
    PATH="$scratch/bin:/usr/sbin:/usr/bin:/sbin:/bin" HOME="$scratch/home" TERM=dumb LANG=C.UTF-8 \
    CODEX_HOME="$scratch/home/.codex" COPILOT_HOME="$scratch/home/.copilot" \
    XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
    DISABLE_TELEMETRY=1 DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 \
    OPENCODE_DISABLE_AUTOUPDATE=1 NO_UPDATE_NOTIFIER=1 DO_NOT_TRACK=1 \
    bash -c 'ip link set lo up; cd "$0"; timeout -k 2 8 "$@" </dev/null; echo "exit status: $?"' \
    "$scratch/work" "$@" 2>&1 | tail -n 12 || true
}

{
  echo "claude $(offline claude --version | grep -Eo '[0-9]+\.[0-9]+\.[0-9]+' | head -1)"
  echo "codex $(offline codex --version | grep -Eo '[0-9]+\.[0-9]+\.[0-9]+' | head -1)"
  echo "codex $(PATH_FIRST="$scratch/bin-new" offline codex --version | grep -Eo '[0-9]+\.[0-9]+\.[0-9]+' | head -1)"
  echo "copilot $(offline copilot --version | grep -Eo '[0-9]+\.[0-9]+\.[0-9]+' | head -1)"
  echo "opencode $(offline opencode --version | grep -Eo '[0-9]+\.[0-9]+\.[0-9]+' | head -1)"
} > "$out/versions.txt"

# copilot unpacks itself into the scratch cache on its first run; the events
# it writes are described by the schema it ships there.
python3 "$here/scripts/agent-tool-fixtures/copilot_session_events.py" \
  "$(ls "$scratch"/home/.cache/copilot/pkg/linux-x64/*/schemas/session-events.schema.json | head -1)" \
  "$out/copilot-session-events.json"

offline claude --help > "$out/claude-help.txt"
offline codex --help > "$out/codex-help.txt"
offline codex resume --help > "$out/codex-resume-help.txt"
offline codex app-server --help > "$out/codex-app-server-help.txt"
# The newer codex marks --config as deprecated (it still works).
PATH_FIRST="$scratch/bin-new" offline codex --help > "$out/codex-new-help.txt"
offline copilot --help > "$out/copilot-help.txt"
offline opencode --help > "$out/opencode-help.txt"

# The app-server's protocol as the tool itself describes it; only the parts
# the observation reads are kept.
offline codex app-server generate-json-schema --out "$scratch/schema" >/dev/null
python3 - "$scratch/schema" "$out" <<'EOF'
import json, os, sys
schema_dir, out = sys.argv[1], sys.argv[2]
found = {}
def walk(node, path):
    if isinstance(node, dict):
        for key, value in node.items():
            if key in ("SubAgentActivityKind", "SubagentActivityKind", "TurnStatus", "Model", "ModelListResponse"):
                found.setdefault(key, value)
            walk(value, path + [key])
    elif isinstance(node, list):
        for value in node:
            walk(value, path)
for root, _, files in os.walk(schema_dir):
    for name in files:
        if name.endswith(".json"):
            with open(os.path.join(root, name)) as f:
                try:
                    walk(json.load(f), [name])
                except ValueError:
                    pass
with open(os.path.join(out, "codex-app-server-schema.json"), "w") as f:
    json.dump(found, f, indent=1, sort_keys=True)
    f.write("\n")
EOF

# model/list offline, as the model catalog asks for it.
printf '%s\n' \
  '{"id":"brisquel-init","method":"initialize","params":{"clientInfo":{"name":"brisquel","version":"1"}}}' \
  '{"method":"initialized","params":{}}' \
  '{"id":"brisquel-models","method":"model/list","params":{}}' > "$scratch/model-list.in"
offline bash -c '(cat "$0"; sleep 6) | codex app-server --stdio' "$scratch/model-list.in" \
  | grep '^{' > "$out/codex-model-list.jsonl" || true

# Our command lines, each run once against the real parser (no tty, offline):
# a refusal shows as an error line and a non-zero status before any work.
{
  echo "== copilot --model gpt-5 --resume 1b1b1b1b-2c2c-4d4d-8e8e-3f3f3f3f3f3f --interactive 'sys\n\nhello'"
  offline_status copilot --model gpt-5 --resume 1b1b1b1b-2c2c-4d4d-8e8e-3f3f3f3f3f3f --interactive $'sys\n\nhello'
  echo "== copilot --model gpt-5 --name agent --resume 1b1b1b1b-2c2c-4d4d-8e8e-3f3f3f3f3f3f (refused)"
  offline_status copilot --model gpt-5 --name agent --resume 1b1b1b1b-2c2c-4d4d-8e8e-3f3f3f3f3f3f
  echo "== copilot --session-id 2c2c2c2c-3d3d-4e4e-8f8f-4a4a4a4a4a4a --model gpt-5 --name agent --interactive 'sys\n\nhello'"
  offline_status copilot --session-id 2c2c2c2c-3d3d-4e4e-8f8f-4a4a4a4a4a4a --model gpt-5 --name agent --interactive $'sys\n\nhello'
  echo "== opencode --model opencode/m --prompt 'sys\n\nhello' --session ses_1"
  offline_status opencode --model opencode/m --prompt $'sys\n\nhello' --session ses_1
  echo "== claude --model m --append-system-prompt sys --name agent --resume 1b1b1b1b-2c2c-4d4d-8e8e-3f3f3f3f3f3f -- hello"
  offline_status claude --model m --append-system-prompt sys --name agent --resume 1b1b1b1b-2c2c-4d4d-8e8e-3f3f3f3f3f3f -- hello
  echo "== codex --config 'tui.terminal_title=[\"status\"]' --model m --config 'developer_instructions=\"sys\"' resume 1b1b1b1b-2c2c-4d4d-8e8e-3f3f3f3f3f3f -- hello"
  offline_status codex --config 'tui.terminal_title=["status"]' --model m --config 'developer_instructions="sys"' resume 1b1b1b1b-2c2c-4d4d-8e8e-3f3f3f3f3f3f -- hello
} > "$out/command-lines.txt"

# One real claude turn with a subagent, against the loopback model API
# stand-in: every hook event as claude sends it (recorded by a hook command
# that only copies its input) and both transcripts.
cp "$here/resources/terminal/claude-hooks.json" "$scratch/claude-hooks.json"
cat > "$scratch/record-hook.sh" <<'HOOK'
#!/bin/sh
cat >> "$HOOK_LOG"
printf '\n' >> "$HOOK_LOG"
HOOK
chmod +x "$scratch/record-hook.sh"
mkdir -p "$scratch/claude-work"
echo "fixture notes" > "$scratch/claude-work/notes.txt"
unshare --net env -i \
  PATH="$scratch/bin:/usr/sbin:/usr/bin:/sbin:/bin" HOME="$scratch/home" TERM=dumb LANG=C.UTF-8 \
  ANTHROPIC_BASE_URL=http://127.0.0.1:8765 ANTHROPIC_API_KEY=sk-ant-fixture-not-a-key \
  DISABLE_TELEMETRY=1 DISABLE_AUTOUPDATER=1 DISABLE_ERROR_REPORTING=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 \
  BRISQUEL_SUBAGENT_HELPER="$scratch/record-hook.sh" BRISQUEL_SUBAGENT_STATE="$scratch/unused" \
  HOOK_LOG="$scratch/hooks.jsonl" STAND_IN="$here/scripts/agent-tool-fixtures/model_api_stand_in.py" \
  WORK="$scratch/claude-work" \
  bash -c 'ip link set lo up
    python3 "$STAND_IN" 8765 /dev/null "$WORK/notes.txt" & server=$!
    sleep 1; cd "$WORK"
    timeout 90 claude -p "Please delegate: start one subagent to read notes.txt." \
      --settings "$0" --model claude-sonnet-4-5 --allowedTools "Read,Agent,Task" --name fixture-agent </dev/null >/dev/null 2>&1
    kill $server' "$scratch/claude-hooks.json" || true

# Long texts (the tool's own system prompt, file bodies) are cut to keep the
# fixtures small; every record keeps its type and members.
reduce() { python3 "$here/scripts/agent-tool-fixtures/reduce_jsonl.py" "$1" "$2" "$scratch" || true; }
reduce "$scratch/hooks.jsonl" "$out/claude-hooks.jsonl"
main_transcript="$(ls "$scratch"/home/.claude/projects/*/*.jsonl 2>/dev/null | head -1)"
sub_transcript="$(ls "$scratch"/home/.claude/projects/*/*/subagents/agent-*.jsonl 2>/dev/null | head -1)"
[ -n "$main_transcript" ] && reduce "$main_transcript" "$out/claude-transcript.jsonl"
[ -n "$sub_transcript" ] && reduce "$sub_transcript" "$out/claude-subagent-transcript.jsonl"

# One copilot turn with a subagent, against the same stand-in as an
# Anthropic-type provider of its own (no GitHub sign-in): its session log.
copilot_session=2c2c2c2c-3d3d-4e4e-8f8f-4a4a4a4a4a4a
mkdir -p "$scratch/copilot-work"
echo "fixture notes" > "$scratch/copilot-work/notes.txt"
unshare --net env -i \
  PATH="$scratch/bin:/usr/sbin:/usr/bin:/sbin:/bin" HOME="$scratch/home" TERM=dumb LANG=C.UTF-8 \
  XDG_CACHE_HOME="$scratch/home/.cache" COPILOT_HOME="$scratch/home/.copilot" NO_UPDATE_NOTIFIER=1 DO_NOT_TRACK=1 \
  COPILOT_PROVIDER_TYPE=anthropic COPILOT_PROVIDER_BASE_URL=http://127.0.0.1:8765 \
  COPILOT_PROVIDER_API_KEY=sk-fixture-not-a-key COPILOT_MODEL=claude-sonnet-4.5 \
  STAND_IN="$here/scripts/agent-tool-fixtures/model_api_stand_in.py" WORK="$scratch/copilot-work" \
  bash -c 'ip link set lo up
    python3 "$STAND_IN" 8765 /dev/null "$WORK/notes.txt" & server=$!
    sleep 1; cd "$WORK"
    timeout 90 copilot -p "Please delegate: start one subagent to read notes.txt." --allow-all-tools \
      --session-id "$0" </dev/null >/dev/null 2>&1
    kill $server' "$copilot_session" || true
reduce "$scratch/home/.copilot/session-state/$copilot_session/events.jsonl" "$out/copilot-subagent-events.jsonl"

# The Codex app-server of each pinned version against a loopback stand-in of
# the Responses API, driven as the Codex terminal drives it under the bridge
# (developerInstructions null), with the developer instructions given to the
# server as the bridge gives them; once with the first generation of the
# subagent tools (the default) and once with the second.
mkdir -p "$scratch/codex-work"
echo "fixture notes" > "$scratch/codex-work/notes.txt"
cat > "$scratch/home/.codex/config.toml" <<'TOML'
model = "gpt-5.1"
model_provider = "standin"

[model_providers.standin]
name = "stand-in"
base_url = "http://127.0.0.1:8766/v1"
wire_api = "responses"
env_key = "STANDIN_API_KEY"
TOML
codex_session() {  # bin folder, session output, request log, server arguments...
  local bin="$1" session="$2" requests="$3"
  shift 3
  unshare --net env -i \
    PATH="$bin:/usr/sbin:/usr/bin:/sbin:/bin" HOME="$scratch/home" TERM=dumb LANG=C.UTF-8 \
    CODEX_HOME="$scratch/home/.codex" STANDIN_API_KEY=sk-fixture-not-a-key NO_UPDATE_NOTIFIER=1 \
    FIXTURES="$here/scripts/agent-tool-fixtures" WORK="$scratch/codex-work" SESSION="$session" REQUESTS="$requests" \
    bash -c 'ip link set lo up
      python3 "$FIXTURES/responses_api_stand_in.py" 8766 "$REQUESTS" & server=$!
      sleep 1
      timeout 120 python3 "$FIXTURES/codex_app_server_session.py" "$SESSION" "$WORK" \
        "Please delegate: start one subagent to read notes.txt." "$@"
      kill $server' codex-session "$@" || true
}
developer='developer_instructions="FIXTURE-DEVELOPER: keep answers short."'
: > "$out/codex-developer-instructions.txt"
for version in "$CODEX_VERSION" "$CODEX_NEW_VERSION"; do
  bin="$scratch/bin"
  [ "$version" = "$CODEX_NEW_VERSION" ] && bin="$scratch/bin-new"
  for tools in first second; do
    flags=()
    [ "$tools" = second ] && flags=(--enable multi_agent_v2)
    : > "$scratch/requests.jsonl"
    codex_session "$bin" "$scratch/codex-$version-$tools.jsonl" "$scratch/requests.jsonl" "${flags[@]}" -c "$developer"
    echo "codex $version, $tools subagent tools: $(grep -c FIXTURE-DEVELOPER "$scratch/requests.jsonl") of" \
      "$(grep -c . "$scratch/requests.jsonl") model requests carry the developer instructions" \
      "(a new thread, its subagent and a resumed thread)" >> "$out/codex-developer-instructions.txt"
  done
done
reduce "$scratch/codex-$CODEX_NEW_VERSION-first.jsonl" "$out/codex-subagent-session.jsonl"
reduce "$scratch/codex-$CODEX_NEW_VERSION-second.jsonl" "$out/codex-subagent-v2-session.jsonl"

# opencode's run against the same stand-in, configured as its Anthropic
# provider: what the model is sent for a message given as one argument and
# given on standard input, and what a run on a saved session does while the
# model service is down (what it prints, its status, what the session keeps).
mkdir -p "$scratch/home/.config/opencode" "$scratch/opencode-work"
cat > "$scratch/home/.config/opencode/opencode.json" <<'JSON'
{"autoupdate": false, "share": "disabled",
 "provider": {"anthropic": {"options": {"baseURL": "http://127.0.0.1:8765/v1", "apiKey": "sk-ant-fixture-not-a-key"}}}}
JSON
unshare --net env -i \
  PATH="$scratch/bin:/usr/sbin:/usr/bin:/sbin:/bin" HOME="$scratch/home" TERM=dumb LANG=C.UTF-8 \
  XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CACHE_HOME="$scratch/home/.cache" XDG_STATE_HOME="$scratch/home/.local/state" \
  OPENCODE_DISABLE_AUTOUPDATE=1 OPENCODE_DISABLE_SHARE=1 NO_UPDATE_NOTIFIER=1 DO_NOT_TRACK=1 \
  STAND_IN="$here/scripts/agent-tool-fixtures/model_api_stand_in.py" WORK="$scratch/opencode-work" \
  REQUESTS="$scratch/opencode-requests.jsonl" OUT="$scratch/opencode-run.txt" \
  bash -c 'ip link set lo up; cd "$WORK"
    model=anthropic/claude-sonnet-4-5
    python3 "$STAND_IN" 8765 "$REQUESTS" /dev/null & server=$!
    sleep 1
    timeout 60 opencode run --model "$model" "FIXTURE-PLAIN one argument, \"quoted\"  words" </dev/null >/dev/null 2>&1
    printf "%s" "FIXTURE-PLAIN on standard input, \"quoted\"  words" | timeout 60 opencode run --model "$model" >/dev/null 2>&1
    kill $server; wait $server 2>/dev/null
    session=$(opencode session list --format json 2>/dev/null | python3 -c "import json,sys; print(json.load(sys.stdin)[0][\"id\"])")
    {
      echo "== run --session, the message on standard input, the model service down"
      printf "%s" "FIXTURE-PLAIN service down" | timeout 150 opencode run --session "$session" 2>&1
      echo "exit status: $?"
    } > "$OUT"
    opencode export "$session" > "$WORK/export.txt" 2>/dev/null' || true
python3 - "$scratch/opencode-requests.jsonl" "$scratch/opencode-work/export.txt" "$scratch/opencode-run.txt" \
  "$out/opencode-run.txt" <<'EOF'
import json, sys
requests, export, run, out = sys.argv[1:]
def texts(message):
    content = message.get("content")
    if isinstance(content, str):
        return [content]
    return [p.get("text", "") for p in content or [] if isinstance(p, dict) and p.get("type") == "text"]
lines = []
ways = iter(["run, the message as one argument", "run, the message on standard input"])
for line in open(requests):
    body = json.loads(line)["body"]
    if "title generator" in json.dumps(body.get("system", "")):
        continue
    lines.append("== " + next(ways))
    lines.append("sent: " + json.dumps(" ".join(texts(body["messages"][-1])), ensure_ascii=False))
lines += open(run).read().rstrip("\n").split("\n")
text = open(export).read()
session = json.loads(text[text.index("{"):text.rindex("}") + 1])
for message in session["messages"]:
    info = message["info"]
    said = " ".join(json.dumps(p["text"], ensure_ascii=False) for p in message["parts"] if p.get("type") == "text")
    error = info.get("error") or {}
    lines.append("kept: " + info["role"] + " " + (said or "(no text)") + (" error " + error.get("name", "") if error else ""))
open(out, "w").write("\n".join(lines) + "\n")
EOF

echo "fixtures written to $out"
