# Keeps, of the session-events schema that copilot ships, the members of the
# event types that the provider host reads.
import json, sys
schema = json.load(open(sys.argv[1]))
defs = schema.get("definitions", schema.get("$defs", {}))
wanted = ("subagent.started", "subagent.completed", "subagent.failed", "assistant.message",
          "tool.execution_start", "tool.execution_complete")
found = {}
def walk(node):
    if isinstance(node, dict):
        props = node.get("properties")
        if isinstance(props, dict) and isinstance(props.get("type"), dict):
            name = props["type"].get("const")
            if name in wanted and name not in found:
                data = props.get("data", {})
                if "$ref" in data:
                    data = defs.get(data["$ref"].split("/")[-1], {})
                found[name] = {"members": sorted(props), "required": sorted(node.get("required", [])),
                               "data": sorted(data.get("properties", {})),
                               "dataRequired": sorted(data.get("required", []))}
        for value in node.values():
            walk(value)
    elif isinstance(node, list):
        for value in node:
            walk(value)
walk(schema)
json.dump(found, open(sys.argv[2], "w"), indent=1, sort_keys=True)
open(sys.argv[2], "a").write("\n")
