// Phones and tablets read git through the control panel: its repositories live on its server, so
// their status is asked of the panel too (a folder of the same name here is another repository).
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { panDrelCall, readPanDrelConnection, savePanDrelConnection } from "../../services/panDrel";
import {
  reposOf,
  statusFromResult,
  statusTone,
  type PanelEnvelope,
  type PanelRepo,
  type RepoStatus,
} from "./mobilePanel";
import "./mobile.css";

const message = (e: unknown) => (e instanceof Error ? e.message : "");

export function RepoGitView() {
  const { t } = useTranslation();
  const [url, setUrl] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [connected, setConnected] = useState(false);
  const [repos, setRepos] = useState<PanelRepo[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [status, setStatus] = useState<RepoStatus | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    let live = true;
    void readPanDrelConnection().then((c) => {
      if (!live) return;
      setUrl(c.url);
      setApiKey(c.apiKey);
    });
    return () => {
      live = false;
    };
  }, []);

  const loadRepos = async () => {
    setError("");
    try {
      const answer = await panDrelCall<PanelEnvelope<unknown>>("/api/v2/AICodingChat/GetAvailableRepositories");
      setRepos(reposOf(answer));
      setConnected(true);
    } catch (e) {
      setError(message(e) || t("mobileGit:fetchFailed"));
      setConnected(false);
    }
  };

  const save = async () => {
    setError("");
    try {
      await savePanDrelConnection(url.trim(), apiKey);
      dispatchWindowEvent(WINDOW_EVENTS.pandrelSettingsChanged);
    } catch (e) {
      setError(message(e) || t("mobileGit:fetchFailed"));
      return;
    }
    await loadRepos();
  };

  const select = async (repo: PanelRepo) => {
    setSelected(repo.path);
    setStatus(null);
    setError("");
    try {
      const answer = await panDrelCall("/api/v2/TerminalHub/git_status", { method: "POST", body: { dir: repo.path } });
      const found = statusFromResult(repo, answer);
      if (found) {
        setStatus(found);
        return;
      }
      await panDrelCall("/api/v2/GitServer/GetRepos?owner=&page=1");
    } catch (e) {
      setError(message(e) || t("mobileGit:statusFailed"));
    }
  };

  const ready = !!url.trim() && !!apiKey.trim();
  const saveButton = (
    <button
      className="vk-button vk-button-primary"
      data-testid="git-connect"
      title={t("mobileGit:save")}
      aria-label={t("mobileGit:save")}
      disabled={!ready}
      onClick={() => void save()}
    >
      →
    </button>
  );

  return (
    <div className="vk-mobile-view" data-testid="repo-git-view">
      <div className="vk-panel-head vk-mobile-head">
        <span
          className={`vk-mobile-dot${connected ? " on" : ""}`}
          data-testid="git-dot"
          data-connected={connected ? "1" : "0"}
        />
        <span className="vk-panel-title">{t("mobileGit:title")}</span>
        {!connected && <span className="vk-mobile-head-actions">{saveButton}</span>}
      </div>
      {error && (
        <div className="vk-status-line vk-error-text" data-testid="git-error">
          {error}
        </div>
      )}
      <div className="vk-mobile-body">
        {!connected && (
          <div className="vk-button-row">
            <input
              className="vk-input"
              placeholder={t("mobileGit:urlPlaceholder")}
              aria-label={t("mobileGit:urlPlaceholder")}
              value={url}
              onChange={(e) => setUrl(e.target.value)}
            />
            <input
              className="vk-input"
              type="password"
              autoComplete="off"
              placeholder={t("mobileGit:keyPlaceholder")}
              aria-label={t("mobileGit:keyPlaceholder")}
              value={apiKey}
              onChange={(e) => setApiKey(e.target.value)}
            />
            {saveButton}
          </div>
        )}
        {repos && connected && (
          <>
            <div className="vk-card-title" data-testid="git-repo-count">
              {t("mobileGit:repositories", { count: repos.length })}
            </div>
            {repos.length === 0 && <div className="vk-small">{t("mobileGit:noRepos")}</div>}
            <ul className="vk-mobile-list">
              {repos.map((r) => (
                <li key={r.path || r.name} data-testid="git-repo" data-selected={selected === r.path ? "1" : "0"}>
                  <button className="vk-cp-row" onClick={() => void select(r)}>
                    <div className="vk-mobile-name">{r.name}</div>
                    <div className="vk-small vk-mobile-repo-meta">
                      <span>{r.path}</span>
                      {r.defaultBranch && <span>{r.defaultBranch}</span>}
                      {r.provider && <span>{r.provider}</span>}
                    </div>
                  </button>
                  {selected === r.path && status && <StatusRows status={status} />}
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    </div>
  );
}

function StatusRows({ status }: { status: RepoStatus }) {
  const { t } = useTranslation();
  return (
    <div data-testid="git-status">
      <div className="vk-small vk-mobile-repo-meta">
        <span data-testid="git-branch">{status.branch}</span>
        {status.ahead > 0 && <span data-testid="git-ahead">↑{status.ahead}</span>}
        {status.behind > 0 && <span data-testid="git-behind">↓{status.behind}</span>}
        <span>{t("mobileGit:files", { count: status.files.length })}</span>
      </div>
      <ul className="vk-mobile-list">
        {status.files.map((f) => (
          <li key={f.path} data-testid="git-file">
            <span className={`vk-mobile-status vk-tone-${statusTone(f.status)}`}>{f.status}</span>
            <span className="vk-mobile-name">{f.path}</span>
            {f.staged && <span className="vk-badge">{t("mobileGit:staged")}</span>}
          </li>
        ))}
      </ul>
    </div>
  );
}
