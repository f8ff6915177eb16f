// The rows of the composer around its prompt field: the queued prompts of the conversation, the
// attached files and images, and the slash commands that match what is typed.
import { useTranslation } from "react-i18next";
import { removeFile, removeImage, useAttachments } from "../attachments/actions";
import { chatController } from "../chat/chatController";
import type { QueuedPrompt } from "../chat/chatTypes";
import { cmdDescKey, cmdLabelKey, type SlashCommand } from "./slashCommands";

export function QueuedPrompts({ queue }: { queue: readonly QueuedPrompt[] }) {
  const { t } = useTranslation();
  if (queue.length === 0) return null;
  return (
    <div className="vk-chat-queue" data-testid="chat-queue">
      <div className="vk-chat-queue-head">{t("agentic:queuedCount", { count: queue.length })}</div>
      {queue.map((q) => (
        <div key={q.id} className="vk-chat-queue-row">
          <span className="vk-chat-queue-text">{q.text}</span>
          <button
            type="button"
            className="vk-chat-queue-button"
            title={t("agentic:runNow")}
            aria-label={t("agentic:runNow")}
            onClick={() => chatController.sendNow(q.id)}
          >
            ↑
          </button>
          <button
            type="button"
            className="vk-chat-queue-button"
            title={t("agentic:removeQueued")}
            aria-label={t("agentic:removeQueued")}
            onClick={() => chatController.removeQueued(q.id)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

export function Attachments() {
  const { t } = useTranslation();
  const files = useAttachments((s) => s.files);
  const images = useAttachments((s) => s.images);
  if (files.length === 0 && images.length === 0) return null;
  return (
    <div className="vk-composer-attachments" data-testid="composer-attachments">
      {files.map((f) => (
        <span key={`f${f.n}`} className="vk-composer-file" title={f.path} data-testid="attachment-chip">
          {f.name}
          <button
            type="button"
            aria-label={t("agentic:removeAttachment", { name: f.name })}
            onClick={() => removeFile(f.n)}
          >
            ×
          </button>
        </span>
      ))}
      {images.map((im) => (
        <span key={`i${im.n}`} className="vk-composer-image" title={im.path} data-testid="image-chip" data-n={im.n}>
          <img
            src={im.preview}
            alt={`[image ${im.n}]`}
            width={44}
            height={44}
            onClick={() => window.open(im.preview, "_blank")}
          />
          <button
            type="button"
            className="vk-composer-image-remove"
            aria-label={t("agentic:removeAttachment", { name: `image ${im.n}` })}
            onClick={() => removeImage(im.n)}
          >
            ×
          </button>
        </span>
      ))}
    </div>
  );
}

// `at` is the entry the keyboard is on; the pointer does not take the keyboard from the prompt.
export function SlashCommands({
  commands,
  at,
  onRun,
}: {
  commands: readonly SlashCommand[];
  at: number;
  onRun(command: SlashCommand): void;
}) {
  const { t } = useTranslation();
  if (commands.length === 0) return null;
  return (
    <div className="vk-composer-commands" role="listbox" aria-label={t("agentic:cmdHelp")} data-testid="slash-menu">
      <div className="vk-composer-menu-head">{t("agentic:cmdHelp")}</div>
      {commands.map((c, i) => (
        <button
          key={c}
          type="button"
          role="option"
          aria-selected={i === at}
          className={i === at ? "vk-highlight" : undefined}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onRun(c)}
        >
          <span className="vk-composer-cmd" dir="ltr">
            /{c}
          </span>{" "}
          <span>{t(cmdLabelKey(c))}</span>
          <span className="vk-composer-menu-sub">{t(cmdDescKey(c))}</span>
        </button>
      ))}
    </div>
  );
}
