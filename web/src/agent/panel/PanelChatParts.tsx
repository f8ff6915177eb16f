// What the chat shows of a control-panel conversation besides its transcript: the approval card,
// the CLI output box, the connect hint and the panel's git box. Panel text is drawn as text.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toolColour } from "../render";
import { aiCommitPrompt, untracked, type PanelGitStatus } from "./panelStream";
import type { PanelChat } from "./panelChat";
import { GIT_POLL_MS } from "./panelChat";
import { promptField } from "../chat/composerFocus";

// The card and the git box go when acted on: the keyboard goes back to the prompt.
const focusPrompt = () => promptField()?.focus();

export function ApprovalCard({ chat }: { chat: PanelChat }) {
  const { t } = useTranslation();
  const a = chat.store((s) => s.pendingApproval);
  if (!a) return null;
  const hasParams = Object.keys(a.parameters).length > 0;
  return (
    <div
      className="vk-panel-approval"
      data-testid="panel-approval"
      role="group"
      aria-label={t("settings:shellAccessRequired")}
    >
      <div className="vk-panel-approval-head">
        <span
          className="vk-panel-tool-icon"
          style={{ color: toolColour(a.toolName) }}
          title={a.toolName || t("panelChat:toolIcon")}
          aria-hidden="true"
        >
          ⚙
        </span>
        <strong>{t("settings:shellAccessRequired")}</strong>
      </div>
      {a.description && (
        <div className="vk-panel-approval-desc" dir="auto">
          {a.description}
        </div>
      )}
      {hasParams && (
        <pre className="vk-panel-approval-params" dir="ltr">
          {JSON.stringify(a.parameters, null, 2)}
        </pre>
      )}
      <div className="vk-panel-approval-actions">
        <button
          type="button"
          className="vk-button vk-primary"
          onClick={() => {
            void chat.approve(true);
            focusPrompt();
          }}
        >
          {t("agentic:approve")}
        </button>
        <button
          type="button"
          className="vk-button"
          onClick={() => {
            void chat.approve(false);
            focusPrompt();
          }}
        >
          {t("agentic:reject")}
        </button>
      </div>
    </div>
  );
}

export function CliOutputBox({ chat }: { chat: PanelChat }) {
  const { t } = useTranslation();
  const lines = chat.store((s) => s.cliOutput);
  const generating = chat.store((s) => s.generating);
  const [open, setOpen] = useState(false);
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [lines, open]);
  if (!generating || lines.length === 0) return null;
  const shown = open ? lines : lines.slice(-3);
  const dim = !open && lines.length > 3;
  return (
    <div className="vk-panel-cli" data-testid="panel-cli-output">
      <button type="button" className="vk-panel-cli-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="vk-spinner" aria-hidden="true" />
        <span>{t("settings:cliTools")}</span>
        <span data-testid="panel-cli-count">{t("panelChat:cliLines", { count: lines.length })}</span>
        <span aria-hidden="true">{open ? "▾" : "▸"}</span>
      </button>
      <div ref={body} className={open ? "vk-panel-cli-body vk-open" : "vk-panel-cli-body"} dir="ltr">
        {shown.map((line, i) => (
          <div key={`${lines.length}-${i}`} className={dim && i < shown.length - 1 ? "vk-dim" : undefined}>
            {line}
          </div>
        ))}
      </div>
    </div>
  );
}

export function ConnectHint({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="vk-panel-hint" data-testid="panel-connect-hint">
      <strong>{t("agentic:connectHub")}</strong>
      <p>{t("agentic:connectHubHint")}</p>
      <button type="button" className="vk-button" onClick={onOpenSettings}>
        {t("settings:aiAgents")}
      </button>
    </div>
  );
}

const STATUS_COLOURS: Record<string, string> = { A: "#22c55e", D: "#ef4444", R: "#3b82f6", M: "#f59e0b" };

export interface GitBoxProps {
  chat: PanelChat;
  dir: string;
  agents: { key: string; name: string }[];
  onClose: () => void;
  // Sends a prompt in this mode, first switching to the agent when given.
  onPrompt: (prompt: string, agent?: string) => void;
}

