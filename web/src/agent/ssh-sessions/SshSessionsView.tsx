// The SSH sessions browser: a saved connection, a remote folder and one of four agents, the
// sessions that agent keeps there, and a plain chat that continues one or starts a new task.
// Page history entries carry only the level, never a connection's values.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { useWorkspaceTarget } from "../../services/workspaceTarget";
import { useSidebarPrefs } from "../sidebar/sidebarPrefs";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { loadConnections, type SavedConnection } from "../../services/sshConnections";
import type { ContinueStep } from "../chat/chatTypes";
import type { LocalModel } from "../composer/models";
import { type HistoryRecord, readHistoryAnswer } from "../history/convert";
import type { CliSession } from "../history/historyStore";
import { remoteArgs } from "../history/sessionHistory";
import {
  ageText,
  chooseSessionModel,
  contextBar,
  EMPTY_RETRY_MS,
  LIST_REFRESH_MS,
  type Level,
  mobileRequestId,
  PATH_SETTLE_MS,
  rowDetail,
  SSH_AGENTS,
  splitSessions,
  startPath,
  type SshUsage,
  takeUsage,
} from "./sshSessions";
import "./sshSessions.css";

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const HISTORY_KEY = "vkSshSessions";

export function SshSessionsView() {
  const { t } = useTranslation();
  const [level, setLevel] = useState<Level>("pick");
  const [connections, setConnections] = useState<SavedConnection[]>([]);
  const [connection, setConnection] = useState<SavedConnection | null>(null);
  const [agent, setAgent] = useState("opencode");
  const [path, setPath] = useState("");
  const [settledPath, setSettledPath] = useState("");
  const [sessions, setSessions] = useState<CliSession[]>([]);
  const [session, setSession] = useState<CliSession | null>(null);
  // The sidebar's own choices: one toggle for both lists.
  const hideSubagents = useSidebarPrefs((s) => s.hideSubagents);
  const hidden = useSidebarPrefs((s) => s.hidden);
  const target = useWorkspaceTarget((s) => s.target);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const serial = useRef(0);

  const loadAll = useCallback(async () => {
    setLoading(true);
    setError("");
    try {
      setConnections(await loadConnections());
    } catch (err) {
      setConnections([]);
      setError(errorText(err));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadAll();
    void useSidebarPrefs.getState().load();
    return () => dispatchWindowEvent(WINDOW_EVENTS.sshChatActive, false);
  }, [loadAll]);

  useEffect(() => dispatchWindowEvent(WINDOW_EVENTS.sshChatActive, level === "chat"), [level]);

  // The platform's back goes one level up; each level below the first pushes an entry.
  const goUp = useCallback(() => {
    setLevel((l) => {
      if (l === "chat") {
        setSession(null);
        return "list";
      }
      if (l === "list") {
        setSessions([]);
        return "pick";
      }
      return l;
    });
  }, []);
  useEffect(() => {
    if (level !== "pick") window.history.pushState({ [HISTORY_KEY]: level }, "");
  }, [level]);
  useEffect(() => {
    const onPop = () => goUp();
    window.addEventListener("popstate", onPop);
    return () => window.removeEventListener("popstate", onPop);
  }, [goUp]);

  useEffect(() => {
    const id = setTimeout(() => setSettledPath(path), PATH_SETTLE_MS);
    return () => clearTimeout(id);
  }, [path]);

  const loadSessions = useCallback(async () => {
    if (!connection) return;
    if (path.trim() === "") {
      setError(t("sshSessions:pathRequired"));
      return;
    }
    const mine = ++serial.current;
    setLoading(true);
    setError("");
    const args = { agent, path: path.trim(), ...remoteArgs(connection) };
    try {
      let list = await invoke<CliSession[] | null>("cli_list_sessions_ssh", args);
      if (!Array.isArray(list) || list.length === 0) {
        await new Promise((r) => setTimeout(r, EMPTY_RETRY_MS));
        if (mine !== serial.current) return;
        list = await invoke<CliSession[] | null>("cli_list_sessions_ssh", args);
      }
      if (mine === serial.current) setSessions(Array.isArray(list) ? list : []);
    } catch (err) {
      if (mine === serial.current) setError(errorText(err));
    } finally {
      if (mine === serial.current) setLoading(false);
    }
    // The path is read when the call starts; a later edit starts a load of its own.
  }, [connection, agent, settledPath, t]);

  useEffect(() => {
    if (level !== "list") return;
    void loadSessions();
    const id = setInterval(() => {
      if (document.visibilityState !== "hidden") void loadSessions();
    }, LIST_REFRESH_MS);
    return () => clearInterval(id);
  }, [level, loadSessions]);

  const pick = (c: SavedConnection) => {
    setConnection(c);
    const start = startPath(target, c.id, c.defaultPath);
    setPath(start);
    // The first list is the start path's; each later edit settles on its own.
    setSettledPath(start);
    setSessions([]);
    setSession(null);
    setError("");
    setLevel("list");
  };

  const toggleSubagents = () => {
    useSidebarPrefs.getState().setHideSubagents(!hideSubagents);
  };

  const agentLabel = t(SSH_AGENTS.find((a) => a.key === agent)?.label ?? "");
  const title =
    level === "pick"
      ? t("sshSessions:title")
      : level === "list"
        ? agentLabel
        : session
          ? session.title || agentLabel
          : t("sshSessions:newTask");
  const split = splitSessions(sessions, hidden, hideSubagents, session?.id ?? null);
  const row = (s: CliSession) => (
    <li key={s.id}>
      <button
        type="button"
        className="vk-sshs-row"
        onClick={() => {
          setSession(s);
          setLevel("chat");
        }}
      >
        <span className="vk-sshs-row-title">{s.title || s.id}</span>
        <span className="vk-sshs-row-sub">
          {rowDetail(
            s,
            ageText(s.updated_at, Date.now(), (ms) => new Date(ms).toLocaleDateString()),
            t("agentic:subagentLabel"),
          )}
        </span>
      </button>
    </li>
  );

  return (
    <div className="vk-view vk-sshs" data-testid="view-ssh-sessions">
      <header className="vk-sshs-head">
        {level !== "pick" ? (
          <button
            type="button"
            className="vk-button vk-small"
            aria-label={t("common:back")}
            onClick={goUp}
            data-testid="sshs-back"
          >
            ←
          </button>
        ) : null}
        <div className="vk-sshs-title">
          <div>{title}</div>
          {connection && level !== "pick" ? (
            <div className="vk-sshs-sub">
              {connection.username}@{connection.host}
            </div>
          ) : null}
        </div>
      </header>
      {error && level !== "chat" ? (
        <div className="vk-sshs-error" role="alert">
          <span>{error}</span>
          <button type="button" className="vk-button vk-small" onClick={() => void loadAll()}>
            {t("common:retry")}
          </button>
        </div>
      ) : null}
      {level === "pick" ? (
        connections.length === 0 ? (
          <div className="vk-empty-state">{loading ? t("common:loading") : t("ssh:noSavedConnections")}</div>
        ) : (
          <ul className="vk-sshs-list">
            {connections.map((c) => (
              <li key={c.id}>
                <button type="button" className="vk-sshs-row" onClick={() => pick(c)}>
                  <span className="vk-sshs-row-title">{c.name || c.host}</span>
                  <span className="vk-sshs-row-sub">
                    {c.username}@{c.host}:{c.port}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )
      ) : null}
      {level === "list" ? (
        <div className="vk-sshs-body">
          <div className="vk-sshs-controls">
            <input
              value={path}
              placeholder="/path/to/project"
              aria-label={t("sshSessions:remotePath")}
              onChange={(e) => setPath(e.target.value)}
              data-testid="sshs-path"
            />
            <button type="button" className="vk-button vk-small" onClick={() => void loadSessions()}>
              {t("sshSessions:load")}
            </button>
            <button
              type="button"
              className="vk-button vk-small"
              disabled={path.trim() === ""}
              onClick={() => (setSession(null), setLevel("chat"))}
            >
              {t("sshSessions:newTask")}
            </button>
          </div>
          <div className="vk-sshs-agents" role="radiogroup">
            {SSH_AGENTS.map((a) => (
              <button
                key={a.key}
                type="button"
                role="radio"
                aria-checked={agent === a.key}
                className={agent === a.key ? "vk-sshs-agent active" : "vk-sshs-agent"}
                onClick={() => {
                  setAgent(a.key);
                  setSessions([]);
                  setSession(null);
                  setError("");
                }}
              >
                {a.dot ? <span className="vk-sshs-dot" aria-hidden="true" /> : null}
                {t(a.label)}
              </button>
            ))}
          </div>
          {split.anySubagent ? (
            <button
              type="button"
              className="vk-sshs-toggle"
              title={t("agentic:hideSubagentsTip")}
              onClick={toggleSubagents}
              data-testid="sshs-subagent-toggle"
            >
              {hideSubagents
                ? t("agentic:subagentsHiddenToggle", { n: split.hiddenSubagents })
                : t("agentic:showingSubagents")}
            </button>
          ) : null}
          {loading && sessions.length === 0 ? <div className="vk-empty-state">{t("common:loading")}</div> : null}
          {!loading && sessions.length === 0 && path.trim() !== "" && !error ? (
            <div className="vk-empty-state">
              <div>{t("sshSessions:noSessions")}</div>
              <div className="vk-sshs-sub">{t("sshSessions:noSessionsHint")}</div>
            </div>
          ) : null}
          {sessions.length > 0 && split.main.length + split.subagents.length === 0 ? (
            <div className="vk-empty-state">{t("agentic:noSessions")}</div>
          ) : null}
          <ul className="vk-sshs-list" data-testid="sshs-sessions">
            {split.main.map(row)}
          </ul>
          {split.subagents.length > 0 ? (
            <section data-testid="sshs-subagents">
              <div className="vk-sshs-group">{t("agentic:subagentSessions", { count: split.subagents.length })}</div>
              <ul className="vk-sshs-list">{split.subagents.map(row)}</ul>
            </section>
          ) : null}
        </div>
      ) : null}
      {level === "chat" && connection ? (
        <SshChat
          key={`${connection.id}|${agent}|${path}|${session?.id ?? "new"}`}
          connection={connection}
          agent={agent}
          path={path}
          session={session}
        />
      ) : null}
    </div>
  );
}

function SshChat({
  connection,
  agent,
  path,
  session,
}: {
  connection: SavedConnection;
  agent: string;
  path: string;
  session: CliSession | null;
}) {
  const { t } = useTranslation();
  const [records, setRecords] = useState<HistoryRecord[]>([]);
  const [steps, setSteps] = useState<ContinueStep[]>([]);
  const [usage, setUsage] = useState<SshUsage | null>(null);
  const [models, setModels] = useState<LocalModel[]>([]);
  const [model, setModel] = useState("");
  const [running, setRunning] = useState(false);
  const [requestId, setRequestId] = useState("");
  const [hasMore, setHasMore] = useState(false);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [error, setError] = useState("");
  const [text, setText] = useState("");
  const [modelMenu, setModelMenu] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const remote = remoteArgs(connection);

  useEffect(() => {
    let live = true;
    void (async () => {
      if (session) {
        try {
          const page = readHistoryAnswer(
            await invoke<unknown>("cli_read_session_ssh", {
              agent,
              path: path.trim(),
              sessionId: session.id,
              skipNewest: 0,
              ...remote,
            }),
          );
          if (!live) return;
          const { shown, usage: u } = takeUsage(page.records);
          setRecords(shown);
          setUsage(u);
          setHasMore(page.hasMore);
        } catch (err) {
          if (live) setError(errorText(err));
        }
      }
      try {
        const list = await invoke<LocalModel[] | null>("cli_list_local_models_ssh", { agent, ...remote });
        if (!live) return;
        const found = Array.isArray(list) ? list : [];
        setModels(found);
        setModel((cur) => chooseSessionModel(found, session?.model, session?.agent, cur));
      } catch {
        // No model list: the agent's own default runs.
      }
    })();
    return () => {
      live = false;
    };
    // A chat is made afresh for each session (its key), so its first read runs once.
  }, []);

  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [records, steps]);

  const older = async () => {
    if (!session || loadingOlder) return;
    setLoadingOlder(true);
    const el = list.current;
    const before = el ? el.scrollHeight - el.scrollTop : 0;
    try {
      const page = readHistoryAnswer(
        await invoke<unknown>("cli_read_session_ssh", {
          agent,
          path: path.trim(),
          sessionId: session.id,
          skipNewest: records.length,
          ...remote,
        }),
      );
      const { shown } = takeUsage(page.records);
      setRecords((r) => [...shown, ...r]);
      setHasMore(page.hasMore);
      requestAnimationFrame(() => {
        if (el) el.scrollTop = el.scrollHeight - before;
      });
    } catch (err) {
      setError(errorText(err));
    } finally {
      setLoadingOlder(false);
    }
  };

  const send = async () => {
    const message = text.trim();
    if (running || message === "") return;
    const id = mobileRequestId(Date.now());
    setRequestId(id);
    setText("");
    setError("");
    setSteps([]);
    setRecords((r) => [...r, { role: "user", content: message, timestamp: Math.floor(Date.now() / 1000) }]);
    setRunning(true);
    try {
      const answer = await invoke<ContinueStep[] | null>("cli_continue_session_ssh", {
        requestId: id,
        agent,
        path: path.trim(),
        message,
        sessionId: session?.id ?? null,
        modelId: model || null,
        variant: null,
        ...remote,
      });
      setSteps(Array.isArray(answer) ? answer : []);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setRunning(false);
    }
  };

  const stop = async () => {
    try {
      await invoke("cli_stop_session_ssh", { requestId, ...remote });
    } catch (err) {
      setError(errorText(err));
    }
  };

  const bar = contextBar(usage, models, model);
  const chosen = models.find((m) => m.id === model);
  return (
    <div className="vk-sshs-chat">
      <div className="vk-sshs-records" ref={list} data-testid="sshs-records">
        {hasMore ? (
          <button type="button" className="vk-button vk-small vk-sshs-older" onClick={() => void older()}>
            {loadingOlder ? t("common:loading") : t("sshSessions:loadEarlier")}
          </button>
        ) : null}
        {records.length === 0 && steps.length === 0 && !running ? (
          <div className="vk-empty-state">{session ? t("sshSessions:chatEmpty") : t("sshSessions:newTaskHint")}</div>
        ) : null}
        {records.map((r, i) => (
          <div key={`r${i}`} className="vk-sshs-block" data-role={r.role} data-testid="sshs-record">
            <div className="vk-sshs-block-head">
              <span>{r.role}</span>
              {r.tool ? <span className="vk-sshs-tag">{r.tool}</span> : null}
              {r.kind ? <span className="vk-sshs-tag">{r.kind}</span> : null}
              {typeof r.timestamp === "number" && r.timestamp > 1e9 ? (
                <span>{ageText(r.timestamp, Date.now(), (ms) => new Date(ms).toLocaleDateString())}</span>
              ) : null}
            </div>
            <pre className="vk-sshs-pre">{r.content}</pre>
            {r.output ? <pre className="vk-sshs-pre vk-sshs-output">{r.output}</pre> : null}
          </div>
        ))}
        {steps
          .filter((s) => s.kind !== "usage")
          .map((s, i) => (
            <div key={`s${i}`} className="vk-sshs-block vk-sshs-step" data-testid="sshs-step">
              <div className="vk-sshs-block-head">
                <span>{s.kind}</span>
                {s.tool ? <span className="vk-sshs-tag">{s.tool}</span> : null}
                {s.success === false ? <span className="vk-sshs-tag vk-sshs-failed">{t("common:failed")}</span> : null}
              </div>
              <pre className="vk-sshs-pre">{s.content}</pre>
              {s.output ? <pre className="vk-sshs-pre vk-sshs-output">{s.output}</pre> : null}
            </div>
          ))}
        {running ? <div className="vk-sshs-running">{t("sshSessions:running")}</div> : null}
        {error ? (
          <div className="vk-sshs-error" role="alert">
            {error}
          </div>
        ) : null}
      </div>
      {bar ? (
        <div className="vk-sshs-bar" title={bar.title}>
          <span style={{ width: `${bar.pct}%`, background: bar.color }} />
          <em>{bar.label}</em>
        </div>
      ) : null}
      <div className="vk-sshs-composer">
        {!session ? <span className="vk-sshs-tag">{t("sshSessions:newTask")}</span> : null}
        {models.length > 0 ? (
          <div className="vk-sshs-model">
            <button
              type="button"
              className="vk-button vk-small"
              aria-haspopup="menu"
              aria-expanded={modelMenu}
              onClick={() => setModelMenu((o) => !o)}
            >
              {chosen?.name || model || t("sshSessions:model")}
            </button>
            {modelMenu ? (
              <div className="vk-sshs-menu" role="menu" aria-label={t("sshSessions:model")}>
                <div className="vk-sshs-group">{t("sshSessions:model")}</div>
                {models.map((m) => (
                  <button
                    key={m.id}
                    type="button"
                    role="menuitemradio"
                    aria-checked={m.id === model}
                    onClick={() => (setModel(m.id), setModelMenu(false))}
                  >
                    {m.name || m.id} <span className="vk-sshs-sub">{m.provider}</span>
                  </button>
                ))}
              </div>
            ) : null}
          </div>
        ) : null}
        <input
          value={text}
          disabled={running}
          placeholder={session ? t("sshSessions:placeholder") : t("sshSessions:newTaskPlaceholder")}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void send()}
          data-testid="sshs-input"
        />
        {running ? (
          <button type="button" className="vk-button vk-small" onClick={() => void stop()} data-testid="sshs-stop">
            {t("sshSessions:stop")}
          </button>
        ) : (
          <button
            type="button"
            className="vk-button vk-small"
            disabled={text.trim() === ""}
            onClick={() => void send()}
            data-testid="sshs-send"
          >
            {t("sshSessions:send")}
          </button>
        )}
      </div>
    </div>
  );
}
