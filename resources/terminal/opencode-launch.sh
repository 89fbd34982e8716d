#!/bin/sh
# Starts OpenCode for an agent: the first argument is the tool ("opencode"),
# the rest are its arguments, passed on unchanged.
if [ "$#" -eq 0 ]; then
  echo "Brisquel: opencode-launch needs the tool to start" >&2
  exit 2
fi
if ! command -v "$1" >/dev/null 2>&1; then
  # The window's missing-tool line, in the interface language it passes on.
  if [ "$BRISQUEL_LANGUAGE" = es ]; then
    printf "Brisquel: no se encontró el comando: %s. Las herramientas de los agentes se buscan en el PATH de tu shell de inicio de sesión: añade la carpeta que contiene %s al PATH en ~/.zprofile o ~/.zshrc y vuelve a iniciar el agente.\r\n" "$1" "$1" >&2
  else
    printf "Brisquel: command not found: %s. Agent tools are found on your login shell's PATH: add the folder that holds %s to PATH in ~/.zprofile or ~/.zshrc, then start the agent again.\r\n" "$1" "$1" >&2
  fi
  exit 127
fi
tool=$1
shift
session=
prompt=
model=
previous=
for argument in "$@"; do
  case $previous in
    --session | -s) session=$argument ;;
    --prompt) prompt=$argument ;;
    --model | -m) model=$argument ;;
  esac
  previous=$argument
done
# Our own lines, in the interface language the window passes on: the
# English text, the Spanish text, then their printf arguments.
say() {
  if [ "$BRISQUEL_LANGUAGE" = es ]; then text=$2; else text=$1; fi
  shift 2
  # shellcheck disable=SC2059 # the text is ours, with its own %s
  printf "Brisquel: $text\r\n" "$@" >&2
}
# Says, once the run has gone on for a while, what is known of it: it has
# not ended, and opencode may be retrying its model service (it does so for
# about a minute, saying nothing).
say_while_waiting() {
  # shellcheck disable=SC2217 # the pause holds none of the session's terminal
  sleep 5 </dev/null >/dev/null 2>&1 &
  pause=$!
  trap 'kill "$pause" 2>/dev/null; exit 0' TERM
  wait "$pause" && say \
    "opencode's run has not ended yet: it may be retrying its model service; the session opens once the run ends." \
    "la ejecución de opencode aún no ha terminado: puede que esté reintentando su servicio de modelo; la sesión se abre cuando termine."
}
# The text as a JSON string, as opencode writes it when it exports a session:
# a backslash before a double quote and a backslash, \b \f \n \r \t, and
# \u00XX for the other control characters; every other byte as it stands.
json_string() {
  printf '%s\n' "$1" | LC_ALL=C awk '
    BEGIN {
      for (i = 1; i < 32; i++) escaped[sprintf("%c", i)] = sprintf("\\u%04x", i)
      escaped["\b"] = "\\b"; escaped["\f"] = "\\f"; escaped["\t"] = "\\t"; escaped["\r"] = "\\r"
      escaped["\\"] = "\\\\"; escaped["\""] = "\\\""
      out = "\""
    }
    {
      if (NR > 1) out = out "\\n"
      n = length($0)
      for (i = 1; i <= n; i++) { c = substr($0, i, 1); out = out ((c in escaped) ? escaped[c] : c) }
    }
    END { printf "%s\"", out }'
}
# Whether opencode itself keeps the text in the session (a message of the
# session whose text it is): 0 when it does, 1 when it does not, 2 when
# opencode could not say (it did not start, or has no such session).
session_holds() {
  exported=$("$tool" export "$session" 2>/dev/null) || return 2
  needle=$(json_string "$1")
  case $exported in
    *"\"text\": $needle"* | *"\"text\":$needle"*) return 0 ;;
  esac
  return 1
}
# opencode's interface ignores --prompt when it continues a session: the text
# goes to the session first, then the interface opens on it without --prompt,
# whatever became of that run (a failed run left its error in the session,
# where the interface shows it). Whether the session already holds the text
# is asked of opencode each time: only what it has kept counts, so a run that
# failed before the text was kept (opencode could not start, the run was
# stopped at once) leaves it to be sent by the next launch, and a text kept
# once is never sent again.
if [ -n "$session" ] && [ -n "$prompt" ]; then
  # opencode takes a while to export a session (seconds, more on a loaded
  # machine): the tab says what it waits for meanwhile.
  say "checking whether session %s already holds the agent's instructions…" \
    "comprobando si la sesión %s ya tiene las instrucciones del agente…" "$session"
  if session_holds "$prompt"; then
    say "session %s already holds the agent's instructions; opening it." \
      "la sesión %s ya tiene las instrucciones del agente; se abre." "$session"
  else
    say "sending the agent's instructions to session %s before opening it." \
      "enviando las instrucciones del agente a la sesión %s antes de abrirla." "$session"
    # What the run prints is shown and kept, to tell a session that does not
    # exist from a model that did not answer.
    log=$(mktemp "${TMPDIR:-/tmp}/brisquel-opencode-run.XXXXXX") || log=/dev/null
    ended=/dev/null
    if [ "$log" != /dev/null ]; then
      ended="$log.status"
      # Gone with the script, also when the tab's Stop ends it.
      trap 'rm -f "$log" "$ended"' EXIT
      trap 'exit 129' HUP
      trap 'exit 143' TERM
    fi
    say_while_waiting &
    waiting=$!
    # On standard input the text reaches the model as it stands; as an
    # argument, run would wrap text holding a space in quotes.
    {
      printf '%s' "$prompt" | "$tool" run --session "$session" ${model:+--model "$model"}
      echo "$?" > "$ended"
    } 2>&1 | tee "$log"
    kill "$waiting" 2>/dev/null
    wait "$waiting" 2>/dev/null
    status=$(cat "$ended" 2>/dev/null)
    [ -n "$status" ] || status=1
    if [ "$status" -eq 0 ]; then
      :
    elif grep -qi 'session not found' "$log"; then
      say "opencode has no session %s: the agent's instructions were not sent. Check the session ID in the agent's settings." \
        "opencode no tiene la sesión %s: no se enviaron las instrucciones del agente. Revisa el ID de sesión en los ajustes del agente." "$session"
    elif session_holds "$prompt"; then
      say "session %s holds the agent's instructions, but opencode run ended with %s; opening the session." \
        "la sesión %s tiene las instrucciones del agente, pero opencode run terminó con %s; se abre la sesión." "$session" "$status"
    else
      say "the agent's instructions did not reach session %s (opencode run ended with %s); the next launch sends them again." \
        "las instrucciones del agente no llegaron a la sesión %s (opencode run terminó con %s); el próximo inicio las vuelve a enviar." "$session" "$status"
    fi
    [ "$log" = /dev/null ] || rm -f "$log" "$ended"
    trap - EXIT HUP TERM
  fi
  skip=
  first=1
  for argument in "$@"; do
    if [ -n "$first" ]; then
      set --
      first=
    fi
    if [ -n "$skip" ]; then
      skip=
    elif [ "$argument" = --prompt ]; then
      skip=1
    else
      set -- "$@" "$argument"
    fi
  done
fi
exec "$tool" "$@"
