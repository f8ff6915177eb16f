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
  PUT /__fake/state    the panel's own data for its built-in answers (below), a JSON object:
                       providers (AIProvider settings list), keys ({provider: key}), repos
                       (GetAvailableRepositories list), runs ({serverId: list}), files
                       ({path: text}).

Without a canned route, these paths answer from that state, as the panel does:
  GET /api/v2/AIProvider/GetProvidersSettings           {"data": providers}
  GET /api/v2/AIProvider/GetProviderConnectionConfig    {"returnObject": {"apiKey": keys[provider]}}
  GET /api/v2/AICodingChat/GetAvailableRepositories     {"returnObject": repos}
  GET /api/v2/CiPipelines/GetRuns/<serverId>            {"data": runs[serverId]} (GitHub's run form)
  GET /api/v2.0/GitServer/GetFileContent/<id>/<o>/<r>/content?path=..  {"data": {"decodedContent": ..}}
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
STATE = {}


def built_in(method, raw_path):
    """The answer of a path the panel serves from STATE, or None."""
    from urllib.parse import parse_qs, urlsplit

    parts = urlsplit(raw_path)
    path, query = parts.path, parse_qs(parts.query)
    with LOCK:
        state = dict(STATE)
    if method != "GET":
        return None
    if path == "/api/v2/AIProvider/GetProvidersSettings":
        return {"data": state.get("providers", [])}
    if path == "/api/v2/AIProvider/GetProviderConnectionConfig":
        provider = query.get("provider", [""])[0]
        return {"returnObject": {"provider": provider, "apiKey": state.get("keys", {}).get(provider, "")}}
    if path == "/api/v2/AICodingChat/GetAvailableRepositories":
        return {"returnObject": state.get("repos", [])}
    if path.startswith("/api/v2/CiPipelines/GetRuns/"):
        server_id = path.rsplit("/", 1)[1]
        return {"data": state.get("runs", {}).get(server_id, [])}
    if path.startswith("/api/v2.0/GitServer/GetFileContent/"):
        text = state.get("files", {}).get(query.get("path", [""])[0])
        return None if text is None else {"data": {"decodedContent": text}}
    return None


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
            answer = built_in(self.command, self.path)
            if answer is not None:
                return self.send_body(200, json.dumps(answer))
            return self.send_body(404, '{"detail": "no route"}')
        delay = route.get("delay_ms", 0) / 1000.0
        if delay and self.client_left_within(delay):
            with LOCK:
                entry["closed"] = True
            self.close_connection = True
            return
        self.send_body(route.get("status", 200), route.get("body"), route.get("content_type", "application/json"))

    def control(self, path, body):
        global ROUTES, STATE
        if path == "/__fake/routes" and self.command == "PUT":
            with LOCK:
                ROUTES = json.loads(body)
            return self.send_body(200, "{}")
        if path == "/__fake/state" and self.command == "PUT":
            with LOCK:
                STATE = json.loads(body)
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
