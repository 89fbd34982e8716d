# A loopback stand-in for the Anthropic messages API that claude (and copilot
# with an Anthropic-type provider) talks to: scripted answers that make the
# main conversation start one subagent, which reads a file and answers.
# Listens on 127.0.0.1 only; logs every request to a file.
import json, sys, itertools

from stand_in_http import StandInHandler, serve

PORT = int(sys.argv[1])
LOG = sys.argv[2]
READ_PATH = sys.argv[3]
SUB_PROMPT = "FIXTURE-SUBAGENT: read the notes file and report its first line."
PLAIN = "FIXTURE-PLAIN"
ids = itertools.count(1)

def texts(message):
    content = message.get("content")
    if isinstance(content, str):
        return [content]
    return [p.get("text", "") for p in content or [] if isinstance(p, dict) and p.get("type") == "text"]

def has_tool_result(messages):
    last = messages[-1] if messages else {}
    content = last.get("content")
    return isinstance(content, list) and any(isinstance(p, dict) and p.get("type") == "tool_result" for p in content)

def decide(body):
    messages = body.get("messages", [])
    tools = [t.get("name") for t in body.get("tools", []) if isinstance(t, dict)]
    first = " ".join(texts(messages[0])) if messages else ""
    if PLAIN in first:
        # opencode's runs: only what the model was sent matters.
        return [("text", "ok")]
    if SUB_PROMPT in first:
        if has_tool_result(messages):
            return [("text", "The first line is: fixture notes.")]
        if "view" in tools:
            # copilot's reader; a turn that only asks for a tool.
            return [("tool_use", "view", {"path": READ_PATH})]
        return [("text", "Reading the notes."), ("tool_use", "Read", {"file_path": READ_PATH})]
    if "task" in tools:
        # copilot: its subagent tool is "task"; the answer comes back as the
        # tool's result.
        if has_tool_result(messages):
            return [("text", "The subagent reported back. Done.")]
        return [("tool_use", "task", {"description": "Read the notes", "prompt": SUB_PROMPT,
                                      "agent_type": "explore", "name": "reader"})]
    if "Agent" in tools or "Task" in tools:
        if any("The subagent reported back" in " ".join(texts(m)) for m in messages if m.get("role") == "assistant"):
            return [("text", "Nothing more to do.")]
        if has_tool_result(messages):
            return [("text", "The subagent reported back. Done.")]
        name = "Agent" if "Agent" in tools else "Task"
        return [("tool_use", name, {"description": "Read the notes", "prompt": SUB_PROMPT,
                                    "subagent_type": "general-purpose"})]
    return [("text", "ok")]

class Handler(StandInHandler):
    log_path = LOG
    def do_POST(self):
        body = self.request_body()
        if "count_tokens" in self.path:
            return self.reply_json({"input_tokens": 12})
        if not self.path.startswith("/v1/messages"):
            return self.reply_json({"ok": True})
        blocks = decide(body)
        model = body.get("model", "claude-stand-in")
        msg_id = "msg_%d" % next(ids)
        content = []
        for kind, *rest in blocks:
            if kind == "text":
                content.append({"type": "text", "text": rest[0]})
            else:
                content.append({"type": "tool_use", "id": "toolu_%d" % next(ids), "name": rest[0], "input": rest[1]})
        stop = "tool_use" if any(c["type"] == "tool_use" for c in content) else "end_turn"
        usage = {"input_tokens": 20, "output_tokens": 10, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}
        if not body.get("stream"):
            return self.reply_json({"id": msg_id, "type": "message", "role": "assistant", "model": model,
                                    "content": content, "stop_reason": stop, "stop_sequence": None, "usage": usage})
        events = [("message_start", {"type": "message_start", "message": {"id": msg_id, "type": "message",
                   "role": "assistant", "model": model, "content": [], "stop_reason": None,
                   "stop_sequence": None, "usage": usage}})]
        for i, c in enumerate(content):
            if c["type"] == "text":
                events.append(("content_block_start", {"type": "content_block_start", "index": i,
                               "content_block": {"type": "text", "text": ""}}))
                events.append(("content_block_delta", {"type": "content_block_delta", "index": i,
                               "delta": {"type": "text_delta", "text": c["text"]}}))
            else:
                events.append(("content_block_start", {"type": "content_block_start", "index": i,
                               "content_block": {"type": "tool_use", "id": c["id"], "name": c["name"], "input": {}}}))
                events.append(("content_block_delta", {"type": "content_block_delta", "index": i,
                               "delta": {"type": "input_json_delta", "partial_json": json.dumps(c["input"])}}))
            events.append(("content_block_stop", {"type": "content_block_stop", "index": i}))
        events.append(("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop,
                       "stop_sequence": None}, "usage": {"output_tokens": 10}}))
        events.append(("message_stop", {"type": "message_stop"}))
        self.reply_events(events)

serve(PORT, Handler)
