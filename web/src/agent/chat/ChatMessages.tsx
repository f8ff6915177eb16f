// The transcript of the active conversation, drawn by the message renderer.
import { MessageList } from "../render";
import type { ChatMessage } from "./chatTypes";

export interface ChatMessagesProps {
  messages: readonly ChatMessage[];
  conversationKey?: string;
  agent?: string;
  running?: boolean;
  hasMoreHistory?: boolean;
  onLoadOlder?(): void;
}

export function ChatMessages({ messages, conversationKey, agent, running, hasMoreHistory, onLoadOlder }: ChatMessagesProps) {
  return (
    <div className="vk-chat-messages" data-testid="chat-messages">
      <MessageList messages={[...messages]} conversationKey={conversationKey} agent={agent} running={running} hasMoreHistory={hasMoreHistory} onLoadOlder={onLoadOlder} agentMode />
    </div>
  );
}
