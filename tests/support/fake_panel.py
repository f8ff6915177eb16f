#!/usr/bin/env python3
"""A stand-in for the Pandrel control panel's REST interface and the control plane's, on
127.0.0.1 at random ports, shared by the C++ tests and the browser suite.

  fake_panel.py [--tls CERT KEY]

Prints one line, "port <port>" (with " tls <port>" when given a certificate and key, served on a
second port), then serves until its standard input closes.

Built-in answers, in the documented shapes and from in-memory state (see STATE below), for the
control plane under /api/v2.0/TarnixCp/ and the control panel's remote-access, SSH-host and
AI-settings paths. The AI settings and the remote-access paths need the state's "apiKey" in
X-API-Key; the control plane's paths need "cpApiKey" (Pair needs none).

Control, on either port:
  PUT /__fake/routes   a JSON list of {method, path, status, body, delay_ms, content_type,
                       held, down, location}; a request is matched by method and path (query
                       left out), first match wins, before the built-in answers. "held" keeps the
                       request unanswered until POST /__fake/release; "down" closes the
                       connection without an answer; "location" adds that header (a redirect).
                       Without a match and without a built-in answer: 404 {"detail": "no route"}.
  PUT /__fake/state    merges a JSON object into the state; GET /__fake/state reads it.
  POST /__fake/release answers every held request.
  GET /__fake/log      every other request so far, in order: method, path (with its raw query),
                       headers (name, value pairs), lines (the raw header lines as received),
                       body, port, and "closed" when the client went away during the route's
                       delay (it was then never answered).
  DELETE /__fake/log   forgets them.
"""
import json
import select
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
ROUTES = []
LOG = []
RELEASE = threading.Condition(LOCK)
RELEASES = [0]

STATE = {
    "apiKey": "sk-abc123",
    "cpApiKey": "cp-key-1",
    "pairCredential": "cp-paired-key",
    "overview": {"workspaceId": "ws-001", "workspaceName": "Main", "tenants": [
        {"instanceId": "inst-1", "tenantId": "ten-1", "endpoint": "https://t1.example", "linkStatus": "Linked",
         "available": True}]},
    "vps": {"inst-1": {"instanceId": "inst-1", "serverId": "srv-1", "status": "Running", "observedAt": "", "live": True}},
    "team": [],
    "seats": {"seatsMax": 5, "activeSeats": 1, "pendingSeats": 0},
    "activity": [],
    "powerLog": [],
    "vpsList": [{"id": 1, "name": "hub-1", "wgPort": 51820, "status": "Running"}],
    "assignments": [],
    "hosts": [],
    "macConfig": {"success": True, "message": "", "configText": "[Interface]\nAddress = 10.66.66.2/32\n",
                  "hubHost": "hub.example"},
    "remoteConfig": {"success": True, "message": "", "configText": "[Interface]\nPrivateKey = remote-peer-key\n"},
    "provisionLines": [],
    "provisionLog": [],
    "byo": {"isSuccess": True, "message": "", "returnObject": {"log": [{"line": "byo done", "isError": False}]}},
    "statusReports": [],
}

CP = "/api/v2.0/TarnixCp/"
RA = "/api/v2.0/RemoteAccess/"


def envelope(obj, ok=True, message=""):
    return {"isSuccess": ok, "message": message, "returnObject": obj}


def header(headers, name):
    for k, v in headers.items():
        if k.lower() == name.lower():
            return v
    return None


