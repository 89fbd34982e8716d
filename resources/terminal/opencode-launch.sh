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
# Says, once the run has waited a while, why it may wait for a long time:
# opencode retries a model service that does not answer, saying nothing.
say_while_waiting() {
  # shellcheck disable=SC2217 # the pause holds none of the session's terminal
  sleep 5 </dev/null >/dev/null 2>&1 &
  pause=$!
  trap 'kill "$pause" 2>/dev/null; exit 0' TERM
  wait "$pause" && say \
    "still waiting for opencode's run: while the model service does not answer, opencode keeps retrying it (for about a minute) before the session opens." \
    "sigue esperando a la ejecución de opencode: mientras el servicio del modelo no responde, opencode lo reintenta (durante un minuto aproximadamente) antes de que se abra la sesión."
}
# opencode's interface ignores --prompt when it continues a session: the text
# goes to the session first, then the interface opens on it without --prompt,
# whatever became of that run (a failed run left its error in the session,
# where the interface shows it).
if [ -n "$session" ] && [ -n "$prompt" ]; then
  # A run that did not end well (the model service down, or the run stopped
  # halfway) still kept the text in the session: the same text for the same
  # model is not sent to it again.
  unanswered=
  case $session in
    *[!A-Za-z0-9_]*) ;;
    *) [ -n "$HOME" ] && unanswered="$HOME/.tamberlode/opencode-unanswered/$session" ;;
  esac
  key=$(printf '%s\n%s' "$model" "$prompt" | cksum)
  if [ -n "$unanswered" ] && [ -f "$unanswered" ] && [ "$(cat "$unanswered")" = "$key" ]; then
    say "session %s already holds the agent's instructions (an earlier launch got no answer); opening it." \
      "la sesión %s ya tiene las instrucciones del agente (un inicio anterior no obtuvo respuesta); se abre." "$session"
  else
    say "sending the agent's instructions to session %s before opening it." \
      "enviando las instrucciones del agente a la sesión %s antes de abrirla." "$session"
    # Remembered before the run: a run stopped halfway (the tab's Stop while
    # opencode retries its model service) has already put the text in the
    # session, and a launch after it must not send it again.
    if [ -n "$unanswered" ]; then
      (umask 077 && mkdir -p "${unanswered%/*}" && printf '%s\n' "$key" > "$unanswered")
    fi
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
      [ -n "$unanswered" ] && rm -f "$unanswered"
    elif grep -qi 'session not found' "$log"; then
      # Nothing was kept anywhere: nothing to remember.
      [ -n "$unanswered" ] && rm -f "$unanswered"
      say "opencode has no session %s: the agent's instructions were not sent. Check the session ID in the agent's settings." \
        "opencode no tiene la sesión %s: no se enviaron las instrucciones del agente. Revisa el ID de sesión en los ajustes del agente." "$session"
    else
      say "the agent's instructions got no answer (opencode run ended with %s); opening the session." \
        "las instrucciones del agente no obtuvieron respuesta (opencode run terminó con %s); se abre la sesión." "$status"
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
