# Drives `codex app-server --stdio` the way the Codex terminal does under the
# bridge: initialize, start a thread (developerInstructions null, as the
# terminal sends it), one turn, then resume the thread in a second server and
# run one more turn. Writes every line both ways to OUT as
# {"dir": "in"|"out", "server": n, "message": ...}.
#   python3 codex_app_server_session.py OUT CWD PROMPT [server args...]
import json, subprocess, sys, threading, time, queue

out_path, cwd, prompt, extra = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
log = open(out_path, "w")
lock = threading.Lock()

def record(direction, server, message):
    with lock:
        log.write(json.dumps({"dir": direction, "server": server, "message": message}) + "\n")
        log.flush()

def run(server, steps):
    proc = subprocess.Popen(["codex", "app-server", "--stdio"] + extra, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=cwd)
    replies = queue.Queue()
    def reader():
        for line in proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            record("out", server, message)
            replies.put(message)
    threading.Thread(target=reader, daemon=True).start()
    def send(message):
        record("in", server, message)
        proc.stdin.write(json.dumps(message) + "\n"); proc.stdin.flush()
    def wait_for(pred, seconds):
        end = time.time() + seconds
        while time.time() < end:
            try:
                message = replies.get(timeout=0.2)
            except queue.Empty:
                continue
            if pred(message):
                return message
        return None
    result = steps(send, wait_for)
    time.sleep(1)
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
    return result

def handshake(send, wait_for):
    # The Codex terminal opts into the experimental part of the protocol.
    send({"id": 1, "method": "initialize", "params": {"clientInfo": {"name": "brisquel", "version": "1"},
                                                      "capabilities": {"experimentalApi": True}}})
    wait_for(lambda m: m.get("id") == 1, 20)
    send({"method": "initialized", "params": {}})

def turn(send, wait_for, thread, text, request_id):
    send({"id": request_id, "method": "turn/start",
          "params": {"threadId": thread, "input": [{"type": "text", "text": text}]}})
    # The main turn ends; subagents end on their own threads.
    wait_for(lambda m: m.get("method") == "turn/completed" and m.get("params", {}).get("threadId") == thread, 40)
    time.sleep(3)

def first(send, wait_for):
    handshake(send, wait_for)
    send({"id": 2, "method": "thread/start", "params": {"cwd": cwd, "developerInstructions": None}})
    reply = wait_for(lambda m: m.get("id") == 2, 20)
    thread = ((reply or {}).get("result") or {}).get("thread", {}).get("id")
    if thread:
        turn(send, wait_for, thread, prompt, 3)
    return thread

def second(thread):
    def steps(send, wait_for):
        handshake(send, wait_for)
        send({"id": 2, "method": "thread/resume", "params": {"threadId": thread, "developerInstructions": None}})
        wait_for(lambda m: m.get("id") == 2, 20)
        turn(send, wait_for, thread, "Anything else?", 3)
    return steps

thread = run(1, first)
if thread:
    run(2, second(thread))
