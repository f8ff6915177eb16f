#!/usr/bin/env python3
"""HTTP peer for the http_request tests, on 127.0.0.1 random ports.

Prints "plain <port>" (and "tls <port>" when given a certificate and key) on stdout, then serves
until its standard input closes.

  /redirect/N        302 to /redirect/N-1; /redirect/0 answers 200 "end"
  /redirect-to/PORT  302 to http://127.0.0.1:PORT/
  /redirect-echo/CODE/HOST:PORT  CODE to http://HOST:PORT/echo
  /status/N          status N with a reason phrase of the server's own, body "status N body"
  /latin1            a body that is not UTF-8
  /truncated         announces 100 bytes, sends 10 and closes
  http://...         (as a proxy) "proxied " and the absolute URL asked for
  /echo              the request as JSON: method, path, headers (name, value pairs), body
  /endless           200 with a body that never ends, as fast as the client takes it
  /drip              200 with a body of one byte every 100 ms, never ending
  /cline/CASE/...    Cline's recommended-models reply: "dedup" (a model twice, a blank name),
                     "empty" (no models), "error" (status 500 with an error object), each with the
                     request's Accept header echoed in X-Accept
"""
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_body(self, status, body, reason=None, content_type="text/plain"):
        self.send_response(status, reason)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        parts = self.path.split("?")[0].strip("/").split("/")
        if self.path.startswith("http://"):
            self.send_body(200, b"proxied " + self.path.encode())
        elif parts[0] == "redirect":
            n = int(parts[1])
            if n == 0:
                self.send_body(200, b"end")
            else:
                self.send_response(302)
                self.send_header("Location", "/redirect/%d" % (n - 1))
                self.send_header("Content-Length", "0")
                self.end_headers()
        elif parts[0] == "redirect-echo":
            self.send_response(int(parts[1]))
            self.send_header("Location", "http://%s/echo" % parts[2])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[0] == "redirect-to":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%s/" % parts[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[0] == "status":
            n = int(parts[1])
            self.send_body(n, b"status %d body" % n, reason="Server Words")
        elif parts[0] == "latin1":
            self.send_body(200, "café ".encode("latin-1") + "naïve ✓".encode("utf-8"))
        elif parts[0] == "truncated":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif parts[0] in ("endless", "drip"):
            self.send_response(200)
            self.end_headers()
            chunk = b"x" * (65536 if parts[0] == "endless" else 1)
            try:
                while True:
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    if parts[0] == "drip":
                        time.sleep(0.1)
            except OSError:
                # The client gave up.
                self.close_connection = True
        elif parts[0] == "cline":
            replies = {
                "dedup": (200, {"recommended": [{"id": "b", "name": "Model B"}, {"id": "a", "name": " "}],
                                "free": [{"id": "a", "name": "A again"}, {"id": "c"}],
                                "clinePass": [{"id": "b"}, {"id": "p", "name": "Pass"}]}),
                "empty": (200, {"recommended": [], "free": []}),
                "error": (500, {"error": "internal", "message": "try later"}),
            }
            status, reply = replies[parts[1]]
            body = json.dumps(reply).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("X-Accept", self.headers.get("Accept", ""))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif parts[0] == "echo":
            answer = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            }
            self.send_body(200, json.dumps(answer).encode(), content_type="application/json")
        else:
            self.send_body(404, b"no such path")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    serve(plain)
    print("plain %d" % plain.server_address[1])
    if len(sys.argv) == 3:
        tls = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[1], sys.argv[2])
        tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
        serve(tls)
        print("tls %d" % tls.server_address[1])
    sys.stdout.flush()
    # Until the test closes our stdin, or dies and so closes it.
    sys.stdin.read()


if __name__ == "__main__":
    main()
