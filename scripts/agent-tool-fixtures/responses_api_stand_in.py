# A loopback stand-in for the OpenAI Responses API that codex talks to:
# scripted answers that make the main thread spawn one subagent, which
# answers at once. Listens on 127.0.0.1 only; logs every request to a file.
import json, sys, itertools

from stand_in_http import StandInHandler, serve

PORT = int(sys.argv[1])
LOG = sys.argv[2]
SUB_PROMPT = "FIXTURE-SUBAGENT: read the notes file and report its first line."
ids = itertools.count(1)

def texts(body):
    out = []
    for item in body.get("input", []) or []:
        if isinstance(item, dict) and item.get("type") == "message":
            for part in item.get("content", []) or []:
                if isinstance(part, dict) and isinstance(part.get("text"), str):
                    out.append((item.get("role"), part["text"]))
    return out

def has_output(body, name):
    calls = {i.get("call_id") for i in body.get("input", []) or []
             if isinstance(i, dict) and i.get("type") == "function_call" and i.get("name") == name}
    return any(isinstance(i, dict) and i.get("type") == "function_call_output" and i.get("call_id") in calls
               for i in body.get("input", []) or [])

def tool_names(body):
    names = []
    for t in body.get("tools", []) or []:
        if isinstance(t, dict):
            names.append(t.get("name"))
            # codex groups its subagent tools in a namespace.
            names += [f.get("name") for f in t.get("tools", []) or [] if isinstance(f, dict)]
    return names

def spawn_namespace(body):
    for t in body.get("tools", []) or []:
        if isinstance(t, dict) and any(isinstance(f, dict) and f.get("name") == "spawn_agent" for f in t.get("tools", []) or []):
            return t.get("name")
    return None

def handed_task(body):
    # A subagent of the second generation gets its task as an agent message,
    # after its parent's history.
    return any(isinstance(i, dict) and i.get("type") == "agent_message" and SUB_PROMPT in json.dumps(i)
               for i in body.get("input", []) or [])

def decide(body):
    said = texts(body)
    users = [t for r, t in said if r == "user"]
    if handed_task(body) or any(SUB_PROMPT in t for t in users):
        return [("message", "The first line is: fixture notes.")]
    if "spawn_agent" in tool_names(body) and any("delegate" in t for t in users):
        if has_output(body, "spawn_agent"):
            return [("message", "The subagent was started. Done.")]
        namespace = spawn_namespace(body)
        arguments = {"message": SUB_PROMPT}
        if namespace == "collaboration":
            # the second generation of codex's subagent tools names each task.
            arguments["task_name"] = "read_notes"
        return [("function_call", "spawn_agent", arguments, namespace)]
    return [("message", "ok")]

class Handler(StandInHandler):
    log_path = LOG
    def do_GET(self):
        if self.path.rstrip("/").endswith("/models"):
            return self.reply_json({"object": "list", "data": []})
        super().do_GET()
    def do_POST(self):
        body = self.request_body()
        if not self.path.endswith("/responses"):
            return self.reply_json({})
        rid = "resp_%d" % next(ids)
        items = []
        for kind, *rest in decide(body):
            if kind == "message":
                items.append({"type": "message", "id": "msg_%d" % next(ids), "role": "assistant", "status": "completed",
                              "content": [{"type": "output_text", "text": rest[0], "annotations": []}]})
            else:
                item = {"type": "function_call", "id": "fc_%d" % next(ids), "call_id": "call_%d" % next(ids),
                        "name": rest[0], "arguments": json.dumps(rest[1]), "status": "completed"}
                if len(rest) > 2 and rest[2]:
                    item["namespace"] = rest[2]
                items.append(item)
        response = {"id": rid, "object": "response", "status": "in_progress", "model": body.get("model", "m"),
                    "output": []}
        events = [("response.created", {"type": "response.created", "response": response})]
        for i, item in enumerate(items):
            events.append(("response.output_item.added", {"type": "response.output_item.added", "output_index": i,
                                                          "item": item}))
            events.append(("response.output_item.done", {"type": "response.output_item.done", "output_index": i,
                                                         "item": item}))
        done = dict(response, status="completed", output=items,
                    usage={"input_tokens": 20, "output_tokens": 10, "total_tokens": 30,
                           "input_tokens_details": {"cached_tokens": 0},
                           "output_tokens_details": {"reasoning_tokens": 0}})
        events.append(("response.completed", {"type": "response.completed", "response": done}))
        self.reply_events(events)

serve(PORT, Handler)
