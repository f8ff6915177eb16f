// The transcript of the active conversation, drawn by the message renderer.
import type { ReactNode } from "react";
import { MessageList } from "../render";
import type { ChatMessage } from "./chatTypes";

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

export function ChatMessages({ messages, conversationKey, agent, running, hasMoreHistory, onLoadOlder, suggestions }: ChatMessagesProps) {
  return (
    <div className="vk-chat-messages" data-testid="chat-messages">
      <MessageList messages={[...messages]} conversationKey={conversationKey} agent={agent} running={running} hasMoreHistory={hasMoreHistory} onLoadOlder={onLoadOlder} agentMode suggestions={suggestions} />
    </div>
  );
}
