#!/usr/bin/env python3
"""A stand-in for the local model server, on loopback only.

Usage: stand_in_ollama.py PORT_FILE DIGESTS_JSON [REQUEST_LOG]
DIGESTS_JSON maps catalogue tags to the digests the server reports once a
tag is pulled. Tags containing "slow" in DIGESTS_JSON's "slow" list pull for a
long time (so a test can cancel them). REQUEST_LOG, when given, gets one line
"METHOD path" per request.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port_file, digests_json = sys.argv[1], sys.argv[2]
request_log = sys.argv[3] if len(sys.argv) > 3 else None
config = json.loads(digests_json)
digests = config["digests"]
slow = set(config.get("slow", []))
installed = {}
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def log_request(self, code="-", size="-"):
        if request_log:
            with lock, open(request_log, "a") as log:
                log.write(self.command + " " + self.path + "\n")

    def reply(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path != "/api/tags":
            return self.reply(404, {"error": "not found"})
        with lock:
            models = [{"name": name, "digest": digest} for name, digest in installed.items()]
        self.reply(200, {"models": models})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        if self.path == "/api/pull":
            tag = body.get("model", "")
            if tag not in digests:
                return self.reply(404, {"error": "model not found"})
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ndjson")
            self.end_headers()
            steps = 600 if tag in slow else 4
            try:
                self.wfile.write(b'{"status":"pulling manifest"}\n')
                for i in range(1, steps + 1):
                    line = {"status": "pulling", "total": steps, "completed": i}
                    self.wfile.write((json.dumps(line) + "\n").encode())
                    self.wfile.flush()
                    time.sleep(0.1)
                with lock:
                    installed[tag] = digests[tag]
                self.wfile.write(b'{"status":"success"}\n')
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if self.path == "/api/copy":
            with lock:
                source = body.get("source", "")
                if source not in installed:
                    return self.reply(404, {"error": "source not found"})
                installed[body.get("destination", "") + ":latest"] = installed[source]
            return self.reply(200, {})
        self.reply(404, {"error": "not found"})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
