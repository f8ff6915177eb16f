// The transcript of the active conversation, drawn by the message renderer.
import { MessageList } from "../render";
import type { ChatMessage } from "./chatTypes";

export interface ChatMessagesProps {
  messages: readonly ChatMessage[];
  conversationKey?: string;
  agent?: string;
  running?: boolean;
}

export function ChatMessages({ messages, conversationKey, agent, running }: ChatMessagesProps) {
  return (
    <div className="vk-chat-messages" data-testid="chat-messages">
      <MessageList messages={[...messages]} conversationKey={conversationKey} agent={agent} running={running} agentMode />
    </div>
  );
}
