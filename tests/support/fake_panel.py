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

Also from in-memory state: the scheduled AI tasks, templates and cron jobs, the AI providers'
descriptors and settings, the panel's agents and their purposes, and an account service (OAuth
2.0 with PKCE, rotating refresh tokens, an API-key exchange and one protected path); see the
functions below for the state keys each reads.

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

# The hubs and the terminal socket (see fake_panel_hubs.py).
import fake_panel_hubs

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
        return 200, {"data": STATE.get("aiSettings", {"providers": []})}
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
    answer = scheduling(method, path, query, data, key)
    if answer is not None:
        return answer
    answer = ai_admin(method, path, query, data, key)
    if answer is not None:
        return answer
    answer = account(method, path, query, headers, body)
    if answer is not None:
        return answer
    answer = project_management(method, path, query, header(headers, "X-API-Key"), data)
    if answer is not None:
        return answer
    # The chat's conversations and coding tasks.
    answer = agent_chat(method, path, query, data, key)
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
def project_management(method, path, query, key, data=None):
    answer = boards_and_tasks(method, path, query, key, data)
    if answer is not None:
        return answer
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


# The boards' writes and reads by owner: to-dos ("todos"), boards ("boards", each with its
# "projectId"), board tasks ("boardTasks") and columns ("columns"), the last two with their
# "projectBoardId". A write changes the state (a PUT merges its body into the record, as the
# views send whole records or single fields); the request log keeps what was sent.
PM_KINDS = {"ToDo": "todos", "ProjectBoard": "boards", "KanBoardTask": "boardTasks", "KanBoardColumn": "columns"}


def boards_and_tasks(method, path, query, key, data):
    parts = path.split("/")
    if len(parts) < 5 or parts[:3] != ["", "api", "v2"] or parts[3] not in PM_KINDS:
        return None
    kind, op, rest = parts[3], parts[4], parts[5:]
    name = PM_KINDS[kind]
    if op == "GetAll" and kind in ("ToDo", "ProjectBoard"):
        return None
    if key != STATE["apiKey"]:
        return 401, {"message": "unauthorized"}
    rows = STATE.setdefault(name, [])

    def page(items):
        p = max(1, int(query.get("page", "1") or 1))
        size = max(1, int(query.get("pageSize", "50") or 50))
        return 200, envelope(items[(p - 1) * size:p * size])

    def find(rid):
        return next((r for r in rows if str(r.get("id")) == rid), None)

    if method == "GET" and op == "GetAllWithMainId" and len(rest) == 1:
        owner = "projectId" if kind == "ProjectBoard" else "projectBoardId"
        return page([r for r in rows if str(r.get(owner)) == rest[0]])
    if method == "GET" and op == "GetAll" and kind == "KanBoardTask":
        main = query.get("mainId")
        return page([r for r in rows if main is None or str(r.get("projectBoardId")) == main])
    if method == "POST" and op == "Post" and not rest:
        if not isinstance(data, dict):
            return 200, envelope(None, False, "Invalid record")
        record = dict(data, id=_next_id(rows))
        rows.append(record)
        return 200, envelope(record)
    if method == "PUT" and op == "Put" and len(rest) == 1:
        record = find(rest[0])
        if record is None or not isinstance(data, dict):
            return 200, envelope(None, False, "Not found")
        record.update({k: v for k, v in data.items() if k != "id"})
        return 200, envelope(record)
    if method == "DELETE" and op == "Delete" and len(rest) == 1:
        record = find(rest[0])
        if record is None:
            return 200, envelope(None, False, "Not found")
        rows.remove(record)
        return 200, envelope(None)
    return None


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


class Raw(str):
    """A body sent as it is, not as JSON."""


def _next_id(rows):
    return max([r.get("id", 0) for r in rows if isinstance(r.get("id"), int)] + [0]) + 1