export function GitBox({ chat, dir, agents, onClose, onPrompt }: GitBoxProps) {
  const { t } = useTranslation();
  const generating = chat.store((s) => s.generating);
  const [git, setGit] = useState<PanelGitStatus | null | undefined>(undefined);
  const [message, setMessage] = useState("");
  const [staged, setStaged] = useState<Set<string>>(new Set());
  const load = useRef(() => {});
  useEffect(() => {
    let live = true;
    load.current = () => {
      chat.gitStatus(dir).then(
        (r) => live && setGit(r),
        () => live && setGit(null),
      );
    };
    load.current();
    const clock = chat.deps.clock;
    let timer: unknown;
    const tick = () => {
      timer = clock.setTimeout(() => {
        load.current();
        tick();
      }, GIT_POLL_MS);
    };
    tick();
    return () => {
      live = false;
      clock.clearTimeout(timer);
    };
  }, [chat, dir]);
  const files = git?.files ?? [];
  const ordered = [...files.filter((f) => !untracked(f.status)), ...files.filter((f) => untracked(f.status))];
  const disabled = generating || files.length === 0;
  const commit = (agent?: string) => {
    const prompt = aiCommitPrompt(git ?? null);
    onClose();
    focusPrompt();
    chat.deps.clock.setTimeout(() => onPrompt(prompt, agent), 50);
  };
  const toggle = (path: string) =>
    setStaged((s) => {
      const n = new Set(s);
      if (n.has(path)) n.delete(path);
      else n.add(path);
      return n;
    });
  return (
    <div className="vk-panel-git" data-testid="panel-git">
      {git === undefined ? (
        <div>{t("panelChat:gitLoading")}</div>
      ) : git === null ? (
        <div>{t("panelChat:gitNone")}</div>
      ) : (
        <>
          <div className="vk-panel-git-head">
            <strong data-testid="panel-git-changes">{t("panelChat:gitChanges", { count: files.length })}</strong>
            <span data-testid="panel-git-branch">
              {git.branch}
              {git.ahead > 0 && ` ↑${git.ahead}`}
              {git.behind > 0 && ` ↓${git.behind}`}
            </span>
            <button
              type="button"
              className="vk-button"
              aria-label={t("panelChat:gitRefresh")}
              title={t("panelChat:gitRefresh")}
              onClick={() => load.current()}
            >
              ↻
            </button>
          </div>
          <input
            className="vk-input"
            value={message}
            placeholder={t("git:commitMessage")}
            aria-label={t("git:commitMessage")}
            onChange={(e) => setMessage(e.target.value)}
          />
          <div className="vk-panel-git-actions">
            {agents.map((a) => (
              <button key={a.key} type="button" className="vk-button" disabled={disabled} onClick={() => commit(a.key)}>
                {t("ai:commitWith", { agent: a.name })}
              </button>
            ))}
            <button
              type="button"
              className="vk-button vk-primary"
              disabled={disabled}
              title={t("git:aiCommit")}
              onClick={() => commit()}
            >
              {t("agentic:aiCommit")}
            </button>
            <button type="button" className="vk-button" onClick={() => setStaged(new Set(files.map((f) => f.path)))}>
              {t("panelChat:gitStageAll")}
            </button>
            <button type="button" className="vk-button" onClick={() => setStaged(new Set())}>
              {t("panelChat:gitUnstageAll")}
            </button>
            <span>
              {staged.size > 0 ? t("panelChat:gitStaged", { count: staged.size }) : t("panelChat:gitNoStaged")}
            </span>
          </div>
          {files.length === 0 ? (
            <div>{t("panelChat:gitNoChanges")}</div>
          ) : (
            <ul className="vk-panel-git-files">
              {ordered.map((f) => {
                const isNew = untracked(f.status);
                return (
                  <li key={f.path}>
                    <button type="button" aria-pressed={staged.has(f.path)} onClick={() => toggle(f.path)}>
                      <span
                        className="vk-panel-git-square"
                        style={{ background: isNew ? "#a3a3a3" : (STATUS_COLOURS[f.status] ?? "#f59e0b") }}
                      />
                      <span dir="auto">{f.path}</span>
                      <span className="vk-dim">{isNew ? t("panelChat:gitNew") : f.status}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </>
      )}
    </div>
  );
}
