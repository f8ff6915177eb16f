"""The control panel's two SignalR hubs and its terminal socket, for fake_panel.py.

The hubs speak the SignalR JSON hub protocol over WebSocket only: a POST to
"<hub>/negotiate" (CORS for the asking page's origin, credentials allowed) answers a connection
token and the one transport, the WebSocket at "<hub>?id=<token>&access_token=<key>" takes the
handshake and then JSON records, each ended by 0x1E. Invocations from the page are logged and
answered with a completion (null, or the error in the state's "hubErrors" {method: text}).
JoinTaskGroup and LeaveTaskGroup keep the connection's groups.

The terminal socket ("/pty/ws", any query) answers "start" with "started" (session "pty-<n>"),
echoes each "input" as "output" and logs every frame.

Control (JSON bodies), on either port:
  POST /__fake/hub/push     {hub, target, arguments, group?}: an invocation to every connection
                            of the hub ("task" or "terminal"), or only to those in the group;
                            with "batch" (a list of argument lists) one invocation for each,
                            "per_message" of them in one message (all by default).
  POST /__fake/hub/drop     {hub}: closes the hub's connections.
  GET  /__fake/hub/log      {invocations: [{hub, target, arguments, token, at}], connects:
                            [{hub, token, at}], pty: [{frame, query, at}], groups: {hub: [...]}}
  DELETE /__fake/hub/log    forgets them.
  POST /__fake/pty/send     {frame}: a frame to every open terminal socket (text as given,
                            or JSON of an object), e.g. {"type": "exited", "code": 3}.
  POST /__fake/pty/flood    {size, chunk, end, session?}: `size` characters of lines as "output"
                            frames of `chunk` characters, then `end` on a line of its own, to
                            every terminal socket or to the one of that session.
  POST /__fake/pty/drop     closes every terminal socket.
  GET  /__fake/pty/open     {open: <number of open terminal sockets>}
Refusals go through the fake's routes: a route for "POST /taskhub/negotiate" or "GET /pty/ws"
answers before the hubs do.
"""
import base64
import hashlib
import json
import socket
import struct
import threading
import time
from urllib.parse import unquote

RS = "\x1e"
HUBS = {"/taskhub": "task", "/terminalhub": "terminal"}
PTY_PATH = "/pty/ws"
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

LOCK = threading.Lock()
CONNECTIONS = []  # open hub connections
PTYS = []  # open terminal sockets
LOG = {"invocations": [], "connects": [], "pty": []}
COUNTER = [0]


def now_ms():
    return int(time.time() * 1000)


def query_of(raw):
    out = {}
    for part in raw.split("&"):
        k, _, v = part.partition("=")
        if k:
            out[unquote(k)] = unquote(v)
    return out


class Socket:
    """One server side of a WebSocket on a handler's connection."""

    def __init__(self, handler):
        self.rfile = handler.rfile
        self.conn = handler.connection
        self.wlock = threading.Lock()
        self.closed = False

    def send(self, text, opcode=1):
        data = text.encode("utf-8") if isinstance(text, str) else text
        head = bytes([0x80 | opcode])
        n = len(data)
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + struct.pack(">H", n)
        else:
            head += bytes([127]) + struct.pack(">Q", n)
        with self.wlock:
            if self.closed:
                return
            try:
                self.conn.sendall(head + data)
            except OSError:
                self.closed = True

    def close(self):
        self.send(struct.pack(">H", 1000), opcode=8)
        self.closed = True
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def read(self):
        """The next text message, or None when the socket ended."""
        parts = []
        while True:
            head = self.rfile.read(2)
            if len(head) < 2:
                return None
            opcode = head[0] & 0x0F
            n = head[1] & 0x7F
            if n == 126:
                n = struct.unpack(">H", self.rfile.read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self.rfile.read(8))[0]
            mask = self.rfile.read(4) if head[1] & 0x80 else b"\0\0\0\0"
            payload = bytearray(self.rfile.read(n))
            if len(payload) < n:
                return None
            for i in range(n):
                payload[i] ^= mask[i % 4]
            if opcode == 8:
                self.close()
                return None
            if opcode == 9:
                self.send(bytes(payload), opcode=10)
                continue
            if opcode == 10:
                continue
            parts.append(bytes(payload))
            if head[0] & 0x80:
                return b"".join(parts).decode("utf-8", "replace")


