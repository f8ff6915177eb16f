// The prompt field with send or stop, the build/plan switch and the queued prompts above it.
import { useEffect, useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../frame/toastStore";
import { agentDisplayName } from "../../terminal/agentCatalog";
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
  const agent = useChatSelection((s) => s.agent);
  const mode = useChatSelection((s) => s.mode);
  const setMode = useChatSelection((s) => s.setMode);
  const activeKey = useChatSessions((s) => s.activeKey);
  const queue = useChatSessions((s) => (activeKey ? (s.queues[activeKey] ?? NO_QUEUE) : NO_QUEUE));
  const lastEnter = useRef<number | null>(null);
  const promptRef = useRef<HTMLTextAreaElement>(null);
  const wasRunning = useRef(running);

  // A turn that ends, or is stopped, hands the keyboard back to the prompt for the next task.
  useEffect(() => {
    const ended = wasRunning.current && !running;
    wasRunning.current = running;
    const prompt = promptRef.current;
    if (!ended || !prompt || prompt.disabled) return;
    if (promptTakesFocusBack(document.activeElement, prompt.closest(".vk-chat-composer"), document.body)) prompt.focus();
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

  const placeholder =
    repoCount === 0 ? t("agentic:noReposAvailable") : mode === "plan" ? t("agentic:analyzePlaceholder") : t("agentic:askAgent", { agent: agentDisplayName(agent) });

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
      <textarea
        ref={promptRef}
        className="vk-chat-prompt"
        rows={3}
        value={text}
        placeholder={placeholder}
        disabled={repoCount === 0}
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
          <button type="button" className="vk-chat-send" disabled={text.trim() === "" || repoCount === 0} onClick={() => void chatController.send()}>
            {t("common:send")}
          </button>
        )}
      </div>
    </div>
  );
}
