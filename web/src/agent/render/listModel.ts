// The message list's rules as plain functions: how much is drawn, when it sticks to the
// bottom, which user turn is active, which messages carry run statistics.
import { type LiveTurnStats, runStatsLine, statsFromLiveTurn, statsFromMessage } from "./formats";
import { messageToPart } from "./messages";
import { isTodoTool, parseTodos } from "./tools";
import type { ChatMessage, TodoItem } from "./types";

export const MESSAGES_SHOWN = 200;
export const LOAD_EARLIER_STEP = 200;
export const SCROLL_EARLIER_STEP = 80;
export const TOP_LOAD_PX = 80;
export const STICK_PX = 48;
export const REATTACH_PX = 60;
export const TURN_TOP_OFFSET_PX = 20;
export const ACTIVE_TURN_MAX_PX = 140;
export const ACTIVE_TURN_SHARE = 0.3;
export const TURN_RECOMPUTE_MS = 60;

// Whether the list stays stuck to the bottom after a scroll left it `distance` px above it.
export const stuckAfterScroll = (stuck: boolean, distance: number) => distance <= (stuck ? STICK_PX : REATTACH_PX);

// Index of the active user turn: the last whose top (relative to the list's top) lies within
// min(30 % of the list height, 140 px); -1 when none does yet.
export function activeTurn(tops: number[], listHeight: number): number {
  const limit = Math.min(ACTIVE_TURN_SHARE * listHeight, ACTIVE_TURN_MAX_PX);
  let active = -1;
  tops.forEach((top, i) => {
    if (top <= limit) active = i;
  });
  return active;
}

export const turnNumber = (i: number) => String(i + 1).padStart(2, "0");

export interface StatsContext {
  running: boolean;
  mode?: string;
  live?: LiveTurnStats;
  // Context tokens, their share of the model's window, and the cost, for the last answer.
  context?: { tokens?: number; percent?: number; cost?: number };
}

const isAssistantText = (m: ChatMessage) => m.role === "assistant" && !m.compact && messageToPart(m).type === "text";

// The statistics line of each message that gets one, by message id.
export function statsLines(messages: ChatMessage[], ctx: StatsContext): Map<string, string> {
  const lines = new Map<string, string>();
  let lastText = -1;
  for (let i = messages.length - 1; i >= 0; i--) {
    if (isAssistantText(messages[i])) {
      lastText = i;
      break;
    }
  }
  messages.forEach((m, i) => {
    if (!isAssistantText(m)) return;
    const isLast = i === lastText && !ctx.running;
    let input = m.stats
      ? statsFromMessage(m.stats, ctx.mode ?? "", m.modelId)
      : isLast && ctx.live
        ? statsFromLiveTurn(ctx.live)
        : null;
    if (!input) return;
    if (isLast && ctx.context)
      input = {
        ...input,
        contextTokens: ctx.context.tokens,
        contextPercent: ctx.context.percent,
        cost: ctx.context.cost ?? input.cost,
      };
    else if (!isLast) input = { ...input, cost: undefined };
    const line = runStatsLine(input);
    if (line) lines.set(m.id, line);
  });
  return lines;
}

// The conversation's to-dos: the newest to-do tool message that holds a list, else the live ones.
export function conversationTodos(messages: ChatMessage[], live: TodoItem[] = []): TodoItem[] {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role !== "tool") continue;
    const part = messageToPart(m);
    if (!isTodoTool(part.tool?.name ?? "")) continue;
    const items = parseTodos(part.tool?.output);
    if (items) return items;
  }
  return live;
}
