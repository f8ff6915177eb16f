#!/usr/bin/env python3
"""HTTP peer for the developer-utility tests, on a random port of 127.0.0.1.

Prints "port <n>" on stdout, then serves until its standard input closes.

  /echo            200, the request as JSON: method, path, headers (name, value pairs), body (latin-1 text)
  /status/N        status N, body "status N body"
  /empty/N         status N, no body
  /slow/MS         waits MS milliseconds, then 200 "late"
  /fail/N          status N with the standard reason phrase and a JSON body
  any other POST   200 {"text": "heard"} after recording the request as /echo shows it; GET /last answers it
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

last = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def request_json(self, body):
        return {"method": self.command, "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()], "body": body.decode("latin-1")}

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        parts = self.path.split("?")[0].strip("/").split("/")
        if parts[0] == "echo":
            self.send_body(200, json.dumps(self.request_json(body)).encode(), "application/json")
        elif parts[0] == "status":
            n = int(parts[1])
            self.send_body(n, b"" if n == 204 else ("status %d body" % n).encode())
        elif parts[0] == "empty":
            self.send_body(int(parts[1]), b"")
        elif parts[0] == "slow":
            time.sleep(int(parts[1]) / 1000.0)
            self.send_body(200, b"late")
        elif parts[0] == "fail":
            self.send_body(int(parts[1]), b'{"error": "oops"}', "application/json")
        elif parts[0] == "last":
            self.send_body(200, json.dumps(last).encode(), "application/json")
        else:
            last.clear()
            last.update(self.request_json(body))
            self.send_body(200, b'{"text": "heard"}', "application/json")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


main()
