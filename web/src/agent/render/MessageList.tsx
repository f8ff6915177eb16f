// The transcript of the active conversation: the newest messages, sticking to the bottom while
// the user reads there, a rail of user turns, and more history as the user scrolls up. Of the
// messages the list holds, only those in and near the view get elements (the rules are in
// windowing.ts): a long transcript opens, and takes an older page, at the cost of a screenful.
import {
  type ReactNode,
  startTransition,
  type WheelEvent,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { useTranslation } from "react-i18next";
import { agentInfo } from "../../services/agentCatalog";
import { AgentLogo } from "../../ui/AgentLogo";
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
import {
  type Anchor,
  anchorOf,
  covers,
  FALLBACK_VIEW_PX,
  neededMargin,
  uniqueKeys,
  itemOffsets,
  type Range,
  spacerHeights,
  topsInView,
  viewTop,
  visibleRange,
} from "./windowing";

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
  const [active, setActive] = useState(-1);
  const askedOlderAt = useRef(-1);
  // Set while a larger window of messages is being drawn, so one scroll at the top grows it once.
  const growing = useRef(false);
  // The windowing's inputs: measured heights by message id, the view's anchor and height, the
  // gap the list's style puts between items. A change of the drawn range asks for a render.
  const heights = useRef(new Map<string, number>());
  const anchor = useRef<Anchor | null>(null);
  const [viewHeight, setViewHeight] = useState(0);
  const gap = useRef(0);
  const drawn = useRef<Range>({ start: 0, end: 0 });
  const [, setDrawTick] = useState(0);
  const redraw = () => setDrawTick((n) => n + 1);
  // After heights were measured: at once when the view lacks drawn messages, else (only the
  // spacers are off) when the browser has time.
  const redrawIfShort = (el: HTMLElement) => {
    const now = itemOffsets(frame.current.ids, heights.current, gap.current);
    const h = el.clientHeight || FALLBACK_VIEW_PX;
    const needed = visibleRange(
      now,
      viewTop(frame.current.ids, now, h, stuckRef.current, anchor.current),
      h,
      neededMargin(h),
    );
    if (covers(drawn.current, needed)) startTransition(redraw);
    else redraw();
  };

  // Before the measuring below, so another conversation's heights and anchor are never used.
  useLayoutEffect(() => {
    setLimit(MESSAGES_SHOWN);
    stuckRef.current = true;
    setStuck(true);
    anchor.current = null;
    heights.current = new Map();
    // Another conversation asks for its own older pages, whatever length the last one had.
    askedOlderAt.current = -1;
    growing.current = false;
  }, [conversationKey]);

  // An older page put before the messages grows the drawn window by its length, in the same
  // render, so the view's anchor is found among what is drawn.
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
  // The user turns (and their indexes among the shown messages), for the rail.
  const turnIndexes = useMemo(() => {
    const at: number[] = [];
    shown.forEach((m, i) => {
      if (m.role === "user" && !isCompactNote(m)) at.push(i);
    });
    return at;
  }, [shown]);
  const turns = useMemo(() => turnIndexes.map((i) => shown[i]), [turnIndexes, shown]);

  const ids = uniqueKeys(shown.map((m) => m.id));
  const offsets = itemOffsets(ids, heights.current, gap.current);
  const height = viewHeight || FALLBACK_VIEW_PX;
  const top = viewTop(ids, offsets, height, stuckRef.current, anchor.current);
  const range = visibleRange(offsets, top, height);
  drawn.current = range;
  // What this render drew and where it put the view, for putting the view there after it.
  const frame = useRef({ ids, offsets, top, range });
  frame.current = { ids, offsets, top, range };

  useReportedFiles(messages, onReviewFilesChange);

  // Puts the view back where the user had it: at the bottom while stuck there, else with the
  // anchor message where it was, whatever was drawn or measured above it meanwhile.
  // The scroll offset the list last set itself: its scroll event says nothing of where the
  // user is, and a drawn message resized before it arrives must not become the anchor.
  const ownScroll = useRef(-1);
  const restoreView = (el: HTMLElement) => {
    if (stuckRef.current) {
      el.scrollTop = el.scrollHeight;
      return;
    }
    const a = anchor.current;
    const items = drawnItems(el);
    if (!a || items.length === 0) return;
    const item = items.find((n) => n.dataset.id === a.id);
    // An anchor far from the view is not drawn itself (a jump, or the top grown): the first
    // drawn message goes where the render put it.
    const { offsets: at, top: modelTop, range: r } = frame.current;
    const want = item ? a.top : at[r.start] - modelTop;
    const moved = (item ?? items[0]).getBoundingClientRect().top - el.getBoundingClientRect().top - want;
    if (Math.abs(moved) >= 1) {
      el.scrollTop += moved;
      ownScroll.current = el.scrollTop;
    }
    if (!item) captureAnchor(el);
  };

  const measure = (items: HTMLElement[]) => measureInto(heights.current, items);

  // A drawn message that changes size on its own (a tool opened, an image loaded, text streamed
  // in) is measured again and the view kept.
  const resizes = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>());
  useEffect(() => () => resizes.current?.disconnect(), []);

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    growing.current = false;
    gap.current = Number.parseFloat(getComputedStyle(el).rowGap) || 0;
    const items = drawnItems(el);
    const changed = measure(items);
    if (el.clientHeight > 0 && el.clientHeight !== viewHeight) setViewHeight(el.clientHeight);
    restoreView(el);
    if (changed) redrawIfShort(el);
    if (typeof ResizeObserver === "undefined") return;
    resizes.current ??= new ResizeObserver(() => {
      const now = list.current;
      if (!now || !measure(drawnItems(now))) return;
      restoreView(now);
      redrawIfShort(now);
    });
    for (const node of observed.current) {
      if (!node.isConnected) {
        resizes.current.unobserve(node);
        observed.current.delete(node);
      }
    }
    for (const item of items) {
      if (observed.current.has(item)) continue;
      resizes.current.observe(item);
      observed.current.add(item);
    }
  });

  const measureTurns = () => {
    const el = list.current;
    if (!el) return;
    const top = viewTop(ids, offsets, el.clientHeight || height, stuckRef.current, anchor.current);
    setActive(activeTurn(topsInView(offsets, turnIndexes, top), el.clientHeight));
  };
  useEffect(() => {
    const timer = setTimeout(measureTurns, TURN_RECOMPUTE_MS);
    return () => clearTimeout(timer);
  }, [turns.length]);

  // Where the view is now, as the anchor the next render draws around.
  const captureAnchor = (el: HTMLElement) => {
    const top = el.getBoundingClientRect().top;
    anchor.current = anchorOf(
      drawnItems(el).map((n) => {
        const box = n.getBoundingClientRect();
        return { id: n.dataset.id ?? "", top: box.top - top, height: box.height };
      }),
    );
  };

  const showEarlier = (step: number) => {
    const el = list.current;
    if (el) captureAnchor(el);
    growing.current = true;
    setLimit((l) => l + step);
  };

  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    const next = stuckAfterScroll(stuckRef.current, el.scrollHeight - el.scrollTop - el.clientHeight);
    stuckRef.current = next;
    setStuck(next);
    if (el.scrollTop !== ownScroll.current) captureAnchor(el);
    ownScroll.current = -1;
    if (el.scrollTop <= TOP_LOAD_PX && !growing.current) {
      if (hidden > 0) showEarlier(SCROLL_EARLIER_STEP);
      else if (hasMoreHistory && askedOlderAt.current !== messages.length) {
        // One request per page: the next one waits until the older messages have arrived.
        askedOlderAt.current = messages.length;
        onLoadOlder?.();
      }
    }
    const h = el.clientHeight || height;
    if (
      !covers(drawn.current, visibleRange(offsets, viewTop(ids, offsets, h, next, anchor.current), h, neededMargin(h)))
    )
      redraw();
    measureTurns();
  };

  const release = (e: WheelEvent) => {
    if (e.deltaY < 0 && stuckRef.current) {
      if (list.current) captureAnchor(list.current);
      stuckRef.current = false;
      setStuck(false);
    }
  };

  const scrollToTurn = (i: number) => {
    const el = list.current;
    const index = turnIndexes[i];
    if (!el || index === undefined) return;
    const item = drawnItems(el).find((n) => n.dataset.id === ids[index]);
    if (item) {
      const offset = item.getBoundingClientRect().top - el.getBoundingClientRect().top;
      el.scrollTo({ top: el.scrollTop + offset - TURN_TOP_OFFSET_PX, behavior: "smooth" });
      return;
    }
    // A turn far from the view is not drawn: the view goes there at once, drawn around it.
    anchor.current = { id: ids[index], top: TURN_TOP_OFFSET_PX };
    stuckRef.current = false;
    setStuck(false);
    redraw();
  };

  if (messages.length === 0 && props.agentMode) return <Welcome agent={agent} suggestions={props.suggestions} />;

  const lastIndex = shown.length - 1;
  const spacers = spacerHeights(offsets, range, gap.current);
  return (
    <div className="vk-r-list-frame">
      <div ref={list} className="vk-r-list" onScroll={onScroll} onWheel={release} data-testid="chat-message-list">
        {hidden > 0 && (
          <button type="button" className="vk-r-more" onClick={() => showEarlier(LOAD_EARLIER_STEP)}>
            {t("agentic:loadEarlier")} ({hidden})
          </button>
        )}
        {range.start > 0 && (
          <div className="vk-r-window-spacer" style={{ height: spacers.before }} aria-hidden="true" />
        )}
        {shown.slice(range.start, range.end).map((m, k) => {
          const i = range.start + k;
          const streaming = running && i === lastIndex && (m.status === "streaming" || m.part?.status === "streaming");
          return (
            <div key={ids[i]} className="vk-r-item" data-id={ids[i]}>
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
        {range.end < shown.length && (
          <div className="vk-r-window-spacer" style={{ height: spacers.after }} aria-hidden="true" />
        )}
      </div>
      {turns.length > 1 && <TurnRail turns={turns} active={active} onPick={scrollToTurn} />}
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

// The drawn messages' elements, in order, with their ids.
function drawnItems(el: HTMLElement): HTMLElement[] {
  return [...el.querySelectorAll<HTMLElement>(":scope > .vk-r-item[data-id]")];
}

// Records the drawn messages' heights; true when one changed (the spacers then change too).
function measureInto(heights: Map<string, number>, items: HTMLElement[]): boolean {
  let changed = false;
  for (const item of items) {
    const id = item.dataset.id;
    if (!id) continue;
    const h = item.getBoundingClientRect().height;
    if (Math.abs((heights.get(id) ?? -1) - h) >= 0.5) {
      heights.set(id, h);
      changed = true;
    }
  }
  return changed;
}

// Tells the conversation's changed files to the caller each time their paths or counts change.
function useReportedFiles(messages: ChatMessage[], onReviewFilesChange?: (files: ChangedFile[]) => void) {
  const files = useMemo(() => conversationChangedFiles(messages), [messages]);
  const signature = changedFilesSignature(files);
  const reported = useRef<string | null>(null);
  useEffect(() => {
    if (!onReviewFilesChange || reported.current === signature) return;
    reported.current = signature;
    onReviewFilesChange(files);
  }, [signature, files, onReviewFilesChange]);
}

// Agent mode's empty conversation: the agent, a line under it and the suggestions.
function Welcome({ agent, suggestions }: { agent?: string; suggestions?: ReactNode }) {
  const { t } = useTranslation();
  const info = agentInfo(agent);
  return (
    <div className="vk-r-welcome">
      {agent && <AgentLogo agent={agent} />}
      <div className="vk-r-welcome-name">{info?.name ?? agent}</div>
      <div className="vk-r-muted">{t("agentic:welcomeSub")}</div>
      {suggestions}
    </div>
  );
}

// The rail of user turns: those above the view past, the one at its top active.
function TurnRail({ turns, active, onPick }: { turns: ChatMessage[]; active: number; onPick(i: number): void }) {
  const { t } = useTranslation();
  return (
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
            onClick={() => onPick(i)}
          >
            <span className="vk-r-rail-label">{label}</span>
          </button>
        );
      })}
    </nav>
  );
}
