// How the agent chat draws a transcript. The chat view gives the list its conversation's
// messages and state; everything inside is drawn from those as text, never as markup.
//
//   <MessageList messages agent running mode liveStats context conversationKey hasMoreHistory
//                onLoadOlder autoAnsweredAsk onOpenReview onReviewFilesChange agentMode
//                suggestions />
//   <ChatMessageView message agent streaming stats autoAnsweredAsk onOpenReview />
//
// The list raises the window events "agentic-open-subsession" {id, agent, title} (a subagent
// chip) and "agentic-answer-question" {label} (an answer to an open question).
import "./render.css";

export type { AskOption, AskQuestion, ChangedFile, ChatMessage, ChatPart, ChatPartTool, ChatRole, ChatStatus, DiffFile, DiffLine, MessageStats, TodoItem, ToolCall, ToolResult } from "./types";

export { MessageList, type MessageListProps } from "./MessageList";
export { ChatMessageView, type ChatMessageViewProps, WorkingIndicator } from "./MessageView";
export { Markdown, type MarkdownProps } from "./Markdown";
export { DiffView, type DiffViewProps, type DiffMode } from "./DiffView";
export { ChangedFilesBlock, type ChangedFilesBlockProps, ReviewModal, ReviewView, type ReviewProps } from "./ChangedFiles";
export { TodoPanel } from "./TodoPanel";
export { ANSWER_QUESTION_EVENT, OPEN_SUBSESSION_EVENT } from "./ToolPart";

// Pure helpers the chat's controller shares with the drawing.
export { type LiveTurnStats, modelPillLabel, runStatsLine } from "./formats";
export { changedFilesOfMessages, changedFilesSignature, conversationChangedFiles, mergeChangedFiles, messageToPart } from "./messages";
export { ASK_DEFAULT_QUESTION, isAskTool, isSubagentTool, parseQuestion, parseTodos, toolColour } from "./tools";
export { conversationTodos } from "./listModel";
export { parseUnifiedDiff } from "./diff";
export { codePointLength, cutCodePoints, ellipsize } from "./text";