# The scheduled AI tasks, their templates and conversations, and the cron jobs, from the state's
# "tasks", "templates", "conversations" ({taskId: list}) and "cronJobs". The cron list answers
# every row, system jobs among them, whatever includeSystemJobs says: the views must hide them.
# Creates, runs and saves are kept in "createdTasks", "cronRuns" and "savedTemplates".
def scheduling(method, path, query, data, key):
    ST = "/api/v2/AIScheduledTask/"
    TT = "/api/v2/AIScheduledTaskTemplate/"
    CJ = "/api/v2/CronJob/"
    if not (path.startswith(ST) or path.startswith(TT) or path.startswith(CJ)):
        return None
    if key != STATE["apiKey"]:
        return 401, {"message": "Unauthorized"}
    tasks = STATE.setdefault("tasks", [])
    templates = STATE.setdefault("templates", [])
    jobs = STATE.setdefault("cronJobs", [])
    by_id = lambda rows, i: next((r for r in rows if str(r.get("id")) == str(i)), None)
    if path == ST + "GetAll" and method == "GET":
        return 200, envelope(tasks)
    if path == ST + "Create" and method == "POST":
        STATE.setdefault("createdTasks", []).append(data)
        new_id = _next_id(tasks)
        tasks.append({"id": new_id, "title": (data or {}).get("title", ""), "isActive": True,
                      "agentType": (data or {}).get("agentType", ""), "cronExpression": (data or {}).get("cronExpression", ""),
                      "conversationIds": [], "lastRunAt": None, "cronJobId": "cj-%d" % new_id})
        return 200, envelope({"id": new_id})
    if path == ST + "Delete" and method == "DELETE":
        STATE["tasks"] = [t for t in tasks if str(t.get("id")) != query.get("id")]
        return 200, envelope(None)
    if path == ST + "Toggle" and method == "POST":
        t = by_id(tasks, query.get("id"))
        if t is None:
            return 200, envelope(None, False, "No such task")
        t["isActive"] = not t.get("isActive")
        return 200, envelope(t)
    if path == ST + "GetConversations" and method == "GET":
        return 200, envelope(STATE.get("conversations", {}).get(query.get("taskId", ""), []))
    if path == TT + "GetAll" and method == "GET":
        return 200, envelope(templates)
    if path == TT + "Create" and method == "POST":
        STATE.setdefault("savedTemplates", []).append({"op": "create", "body": data})
        templates.append(dict(data or {}, id=_next_id(templates)))
        return 200, envelope(None)
    if path == TT + "Update" and method == "PUT":
        STATE.setdefault("savedTemplates", []).append({"op": "update", "id": query.get("id"), "body": data})
        t = by_id(templates, query.get("id"))
        if t is not None:
            t.update(data or {})
        return 200, envelope(None)
    if path == TT + "Delete" and method == "DELETE":
        STATE["templates"] = [t for t in templates if str(t.get("id")) != query.get("id")]
        return 200, envelope(None)
    if path == CJ + "GetAll" and method == "GET":
        size = int(query.get("pageSize", "50") or 50)
        return 200, envelope({"data": jobs[:size], "total": len(jobs)})
    rest = path[len(CJ):].split("/")
    if len(rest) == 2 and rest[1] in ("execute", "pause", "resume") and method == "POST":
        STATE.setdefault("cronRuns", []).append({"id": rest[0], "action": rest[1], "triggeredBy": query.get("triggeredBy")})
        j = by_id(jobs, rest[0])
        if j is not None and rest[1] != "execute":
            j["status"] = "Paused" if rest[1] == "pause" else "Active"
        return 200, envelope(None)
    if len(rest) == 2 and rest[0] == "Delete" and method == "DELETE":
        STATE["cronJobs"] = [j for j in jobs if str(j.get("id")) != rest[1]]
        return 200, envelope(None)
    return None


# The chat's conversations on the panel's agents, from the state's "agentConversations" (a list of
# records {id, title, agentType, providerId, modelId, messages, createdAt, updatedAt}), and the
# coding tasks of AICodingChat: SendMessage makes task "task-<n>" (kept in "codingTasks", {taskId:
# status record}, with what was sent as its "sent") and GetTaskStatus answers the record. Without
# "agentConversations" or "codingTasks" in the state their paths have no built-in answer.
def agent_chat(method, path, query, data, key):
    conv_paths = ("GetConversations", "GetConversation", "RenameConversation", "DeleteConversation")
    ag = "/api/v2/AIAgent/"
    cc = "/api/v2/AICodingChat/"
    by_id = lambda rows, i: next((r for r in rows if str(r.get("id")) == str(i)), None)
    name = path[len(ag):] if path.startswith(ag) else path[len(cc):] if path.startswith(cc) else None
    if path.startswith(ag) and name in conv_paths and "agentConversations" in STATE:
        if key != STATE["apiKey"]:
            return 401, {"message": "Unauthorized"}
        convs = STATE["agentConversations"]
        if name == "GetConversations" and method == "GET":
            return 200, envelope([{k: v for k, v in c.items() if k != "messages"} for c in convs])
        if name == "GetConversation" and method == "GET":
            c = by_id(convs, query.get("id"))
            return 200, envelope(c) if c is not None else envelope(None, False, "Conversation not found")
        if name == "RenameConversation" and method == "POST":
            c = by_id(convs, (data or {}).get("conversationId"))
            if c is None:
                return 200, envelope(None, False, "Conversation not found")
            c["title"] = (data or {}).get("title", "")
            return 200, envelope(None)
        if name == "DeleteConversation" and method == "POST":
            if by_id(convs, query.get("conversationId")) is None:
                return 404, {"message": "Conversation not found"}
            STATE["agentConversations"] = [c for c in convs if str(c.get("id")) != query.get("conversationId")]
            return 200, envelope(None)
        return None
    if path.startswith(cc) and name in ("SendMessage", "GetTaskStatus") and "codingTasks" in STATE:
        if key != STATE["apiKey"]:
            return 401, {"message": "Unauthorized"}
        tasks = STATE["codingTasks"]
        if name == "SendMessage" and method == "POST":
            if not (data or {}).get("message"):
                return 200, envelope(None, False, "Message is required")
            task_id = "task-%d" % (len(tasks) + 1)
            tasks[task_id] = {"taskId": task_id, "status": "Queued", "sent": data}
            return 200, envelope({"taskId": task_id})
        if name == "GetTaskStatus" and method == "GET":
            t = tasks.get(query.get("taskId", ""))
            return (200, envelope(t)) if t is not None else (404, {"message": "No such task"})
    return None


