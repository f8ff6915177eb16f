#!/usr/bin/env python3
"""The marketplace tests' catalogue server on 127.0.0.1 (a random port, printed as "port N").

  marketplace_server.py DIR [CERT KEY]   serves plain HTTP, or TLS with the given certificate

  /file/NAME        200 with the bytes of DIR/NAME, read at each request
  /status/N/NAME    status N with the bytes of DIR/NAME
  /stall            takes the request and never answers
Each request's path and Accept header are appended to DIR/requests.log. Serves until its
standard input closes, or until killed when MP_SERVER_FOREVER is set (a benchmark's child,
whose input is /dev/null).
"""
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(DIR, "requests.log"), "a") as log:
            log.write("%s %s\n" % (self.path, self.headers.get("Accept", "")))
        parts = self.path.strip("/").split("/")
        if parts[0] == "stall":
            time.sleep(120)
            return
        status = 200
        if parts[0] == "status":
            status = int(parts[1])
            parts = parts[1:]
        try:
            with open(os.path.join(DIR, parts[1]), "rb") as f:
                body = f.read()
        except (OSError, IndexError):
            status, body = 404, b"not found"
        self.send_response(status)
        self.send_header("Content-Type", "application/json" if status == 200 else "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) == 4:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("port %d" % server.server_address[1], flush=True)
if os.environ.get("MP_SERVER_FOREVER"):
    threading.Event().wait()
sys.stdin.read()
