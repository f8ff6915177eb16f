// The prompt field with send or stop, the build/plan switch and the queued prompts above it.
import { useEffect, useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { showToast } from "../../frame/toastStore";
import { lastSegment } from "../../frame/workspaceTarget";
import { agentDisplayName } from "../../terminal/agentCatalog";
import { pickExplorerRoot } from "../../terminal/explorer/ExplorerPanel";
import { chatController, useChatView } from "./chatController";
import { useChatSessions } from "./chatSessionStore";
import type { QueuedPrompt } from "./chatTypes";
import { promptTakesFocusBack } from "./composerFocus";
import { useChatSelection } from "./selection";
import { isDoubleEnter } from "./sendPlan";

const NO_QUEUE: QueuedPrompt[] = [];

export function Composer({ running }: { running: boolean }) {
  const { t } = useTranslation();
  const text = useChatView((s) => s.composer);
  const repoCount = useChatView((s) => s.repos.length);
  // No repository to run in: the prompt says how to get one and offers the folder picker.
  const blocked = useChatSelection((s) => repoCount === 0 || !s.repoKey);
  const prompt = useRef<HTMLTextAreaElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const focusOnRepo = useRef(false);
  useEffect(() => {
    if (blocked || !focusOnRepo.current) return;
    focusOnRepo.current = false;
    // The button the user pressed is gone with the hint; the keyboard goes on to the prompt
    // unless the user has put it elsewhere meanwhile.
    const at = document.activeElement;
    if (!at || at === document.body || at === opener.current) prompt.current?.focus();
  }, [blocked]);
  const agent = useChatSelection((s) => s.agent);
  const mode = useChatSelection((s) => s.mode);
  const setMode = useChatSelection((s) => s.setMode);
  const activeKey = useChatSessions((s) => s.activeKey);
  const queue = useChatSessions((s) => (activeKey ? (s.queues[activeKey] ?? NO_QUEUE) : NO_QUEUE));
  const lastEnter = useRef<number | null>(null);
  const wasRunning = useRef(running);

  // A turn that ends, or is stopped, hands the keyboard back to the prompt for the next task.
  useEffect(() => {
    const ended = wasRunning.current && !running;
    wasRunning.current = running;
    const field = prompt.current;
    if (!ended || !field || field.disabled) return;
    if (promptTakesFocusBack(document.activeElement, field.closest(".vk-chat-composer"), document.body)) field.focus();
  }, [running]);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (text.trim() === "" && queue.length > 0) {
      const now = Date.now();
      if (isDoubleEnter(lastEnter.current, now)) {
        lastEnter.current = null;
        chatController.sendNow(queue[0].id);
      } else {
        lastEnter.current = now;
        showToast(t("agentic:doubleEnterToSendQueue"), "info");
      }
      return;
    }
    void chatController.send();
  };

  const openFolder = async () => {
    focusOnRepo.current = true;
    const path = await pickExplorerRoot(t("explorer:selectFolder"));
    if (!path) {
      focusOnRepo.current = false;
      return;
    }
    const st = await invoke<{ repo_path?: string } | null>("git_status", { dir: path }).catch(() => null);
    if (!st?.repo_path) {
      focusOnRepo.current = false;
      showToast(t("agentic:folderNotRepository", { name: lastSegment(path) || path }), "error");
    }
  };

  const placeholder =
    blocked ? t("agentic:noReposAvailable") : mode === "plan" ? t("agentic:analyzePlaceholder") : t("agentic:askAgent", { agent: agentDisplayName(agent) });

  return (
    <div className="vk-chat-composer">
      {queue.length > 0 ? (
        <div className="vk-chat-queue" data-testid="chat-queue">
          <div className="vk-chat-queue-head">{t("agentic:queuedCount", { count: queue.length })}</div>
          {queue.map((q) => (
            <div key={q.id} className="vk-chat-queue-row">
              <span className="vk-chat-queue-text">{q.text}</span>
              <button type="button" className="vk-chat-queue-button" title={t("agentic:runNow")} aria-label={t("agentic:runNow")} onClick={() => chatController.sendNow(q.id)}>
                ↑
              </button>
              <button type="button" className="vk-chat-queue-button" title={t("agentic:removeQueued")} aria-label={t("agentic:removeQueued")} onClick={() => chatController.removeQueued(q.id)}>
                ×
              </button>
            </div>
          ))}
        </div>
      ) : null}
      {blocked ? (
        <div className="vk-chat-norepo" data-testid="chat-no-repo">
          <span>{t("agentic:noRepoHint")}</span>
          <button ref={opener} type="button" className="vk-button vk-small" onClick={() => void openFolder()}>
            {t("agentic:openFolder")}
          </button>
        </div>
      ) : null}
      <textarea
        ref={prompt}
        className="vk-chat-prompt"
        rows={3}
        value={text}
        placeholder={placeholder}
        disabled={blocked}
        onChange={(e) => chatController.setComposer(e.target.value)}
        onKeyDown={onKeyDown}
        data-testid="chat-prompt"
      />
      <div className="vk-chat-controls">
        <button
          type="button"
          className="vk-chat-mode"
          title={mode === "plan" ? t("agentic:planModeTip") : t("agentic:buildModeTip")}
          onClick={() => setMode(mode === "plan" ? "build" : "plan")}
        >
          {mode === "plan" ? t("agentic:plan") : t("agentic:build")}
        </button>
        <span className="vk-chat-spacer" />
        {running ? (
          <button type="button" className="vk-chat-stop" title={`${t("ai:stop")} (Esc)`} onClick={() => void chatController.stop()}>
            {t("ai:stop")}
          </button>
        ) : (
          <button type="button" className="vk-chat-send" disabled={text.trim() === "" || blocked} onClick={() => void chatController.send()}>
            {t("common:send")}
          </button>
        )}
      </div>
    </div>
  );
}