# The AI administration: provider descriptors ("providersConfig"), settings by provider
# ("aiSettings", answered by the built-in GetAISettings), fetched models ({provider: list} in
# "fetchModels"), the panel's agents ("agents") and the purpose map ("agentConfig"). Saves are
# kept in "aiSettingsSaved", "agentWrites" and "agentConfigSaved".
def ai_admin(method, path, query, data, key):
    paths = ("/api/v2/AIProvider/GetProvidersConfig", "/api/v2/AIProvider/FetchModels", "/api/v2/AIProvider/UpdateAiSettings",
             "/api/v2/DirectChat/GetAgentConfig", "/api/v2/AIAgentConfig/SaveConfig")
    if path not in paths and not path.startswith("/api/v2/Agent/"):
        return None
    if key != STATE["apiKey"]:
        return 401, {"message": "Unauthorized"}
    agents = STATE.setdefault("agents", [])
    if path == paths[0] and method == "GET":
        return 200, envelope(STATE.get("providersConfig", []))
    if path == paths[1] and method == "POST":
        return 200, envelope(STATE.get("fetchModels", {}).get((data or {}).get("provider", ""), []))
    if path == paths[2] and method == "POST":
        STATE.setdefault("aiSettingsSaved", []).append(data)
        return 200, envelope(None)
    if path == paths[3] and method == "GET":
        return 200, envelope(STATE.get("agentConfig", {}))
    if path == paths[4] and method == "POST":
        STATE.setdefault("agentConfigSaved", []).append(data)
        STATE["agentConfig"] = data
        return 200, envelope(None)
    if path == "/api/v2/Agent/GetAll" and method == "GET":
        return 200, envelope(agents)
    if path == "/api/v2/Agent/Post" and method == "POST":
        STATE.setdefault("agentWrites", []).append({"method": "POST", "body": data})
        agents.append(dict(data or {}, id=_next_id(agents)))
        return 200, envelope(None)
    if path.startswith("/api/v2/Agent/Put/") and method == "PUT":
        aid = path.rsplit("/", 1)[1]
        STATE.setdefault("agentWrites", []).append({"method": "PUT", "id": aid, "body": data})
        for i, a in enumerate(agents):
            if str(a.get("id")) == aid:
                agents[i] = dict(data or {}, id=a.get("id"))
        return 200, envelope(None)
    if path.startswith("/api/v2/Agent/delete/") and method == "DELETE":
        aid = path.rsplit("/", 1)[1]
        STATE.setdefault("agentWrites", []).append({"method": "DELETE", "id": aid})
        STATE["agents"] = [a for a in agents if str(a.get("id")) != aid]
        return 200, envelope(None)
    return None


# The account service: OAuth 2.0 authorization code with PKCE (S256) and rotating refresh
# tokens, the API-key exchange and one protected path. The state's "account" holds the codes and
# tokens; "tokenVariant" ("no_user_id", "not_json") and "accountLifetime" (seconds, default 3600,
# 0 sends expires_in 0) shape the token answers; "accountApiKey" is the key the exchange takes.
def _b64url(raw):
    import base64
    return base64.urlsafe_b64encode(raw).decode("ascii").rstrip("=")


def _tokens(acc):
    import secrets
    access, refresh = "at-" + secrets.token_hex(12), "rt-" + secrets.token_hex(12)
    lifetime = STATE.get("accountLifetime", 3600)
    acc["access"][access] = time.time() + (lifetime if lifetime > 0 else 3600)
    acc["refresh"][refresh] = "live"
    variant = STATE.get("tokenVariant", "")
    if variant == "not_json":
        return 200, Raw("<html>sign-in page</html>")
    answer = {"access_token": access, "refresh_token": refresh, "token_type": "Bearer", "expires_in": lifetime,
              "scope": "openid profile console"}
    if variant != "no_user_id":
        answer["user_id"] = STATE.get("accountUser", "user-42")
    return 200, answer


