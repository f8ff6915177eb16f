// The transcript of the active conversation, drawn by the message renderer.
import type { ReactNode } from "react";
import { type ChangedFile, type ChatMessage, MessageList } from "../render";
import { useAgentLayoutStore } from "../shell/agentLayoutStore";

export interface ChatMessagesProps {
  messages: readonly ChatMessage[];
  conversationKey?: string;
  agent?: string;
  running?: boolean;
  hasMoreHistory?: boolean;
  onLoadOlder?(): void;
  // Drawn under the welcome of an empty conversation.
  suggestions?: ReactNode;
}

// The conversation's changed files go to the shell's review; a changed-files row opens it.
const reviewFilesChanged = (files: ChangedFile[]) => useAgentLayoutStore.getState().setReviewFiles(files);
const openReview = (files: ChangedFile[], index: number) =>
  useAgentLayoutStore.getState().openReview(files[index]?.path);

export function ChatMessages({
  messages,
  conversationKey,
  agent,
  running,
  hasMoreHistory,
  onLoadOlder,
  suggestions,
}: ChatMessagesProps) {
  return (
    <div className="vk-chat-messages" data-testid="chat-messages">
      <MessageList
        messages={[...messages]}
        conversationKey={conversationKey}
        agent={agent}
        running={running}
        hasMoreHistory={hasMoreHistory}
        onLoadOlder={onLoadOlder}
        onReviewFilesChange={reviewFilesChanged}
        onOpenReview={openReview}
        agentMode
        suggestions={suggestions}
      />
    </div>
  );
}
