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
# goes to the session first, then the interface opens on it without --prompt.
if [ -n "$session" ] && [ -n "$prompt" ]; then
  if [ -n "$model" ]; then
    "$tool" run --session "$session" --model "$model" "$prompt" || exit $?
  else
    "$tool" run --session "$session" "$prompt" || exit $?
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