def account(method, path, query, headers, body):
    import hashlib
    from urllib.parse import urlencode
    if path not in ("/oauth/authorize", "/oauth/token", "/oauth/revoke", "/api/v2/Auth/ApiKeySession",
                    "/api/v2/Profile/GetUserProfile"):
        return None
    acc = STATE.setdefault("account", {"codes": {}, "refresh": {}, "access": {}, "revoked": [], "tokenRequests": 0})
    form = parse_query(body.replace("+", "%20")) if body else {}
    if path == "/oauth/authorize" and method == "GET":
        back = "tarnix://auth/callback?"
        if query.get("client_id") != "tarnix-desktop" or query.get("redirect_uri") != "tarnix://auth/callback" \
                or query.get("response_type") != "code" or query.get("code_challenge_method") != "S256" \
                or not query.get("code_challenge") or not query.get("state"):
            return 302, None, back + urlencode({"error": "invalid_request", "error_description": "bad authorization request",
                                                "state": query.get("state", "")})
        import secrets
        code = "code-" + secrets.token_hex(8)
        acc["codes"][code] = {"challenge": query["code_challenge"], "used": False}
        return 302, None, back + urlencode({"code": code, "state": query["state"]})
    if path == "/oauth/token" and method == "POST":
        acc["tokenRequests"] += 1
        acc.setdefault("grants", []).append(form.get("grant_type", ""))
        if form.get("client_id") != "tarnix-desktop":
            return 401, {"error": "invalid_client"}
        if form.get("grant_type") == "authorization_code":
            c = acc["codes"].get(form.get("code", ""))
            if c is None or c["used"] or form.get("redirect_uri") != "tarnix://auth/callback":
                return 400, {"error": "invalid_grant", "error_description": "The code is invalid or already used."}
            c["used"] = True
            if _b64url(hashlib.sha256(form.get("code_verifier", "").encode()).digest()) != c["challenge"]:
                return 400, {"error": "invalid_grant", "error_description": "PKCE verification failed."}
            return _tokens(acc)
        if form.get("grant_type") == "refresh_token":
            rt = form.get("refresh_token", "")
            if acc["refresh"].get(rt) != "live":
                return 400, {"error": "invalid_grant", "error_description": "The refresh token is invalid or revoked."}
            acc["refresh"][rt] = "used"
            return _tokens(acc)
        return 400, {"error": "unsupported_grant_type"}
    if path == "/oauth/revoke" and method == "POST":
        rt = form.get("token", "")
        acc["revoked"].append({"token": rt, "hint": form.get("token_type_hint"), "client_id": form.get("client_id")})
        if rt in acc["refresh"]:
            acc["refresh"][rt] = "revoked"
        return 200, {}
    if path == "/api/v2/Auth/ApiKeySession" and method == "POST":
        if header(headers, "X-API-Key") != STATE.get("accountApiKey", "acct-key-1"):
            return 401, {"title": "unauthorized", "detail": "Unknown API key."}
        return _tokens(acc)
    if path == "/api/v2/Profile/GetUserProfile" and method == "GET":
        auth = header(headers, "Authorization") or ""
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        if acc["access"].get(token, 0) < time.time():
            return 401, {"message": "Unauthorized"}
        return 200, {"userId": header(headers, "UserId"), "name": "Test User"}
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
        if route is None and answer is None:
            # The hubs and the terminal socket.
            if fake_panel_hubs.handle(self, self.command, path, raw_query, STATE):
                return
        if route is None:
            if answer is None:
                return self.send_body(404, '{"detail": "no route"}')
            body_out = answer[1] if isinstance(answer[1], Raw) else json.dumps(answer[1])
            return self.send_body(answer[0], body_out, "text/plain" if isinstance(answer[1], Raw) else "application/json",
                                  answer[2] if len(answer) > 2 else None)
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
        # The hubs' and the terminal socket's controls.
        hub_answer = fake_panel_hubs.control(path, self.command, body)
        if hub_answer is not None:
            return self.send_body(hub_answer[0], json.dumps(hub_answer[1]))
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

    # A browser drops idle keep-alive connections (and the hubs' sockets) by resetting them.
    def handle(self):
        try:
            super().handle()
        except ConnectionResetError:
            pass

    # The page's preflights for the hubs' negotiation.
    def do_OPTIONS(self):
        if not fake_panel_hubs.preflight(self):
            self.send_body(404, '{"detail": "no route"}')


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