def builtin(method, path, query, headers, body):
    """(status, json) of a built-in answer, or None."""
    try:
        data = json.loads(body) if body else None
    except ValueError:
        data = None
    key = header(headers, "X-API-Key")
    if path.startswith(CP):
        name = path[len(CP):]
        if name == "Pair" and method == "POST":
            return 200, {"cpApiKey": STATE["pairCredential"], "expiresAt": "2099-01-01T00:00:00Z"}
        if key != STATE["cpApiKey"]:
            return 401, {"error": "unauthorized"}
        if name == "Overview":
            return 200, STATE["overview"]
        if name == "VpsStatus":
            inst = query.get("instanceId", "")
            v = STATE["vps"].get(inst)
            return (200, v) if v else (404, {"error": "no vps"})
        if name == "VpsPower" and method == "POST":
            STATE["powerLog"].append(data)
            return 200, {"action": (data or {}).get("action"), "status": "Accepted", "idempotent": False}
        if name == "Team":
            return 200, {"members": STATE["team"]}
        if name == "Seats":
            return 200, STATE["seats"]
        if name == "ActivityFeed":
            return 200, {"items": STATE["activity"], "page": 1, "total": len(STATE["activity"])}
        if name == "Workspaces":
            o = STATE["overview"]
            return 200, {"items": [{"id": o["workspaceId"], "name": o["workspaceName"], "status": "Active"}]}
        if name == "PairCodes" and method == "POST":
            return 200, {"code": "AB12-CD34-EF56", "expiresAt": "2099-01-01T00:00:00Z"}
        return None
    if path == "/api/v2/AIProvider/GetAISettings":
        if key != STATE["apiKey"]:
            return 401, {"error": "unauthorized"}
        return 200, {"data": {"providers": []}}
    if path.startswith(RA) or path.startswith("/api/v2.0/SshHost/"):
        if key != STATE["apiKey"]:
            return 401, {"message": "unauthorized"}
        name = path[len(RA):] if path.startswith(RA) else path
        if name == "ListVps":
            return 200, envelope(STATE["vpsList"])
        if name == "MyAssignments":
            return 200, envelope(STATE["assignments"])
        if name == "MacConfig":
            return 200, STATE["macConfig"]
        if name.startswith("RemoteConfig/"):
            return 200, STATE["remoteConfig"]
        if name.startswith("ProvisionLog/"):
            since = int(query.get("since", "0") or 0)
            lines = STATE["provisionLines"]
            return 200, envelope({"lines": lines[since:], "total": len(lines)})
        if name.startswith("Provision/") and method == "POST":
            return 200, envelope({"log": STATE["provisionLog"]})
        if name.startswith("Revoke/") and method == "POST":
            return 200, envelope(None)
        if name == "Byo" and method == "POST":
            return 200, STATE["byo"]
        if name == "Status" and method == "POST":
            STATE["statusReports"].append(data)
            return 200, envelope(None)
        if name == "PairCode" and method == "POST":
            return 200, {"code": "K7M2Q9XA", "expiresAt": "2099-01-01T00:00:00Z"}
        if name == "PairConsume" and method == "POST":
            return 200, {"success": True, "message": "Paired", "deviceSecret": "device-secret-0123456789",
                         "peerKeyId": "pk-abcdefgh", "config": {"clientVpnIp": "10.66.66.3"}}
        if name == "DeviceRevoke" and method == "POST":
            return 200, envelope(None)
        if name == "/api/v2.0/SshHost/GetHosts":
            return 200, envelope(STATE["hosts"])
    answer = sftp_and_hub(method, path, query, data)
    if answer is not None:
        return answer
    answer = project_management(method, path, query, header(headers, "X-API-Key"))
    if answer is not None:
        return answer
    # The AI providers, the chat's repositories, CI runs and repository files, from the state's
    # providers, keys ({provider: key}), repos, runs ({serverId: list}) and files ({path: text}).
    if method == "GET":
        if path == "/api/v2/AIProvider/GetProvidersSettings":
            return 200, {"data": STATE.get("providers", [])}
        if path == "/api/v2/AIProvider/GetProviderConnectionConfig":
            provider = query.get("provider", "")
            return 200, {"returnObject": {"provider": provider, "apiKey": STATE.get("keys", {}).get(provider, "")}}
        if path == "/api/v2/AICodingChat/GetAvailableRepositories":
            return 200, {"returnObject": STATE.get("repos", [])}
        if path.startswith("/api/v2/CiPipelines/GetRuns/"):
            return 200, {"data": STATE.get("runs", {}).get(path.rsplit("/", 1)[1], [])}
        if path.startswith("/api/v2.0/GitServer/GetFileContent/"):
            text = STATE.get("files", {}).get(query.get("path", ""))
            return None if text is None else (200, {"data": {"decodedContent": text}})
    return None


# The project lists of the control panel's project management, from the state's "projects",
# "todos" and "boards": one page of each, in the envelope the panel answers with.
def project_management(method, path, query, key):
    if method != "GET":
        return None
    lists = {"/api/v2/Project/GetAll": "projects", "/api/v2/ToDo/GetAll": "todos", "/api/v2/ProjectBoard/GetAll": "boards"}
    name = lists.get(path)
    if name is None:
        return None
    if key != STATE["apiKey"]:
        return 401, {"message": "unauthorized"}
    page = max(1, int(query.get("page", "1") or 1))
    size = max(1, int(query.get("pageSize", "50") or 50))
    items = STATE.get(name, [])
    return 200, envelope(items[(page - 1) * size:page * size])


