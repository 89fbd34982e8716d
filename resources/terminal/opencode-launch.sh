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
# opencode's interface ignores --prompt when it continues a session: the text
# goes to the session first, then the interface opens on it without --prompt,
# whatever became of that run (a failed run left its error in the session,
# where the interface shows it).
if [ -n "$session" ] && [ -n "$prompt" ]; then
  # A run that failed (the model service down) still kept the text in the
  # session: the same text for the same model is not sent to it again.
  unanswered=
  case $session in
    *[!A-Za-z0-9_]*) ;;
    *) [ -n "$HOME" ] && unanswered="$HOME/.tamberlode/opencode-unanswered/$session" ;;
  esac
  key=$(printf '%s\n%s' "$model" "$prompt" | cksum)
  if [ -n "$unanswered" ] && [ -f "$unanswered" ] && [ "$(cat "$unanswered")" = "$key" ]; then
    printf "Brisquel: session %s already holds the agent's instructions (an earlier launch got no answer); opening it.\r\n" "$session" >&2
  else
    printf "Brisquel: sending the agent's instructions to session %s before opening it.\r\n" "$session" >&2
    # On standard input the text reaches the model as it stands; as an
    # argument, run would wrap text holding a space in quotes.
    if [ -n "$model" ]; then
      printf '%s' "$prompt" | "$tool" run --session "$session" --model "$model"
    else
      printf '%s' "$prompt" | "$tool" run --session "$session"
    fi
    status=$?
    if [ "$status" -eq 0 ]; then
      [ -n "$unanswered" ] && rm -f "$unanswered"
    else
      printf "Brisquel: the agent's instructions got no answer (opencode run ended with %s); opening the session.\r\n" "$status" >&2
      if [ -n "$unanswered" ]; then
        (umask 077 && mkdir -p "${unanswered%/*}" && printf '%s\n' "$key" > "$unanswered")
      fi
    fi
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
