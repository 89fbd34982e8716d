#!/bin/sh
# Runs an agent on a local model:
#   $1  the agent's run model ("brisquel/run-" and hex digits)
#   $2  the verified local copy of its base model ("brisquel/gemma4-" and the
#       64 hex digits of the copy's expected digest)
#   $3  the request that creates the run model (JSON)
#   $4  "true" or "false": whether the model may think before it answers
# It checks that the copy is installed with the digest its name carries,
# creates the run model from it and opens the model's chat. It talks only to
# the local model server on 127.0.0.1:11434 and never downloads anything: a
# missing or different model is reported, not pulled.

server=http://127.0.0.1:11434
download_page=https://ollama.com/download

fail() {
  printf 'Brisquel: %s\n' "$1" >&2
  exit 1
}

[ "$#" -eq 4 ] || fail "ollama-launch needs the run model, the base model, the request and the thinking choice."
run_model=$1
alias=$2
request=$3
think=$4

not_run_model="\"$run_model\" is not a run model name of this application."
case $run_model in
  brisquel/run-?*) ;;
  *) fail "$not_run_model" ;;
esac
case ${run_model#brisquel/run-} in
  *[!0-9a-f]*) fail "$not_run_model" ;;
esac
not_copy="\"$alias\" is not a verified local model copy."
digest_hex=${alias#brisquel/gemma4-}
case $alias in
  brisquel/gemma4-*) ;;
  *) fail "$not_copy" ;;
esac
case $digest_hex in
  *[!0-9a-f]*) fail "$not_copy" ;;
esac
[ "${#digest_hex}" -eq 64 ] || fail "$not_copy"
case $think in
  true | false) ;;
  *) fail "The thinking choice must be true or false, not \"$think\"." ;;
esac
command -v curl >/dev/null 2>&1 || fail "curl is needed to talk to the local model server. Install curl, then launch again."
command -v ollama >/dev/null 2>&1 || fail "Ollama is not installed. Install it from $download_page, then launch again."

newline='
'
unreachable="Cannot reach local Ollama. Install it from $download_page and start Ollama, then launch again."

# call PATH [BODY]: the reply's body, a line feed and the HTTP status. A body
# makes a POST. Proxies are never used: the server is on this computer.
call() {
  if [ "$#" -gt 1 ]; then
    printf '%s' "$2" | curl --silent --noproxy '*' --connect-timeout 3 --max-time 600 \
      --header 'Content-Type: application/json' --header 'Expect:' --data-binary @- \
      --write-out '\n%{http_code}' "$server$1" 2>/dev/null
  else
    curl --silent --noproxy '*' --connect-timeout 3 --max-time 60 \
      --write-out '\n%{http_code}' "$server$1" 2>/dev/null
  fi
}

# The "error" text of a JSON reply, if it has one.
error_of() {
  printf '%s' "$1" | tr -d '\r\n' | sed -n 's/.*"error"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p'
}

reply=$(call /api/tags) || fail "$unreachable"
status=${reply##*"$newline"}
body=${reply%"$newline"*}
[ "$status" = 200 ] || fail "Ollama rejected the request. Check the installed runtime version."

# One installed model per line; each entry must carry both the copy's name
# and its digest.
entries=$(printf '%s' "$body" | tr -d ' \t\r\n' | sed 's/},{/}\n{/g')
printf '%s\n' "$entries" | grep -F "\"name\":\"$alias:latest\"" | grep -qF "\"digest\":\"sha256:$digest_hex\"" ||
  fail "The verified copy of this agent's local model is not installed. Download the model in agent settings, then launch again."

reply=$(call /api/create "$request") || fail "$unreachable"
status=${reply##*"$newline"}
body=${reply%"$newline"*}
error=$(error_of "$body")
case $status in
  2??) [ -z "$error" ] || fail "$error" ;;
  *) fail "${error:-Ollama rejected the request. Check the installed runtime version.}" ;;
esac

# The chat reaches the same server, whatever the user's environment names.
OLLAMA_HOST=127.0.0.1:11434
export OLLAMA_HOST
exec ollama run --think="$think" "$run_model"
