# Copies a JSON Lines file with long texts cut (the tools' own system prompts,
# file bodies) and the scratch folder's path replaced; every record keeps its
# type and members.
#   python3 reduce_jsonl.py SOURCE DESTINATION SCRATCH
import json, sys

def cut(value):
    if isinstance(value, str):
        return value if len(value) <= 160 else value[:120] + "...[cut]"
    if isinstance(value, list):
        return [cut(v) for v in value[:40]]
    if isinstance(value, dict):
        return {k: cut(v) for k, v in value.items()}
    return value

source, destination, scratch = sys.argv[1:4]
with open(source) as f, open(destination, "w") as g:
    for line in f:
        line = line.strip()
        if not line:
            continue
        text = json.dumps(cut(json.loads(line)), separators=(",", ":"))
        g.write(text.replace(scratch, "/scratch") + "\n")