def upgrade(handler):
    key = handler.headers.get("Sec-WebSocket-Key", "")
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    handler.close_connection = True
    handler.connection.sendall(
        ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
    return Socket(handler)


def cors(handler):
    origin = handler.headers.get("Origin")
    out = []
    if origin:
        out = [("Access-Control-Allow-Origin", origin), ("Access-Control-Allow-Credentials", "true"),
               ("Vary", "Origin")]
    return out


def answer(handler, status, body, extra=()):
    data = body.encode("utf-8")
    handler.send_response(status)
    for k, v in list(cors(handler)) + list(extra):
        handler.send_header(k, v)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


def preflight(handler):
    """An OPTIONS request for a hub path: True when answered."""
    path = handler.path.partition("?")[0]
    if not any(path.startswith(p + "/negotiate") for p in HUBS):
        return False
    extra = [("Access-Control-Allow-Methods", "GET, POST, OPTIONS"),
             ("Access-Control-Allow-Headers", handler.headers.get("Access-Control-Request-Headers", "")),
             ("Access-Control-Max-Age", "0")]
    handler.send_response(204)
    for k, v in cors(handler) + extra:
        handler.send_header(k, v)
    handler.send_header("Content-Length", "0")
    handler.end_headers()
    return True


def handle(handler, method, path, raw_query, state):
    """Serves a hub or terminal-socket request: True when it did."""
    if method == "POST" and path.endswith("/negotiate") and path[: -len("/negotiate")] in HUBS:
        with LOCK:
            COUNTER[0] += 1
            token = "conn-%d" % COUNTER[0]
        answer(handler, 200, json.dumps({
            "negotiateVersion": 1, "connectionId": token, "connectionToken": token,
            "availableTransports": [{"transport": "WebSockets", "transferFormats": ["Text", "Binary"]}]}))
        return True
    if method == "GET" and path in HUBS and handler.headers.get("Upgrade", "").lower() == "websocket":
        serve_hub(handler, HUBS[path], query_of(raw_query), state)
        return True
    if method == "GET" and path == PTY_PATH and handler.headers.get("Upgrade", "").lower() == "websocket":
        serve_pty(handler, raw_query)
        return True
    return False


def serve_hub(handler, hub, query, state):
    ws = upgrade(handler)
    conn = {"hub": hub, "ws": ws, "groups": set(), "token": query.get("access_token")}
    with LOCK:
        LOG["connects"].append({"hub": hub, "token": conn["token"], "at": now_ms()})
        CONNECTIONS.append(conn)
    buf = ""
    shaken = False
    try:
        while True:
            text = ws.read()
            if text is None:
                return
            buf += text
            while RS in buf:
                record, buf = buf.split(RS, 1)
                if not shaken:
                    shaken = True
                    ws.send("{}" + RS)
                    continue
                try:
                    msg = json.loads(record)
                except ValueError:
                    continue
                if msg.get("type") == 6:
                    ws.send(json.dumps({"type": 6}) + RS)
                elif msg.get("type") == 1:
                    invoked(conn, msg, state)
                elif msg.get("type") == 7:
                    ws.close()
                    return
    finally:
        with LOCK:
            if conn in CONNECTIONS:
                CONNECTIONS.remove(conn)


def invoked(conn, msg, state):
    target = msg.get("target")
    args = msg.get("arguments", [])
    with LOCK:
        LOG["invocations"].append({"hub": conn["hub"], "target": target, "arguments": args,
                                   "token": conn["token"], "at": now_ms()})
        if target == "JoinTaskGroup" and args:
            conn["groups"].add(args[0])
        if target == "LeaveTaskGroup" and args:
            conn["groups"].discard(args[0])
        error = state.get("hubErrors", {}).get(target)
    if "invocationId" not in msg:
        return
    done = {"type": 3, "invocationId": msg["invocationId"]}
    if error:
        done["error"] = error
    else:
        done["result"] = None
    conn["ws"].send(json.dumps(done) + RS)


def serve_pty(handler, raw_query):
    ws = upgrade(handler)
    session = [None]
    ws.session = session
    with LOCK:
        PTYS.append(ws)
    try:
        while True:
            text = ws.read()
            if text is None:
                return
            try:
                frame = json.loads(text)
            except ValueError:
                frame = {"raw": text}
            with LOCK:
                LOG["pty"].append({"frame": frame, "query": raw_query, "at": now_ms()})
                if frame.get("type") == "start":
                    COUNTER[0] += 1
                    session[0] = "pty-%d" % COUNTER[0]
            if frame.get("type") == "start":
                ws.send(json.dumps({"type": "started", "sessionId": session[0]}))
            elif frame.get("type") == "input":
                ws.send(json.dumps({"type": "output", "sessionId": session[0], "data": frame.get("data", "")}))
    finally:
        with LOCK:
            if ws in PTYS:
                PTYS.remove(ws)


def control(path, method, body):
    """(status, json) for a hub control path, or None."""
    data = json.loads(body) if body else {}
    if path == "/__fake/hub/push" and method == "POST":
        batch = data.get("batch") or [data.get("arguments", [])]
        per = int(data.get("per_message") or len(batch))
        records = [json.dumps({"type": 1, "target": data["target"], "arguments": a}) + RS for a in batch]
        messages = ["".join(records[i:i + per]) for i in range(0, len(records), per)]
        with LOCK:
            targets = [c for c in CONNECTIONS if c["hub"] == data.get("hub", "task")
                       and (data.get("group") is None or data["group"] in c["groups"])]
        for c in targets:
            for m in messages:
                c["ws"].send(m)
        return 200, {"sent": len(targets)}
    if path == "/__fake/hub/drop" and method == "POST":
        with LOCK:
            targets = [c for c in CONNECTIONS if c["hub"] == data.get("hub", "task")]
        for c in targets:
            c["ws"].close()
        return 200, {"closed": len(targets)}
    if path == "/__fake/hub/log" and method == "GET":
        with LOCK:
            groups = {}
            for c in CONNECTIONS:
                groups.setdefault(c["hub"], []).extend(sorted(c["groups"]))
            return 200, dict(LOG, groups=groups)
    if path == "/__fake/hub/log" and method == "DELETE":
        with LOCK:
            for v in LOG.values():
                v.clear()
        return 200, {}
    if path == "/__fake/pty/send" and method == "POST":
        frame = data.get("frame")
        text = frame if isinstance(frame, str) else json.dumps(frame)
        with LOCK:
            targets = list(PTYS)
        for ws in targets:
            ws.send(text)
        return 200, {"sent": len(targets)}
    if path == "/__fake/pty/flood" and method == "POST":
        # {size, chunk, end}: "output" frames of `chunk` characters making `size` characters of
        # 79-character lines, then one with `end` and a line end.
        line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_=+!@#$%^&*()[]"
        size, chunk = int(data.get("size", 0)), int(data.get("chunk", 65536))
        text = "".join("%08d %s\n" % (i, line[:70]) for i in range(size // 80 + 1))[:size]
        with LOCK:
            targets = [ws for ws in PTYS if data.get("session") in (None, ws.session[0])]
        for ws in targets:
            for i in range(0, len(text), chunk):
                ws.send(json.dumps({"type": "output", "data": text[i:i + chunk]}))
            ws.send(json.dumps({"type": "output", "data": "\n" + data.get("end", "END") + "\n"}))
        return 200, {"sent": len(targets)}
    if path == "/__fake/pty/drop" and method == "POST":
        with LOCK:
            targets = list(PTYS)
        for ws in targets:
            ws.close()
        return 200, {"closed": len(targets)}
    if path == "/__fake/pty/open" and method == "GET":
        with LOCK:
            return 200, {"open": len(PTYS)}
    return None
