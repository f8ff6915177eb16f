#!/usr/bin/env python3
"""A stand-in for the Pandrel control panel's REST interface, on 127.0.0.1 at a random port.

Prints "port <port>" on stdout, then serves until its standard input closes.

Routes are canned by the test:
  PUT /__fake/routes   a JSON list of {method, path, status, body, delay_ms, content_type}; a
                       request is matched by method and path (query left out), first match wins.
                       Unmatched requests get 404 {"detail": "no route"}.
  GET /__fake/log      every other request so far, in order, as JSON: method, path (with its raw
                       query), headers (name, value pairs), body, and "closed" when the client
                       went away during the route's delay (it was then never answered).
  DELETE /__fake/log   forgets them.
"""
import json
import select
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
ROUTES = []
LOG = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/json"):
        self.send_response(status)
        if body is not None:
            data = body.encode("utf-8")
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
        else:
            data = b""
            self.send_header("Content-Length", "0")
        self.end_headers()
        self.wfile.write(data)

    def client_left_within(self, seconds):
        """Waits `seconds`; true as soon as the client closes its side."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.connection], [], [], min(left, 0.01))
            if ready:
                try:
                    if self.connection.recv(1, 2) == b"":  # MSG_PEEK
                        return True
                except OSError:
                    return True
                time.sleep(min(left, 0.01))

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?")[0]
        if path.startswith("/__fake/"):
            return self.control(path, body)
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "closed": False,
        }
        with LOCK:
            LOG.append(entry)
            route = next((r for r in ROUTES if r["method"] == self.command and r["path"] == path), None)
        if route is None:
            return self.send_body(404, '{"detail": "no route"}')
        delay = route.get("delay_ms", 0) / 1000.0
        if delay and self.client_left_within(delay):
            with LOCK:
                entry["closed"] = True
            self.close_connection = True
            return
        self.send_body(route.get("status", 200), route.get("body"), route.get("content_type", "application/json"))

    def control(self, path, body):
        global ROUTES
        if path == "/__fake/routes" and self.command == "PUT":
            with LOCK:
                ROUTES = json.loads(body)
            return self.send_body(200, "{}")
        if path == "/__fake/log" and self.command == "GET":
            with LOCK:
                text = json.dumps(LOG)
            return self.send_body(200, text)
        if path == "/__fake/log" and self.command == "DELETE":
            with LOCK:
                LOG.clear()
            return self.send_body(200, "{}")
        return self.send_body(400, '{"detail": "unknown control"}')

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1])
    sys.stdout.flush()
    # Until the test closes our stdin, or dies and so closes it.
    sys.stdin.read()


if __name__ == "__main__":
    main()
