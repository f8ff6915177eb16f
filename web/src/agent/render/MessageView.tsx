// One message of a transcript: a user bubble, a compaction note or checkpoint, or the part the
// message stands for (assistant text, reasoning, a tool call, changed files).
import { memo, useState } from "react";
import { useTranslation } from "react-i18next";
import { agentInfo } from "../../services/agentCatalog";
import { AgentLogo } from "../../ui/AgentLogo";
import { ChangedFilesBlock } from "./ChangedFiles";
import { CopyButton } from "../../ui/CopyButton";
import { modelPillLabel } from "./formats";
import { Markdown } from "../../ui/Markdown";
import { Icon } from "../../ui/Icons";
import { fileIconKind, lastSegment, messageToPart, prepareUserText, visibleAssistantText } from "./messages";
import { ReasoningPartView, TextBody } from "./Parts";
import { useThemeStore } from "../../theme/themeStore";
import { agentColour, agentNameColour, WORKING_ORB_COLOUR } from "./tools";
import { Spinner, ToolPartView } from "./ToolPart";
import type { ChangedFile, ChatMessage } from "./types";

export function FileIcon({ name }: { name: string }) {
  return (
    <span className="vk-r-file-icon" data-kind={fileIconKind(name)}>
      <Icon name="file" size={12} />
    </span>
  );
}

export const isCompactNote = (m: ChatMessage) =>
  m.role === "user" && (m.compact === "note" || m.content.startsWith("[compact]"));

function UserBubble({ message }: { message: ChatMessage }) {
  const { t } = useTranslation();
  const [zoomed, setZoomed] = useState<string | null>(null);
  if (isCompactNote(message)) return <div className="vk-r-compact-note">{t("agentic:compactNote")}</div>;
  const { text, paths } = prepareUserText(message.content);
  const images = message.images ?? [];
  const files = message.files ?? [];
  if (!text && images.length === 0 && files.length === 0 && paths.length === 0) return null;
  return (
    <div className="vk-r-user">
      <div className="vk-r-bubble">
        {images.length > 0 && (
          <div className="vk-r-thumbs">
            {images.map((img) => (
              <button key={img.n} type="button" className="vk-r-thumb" onClick={() => setZoomed(img.preview)}>
                <img src={img.preview} alt="" width={56} height={56} />
              </button>
            ))}
          </div>
        )}
        {(files.length > 0 || paths.length > 0) && (
          <div className="vk-r-chips">
            {files.map((f) => (
              <span key={`f${f.n}`} className="vk-r-chip vk-r-file-chip">
                <FileIcon name={f.name} />
                <span>{f.name}</span>
              </span>
            ))}
            {paths.map((p, i) => (
              <span key={`p${i}`} className="vk-r-chip" title={p}>
                <FileIcon name={p} />
                <span>{lastSegment(p)}</span>
              </span>
            ))}
          </div>
        )}
        {text && <Markdown text={text} />}
      </div>
      {zoomed && (
        <div className="vk-r-zoom" role="presentation" onClick={() => setZoomed(null)}>
          <img src={zoomed} alt="" />
        </div>
      )}
    </div>
  );
}

function CompactSummary({ message }: { message: ChatMessage }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <div className="vk-r-card vk-r-checkpoint">
      <button type="button" className="vk-r-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span aria-hidden="true">{open ? "▾" : "▸"}</span> {t("agentic:compactCheckpoint")}
      </button>
      {open && <Markdown text={message.content} />}
    </div>
  );
}

function AgentName({ agent }: { agent?: string }) {
  const { t } = useTranslation();
  const info = agentInfo(agent);
  const { background, sidebar } = useThemeStore((s) => s.theme.colors);
  return (
    <span className="vk-r-agent-name" style={{ color: agentNameColour(info?.key, [background, sidebar]) }}>
      {info?.name ?? t("ai:agent")}
    </span>
  );
}

export function WorkingIndicator({ agent }: { agent?: string }) {
  const { t } = useTranslation();
  const tint = agentColour(agentInfo(agent)?.key) ?? WORKING_ORB_COLOUR;
  return (
    <div className="vk-r-working" role="status">
      <span className="vk-r-working-orb" style={{ background: `${tint}26`, borderColor: tint }}>
        {agent ? <AgentLogo agent={agent} /> : null}
      </span>
      <span>{t("agentic:thinking")}</span>
      <span className="vk-r-dots" aria-hidden="true">
        <span />
        <span />
        <span />
      </span>
    </div>
  );
}

// One formatter for the page: toLocaleString builds one per call, which costs more than drawing
// the message while an answer streams.
let stampFormat: Intl.DateTimeFormat | null = null;
const dateTime = (ms: number | undefined) => {
  if (!ms) return "";
  stampFormat ??= new Intl.DateTimeFormat([], { dateStyle: "short", timeStyle: "short" });
  return stampFormat.format(ms);
};

export interface ChatMessageViewProps {
  message: ChatMessage;
  // Agent key of the conversation, for the header's icon, name and colour.
  agent?: string;
  // This is the newest message of a turn that still runs, and it streams.
  streaming?: boolean;
  // The statistics line to draw under the block (see runStatsLine), if any.
  stats?: string | null;
  autoAnsweredAsk?: boolean;
  onOpenReview?(files: ChangedFile[], index: number): void;
}

// Memoized: while a turn streams only its newest message changes, the others keep their drawing.
export const ChatMessageView = memo(function ChatMessageView({
  message,
  agent,
  streaming = false,
  stats,
  autoAnsweredAsk,
  onOpenReview,
}: ChatMessageViewProps) {
  const { t } = useTranslation();
  if (message.role === "user") return <UserBubble message={message} />;
  if (message.compact === "summary") return <CompactSummary message={message} />;
  const part = messageToPart(message);
  if (part.type === "reasoning") return <ReasoningPartView part={part} />;
  if (part.type === "tool") return <ToolPartView part={part} autoAnsweredAsk={autoAnsweredAsk} />;
  if (part.type === "file") return <ChangedFilesBlock files={part.files ?? []} onOpenReview={onOpenReview} />;
  const isError = part.status === "error" || message.status === "error";
  const visible = visibleAssistantText(part.content, streaming);
  const hasText = visible.trim() !== "";
  if (!hasText && !streaming && !isError) return null;
  const model = part.modelId ?? message.modelId;
  return (
    <div className="vk-r-assistant" data-status={part.status}>
      <div className="vk-r-assistant-head">
        {agent && <AgentLogo agent={agent} />}
        <AgentName agent={agent} />
        <span className="vk-r-muted">{dateTime(message.timestamp ?? part.timestamp)}</span>
        {model && <span className="vk-r-pill">{modelPillLabel(model)}</span>}
        {streaming && hasText && (
          <span className="vk-r-pill">
            <Spinner /> {t("agentic:thinking")}
          </span>
        )}
        {isError && <span className="vk-r-pill vk-r-bad">{t("agentic:error")}</span>}
        <span className="vk-r-spacer" />
        {hasText && <CopyButton text={visible} successKey="agentic:copied" />}
      </div>
      {streaming && !hasText ? <WorkingIndicator agent={agent} /> : <TextBody text={visible} streaming={streaming} />}
      {hasText && (
        <div className="vk-r-assistant-foot">
          <CopyButton text={visible} successKey="agentic:copied" label={t("common:copy")} />
          {stats && <span className="vk-r-stats">{stats}</span>}
        </div>
      )}
      {message.changedFiles && message.changedFiles.length > 0 && (
        <ChangedFilesBlock files={message.changedFiles} onOpenReview={onOpenReview} />
      )}
    </div>
  );
});
