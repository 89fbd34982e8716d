#!/usr/bin/env python3
# A stand-in for opencode 1.19.5 as its --help and the captured runs in
# tests/agents/fixtures/tools/opencode-run.txt show it:
#
#   opencode run [--session ID] [--model M] [message..]
#       Sends one message to a session (a new one without --session; an
#       unknown ID is refused) and waits for the model's answer. The words
#       are joined with spaces, each word that holds a space wrapped in double
#       quotes with its own quotes escaped; with no words, standard input
#       (when it is not a terminal) is the message as it stands. The message
#       is kept in the session before the model is asked: with the model
#       service down it retries the service for about 75 seconds, saying
#       nothing, as the real tool does; then it prints the tool's error,
#       keeps an answer that failed and ends with 1.
#   opencode export [sessionID]
#       Prints the session as opencode keeps it, as JSON: its "info" and its
#       "messages", each with its "info" (role, and the error of an answer
#       that failed) and its "parts" (the text parts of a message). An
#       unknown ID is refused.
#   opencode [--session ID] [--model M] [--prompt TEXT]...
#       The interface: prints the session with its errors inline, then echoes
#       each typed line until "q" or the end of its input. A continued session
#       ignores --prompt; a new one takes the --prompt values joined with ","
#       as its first message. Words after "--" are dropped.
#
# Every command first starts up, as the real tool does for a second or more
# ($OPENCODE_STAND_IN_STARTUP seconds, default 0.3; a run waits
# $OPENCODE_STAND_IN_RUN_STARTUP seconds more) before it touches any
# session, and reads its configuration: the user's opencode.json (in
# $XDG_CONFIG_HOME/opencode, else ~/.config/opencode) and the one in the
# working folder. One that is not valid JSON(C) ends every command at start-up
# with the tool's error and 1, before any session is touched.
#
# Sessions are JSON files $STAND_IN_DIR/sessions/<ID>.json: a list of
# {"role", "text", "error"}. Every message that reaches the model service is
# appended to $STAND_IN_DIR/model-received, one JSON string a line. The model
# service is up unless $OPENCODE_STAND_IN_SERVICE names a 127.0.0.1 port that
# accepts nothing; $OPENCODE_STAND_IN_RETRY is how many seconds a run tries
# it (default 75, as the real tool; a test that needs only the failure makes
# it short).
import json, os, re, socket, sys, time

ERROR = "Cannot connect to API: ECONNREFUSED: Unable to connect. Is the computer able to access the url?"
stand_in = os.environ["STAND_IN_DIR"]
folder = os.path.join(stand_in, "sessions")


def start_up():
    time.sleep(float(os.environ.get("OPENCODE_STAND_IN_STARTUP", "0.3")))
    config_home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ.get("HOME", ""), ".config")
    for path in (os.path.join(config_home, "opencode", "opencode.json"), os.path.join(os.getcwd(), "opencode.json")):
        try:
            with open(path) as f:
                text = f.read()
        except OSError:
            continue
        try:
            # JSONC: comments and trailing commas are allowed.
            text = re.sub(r"^\s*//.*$", "", text, flags=re.M)
            json.loads(re.sub(r",(\s*[}\]])", r"\1", text))
        except ValueError:
            sys.stderr.write("\x1b[91m\x1b[1mError: \x1b[0mConfig file at " + path + " is not valid JSON(C)\n")
            return False
    return True


def load(session):
    try:
        with open(os.path.join(folder, session + ".json")) as f:
            return json.load(f)
    except OSError:
        return None


def save(session, messages):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, session + ".json"), "w") as f:
        json.dump(messages, f)


def new_session():
    n = 1
    while load("ses_new%d" % n) is not None:
        n += 1
    return "ses_new%d" % n


def service_up():
    address = os.environ.get("OPENCODE_STAND_IN_SERVICE", "")
    if not address:
        return True
    deadline = time.monotonic() + float(os.environ.get("OPENCODE_STAND_IN_RETRY", "75"))
    while True:
        try:
            socket.create_connection(("127.0.0.1", int(address.rsplit(":", 1)[1])), timeout=1).close()
            return True
        except OSError:
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.2)


def options(args, names):
    """Values of the options in `names` (last one wins) and the other words."""
    found, words, i = {}, [], 0
    while i < len(args):
        if args[i] == "--":
            return found, words, args[i + 1:]
        if args[i] in names and i + 1 < len(args):
            found.setdefault(names[args[i]], []).append(args[i + 1])
            i += 2
            continue
        words.append(args[i])
        i += 1
    return found, words, []


def run(args):
    time.sleep(float(os.environ.get("OPENCODE_STAND_IN_RUN_STARTUP", "0")))
    found, words, rest = options(args, {"--session": "session", "-s": "session", "--model": "model", "-m": "model"})
    words += rest
    message = " ".join('"%s"' % w.replace('"', '\\"') if " " in w else w for w in words)
    if not words and not sys.stdin.isatty():
        message = sys.stdin.read()
    session = found.get("session", [None])[-1]
    if session is None:
        session, messages = new_session(), []
    else:
        messages = load(session)
        if messages is None:
            print("\x1b[91m\x1b[1mError: \x1b[0mSession not found: " + session)
            return 1
    model = found.get("model", ["opencode/stand-in"])[-1]
    print("\x1b[0m\n> build \u00b7 " + model.split("/", 1)[-1] + "\n\x1b[0m", flush=True)
    messages.append({"role": "user", "text": message})
    save(session, messages)
    if not service_up():
        messages.append({"role": "assistant", "error": ERROR})
        save(session, messages)
        print("\x1b[91m\x1b[1mError: \x1b[0m" + ERROR)
        return 1
    with open(os.path.join(stand_in, "model-received"), "a") as f:
        f.write(json.dumps(message) + "\n")
    messages.append({"role": "assistant", "text": "ok"})
    save(session, messages)
    print("ok")
    return 0


def export(args):
    session = args[0] if args else None
    messages = load(session) if session else None
    if messages is None:
        print("\x1b[91m\x1b[1mError: \x1b[0mSession not found: " + str(session), file=sys.stderr)
        return 1
    kept = []
    for m in messages:
        info = {"role": m["role"], "sessionID": session}
        if m.get("error"):
            info["error"] = {"name": "APIError", "data": {"message": m["error"]}}
        parts = [{"type": "text", "text": m["text"]}] if "text" in m else []
        kept.append({"info": info, "parts": parts})
    print(json.dumps({"info": {"id": session, "title": "stand-in"}, "messages": kept}, indent=2, ensure_ascii=False))
    return 0


def interface(args):
    found, _, _ = options(args, {"--session": "session", "-s": "session", "--model": "model", "-m": "model",
                                 "--prompt": "prompt"})
    session = found.get("session", [None])[-1]
    if session is None:
        session, messages = new_session(), []
        if found.get("prompt"):
            messages.append({"role": "user", "text": ",".join(found["prompt"])})
        save(session, messages)
    else:
        messages = load(session)
        if messages is None:
            print("Error: Session not found: " + session)
            return 1
    print("opencode interface \u00b7 " + session)
    for m in messages:
        if m.get("error"):
            print("Error: " + m["error"])
        else:
            print(m["role"] + ": " + m["text"])
    print("> ", end="", flush=True)
    for line in sys.stdin:
        if line.strip() == "q":
            return 0
        print("GOT:" + line.strip(), flush=True)
    return 0


args = sys.argv[1:]
if not start_up():
    sys.exit(1)
if args and args[0] == "run":
    sys.exit(run(args[1:]))
if args and args[0] == "export":
    sys.exit(export(args[1:]))
sys.exit(interface(args))
