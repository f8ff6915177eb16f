// The transcript of the active conversation: the newest messages, sticking to the bottom while
// the user reads there, a rail of user turns, and more history as the user scrolls up.
import { type ReactNode, type WheelEvent, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { agentInfo } from "../../terminal/agentCatalog";
import { AgentLogo } from "../../terminal/AgentLogo";
import type { LiveTurnStats } from "./formats";
import {
  activeTurn,
  LOAD_EARLIER_STEP,
  MESSAGES_SHOWN,
  SCROLL_EARLIER_STEP,
  statsLines,
  stuckAfterScroll,
  TOP_LOAD_PX,
  TURN_RECOMPUTE_MS,
  TURN_TOP_OFFSET_PX,
  turnNumber,
} from "./listModel";
import { changedFilesSignature, conversationChangedFiles, turnLabel } from "./messages";
import { ChatMessageView, isCompactNote } from "./MessageView";
import type { ChangedFile, ChatMessage } from "./types";

export interface MessageListProps {
  messages: ChatMessage[];
  // Changing it starts the list afresh (newest 200, stuck to the bottom).
  conversationKey?: string;
  agent?: string;
  // A turn of this conversation runs; its newest streaming message shows as live.
  running?: boolean;
  // "build" or "plan", for the statistics line.
  mode?: string;
  liveStats?: LiveTurnStats;
  context?: { tokens?: number; percent?: number; cost?: number };
  // The history has older pages than those in memory; onLoadOlder asks for the next one.
  hasMoreHistory?: boolean;
  onLoadOlder?(): void;
  autoAnsweredAsk?: boolean;
  onOpenReview?(files: ChangedFile[], index: number): void;
  // The conversation's changed files, each time their paths or counts change.
  onReviewFilesChange?(files: ChangedFile[]): void;
  // Agent mode draws the welcome of an empty conversation, with these suggestions under it.
  agentMode?: boolean;
  suggestions?: ReactNode;
}

export function MessageList(props: MessageListProps) {
  const { messages, conversationKey, agent, running = false, hasMoreHistory, onLoadOlder, onReviewFilesChange } = props;
  const { t } = useTranslation();
  const list = useRef<HTMLDivElement>(null);
  const [limit, setLimit] = useState(MESSAGES_SHOWN);
  const [stuck, setStuck] = useState(true);
  const stuckRef = useRef(true);
  const keep = useRef<{ height: number; top: number } | null>(null);
  const [active, setActive] = useState(-1);
  const askedOlderAt = useRef(-1);

  useEffect(() => {
    setLimit(MESSAGES_SHOWN);
    stuckRef.current = true;
    setStuck(true);
  }, [conversationKey]);

  // An older page put before the messages grows the drawn window by its length, in the same
  // render, so the kept scroll position is restored against what is drawn.
  const [seen, setSeen] = useState({ first: messages[0]?.id, length: messages.length });
  if (seen.first !== messages[0]?.id || seen.length !== messages.length) {
    const added = messages.length - seen.length;
    const prepended = added > 0 && askedOlderAt.current >= 0 && messages[added]?.id === seen.first;
    setSeen({ first: messages[0]?.id, length: messages.length });
    if (prepended) setLimit((l) => l + added);
  }
  const hidden = Math.max(0, messages.length - limit);
  const shown = hidden > 0 ? messages.slice(hidden) : messages;
  const stats = useMemo(
    () => statsLines(messages, { running, mode: props.mode, live: props.liveStats, context: props.context }),
    [messages, running, props.mode, props.liveStats, props.context],
  );
  const turns = useMemo(() => shown.filter((m) => m.role === "user" && !isCompactNote(m)), [shown]);

  const files = useMemo(() => conversationChangedFiles(messages), [messages]);
  const signature = changedFilesSignature(files);
  const reported = useRef<string | null>(null);
  useEffect(() => {
    if (!onReviewFilesChange || reported.current === signature) return;
    reported.current = signature;
    onReviewFilesChange(files);
  }, [signature, files, onReviewFilesChange]);

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (keep.current) {
      // Older messages were put above: keep what the user looked at where it was.
      el.scrollTop = keep.current.top + (el.scrollHeight - keep.current.height);
      keep.current = null;
    } else if (stuckRef.current) {
      el.scrollTop = el.scrollHeight;
    }
  }, [messages, limit]);

  const measureTurns = () => {
    const el = list.current;
    if (!el) return;
    const top = el.getBoundingClientRect().top;
    const tops = [...el.querySelectorAll<HTMLElement>("[data-turn]")].map((n) => n.getBoundingClientRect().top - top);
    setActive(activeTurn(tops, el.clientHeight));
  };
  useEffect(() => {
    const timer = setTimeout(measureTurns, TURN_RECOMPUTE_MS);
    return () => clearTimeout(timer);
  }, [turns.length]);

  const showEarlier = (step: number) => {
    const el = list.current;
    if (el) keep.current = { height: el.scrollHeight, top: el.scrollTop };
    setLimit((l) => l + step);
  };

  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    const next = stuckAfterScroll(stuckRef.current, el.scrollHeight - el.scrollTop - el.clientHeight);
    stuckRef.current = next;
    setStuck(next);
    if (el.scrollTop <= TOP_LOAD_PX && !keep.current) {
      if (hidden > 0) showEarlier(SCROLL_EARLIER_STEP);
      else if (hasMoreHistory && askedOlderAt.current !== messages.length) {
        // One request per page: the next one waits until the older messages have arrived.
        askedOlderAt.current = messages.length;
        keep.current = { height: el.scrollHeight, top: el.scrollTop };
        onLoadOlder?.();
      }
    }
    measureTurns();
  };

  const release = (e: WheelEvent) => {
    if (e.deltaY < 0) {
      stuckRef.current = false;
      setStuck(false);
    }
  };

  const scrollToTurn = (i: number) => {
    const el = list.current;
    const anchor = el?.querySelectorAll<HTMLElement>("[data-turn]")[i];
    if (!el || !anchor) return;
    const offset = anchor.getBoundingClientRect().top - el.getBoundingClientRect().top;
    el.scrollTo({ top: el.scrollTop + offset - TURN_TOP_OFFSET_PX, behavior: "smooth" });
  };

  if (messages.length === 0 && props.agentMode) {
    const info = agentInfo(agent);
    return (
      <div className="vk-r-welcome">
        {agent && <AgentLogo agent={agent} />}
        <div className="vk-r-welcome-name">{info?.name ?? agent}</div>
        <div className="vk-r-muted">{t("agentic:welcomeSub")}</div>
        {props.suggestions}
      </div>
    );
  }

  const lastIndex = shown.length - 1;
  let turnIndex = -1;
  return (
    <div className="vk-r-list-frame">
      <div ref={list} className="vk-r-list" onScroll={onScroll} onWheel={release} data-testid="chat-message-list">
        {hidden > 0 && (
          <button type="button" className="vk-r-more" onClick={() => showEarlier(LOAD_EARLIER_STEP)}>
            {t("agentic:loadEarlier")} ({hidden})
          </button>
        )}
        {shown.map((m, i) => {
          const isTurn = m.role === "user" && !isCompactNote(m);
          if (isTurn) turnIndex++;
          const streaming = running && i === lastIndex && (m.status === "streaming" || m.part?.status === "streaming");
          return (
            <div key={m.id} className="vk-r-item" data-turn={isTurn ? turnIndex : undefined}>
              <ChatMessageView
                message={m}
                agent={agent}
                streaming={streaming}
                stats={stats.get(m.id)}
                autoAnsweredAsk={props.autoAnsweredAsk}
                onOpenReview={props.onOpenReview}
              />
            </div>
          );
        })}
      </div>
      {turns.length > 1 && (
        <nav className="vk-r-rail">
          {turns.map((m, i) => {
            const label = `${turnNumber(i)} ${turnLabel(m.content) ?? t("agentic:message")}`;
            return (
              <button
                key={m.id}
                type="button"
                className="vk-r-rail-dot"
                data-state={i < active ? "past" : i === active ? "active" : "future"}
                aria-label={label}
                onClick={() => scrollToTurn(i)}
              >
                <span className="vk-r-rail-label">{label}</span>
              </button>
            );
          })}
        </nav>
      )}
      {!stuck && (
        <button
          type="button"
          className="vk-r-to-bottom"
          aria-label={t("common:scrollToBottom")}
          title={t("common:scrollToBottom")}
          onClick={() => {
            const el = list.current;
            if (!el) return;
            stuckRef.current = true;
            setStuck(true);
            el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
          }}
        >
          ↓
        </button>
      )}
    </div>
  );
}
