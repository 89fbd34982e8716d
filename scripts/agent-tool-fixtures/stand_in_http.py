# What the loopback model API stand-ins share: a handler that logs every
# request body to a file and answers JSON or server-sent events. Listens on
# 127.0.0.1 only.
import json, http.server

class StandInHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = "/dev/null"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers()

    def do_HEAD(self):
        self.do_GET()

    def request_body(self):
        """The request's JSON body (an empty object when it is not JSON), logged."""
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {}
        with open(self.log_path, "a") as f:
            f.write(json.dumps({"path": self.path, "body": body}) + "\n")
        return body

    def reply_json(self, obj):
        data = json.dumps(obj).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def reply_events(self, events):
        """Server-sent events, each (name, data)."""
        payload = "".join("event: %s\ndata: %s\n\n" % (e, json.dumps(d)) for e, d in events).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

def serve(port, handler):
    http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()