# The SFTP gateway and the TerminalHub's git status, for the phone and tablet views. The gateway
# serves the real folder in the state's "sftpRoot" (a session per Connect, "/" its root, nothing
# above it); "sftpSessions" lists the open sessions and "sftpDisconnects" the ids closed.
# git_status answers the state's "hubGitStatus" ({dir: result}); a dir not in it has no result.
def sftp_and_hub(method, path, query, data):
    import os
    if path == "/api/v2/SFTP/Connect" and method == "POST":
        root = STATE.get("sftpRoot")
        if not root or not isinstance(data, dict) or not data.get("host") or not data.get("username"):
            return 200, envelope(None, False, "SFTP connect refused")
        sessions = STATE.setdefault("sftpSessions", [])
        sid = "sftp-%d" % (len(sessions) + 1)
        sessions.append({"sessionId": sid, "request": data})
        return 200, envelope({"sessionId": sid})
    if path == "/api/v2/SFTP/List" and method == "GET":
        if query.get("sessionId") not in [x["sessionId"] for x in STATE.get("sftpSessions", [])]:
            return 200, envelope(None, False, "No such session")
        want = "/" + "/".join(p for p in query.get("path", "/").split("/") if p and p != "..")
        where = os.path.join(STATE["sftpRoot"], want.lstrip("/"))
        try:
            names = os.listdir(where)
        except OSError as e:
            return 200, envelope(None, False, "List failed: %s" % e.strerror)
        entries = [{"name": ".", "path": want, "isDir": True, "size": 0},
                   {"name": "..", "path": want.rsplit("/", 1)[0] or "/", "isDir": True, "size": 0}]
        for n in names:
            full = os.path.join(where, n)
            entries.append({"name": n, "path": (want.rstrip("/") + "/" + n), "isDir": os.path.isdir(full),
                            "size": os.path.getsize(full)})
        return 200, envelope(entries)
    if path == "/api/v2/SFTP/Disconnect" and method == "POST":
        STATE.setdefault("sftpDisconnects", []).append((data or {}).get("sessionId"))
        return 200, envelope(None)
    if path == "/api/v2/TerminalHub/git_status" and method == "POST":
        result = STATE.get("hubGitStatus", {}).get((data or {}).get("dir", ""))
        return 200, {"result": result}
    if path == "/api/v2/GitServer/GetRepos" and method == "GET":
        return 200, envelope([])
    return None


def parse_query(raw):
    out = {}
    for part in raw.split("&"):
        if not part:
            continue
        k, _, v = part.partition("=")
        from urllib.parse import unquote
        out[unquote(k)] = unquote(v)
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Head and body leave in two writes: without this the body waits on the client's
        # delayed acknowledgement, some 40 ms an answer.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/json", location=None):
        self.send_response(status)
        if location:
            self.send_header("Location", location)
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
                except (OSError, ssl.SSLError):
                    return True
                time.sleep(min(left, 0.01))

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        path, _, raw_query = self.path.partition("?")
        if path.startswith("/__fake/"):
            return self.control(path, body)
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "lines": [line.rstrip("\r\n") for line in self.headers.as_string().splitlines() if line.strip()],
            "body": body.decode("utf-8", "replace"),
            "port": self.server.server_address[1],
            "closed": False,
        }
        with LOCK:
            LOG.append(entry)
            route = next((r for r in ROUTES if r["method"] == self.command and r["path"] == path), None)
            if route is None:
                answer = builtin(self.command, path, parse_query(raw_query), self.headers, entry["body"])
        if route is None:
            if answer is None:
                return self.send_body(404, '{"detail": "no route"}')
            return self.send_body(answer[0], json.dumps(answer[1]))
        if route.get("down"):
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        if route.get("held"):
            with LOCK:
                entry["held"] = True
                seen = RELEASES[0]
                RELEASE.wait_for(lambda: RELEASES[0] != seen, timeout=120)
        delay = route.get("delay_ms", 0) / 1000.0
        if delay and self.client_left_within(delay):
            with LOCK:
                entry["closed"] = True
            self.close_connection = True
            return
        body_out = route.get("body")
        if body_out is not None and not isinstance(body_out, str):
            body_out = json.dumps(body_out)
        self.send_body(route.get("status", 200), body_out, route.get("content_type", "application/json"),
                       route.get("location"))

    def control(self, path, body):
        global ROUTES
        if path == "/__fake/routes" and self.command == "PUT":
            with LOCK:
                ROUTES = json.loads(body)
                RELEASES[0] += 1
                RELEASE.notify_all()
            return self.send_body(200, "{}")
        if path == "/__fake/state" and self.command == "PUT":
            with LOCK:
                STATE.update(json.loads(body))
            return self.send_body(200, "{}")
        if path == "/__fake/state" and self.command == "GET":
            with LOCK:
                text = json.dumps(STATE)
            return self.send_body(200, text)
        if path == "/__fake/release" and self.command == "POST":
            with LOCK:
                RELEASES[0] += 1
                RELEASE.notify_all()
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


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain.daemon_threads = True
    serve(plain)
    line = "port %d" % plain.server_address[1]
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        tls = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        tls.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        tls.socket = context.wrap_socket(tls.socket, server_side=True)
        serve(tls)
        line += " tls %d" % tls.server_address[1]
    # One line: a reader that takes only the first line sees the plain port.
    print(line)
    sys.stdout.flush()
    # Until the test closes our stdin, or dies and so closes it.
    sys.stdin.read()


if __name__ == "__main__":
    main()
