// How the agent chat draws a transcript. The chat view hands the list its conversation's
// messages and state; everything inside is drawn from those as text, never as markup.
//
// <MessageList> — the active conversation:
//   messages             ChatMessage[], oldest first (live turns carry their `part`)
//   conversationKey?     the conversation's key; a new key starts the list afresh
//   agent?               agent key, for names, icons, colours and the welcome
//   running?             a turn of this conversation runs (its newest streaming message is live)
//   mode?                "build" | "plan", the first word of the statistics line
//   liveStats?           LiveTurnStats {mode, model, startedAt, endedAt?, tokensOut} of the turn
//   context?             {tokens?, percent?, cost?}: context usage and cost for the last answer
//   hasMoreHistory?      the history has older pages than those in memory
//   onLoadOlder?()       load the next older page (asked once per page, near the top)
//   autoAnsweredAsk?     the agent answers its ask tools itself (`auto_answered_ask`)
//   onOpenReview?(files, index)   open the review at that file
//   onReviewFilesChange?(files)   the conversation's changed files, whenever their signature changes
//   agentMode?           draw the welcome of an empty conversation ...
//   suggestions?         ... with these suggestion cards under it
//
// <ChatMessageView> — one message: message, agent?, streaming?, stats? (a line from
//   runStatsLine), autoAnsweredAsk?, onOpenReview?.
// <DiffView> — text | files, initialMode ("unified" | "split"), maxHeight (420; null fills
//   the container), toolbar. <ReviewModal open files initialIndex onClose> and <ReviewView>
//   (the same as a content view). <ChangedFilesBlock files onOpenReview>. <TodoPanel todos>.
// <Markdown text streaming?>.
//
// The drawing raises the window events "agentic-open-subsession" {id, agent, title} (a
// subagent chip) and "agentic-answer-question" {label} (an answer to an open question).
import "./render.css";

export type {
  AskOption,
  AskQuestion,
  ChangedFile,
  ChatMessage,
  ChatPart,
  ChatPartTool,
  ChatPartType,
  ChatRole,
  ChatStatus,
  DiffFile,
  DiffLine,
  MessageStats,
  TodoItem,
  ToolCall,
  ToolResult,
} from "./types";

export { MessageList, type MessageListProps } from "./MessageList";
export { ChatMessageView, type ChatMessageViewProps, WorkingIndicator } from "./MessageView";
export { Markdown, type MarkdownProps } from "../../ui/Markdown";
export { DiffView, type DiffViewProps, type DiffMode } from "./DiffView";
export {
  ChangedFilesBlock,
  type ChangedFilesBlockProps,
  ReviewModal,
  ReviewView,
  type ReviewProps,
} from "./ChangedFiles";
export { TodoPanel } from "./TodoPanel";
export { ANSWER_QUESTION_EVENT, OPEN_SUBSESSION_EVENT } from "./ToolPart";

// Pure helpers the chat's controller shares with the drawing.
export { type LiveTurnStats, modelPillLabel, runStatsLine } from "./formats";
export {
  changedFileIndex,
  changedFilesOfMessages,
  changedFilesSignature,
  conversationChangedFiles,
  mergeChangedFiles,
  messageToPart,
} from "./messages";
export { ASK_DEFAULT_QUESTION, isAskTool, isSubagentTool, parseQuestion, parseTodos, toolColour } from "./tools";
export { conversationTodos } from "./listModel";
export { parseUnifiedDiff } from "./diff";
export { codePointLength, cutCodePoints, ellipsize } from "./text";
