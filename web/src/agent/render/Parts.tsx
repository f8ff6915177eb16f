// Reasoning and text parts of a transcript.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useUiStore } from "../../frame/uiStore";
import { agentDisplayName } from "../../services/agentCatalog";
import { resultDuration, thoughtTime } from "./formats";
import { Markdown } from "../../ui/Markdown";
import { parseResultCard, type ResultCard } from "./messages";
import { codePointLength } from "./text";
import { Icon } from "../../ui/Icons";
import { Spinner } from "./ToolPart";
import type { ChatPart } from "./types";

const timeOfDay = (ms: number) =>
  ms > 0 ? new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }) : "";

export function ReasoningPartView({ part }: { part: ChatPart }) {
  const { t } = useTranslation();
  const show = useUiStore((s) => s.showReasoning);
  const expanded = useUiStore((s) => s.reasoningExpanded);
  const streaming = part.status === "streaming" || part.status === "pending";
  const [toggled, setToggled] = useState<boolean | null>(null);
  const hasText = part.content.trim() !== "";
  const hasDuration = !!part.endedAt && part.endedAt > part.timestamp;
  if (!show || (!hasText && !streaming && !hasDuration)) return null;
  const open = toggled ?? (streaming || expanded);
  const label = streaming
    ? t("ai:thinking")
    : part.endedAt
      ? t("ai:thoughtFor", { time: thoughtTime(part.timestamp, part.endedAt) })
      : t("ai:thought");
  return (
    <div className="vk-r-reasoning">
      <button
        type="button"
        className="vk-r-reasoning-head"
        aria-expanded={hasText ? open : undefined}
        onClick={() => setToggled(!open)}
      >
        {hasText && <span aria-hidden="true">{open ? "▾" : "▸"}</span>}
        {streaming ? <Spinner /> : <Icon name="bulb" />}
        <span>{label}</span>
        {!streaming && <span className="vk-r-muted">{t("ai:chars", { n: codePointLength(part.content) })}</span>}
        <span className="vk-r-spacer" />
        <span className="vk-r-muted">{timeOfDay(part.timestamp)}</span>
      </button>
      {open && hasText && (
        <div className="vk-r-reasoning-body">
          {part.content}
          {streaming && <span className="vk-r-caret" aria-hidden="true" />}
        </div>
      )}
    </div>
  );
}

const USAGE_LABELS: Record<string, string> = {
  duration_seconds: "agentic:usageDuration",
  num_turns: "agentic:usageTurns",
  input_tokens: "agentic:usageInputTokens",
  output_tokens: "agentic:usageOutputTokens",
  thinking_tokens: "agentic:usageThinkingTokens",
  cache_read_tokens: "agentic:usageCacheReadTokens",
  total_tokens: "agentic:usageTotalTokens",
};

export function ResultCardView({ card }: { card: ResultCard }) {
  const { t, i18n } = useTranslation();
  const number = new Intl.NumberFormat(i18n.language);
  return (
    <div className="vk-r-card vk-r-result">
      <div className="vk-r-card-head">
        <span className={`vk-r-badge ${card.error ? "vk-r-bad" : "vk-r-ok"}`}>{card.status}</span>
        <span>{agentDisplayName("antigravity")}</span>
      </div>
      {card.error && <div className="vk-r-error-banner">{card.error}</div>}
      {card.response && <Markdown text={card.response} />}
      {card.usage.length > 0 && (
        <>
          <div className="vk-r-section-head">{t("agentic:usage")}</div>
          <table className="vk-r-usage">
            <thead>
              <tr>
                <th>{t("agentic:metric")}</th>
                <th>{t("agentic:value")}</th>
              </tr>
            </thead>
            <tbody>
              {card.usage.map((u) => (
                <tr key={u.key}>
                  <td>{t(USAGE_LABELS[u.key])}</td>
                  <td>{u.key === "duration_seconds" ? resultDuration(u.value) : number.format(u.value)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      <div className="vk-r-card-foot">
        {card.conversationId && (
          <span>
            {t("agentic:resultId")} {card.conversationId}
          </span>
        )}
        {card.finishedReason && (
          <span>
            {t("agentic:resultFinished")} {card.finishedReason}
          </span>
        )}
      </div>
    </div>
  );
}

// A text part's body: a run's result card, else the markdown.
export function TextBody({ text, streaming }: { text: string; streaming: boolean }) {
  const card = parseResultCard(text);
  if (card) return <ResultCardView card={card} />;
  return <Markdown text={text} streaming={streaming} />;
}
